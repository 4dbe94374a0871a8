#pragma once
// What the kernel counts for a process, read from /proc, for the benchmarks' figures beside their
// measurements: its CPU time and fields of its status (resident memory). Each throws
// std::runtime_error when the process or the field is not there.

#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <stdexcept>

namespace kiv::bench {

// The user and system time a process has used so far, in seconds (clock ticks: 10 ms here).
inline double processCpuSeconds(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the server's /proc stat");
    const QByteArray stat = file.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks: the state is
    // the 1st, utime the 12th, stime the 13th.
    const qsizetype name = stat.lastIndexOf(')');
    if (name < 0) throw std::runtime_error("cannot read the server's CPU time");
    const QList<QByteArray> fields = stat.mid(name + 2).split(' ');
    if (fields.size() < 13) throw std::runtime_error("cannot read the server's CPU time");
    return (fields[11].toDouble() + fields[12].toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM").
inline qint64 statusKiB(qint64 pid, const char* field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the server's /proc status");
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    throw std::runtime_error("no such field in /proc status");
}

}  // namespace kiv::bench
