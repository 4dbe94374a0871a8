/*
 * Creates an empty file that only its owner, or also one group, can read, and leaves a file that
 * already exists as it is.
 */
#include "PrivateFile.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace kiv::server::admin {

bool createPrivateFile(const QString& path, const std::optional<QString>& group, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    gid_t gid = gid_t(-1);
    if (group) {
        const struct group* g = ::getgrnam(group->toLocal8Bit().constData());
        if (!g) {
            *error = QStringLiteral("there is no group \"%1\"").arg(*group);
            return false;
        }
        gid = g->gr_gid;
    }
    const mode_t mode = group ? 0640 : 0600;
    // O_EXCL makes creating and checking for existence one step, so the mode and group below are
    // set only on a file made here.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) return true;  // an existing database keeps its owner and mode
        *error =
            QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0;  // the umask may have taken bits the mode asked for
    if (ok && group) ok = ::fchown(fd, uid_t(-1), gid) == 0;
    // The message is built before close(), which may change errno.
    if (!ok)
        *error = QStringLiteral("cannot set the group or mode of %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    // Otherwise a second run would find the half-prepared file and accept it as existing.
    if (!ok) ::unlink(name.constData());
    return ok;
}

}  // namespace kiv::server::admin
