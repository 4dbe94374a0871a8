// The server's fast request reader against the protocol's general parser: for every payload the
// same request, or the same refusal.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "Message.h"
#include "RequestReader.h"

using namespace kiv::protocol;

// Runs both readers over one input and compares in stages, aborting at the first mismatch:
// acceptance and id first, then the error of a refused payload, or the id, kind and fields of an
// accepted one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Copies nothing: the payload borrows the fuzzer's buffer, so it must not outlive this call.
    const QByteArray payload = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const ParsedRequest fast = kiv::server::net::readRequest(payload);
    const ParsedRequest general = parseRequest(payload);
    if (fast.request.has_value() != general.request.has_value() || fast.id != general.id) std::abort();
    if (!general.request) {
        if (fast.error.code != general.error.code || fast.error.message != general.error.message)
            std::abort();
        return 0;
    }
    // Equal indexes let the std::get calls on the fast body below succeed once the general body's
    // kind is known.
    if (fast.request->id != general.request->id ||
        fast.request->body.index() != general.request->body.index())
        std::abort();
    if (const auto* prepare = std::get_if<PrepareRequest>(&general.request->body)) {
        if (std::get<PrepareRequest>(fast.request->body).method != prepare->method) std::abort();
    } else {
        // Whatever is not a prepare is taken as a call; another kind would make std::get throw.
        const auto& call = std::get<CallRequest>(general.request->body);
        const auto& fastCall = std::get<CallRequest>(fast.request->body);
        if (fastCall.handle != call.handle || fastCall.params != call.params) std::abort();
    }
    return 0;
}
