/*
 * Reads the administrator's endpoints file and lays its settings over a fallback set.
 * readEndpointsFile opens the file, checks who can change it and the folders above it, reads it up
 * to a size limit and hands the text to applyLines. The outcome is all or nothing: one bad line or
 * failed check gives back the whole fallback with a warning that says why. endpointsWarnings is a
 * separate step that looks at the endpoints finally chosen, whether they came from the file or
 * not.
 */
#include "EndpointsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QHostAddress>
#include <QSet>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// A file of exactly 65536 bytes is still accepted; one byte more is refused.
constexpr qsizetype kMaxFileBytes = 64 * 1024;

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Closes the descriptor when the reading is over, whichever way it ends.
class Descriptor {
public:
    // Takes ownership of the descriptor. A negative value from a failed open is allowed and is not
    // closed.
    explicit Descriptor(int fd) : mFd(fd) {}
    ~Descriptor() {
        if (mFd >= 0) ::close(mFd);
    }
    // A copy would close the same descriptor twice, perhaps after its number had been given to
    // another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return mFd; }

private:
    int mFd;
};

// Why members could change the file's settings, or nothing when they cannot.
std::optional<QString> writableByOthers(const struct stat& st, uid_t trustedOwner) {
    // Comes first so that a folder or device is reported as such, not by its owner or mode.
    if (!S_ISREG(st.st_mode)) return QStringLiteral("it is not a regular file");
    if (st.st_uid != trustedOwner)
        return QStringLiteral("it belongs to user %1, not %2").arg(st.st_uid).arg(trustedOwner);
    // Mode 0644 passes, while 0664 and 0646 are refused.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return QStringLiteral("users other than its owner may write to it");
    return std::nullopt;
}

// The same for the folders above the file: another user who may rename or replace an entry there
// could put a file of their own in its place. A sticky folder lets them remove only their own entries.
std::optional<QString> foldersWritableByOthers(const QString& canonicalFile, uid_t trustedOwner) {
    // Each round cuts off the last path component and examines what is left:
    // /etc/kivproject/client.conf leads to /etc/kivproject, then /etc, then /, where the walk
    // ends.
    QString folder = canonicalFile;
    while (true) {
        const qsizetype slash = folder.lastIndexOf(u'/');
        if (slash < 0) return std::nullopt;
        // For an entry directly under the root, left(0) would give an empty path, which stat
        // cannot examine.
        folder = slash == 0 ? QStringLiteral("/") : folder.left(slash);
        struct stat st {};
        if (::stat(folder.toLocal8Bit().constData(), &st) != 0)
            return QStringLiteral("its folder %1 cannot be examined: %2").arg(folder, systemError(errno));
        // Root is accepted here beside the expected owner, as the upper folders normally belong to
        // it. The file itself has to belong to the expected owner.
        if (st.st_uid != 0 && st.st_uid != trustedOwner)
            return QStringLiteral("its folder %1 belongs to user %2").arg(folder).arg(st.st_uid);
        // Mode 1777 passes because of its sticky bit; 0777 is refused.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
            return QStringLiteral("users other than its owner may write to its folder %1").arg(folder);
        if (folder == QLatin1StringView("/")) return std::nullopt;
    }
}

// An unknown word gives no value instead of false, so that the caller can report a misspelling and
// not silently turn the setting off.
std::optional<bool> parseBoolean(const QString& value) {
    const QString v = value.toLower();
    for (const char* yes : {"yes", "true", "on", "1"})
        if (v == QLatin1StringView(yes)) return true;
    for (const char* no : {"no", "false", "off", "0"})
        if (v == QLatin1StringView(no)) return false;
    return std::nullopt;
}

