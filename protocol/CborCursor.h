#pragma once
// A minimal CBOR reader for the hot path of decoding replies: a data packet of 10,000 rows is 110,000
// short texts, and building them straight from the bytes is several times faster than going through
// QCborStreamReader's chunk interface. It reads definite-length items and arrays of unknown length
// (the server streams a result's rows as one); anything else (indefinite texts and maps, tags,
// floats) makes it fail, and the caller falls back to the general decoder.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace kiv::protocol {

// A CBOR text's characters, every one kept: QString::fromUtf8 would drop a leading byte-order mark,
// and a login name that begins with one is another name.
QString textFromUtf8(QByteArrayView utf8);

class CborCursor {
public:
    enum Major : int {
        Unsigned = 0,
        Negative = 1,
        Bytes = 2,
        Text = 3,
        Array = 4,
        Map = 5,
        Tag = 6,
        Simple = 7
    };

    explicit CborCursor(const QByteArray& bytes)
        : mBegin(reinterpret_cast<const uchar*>(bytes.constData())),
          mPos(mBegin),
          mEnd(mBegin + bytes.size()) {}

    bool ok() const { return mOk; }
    bool atEnd() const { return mPos >= mEnd; }
    qsizetype offset() const { return mPos - mBegin; }
    const char* at(qsizetype offset) const { return reinterpret_cast<const char*>(mBegin + offset); }

    // The major type and the simple value of the next item without consuming it; -1 at the end.
    int peekMajor() const { return mPos < mEnd ? (*mPos >> 5) : -1; }
    bool peekNull() const { return mPos < mEnd && (*mPos == 0xf6 || *mPos == 0xf7); }

    // Reads an item head of the given major type; its argument (length or value) goes to *value.
    bool readHead(int major, quint64* value);
    // Reads an array head: *count gets its length, or stays empty for an array of unknown length,
    // whose items end at a break (atBreak / readBreak).
    bool readArrayHead(std::optional<quint64>* count);
    bool atBreak() const { return mPos < mEnd && *mPos == 0xff; }
    bool readBreak();
    bool readText(QString* out);
    // A text's UTF-8 bytes as they stand in the buffer (checked to be UTF-8), without decoding them.
    bool readTextUtf8(QByteArrayView* out);
    bool readInteger(qint64* out);
    bool readBool(bool* out);
    bool readNull();
    // Skips one whole item, containers included.
    bool skip(int depth = 0);

private:
    const uchar* mBegin;
    const uchar* mPos;
    const uchar* mEnd;
    bool mOk = true;

    bool fail() {
        mOk = false;
        return false;
    }
};

}  // namespace kiv::protocol
