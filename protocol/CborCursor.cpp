/*
 * Steps through CBOR bytes in place and hands back plain values, without building a tree. Readers
 * of texts, integers and counted arrays first take the item's head with readHead, then check what
 * follows before consuming it. A failed read clears mOk for good and readHead then refuses further
 * heads. The position may already be past a head by then, so the caller cannot resume there.
 */
#include "CborCursor.h"

#include <QStringDecoder>

namespace kiv::protocol {

bool CborCursor::readHead(int major, quint64* value) {
    if (!mOk || mPos >= mEnd || (*mPos >> 5) != major) return fail();
    const int info = *mPos & 0x1f;
    ++mPos;
    if (info < 24) {
        *value = quint64(info);
        return true;
    }
    int bytes = 0;
    switch (info) {
        case 24:
            bytes = 1;
            break;
        case 25:
            bytes = 2;
            break;
        case 26:
            bytes = 4;
            break;
        case 27:
            bytes = 8;
            break;
        default:
            return fail();  // indefinite length or reserved
    }
    if (mEnd - mPos < bytes) return fail();
    quint64 v = 0;
    // The argument is big-endian: 0x19 0x01 0x00 has info 25, so two bytes are read and v goes
    // from 1 to 256.
    for (int i = 0; i < bytes; ++i) v = (v << 8) | mPos[i];
    mPos += bytes;
    *value = v;
    return true;
}

bool CborCursor::readArrayHead(std::optional<quint64>* count) {
    // An array of unknown length has info 31, which readHead refuses, so its head is taken here
    // first.
    if (mOk && mPos < mEnd && *mPos == 0x9f) {
        ++mPos;
        count->reset();
        return true;
    }
    quint64 n = 0;
    if (!readHead(Array, &n)) return false;
    *count = n;
    return true;
}

bool CborCursor::readBreak() {
    if (!atBreak()) return fail();
    ++mPos;
    return true;
}

QString textFromUtf8(QByteArrayView utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

bool CborCursor::readText(QString* out) {
    quint64 length = 0;
    if (!readHead(Text, &length)) return false;
    // Compared as unsigned before the cast to qsizetype, where a length of 2^63 would turn
    // negative.
    if (quint64(mEnd - mPos) < length) return fail();
    // Text that is not UTF-8 is refused as the general decoder refuses it, never mended into U+FFFD.
    if (!QByteArrayView(mPos, qsizetype(length)).isValidUtf8()) return fail();
    *out = length == 0 ? QStringLiteral("") : textFromUtf8(QByteArrayView(mPos, qsizetype(length)));
    mPos += length;
    return true;
}

// The view points into the payload given to the constructor and must not outlive those bytes.
bool CborCursor::readTextUtf8(QByteArrayView* out) {
    quint64 length = 0;
    if (!readHead(Text, &length)) return false;
    if (quint64(mEnd - mPos) < length) return fail();
    const QByteArrayView text(mPos, qsizetype(length));
    if (!text.isValidUtf8()) return fail();
    *out = text;
    mPos += length;
    return true;
}

bool CborCursor::readInteger(qint64* out) {
    const int major = peekMajor();
    quint64 v = 0;
    if (major != Unsigned && major != Negative) return fail();
    // A negative number is stored as -1 - v: 0x38 0x63 gives v = 99, hence -100. With v capped at
    // INT64_MAX, the lowest result is exactly INT64_MIN.
    if (!readHead(major, &v) || v > quint64(INT64_MAX)) return fail();
    *out = major == Unsigned ? qint64(v) : -1 - qint64(v);
    return true;
}

bool CborCursor::readBool(bool* out) {
    if (mPos >= mEnd || (*mPos != 0xf4 && *mPos != 0xf5)) return fail();
    *out = *mPos == 0xf5;
    ++mPos;
    return true;
}

bool CborCursor::readNull() {
    if (!peekNull()) return fail();
    ++mPos;
    return true;
}

bool CborCursor::skip(int depth) {
    // Each container level adds one to depth, which bounds the recursion.
    if (depth > 64) return fail();
    quint64 n = 0;
    switch (peekMajor()) {
        case Unsigned:
        case Negative:
            return readHead(peekMajor(), &n);
        case Bytes:
        case Text: {
            const int major = peekMajor();
            if (!readHead(major, &n) || quint64(mEnd - mPos) < n) return fail();
            if (major == Text && !QByteArrayView(mPos, qsizetype(n)).isValidUtf8()) return fail();
            mPos += n;
            return true;
        }
        case Array:
            if (!readHead(Array, &n)) return false;
            for (quint64 i = 0; i < n; ++i)
                if (!skip(depth + 1)) return false;
            return true;
        case Map:
            if (!readHead(Map, &n)) return false;
            for (quint64 i = 0; i < 2 * n; ++i)
                if (!skip(depth + 1)) return false;
            return true;
        case Simple:
            if (*mPos >= 0xf4 && *mPos <= 0xf7) {  // false, true, null, undefined
                ++mPos;
                return true;
            }
            return fail();
        // A tag, or the end of the bytes, where peekMajor gives -1.
        default:
            return fail();
    }
}

}  // namespace kiv::protocol