// Applies the file's lines over `endpoints`; the first line that cannot be read is returned as an error.
std::optional<QString> applyLines(const QString& text, ServerEndpoints* endpoints) {
    QSet<QString> seen;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        // Only a whole line can be a comment. In "port = 80 # web" the mark belongs to the value,
        // which is then refused as a port.
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const auto lineError = [i](const QString& what) {
            // The index starts at 0 and also counts blank and comment lines, so the number matches
            // what an editor shows.
            return QStringLiteral("line %1: %2").arg(i + 1).arg(what);
        };
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) return lineError(QStringLiteral("expected NAME = VALUE"));
        // The line is split at its first equals sign, so a value may contain more of them:
        // "ca_file = /a=b" gives /a=b.
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (seen.contains(key)) return lineError(QStringLiteral("%1 is set twice").arg(key));
        seen.insert(key);
        if (key == QLatin1StringView("intranet_host") || key == QLatin1StringView("extranet_host")) {
            if (value.isEmpty() || value.contains(u' ') || value.contains(u'\t'))
                return lineError(QStringLiteral("%1 \"%2\" is not a host name or address").arg(key, value));
            (key == QLatin1StringView("intranet_host") ? endpoints->IntranetHost : endpoints->ExtranetHost) =
                value;
        } else if (key == QLatin1StringView("port")) {
            bool ok = false;
            const uint port = value.toUInt(&ok);
            // The conversion already rejects signs such as in "-1" and words; the range check
            // leaves 1 to 65535.
            if (!ok || port == 0 || port > 65535)
                return lineError(QStringLiteral("port \"%1\" is not a port number").arg(value));
            // Stored from the number, not from the text, so "0443" becomes "443".
            endpoints->Port = QString::number(port);
        } else if (key == QLatin1StringView("tls")) {
            const std::optional<bool> tls = parseBoolean(value);
            if (!tls) return lineError(QStringLiteral("tls \"%1\" is neither yes nor no").arg(value));
            endpoints->Tls = *tls;
        } else if (key == QLatin1StringView("ca_file")) {
            // An empty value is allowed and clears a certificate file taken from the fallback.
            if (!value.isEmpty() && !value.startsWith(u'/'))
                return lineError(QStringLiteral("ca_file \"%1\" is not an absolute path").arg(value));
            endpoints->CaFile = value;
        } else {
            return lineError(
                QStringLiteral("unknown setting \"%1\" (intranet_host, extranet_host, port, tls, "
                               "ca_file)")
                    .arg(key));
        }
    }
    // Checked after the last line because the two settings may come in either order. It also
    // covers inherited values: if the fallback names a certificate file, "tls = no" needs an empty
    // ca_file beside it.
    if (!endpoints->Tls && !endpoints->CaFile.isEmpty())
        return QStringLiteral("ca_file is set but tls is off");
    return std::nullopt;
}

}  // namespace

EndpointsFileOutcome readEndpointsFile(const QString& path, const ServerEndpoints& fallback,
                                       uid_t trustedOwner) {
    const auto refused = [&](const QString& why) {
        return EndpointsFileOutcome{
            fallback,
            {QStringLiteral("ignoring %1: %2; the endpoints fixed at build time stay in force")
                 .arg(path, why)}};
    };
    const QByteArray localPath = path.toLocal8Bit();
    const Descriptor fd(::open(localPath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        // Having no file is the normal case of an unconfigured machine and gives no warning. Other
        // errors, such as missing permission, are reported.
        if (errno == ENOENT || errno == ENOTDIR) return {fallback, {}};
        return refused(QStringLiteral("it cannot be read: %1").arg(systemError(errno)));
    }
    struct stat st {};
    // Examines the open descriptor and not the path, so the file checked is the file read even if
    // the path is replaced in between.
    if (::fstat(fd.get(), &st) != 0) return refused(QStringLiteral("fstat: %1").arg(systemError(errno)));
    if (const auto why = writableByOthers(st, trustedOwner)) return refused(*why);
    char canonical[PATH_MAX];
    // Resolves symbolic links, so the folders examined are those where the file really lies.
    if (!::realpath(localPath.constData(), canonical))
        return refused(QStringLiteral("its path cannot be resolved: %1").arg(systemError(errno)));
    if (const auto why = foldersWritableByOthers(QString::fromLocal8Bit(canonical), trustedOwner))
        return refused(*why);

    QByteArray bytes;
    char chunk[4096];
    while (true) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            // A signal interrupted the read before any data came; it is simply tried again.
            if (errno == EINTR) continue;
            return refused(QStringLiteral("it cannot be read: %1").arg(systemError(errno)));
        }
        if (got == 0) break;
        bytes.append(chunk, got);
        if (bytes.size() > kMaxFileBytes)
            return refused(QStringLiteral("it is larger than %1 bytes").arg(kMaxFileBytes));
    }
    // Works on a copy of the fallback: settings absent from the file keep their fallback values,
    // and when a line fails the half-changed copy is dropped.
    ServerEndpoints endpoints = fallback;
    if (const auto why = applyLines(QString::fromUtf8(bytes), &endpoints)) return refused(*why);
    return {endpoints, {}};
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QStringList endpointsWarnings(const ServerEndpoints& endpoints, const QString& configPath) {
    QStringList warnings;
    // Both hosts have to be loopback; one remote host is enough for the client to reach another
    // machine.
    if (isLoopbackHost(endpoints.IntranetHost) && isLoopbackHost(endpoints.ExtranetHost)) {
        warnings.append(QStringLiteral("the server endpoints are loopback addresses (%1, %2): this client "
                                       "reaches only a kivserver on this machine. Set intranet_host and "
                                       "extranet_host in %3 for the department's servers")
                            .arg(endpoints.IntranetHost, endpoints.ExtranetHost, configPath));
    }
    if (!endpoints.Tls) {
        for (const QString& host : {endpoints.IntranetHost, endpoints.ExtranetHost}) {
            if (isLoopbackHost(host)) continue;
            warnings.append(
                QStringLiteral("%1 is reached without TLS: members' passwords cross the network "
                               "in clear text (tls = yes in %2, with a server run with --tls-cert)")
                    .arg(host, configPath));
            // One warning is enough, so it names only the first host that is not loopback.
            break;
        }
    }
    return warnings;
}
