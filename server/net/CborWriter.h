#pragma once
// A minimal CBOR (RFC 8949) encoder that appends to a byte buffer: just the items replies need.
// It takes UTF-8 straight from the storage, so a large result is encoded without a detour through
// UTF-16 strings.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace kiv::server::net {

class CborWriter {
public:
    explicit CborWriter(QByteArray& out) : mOut(out) {}

    void startMap(quint64 pairs) { head(5, pairs); }
    void startArray(quint64 items) { head(4, items); }
    void startArrayOfUnknownLength() { mOut.append(char(0x9f)); }
    void endOfUnknownLength() { mOut.append(char(0xff)); }
    void integer(qint64 v) { v >= 0 ? head(0, quint64(v)) : head(1, quint64(-1 - v)); }
    void boolean(bool v) { mOut.append(char(v ? 0xf5 : 0xf4)); }
    void null() { mOut.append(char(0xf6)); }
    void text(const char* utf8, qsizetype size) {
        head(3, quint64(size));
        mOut.append(utf8, size);
    }
    void text(QLatin1StringView ascii) { text(ascii.data(), ascii.size()); }
    void text(const QString& s) {
        const QByteArray utf8 = s.toUtf8();
        text(utf8.constData(), utf8.size());
    }

private:
    QByteArray& mOut;

    void head(quint8 major, quint64 value) {
        const char m = char(major << 5);
        if (value < 24) {
            mOut.append(char(m | char(value)));
        } else if (value <= 0xff) {
            mOut.append(char(m | 24));
            mOut.append(char(value));
        } else if (value <= 0xffff) {
            mOut.append(char(m | 25));
            be(value, 2);
        } else if (value <= 0xffffffffull) {
            mOut.append(char(m | 26));
            be(value, 4);
        } else {
            mOut.append(char(m | 27));
            be(value, 8);
        }
    }
    void be(quint64 value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) mOut.append(char((value >> (8 * i)) & 0xff));
    }
};

}  // namespace kiv::server::net
