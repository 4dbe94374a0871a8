// The INI reader on any file: values read back as they were set, and a saved file reads as it was.
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    if (!dir.isValid()) std::abort();
    const QString path = dir.filePath(QStringLiteral("Server.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    IniFile ini;
    if (!ini.load(path)) return 0;
    const QString before = ini.value(QStringLiteral("Login"), QStringLiteral("UseName"));
    ini.setValue(QStringLiteral("Connect"), QStringLiteral("Port"), QStringLiteral("10003"));
    if (ini.value(QStringLiteral("connect"), QStringLiteral("PORT")) != QStringLiteral("10003")) std::abort();
    if (ini.value(QStringLiteral("Login"), QStringLiteral("UseName")) != before) std::abort();
    if (!ini.save(path)) std::abort();
    IniFile again;
    if (!again.load(path) || again.lines() != ini.lines()) std::abort();
    return 0;
}
