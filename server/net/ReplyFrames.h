#pragma once
// The small replies of every call, framed and encoded without building a CBOR value tree:
//   {"id": n, "result": true|false}   {"id": n, "result": handle}

#include <QByteArray>

namespace kiv::server::net {

QByteArray booleanReplyFrame(qint64 id, bool value);
QByteArray handleReplyFrame(qint64 id, qint64 handle);

}  // namespace kiv::server::net
