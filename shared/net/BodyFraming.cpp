#include "net/BodyFraming.h"

bool BodyFraming::feed(QByteArray& in, QByteArray& out) {
    if (done_ || in.isEmpty())
        return true;
    switch (kind_) {
    case Kind::none:
        return true;
    case Kind::untilClose:
        out += in;
        in.clear();
        return true;
    case Kind::length: {
        const qsizetype n = static_cast<qsizetype>(std::min<qint64>(remaining_, in.size()));
        out += in.left(n);
        in.remove(0, n);
        remaining_ -= n;
        done_ = remaining_ == 0;
        return true;
    }
    case Kind::chunked:
        return feedChunked(in, out);
    }
    return false;
}

bool BodyFraming::feedChunked(QByteArray& in, QByteArray& out) {
    qsizetype at = 0;
    while (!done_ && at < in.size()) {
        if (state_ == State::data) {
            const qsizetype n =
                static_cast<qsizetype>(std::min<qint64>(remaining_, in.size() - at));
            out += in.mid(at, n);
            at += n;
            remaining_ -= n;
            if (remaining_ == 0)
                state_ = State::dataEnd;
            continue;
        }
        const qsizetype eol = in.indexOf("\r\n", at);
        if (eol < 0) {
            if (in.size() - at > maxLineBytes)
                return false;
            break;
        }
        const QByteArray line = in.mid(at, eol - at);
        at = eol + 2;
        if (state_ == State::dataEnd) {
            if (!line.isEmpty())
                return false;
            state_ = State::size;
        } else if (state_ == State::trailer) {
            done_ = line.isEmpty();
        } else {
            const qsizetype semicolon = line.indexOf(';');
            bool ok = false;
            remaining_ =
                (semicolon < 0 ? line : line.left(semicolon)).trimmed().toLongLong(&ok, 16);
            if (!ok || remaining_ < 0)
                return false;
            state_ = remaining_ == 0 ? State::trailer : State::data;
        }
    }
    in.remove(0, at);
    return true;
}

void BodyFraming::endOfInput() {
    if (kind_ == Kind::untilClose)
        done_ = true;
}

QByteArray BodyFraming::chunk(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return {};
    QByteArray framed = QByteArray::number(bytes.size(), 16) + "\r\n";
    framed.reserve(framed.size() + bytes.size() + 2);
    return framed.append(bytes).append("\r\n");
}

namespace {

std::optional<qint64> contentLength(const QByteArray& value) {
    bool ok = false;
    const qint64 n = value.trimmed().toLongLong(&ok);
    if (!ok || n < 0 || value.contains('+') || value.contains('-'))
        return std::nullopt;
    return n;
}

bool endsInChunked(const QByteArray& transferEncoding) {
    const QList<QByteArray> codings = transferEncoding.split(',');
    return codings.last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0;
}

} // namespace

std::optional<BodyFraming> requestBodyFraming(const QList<HttpHeader>& headers) {
    const std::optional<QByteArray> coding = findHeader(headers, "transfer-encoding");
    const std::optional<QByteArray> length = findHeader(headers, "content-length");
    if (coding) {
        if (length || !endsInChunked(*coding))
            return std::nullopt;
        return BodyFraming::chunked();
    }
    if (!length)
        return BodyFraming::none();
    const std::optional<qint64> n = contentLength(*length);
    if (!n)
        return std::nullopt;
    return BodyFraming::length(*n);
}

std::optional<BodyFraming> responseBodyFraming(int status, const QList<HttpHeader>& headers,
                                               bool headRequest) {
    if (headRequest || status < 200 || status == 204 || status == 304)
        return BodyFraming::none();
    if (const auto coding = findHeader(headers, "transfer-encoding"))
        return endsInChunked(*coding) ? BodyFraming::chunked() : BodyFraming::untilClose();
    if (const auto length = findHeader(headers, "content-length")) {
        const std::optional<qint64> n = contentLength(*length);
        if (!n)
            return std::nullopt;
        return BodyFraming::length(*n);
    }
    return BodyFraming::untilClose();
}
