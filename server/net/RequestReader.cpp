#include "RequestReader.h"

#include "CborCursor.h"

namespace kiv::server::net {

namespace {

// Reads the CBOR items a well-formed request is made of: definite-length maps, arrays and text, and
// integers. Anything else makes it give up, and the full parser takes over.
class PlainCbor {
public:
    explicit PlainCbor(const QByteArray& bytes)
        : mP(reinterpret_cast<const uchar*>(bytes.constData())), mEnd(mP + bytes.size()) {}

    bool atEnd() const { return mP == mEnd; }

    // The head of the next item: its major type and argument.
    bool head(int* major, quint64* value) {
        if (mP >= mEnd) return false;
        const uchar initial = *mP++;
        *major = initial >> 5;
        const uchar info = initial & 0x1f;
        if (info < 24) {
            *value = info;
            return true;
        }
        const int bytes = info == 24 ? 1 : info == 25 ? 2 : info == 26 ? 4 : info == 27 ? 8 : 0;
        if (bytes == 0 || mEnd - mP < bytes) return false;  // indefinite lengths and reserved values
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | *mP++;
        *value = v;
        return true;
    }
    bool container(int wantedMajor, quint64* count) {
        int major = 0;
        return head(&major, count) && major == wantedMajor && *count <= quint64(mEnd - mP);
    }
    bool text(QByteArrayView* out) {
        int major = 0;
        quint64 size = 0;
        if (!head(&major, &size) || major != 3 || size > quint64(mEnd - mP)) return false;
        *out = QByteArrayView(mP, qsizetype(size));
        mP += size;
        return out->isValidUtf8();
    }
    // Steps over a text item without building it: only its UTF-8 is checked, as the full parser does.
    bool skipText() {
        QByteArrayView ignored;
        return text(&ignored);
    }
    bool integer(qint64* out) {
        int major = 0;
        quint64 v = 0;
        if (!head(&major, &v) || (major != 0 && major != 1) ||
            v > quint64(std::numeric_limits<qint64>::max()))
            return false;
        *out = major == 0 ? qint64(v) : -1 - qint64(v);
        return true;
    }

private:
    const uchar* mP;
    const uchar* mEnd;
};

// The request when the payload is a plain, well-formed one (or a plain call with other than one
// parameter, refused as such); nullopt otherwise.
std::optional<protocol::ParsedRequest> readPlainRequest(const QByteArray& payload) {
    PlainCbor r(payload);
    quint64 pairs = 0;
    if (!r.container(5, &pairs)) return std::nullopt;
    std::optional<qint64> id, handle;
    std::optional<QByteArrayView> op, method;
    std::optional<QStringList> params;
    quint64 paramCount = 0;
    for (quint64 i = 0; i < pairs; ++i) {
        QByteArrayView key;
        if (!r.text(&key)) return std::nullopt;
        bool ok = false;
        if (key == "id" && !id) {
            ok = r.integer(&id.emplace());
        } else if (key == "handle" && !handle) {
            ok = r.integer(&handle.emplace());
        } else if (key == "op" && !op) {
            ok = r.text(&op.emplace());
        } else if (key == "method" && !method) {
            ok = r.text(&method.emplace());
        } else if (key == "params" && !params) {
            ok = r.container(4, &paramCount);
            params.emplace();
            if (!ok) {
                // Not an array (`"params": 1`): the full parser names the fault.
            } else if (paramCount != 1) {
                // A call takes one parameter: the others are stepped over, never built.
                for (quint64 k = 0; ok && k < paramCount; ++k) ok = r.skipText();
            } else {
                QByteArrayView text;
                ok = r.text(&text);
                params->append(protocol::textFromUtf8(text));
            }
        }
        if (!ok) return std::nullopt;
    }
    if (!r.atEnd() || !id || !op) return std::nullopt;
    protocol::ParsedRequest parsed;
    parsed.id = *id;
    protocol::Request request;
    request.id = *id;
    if (*op == "prepare" && method) {
        request.body = protocol::PrepareRequest{QString::fromUtf8(*method)};
        parsed.request = std::move(request);
        return parsed;
    }
    if (*op == "call" && handle && params) {
        if (paramCount != 1) {
            parsed.error = protocol::paramCountError(paramCount);
            return parsed;
        }
        request.body = protocol::CallRequest{*handle, std::move(*params)};
        parsed.request = std::move(request);
        return parsed;
    }
    return std::nullopt;
}

}  // namespace

protocol::ParsedRequest readRequest(const QByteArray& payload) {
    if (std::optional<protocol::ParsedRequest> parsed = readPlainRequest(payload)) return std::move(*parsed);
    return protocol::parseRequest(payload);
}

}  // namespace kiv::server::net
