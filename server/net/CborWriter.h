#pragma once
// A minimal CBOR (RFC 8949) encoder that appends to a byte buffer: just the items replies need.
// It takes UTF-8 straight from the storage, so a large result is encoded without a detour through
// UTF-16 strings, and it grows the buffer in large steps and writes into it directly.

#include <QByteArray>
#include <QString>
#include <cstring>

namespace kiv::server::net {

class CborWriter {
public:
    // Appends after what `out` holds. Call finish() before using `out` again.
    explicit CborWriter(QByteArray& out) : mOut(out), mSize(out.size()) {}

    void startMap(quint64 pairs) { head(5, pairs); }
    void startArray(quint64 items) { head(4, items); }
    void startArrayOfUnknownLength() { byte(0x9f); }
    void endOfUnknownLength() { byte(0xff); }
    void integer(qint64 v) { v >= 0 ? head(0, quint64(v)) : head(1, quint64(-1 - v)); }
    void boolean(bool v) { byte(v ? 0xf5 : 0xf4); }
    void null() { byte(0xf6); }
    void text(const char* utf8, qsizetype size) {
        head(3, quint64(size));
        room(size);
        if (size > 0) std::memcpy(mOut.data() + mSize, utf8, size_t(size));
        mSize += size;
    }
    void text(QLatin1StringView ascii) { text(ascii.data(), ascii.size()); }
    // Bytes that are already CBOR (an item this writer wrote earlier), copied as they are.
    void raw(const char* bytes, qsizetype size) {
        room(size);
        if (size > 0) std::memcpy(mOut.data() + mSize, bytes, size_t(size));
        mSize += size;
    }
    void text(const QString& s) {
        const QByteArray utf8 = s.toUtf8();
        text(utf8.constData(), utf8.size());
    }

    // Bytes written so far, including what the buffer held before.
    qsizetype size() const { return mSize; }
    // Trims the buffer to what was written.
    void finish() { mOut.resize(mSize); }
    // Goes back to `size` bytes written, keeping the buffer's room for what comes next.
    void rewind(qsizetype size) { mSize = qMin(size, mSize); }

private:
    QByteArray& mOut;
    qsizetype mSize;

    void room(qsizetype n) {
        if (mSize + n <= mOut.size()) return;
        mOut.resize(qMax(mOut.size() * 2, mSize + n + 256));
    }
    void byte(uchar b) {
        room(1);
        mOut.data()[mSize++] = char(b);
    }
    void head(quint8 major, quint64 value) {
        room(9);
        uchar* p = reinterpret_cast<uchar*>(mOut.data()) + mSize;
        const uchar m = uchar(major << 5);
        int bytes = 0;
        if (value < 24) {
            *p = uchar(m | value);
        } else if (value <= 0xff) {
            *p = m | 24;
            bytes = 1;
        } else if (value <= 0xffff) {
            *p = m | 25;
            bytes = 2;
        } else if (value <= 0xffffffffull) {
            *p = m | 26;
            bytes = 4;
        } else {
            *p = m | 27;
            bytes = 8;
        }
        for (int i = 0; i < bytes; ++i) p[1 + i] = uchar(value >> (8 * (bytes - 1 - i)));
        mSize += 1 + bytes;
    }
};

}  // namespace kiv::server::net
