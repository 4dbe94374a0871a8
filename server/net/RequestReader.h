#pragma once
// Reads a request payload straight from the CBOR stream, without building a value tree first: the
// request of every call is read here, so this stays cheap. Anything out of the ordinary (an unknown
// key, a wrong type, trailing bytes) is handed to protocol::parseRequest, which gives the exact error.

#include <QByteArray>
#include <limits>

#include "Message.h"

namespace kiv::server::net {

protocol::ParsedRequest readRequest(const QByteArray& payload);

}  // namespace kiv::server::net
