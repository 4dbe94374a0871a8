/*
 * Parses an IPv6 address to bytes and prints it back, so different spellings of one address give
 * the same key; text without a colon passes unchanged.
 */
#include "PeerNetwork.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace kiv::server::rights {

QString peerNetwork(const QString& address) {
    if (!address.contains(u':')) return address;
    in6_addr a{};
    const QByteArray text = address.toLatin1();
    if (::inet_pton(AF_INET6, text.constData(), &a) != 1) return address;
    char out[INET6_ADDRSTRLEN] = {0};
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        in_addr v4{};
        std::memcpy(&v4, &a.s6_addr[12], 4);
        ::inet_ntop(AF_INET, &v4, out, sizeof out);
        return QString::fromLatin1(out);
    }
    // Clearing the low eight bytes turns 2001:db8:1:2:3:4:5:6 into 2001:db8:1:2::, before the
    // suffix is added.
    std::memset(&a.s6_addr[8], 0, 8);
    ::inet_ntop(AF_INET6, &a, out, sizeof out);
    return QString::fromLatin1(out) + QStringLiteral("/64");
}

}  // namespace kiv::server::rights
