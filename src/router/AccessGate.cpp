/*
 * Guards the apps of links that have a passphrase, between routing and relaying. setAccess builds
 * a per-host table holding each passphrase, a page title and the passphrase's HMAC under the
 * signing key, and empties the cookie cache. admit parses the first chunk into views of one
 * request, then either serves and checks the login form, lets a preflight pass, or looks for our
 * cookie and then Basic credentials. Both the form and Basic guesses go through one limiter keyed
 * by visitor address. A request that is let through has our credentials cut out of its head;
 * anything else becomes the router's own reply.
 */
#include "router/AccessGate.h"

#include "router/AccessCookie.h"
#include "router/HeaderLine.h"
#include "router/LoginPage.h"

#include <QByteArrayView>
#include <QMessageAuthenticationCode>
#include <QUrlQuery>

namespace {

// The blank line that ends the head: everything before it is parsed, everything after it is body
// bytes already read.
constexpr QByteArrayView terminator("\r\n\r\n");
constexpr QByteArrayView lineBreak("\r\n");
// Checked cookies remembered at most; the cache starts again when full.
constexpr qsizetype maxCheckedCookies = 4096;

using HeaderLine::hasName;
using HeaderLine::valueOf;

// What of a routed head the gate looks at. Lines are views into the first chunk.
struct Head {
    QByteArrayView method;
    QByteArrayView target;
    QList<QByteArrayView> lines; // header lines, the request line not included
    QByteArrayView body;
    // Index in `lines` of the Authorization line; when there are several, the last one wins.
    std::optional<qsizetype> authorization;
    // Each Cookie line's index, since a request may split its cookies over several lines.
    QList<qsizetype> cookies;
    bool preflight = false;
    bool upgrade = false;
    // Set from the last Accept line only, true when it mentions text/html.
    bool wantsPage = false;
    // Sec-Fetch-Mode: how a browser made the request; empty from other clients.
    QByteArrayView fetchMode;
    // toLongLong gives 0 for a value it cannot read, so an unreadable Content-Length reads as an
    // empty body.
    qint64 contentLength = 0;
};

// Splits the chunk at its first blank line and walks the head line by line. For example "GET /a?b
// HTTP/1.1\r\nHost: x\r\n\r\n" gives method "GET", target "/a?b", lines ["Host: x"] and an empty
// body.
Head parse(const QByteArray& chunk) {
    Head head;
    const qsizetype end = chunk.indexOf(terminator);
    const QByteArrayView text = QByteArrayView(chunk).first(end);
    head.body = QByteArrayView(chunk).sliced(end + terminator.size());
    qsizetype start = 0;
    bool first = true;
    // `<=` keeps the last line, which has no CRLF after it because the terminator was cut off; an
    // empty head still yields one empty request line.
    while (start <= text.size()) {
        qsizetype next = text.indexOf(lineBreak, start);
        if (next < 0)
            next = text.size();
        const QByteArrayView line = text.sliced(start, next - start);
        start = next + lineBreak.size();
        if (first) {
            first = false;
            const qsizetype space = line.indexOf(' ');
            // Without a space the method and target both come out empty.
            head.method = line.first(std::max<qsizetype>(space, 0));
            const QByteArrayView rest = space < 0 ? QByteArrayView() : line.sliced(space + 1);
            // The target ends at the next space; "GET /" with no version after it leaves the
            // target empty.
            head.target = rest.first(std::max<qsizetype>(rest.indexOf(' '), 0));
            continue;
        }
        const qsizetype index = head.lines.size();
        head.lines.append(line);
        // Each line is matched against one name at most, so a line counts for the first name in
        // this chain that it carries.
        if (hasName(line, "authorization:"))
            head.authorization = index;
        else if (hasName(line, "cookie:"))
            head.cookies.append(index);
        else if (hasName(line, "access-control-request-method:"))
            head.preflight = true;
        else if (hasName(line, "upgrade:"))
            head.upgrade = true;
        else if (hasName(line, "accept:"))
            head.wantsPage = valueOf(line).contains("text/html");
        else if (hasName(line, "content-length:"))
            head.contentLength = valueOf(line).toLongLong();
        else if (hasName(line, "sec-fetch-mode:"))
            head.fetchMode = valueOf(line);
    }
    // Access-Control-Request-Method makes a preflight only on OPTIONS, so that header on any other
    // method does not let a request through unchecked.
    head.preflight = head.preflight && head.method == "OPTIONS";
    return head;
}

// The cookie line without our cookie; empty when nothing else was in it.
QByteArray withoutOurCookie(QByteArrayView line, QList<QByteArrayView>& ours) {
    // Splits the value at ';', trims each pair, moves the value of every pair named
    // AccessCookie::name into `ours` and joins the rest into a new line. "Cookie: a=1; <ours>=x;
    // b=2" gives ours ["x"] and "Cookie: a=1; b=2". The views in `ours` point into the chunk that
    // `line` views.
    QByteArray kept;
    const QByteArrayView value = valueOf(line);
    // `<=` reads the pair after the last ';'; a trailing ';' yields an empty pair, dropped below.
    for (qsizetype start = 0; start <= value.size();) {
        qsizetype end = value.indexOf(';', start);
        if (end < 0)
            end = value.size();
        const QByteArrayView pair = value.sliced(start, end - start).trimmed();
        start = end + 1;
        const qsizetype equals = pair.indexOf('=');
        // A pair without '=' is never ours and is kept as it stands.
        if (equals >= 0 && pair.first(equals).trimmed() == AccessCookie::name) {
            ours.append(pair.sliced(equals + 1).trimmed());
            continue;
        }
        if (pair.isEmpty())
            continue;
        kept += (kept.isEmpty() ? "Cookie: " : "; ") + pair.toByteArray();
    }
    return kept;
}

// The password of Basic credentials, if the line carries any.
std::optional<QByteArray> basicPassword(QByteArrayView line) {
    // The scheme is matched without regard to case. Its trailing space means a bare "Basic" or
    // "Basicx…" is not Basic at all.
    const QByteArrayView value = valueOf(line);
    constexpr QByteArrayView scheme = "basic ";
    if (value.size() < scheme.size() ||
        value.first(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(value.sliced(scheme.size()).trimmed().toByteArray());
    if (!decoded)
        return std::nullopt;
    // The user name is ignored; the password is everything after the first colon, so colons inside
    // it stay.
    const qsizetype colon = decoded.decoded.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    return decoded.decoded.sliced(colon + 1);
}

// Copies the request line's bytes as they are, then each header line not dropped, with replaced
// lines swapped in, then the terminator and body. `head` must come from parsing this same chunk,
// since its lines are views into it.
QByteArray rebuilt(const QByteArray& chunk, const Head& head, const QList<qsizetype>& dropped,
                   const QHash<qsizetype, QByteArray>& replaced) {
    const qsizetype requestLineEnd = chunk.indexOf(lineBreak);
    QByteArray out = chunk.first(requestLineEnd);
    out.reserve(chunk.size());
    for (qsizetype i = 0; i < head.lines.size(); ++i) {
        if (dropped.contains(i))
            continue;
        out += lineBreak;
        const auto it = replaced.constFind(i);
        out += it != replaced.constEnd() ? QByteArrayView(*it) : head.lines[i];
    }
    out += terminator;
    out += head.body;
    return out;
}

// FullyDecoded turns percent escapes into characters; '+' has been turned into a space before the
// query was built.
QString formValue(const QUrlQuery& form, const QString& name) {
    return form.queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace

void AccessGate::setAccess(const QByteArray& key, const QList<LinkAccess>& links) {
    // The app hands the same links over at every refresh: the checked cookies stay good then.
    if (key == key_ && links == access_)
        return;
    key_ = key;
    access_ = links;
    // Cached verdicts were reached under the old key and passphrases, so they go with them.
    links_.clear();
    checkedCookies_.clear();
    for (const LinkAccess& link : links) {
        // Each passphrase's HMAC is made once here, so every guess costs one HMAC and one
        // constant-time comparison.
        QMessageAuthenticationCode mac(QCryptographicHash::Sha256, key_);
        mac.addData(link.passphrase.toUtf8());
        const QString name = link.title.trimmed().isEmpty() ? link.project : link.title.trimmed();
        // Keyed by the lower-case host, which admit looks up as decision.host gives it; a second
        // link with the same host replaces the first.
        links_.insert(link.host.toLower(), Guarded{link.passphrase, name, mac.result()});
    }
}

// The guess is run through the same keyed HMAC, so only equal-length digests are ever compared.
bool AccessGate::isPassphrase(const Guarded& link, QByteArrayView guess) const {
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, key_);
    mac.addData(guess.data(), guess.size());
    return AccessCookie::equalInConstantTime(mac.result(), link.passphraseMac);
}

bool AccessGate::hasValidCookie(const QString& host, const Guarded& link, QByteArrayView value,
                                qint64 now) {
    // The host is part of the key, so the same value sent to another guarded host is checked anew.
    const QByteArray cacheKey = host.toUtf8() + '\n' + value.toByteArray();
    const auto it = checkedCookies_.constFind(cacheKey);
    // A hit compares only the stored expiry with `now`; the signature was checked when the entry
    // was made.
    if (it != checkedCookies_.constEnd())
        return *it > now;
    if (!AccessCookie::isValid(value, key_, host, link.passphrase, now))
        return false;
    // Only accepted cookies are cached, so a wrong one is checked at every request. A full cache
    // is emptied at once rather than trimmed.
    if (checkedCookies_.size() >= maxCheckedCookies)
        checkedCookies_.clear();
    // The part before the first '.' is stored as the expiry that later hits compare with `now`.
    checkedCookies_.insert(cacheKey, value.first(value.indexOf('.')).toLongLong());
    return true;
}

// Returns nullopt both when the request goes on, perhaps rewritten, and when more bytes are
// needed; decision.kind tells which.
std::optional<TurnedAway::Kind> AccessGate::admit(RequestHead::Decision& decision, qint64 now) {
    using enum TurnedAway::Kind;
    if (links_.isEmpty())
        return std::nullopt;
    // A host without a passphrase goes on untouched.
    const auto found = links_.constFind(decision.host);
    if (found == links_.constEnd())
        return std::nullopt;
    const Guarded& link = *found;
    const Head head = parse(decision.firstChunk);
    // Visitors without a known address share the empty string's limiter entry.
    const QString address = decision.visitor.value_or(QString());
    // Replaces the request with `bytes` and drops the visitor and chunk, so nothing is relayed;
    // returns how the caller should count it.
    const auto answer = [&decision](QByteArray bytes, std::optional<TurnedAway::Kind> counted) {
        decision.kind = RequestHead::Decision::Kind::reply;
        decision.replyBytes = std::move(bytes);
        decision.visitor.reset();
        decision.firstChunk.clear();
        return counted;
    };
    const qsizetype query = head.target.indexOf('?');
    const QByteArrayView path = query < 0 ? head.target : head.target.first(query);
    LoginPage::Form form{link.name, LoginPage::safeNext(head.target.toByteArray()), {}};

    // The login form.
    if (path == LoginPage::path) {
        // On the form itself, `next` is "/" unless the posted form names one.
        form.next = "/";
        if (head.method != "POST")
            return answer(LoginPage::page(form), loginPage);
        // A declared body over the limit is refused before any of it is waited for.
        if (head.contentLength > maxFormBytes)
            return answer(LoginPage::page(form), refused);
        // The head has come but not the whole form: the router is asked for more and will call
        // again.
        if (head.body.size() < head.contentLength) {
            decision.kind = RequestHead::Decision::Kind::readMore;
            return std::nullopt;
        }
        // Only the declared length is read; any bytes beyond it are ignored.
        QByteArray body = head.body.first(head.contentLength).toByteArray();
        // Form encoding writes spaces as '+', which QUrlQuery would keep as '+'.
        body.replace('+', ' ');
        const QUrlQuery fields(QString::fromUtf8(body));
        form.next = LoginPage::safeNext(formValue(fields, QStringLiteral("next")).toUtf8());
        // The wait is checked before the passphrase, so while it lasts even the right one is
        // refused.
        if (const qint64 wait = limiter_.waitSeconds(address, now); wait > 0)
            return answer(LoginPage::tooManyAttempts(wait, true, form), refused);
        if (!isPassphrase(link, formValue(fields, QStringLiteral("passphrase")).toUtf8())) {
            limiter_.failed(address, now);
            // Checked again after recording the failure, so the guess that reaches the limit
            // already gets the wait message.
            if (const qint64 wait = limiter_.waitSeconds(address, now); wait > 0)
                return answer(LoginPage::tooManyAttempts(wait, true, form), refused);
            form.message = QStringLiteral("That passphrase is not right.");
            return answer(LoginPage::page(form), refused);
        }
        limiter_.succeeded(address);
        const qint64 expiresAt = now + AccessCookie::lifetimeSeconds;
        // The cookie value is built from the key, host, passphrase and expiry; hasValidCookie
        // hands the same parts to isValid, so a changed passphrase or key turns old cookies away.
        const QByteArray cookie = AccessCookie::setCookie(
            AccessCookie::value(key_, decision.host, link.passphrase, expiresAt), secureCookies_);
        // Neither turned away nor yet a visit: the request the redirect leads to is the visit.
        return answer(LoginPage::loggedIn(form.next, cookie), std::nullopt);
    }

    // A CORS preflight carries no credentials by design; the request that follows does.
    if (head.preflight)
        return std::nullopt;

    // Indexes into head.lines: lines to leave out, and lines to write in their new form.
    QList<qsizetype> dropped;
    QHash<qsizetype, QByteArray> replaced;
    bool admitted = false;
    // Our cookie is cut from every Cookie line whether valid or not; the rewrite is applied only
    // if the request is let through.
    for (const qsizetype index : head.cookies) {
        QList<QByteArrayView> ours;
        const QByteArray kept = withoutOurCookie(head.lines[index], ours);
        if (ours.isEmpty())
            continue;
        if (kept.isEmpty())
            dropped.append(index);
        else
            replaced.insert(index, kept);
        for (const QByteArrayView value : ours)
            admitted = admitted || hasValidCookie(decision.host, link, value, now);
    }
    // With our cookie, Basic credentials are the app's own and go on untouched.
    bool guessed = false;
    // Authorization is looked at only without a valid cookie; a scheme other than Basic is no
    // guess and leads on to the page or challenge.
    if (!admitted && head.authorization) {
        if (const auto password = basicPassword(head.lines[*head.authorization])) {
            if (const qint64 wait = limiter_.waitSeconds(address, now); wait > 0)
                return answer(LoginPage::tooManyAttempts(wait, head.wantsPage, form), refused);
            admitted = isPassphrase(link, *password);
            guessed = !admitted;
            if (admitted) {
                limiter_.succeeded(address);
                // Our Basic credentials go as well, so the app does not receive them.
                dropped.append(*head.authorization);
            } else {
                limiter_.failed(address, now);
            }
        }
    }
    if (admitted) {
        // With nothing to cut, the chunk is relayed exactly as it came.
        if (!dropped.isEmpty() || !replaced.isEmpty())
            decision.firstChunk = rebuilt(decision.firstChunk, head, dropped, replaced);
        return std::nullopt;
    }
    // The wait is reported only to a request that guessed; one without credentials gets the page
    // or challenge even during a wait.
    if (const qint64 wait = limiter_.waitSeconds(address, now); guessed && wait > 0)
        return answer(LoginPage::tooManyAttempts(wait, head.wantsPage, form), refused);
    // A failed Basic guess gets the challenge again rather than the page, as does an upgrade or a
    // method other than GET or HEAD.
    const bool page = head.wantsPage && !head.upgrade && !guessed &&
                      (head.method == "GET" || head.method == "HEAD");
    if (page)
        return answer(LoginPage::page(form), loginPage);
    // No Sec-Fetch-Mode (curl, scripts) or navigate gets the Basic challenge; any other mode gets
    // the JSON 401.
    const bool pagesOwnRequest = !head.fetchMode.isEmpty() && head.fetchMode != "navigate";
    return answer(pagesOwnRequest ? LoginPage::credentialsRequiredJson()
                                  : LoginPage::credentialsRequired(link.name),
                  refused);
}
