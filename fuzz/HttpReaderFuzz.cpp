// The shared HTTP/1 reader on arbitrary bytes: a request or an answer head, then its body
// decoded in pieces. Checks that the decision on the head is the same whatever the piece sizes,
// and that a decoded body never holds more bytes than came in.
#include "net/BodyFraming.h"
#include "net/HttpMessage.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Decodes `body` in reads of `piece` bytes; the decoded bytes and whether the framing held.
std::pair<QByteArray, bool> decode(BodyFraming framing, QByteArrayView body, qsizetype piece) {
    QByteArray in;
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += piece) {
        in += body.sliced(at, std::min(piece, body.size() - at));
        if (!framing.feed(in, out))
            return {out, false};
    }
    return {out, true};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const bool answer = (data[0] & 1) != 0;
    const qsizetype piece = 1 + (data[0] >> 1);
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1,
                           static_cast<qsizetype>(size) - 1);
    const qsizetype end = headEnd(bytes);
    if (end < 0)
        return 0;
    std::optional<BodyFraming> framing;
    if (answer) {
        const std::optional<HttpResponseHead> head = HttpResponseHead::parse(bytes.first(end - 4));
        if (head)
            framing = responseBodyFraming(head->status, head->headers, false);
    } else {
        QByteArray why;
        const std::optional<HttpRequestHead> head =
            HttpRequestHead::parse(bytes.first(end - 4), why);
        if (head) {
            framing = requestBodyFraming(*head, why);
            // Every name the reader keeps is a token; every value is free of CR, LF and NUL.
            for (const HttpHeader& h : head->headers) {
                if (h.name.isEmpty() || h.value.contains('\r') || h.value.contains('\n') ||
                    h.value.contains('\0'))
                    std::abort();
            }
        } else if (why.isEmpty()) {
            std::abort();
        }
    }
    if (!framing)
        return 0;
    const QByteArrayView body = QByteArrayView(bytes).sliced(end);
    const auto [whole, wholeOk] = decode(*framing, body, body.size() + 1);
    const auto [pieces, piecesOk] = decode(*framing, body, piece);
    if (whole.size() > body.size() || wholeOk != piecesOk || (wholeOk && whole != pieces))
        std::abort();
    return 0;
}
