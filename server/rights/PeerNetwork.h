#pragma once
// The key by which the bounds per address count a peer. An IPv4 address is its own key; an IPv6
// host usually holds a whole /64 (SLAAC, privacy addresses) and can take a fresh address from it for
// every connection, so an IPv6 address counts by its /64. An IPv4 address mapped into IPv6
// ("::ffff:192.0.2.1", what a dual-stack listener sees) is the IPv4 address.

#include <QString>

namespace kiv::server::rights {

// "192.0.2.1" for "192.0.2.1" and "::ffff:192.0.2.1"; "2001:db8:1:2::/64" for any address of that
// /64; an address that cannot be read is its own key.
QString peerNetwork(const QString& address);

}  // namespace kiv::server::rights
