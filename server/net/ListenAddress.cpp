/*
 * Splits a HOST:PORT text at its last colon, checks the port, and strips the brackets from an IPv6
 * host.
 */
#include "ListenAddress.h"

namespace kiv::server::net {

std::optional<ListenAddress> parseListenAddress(const QString& text, QString* error) {
    // The last colon is the separator because IPv6 hosts contain colons: "[::1]:10003" splits into
    // "[::1]" and "10003".
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0 || colon == text.size() - 1) {
        *error = QStringLiteral("listen address \"%1\" is not HOST:PORT").arg(text);
        return std::nullopt;
    }
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535) {
        *error = QStringLiteral("listen address \"%1\" has no port number from 0 to 65535").arg(text);
        return std::nullopt;
    }
    // The brackets are already gone from host, so text is asked instead: "::1:80" is refused as
    // ambiguous.
    if (host.isEmpty() || (host.contains(u':') && !text.startsWith(u'['))) {
        *error = QStringLiteral("listen address \"%1\" is not HOST:PORT (write an IPv6 host in brackets)")
                     .arg(text);
        return std::nullopt;
    }
    return ListenAddress{host, quint16(port)};
}

}  // namespace kiv::server::net
