#pragma once
// Bounds the shape of a CBOR payload before anything builds a value tree from it. A tree costs tens
// of bytes per item, while an item may take a single byte on the wire: a 16 MiB array of zeros would
// become hundreds of megabytes. Walking the stream costs nothing per item, so the walk comes first.

#include <QByteArray>

namespace kiv::protocol {

// True when the first CBOR item of the payload holds at most `maxItems` items in all (itself, every
// element, key, value and tag) nested at most `maxDepth` containers deep. The walk stops at the first
// malformed byte: a tree built from the same bytes stops there too, so it is just as small.
bool cborItemsWithin(const QByteArray& payload, int maxItems, int maxDepth);

}  // namespace kiv::protocol
