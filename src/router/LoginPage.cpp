/*
 * Builds complete raw HTTP/1.1 responses for a passphrase-protected link as byte arrays ready to
 * write: the HTML login form, a 429 with Retry-After, a Basic challenge, a JSON 401 and the 303
 * after login. All of them go through answer, which adds Content-Length from the body, no-store
 * caching and Connection: close, so a caller writes the bytes and closes. Text from the link or
 * the visitor reaches the page only HTML-escaped, and safeNext limits where the redirect may
 * point.
 */
#include "router/LoginPage.h"

#include <algorithm>

namespace LoginPage {
namespace {

// No script and nothing from elsewhere: the page works with scripts off and leaks no visit.
constexpr const char* style =
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "font:15px system-ui,sans-serif;background:#f4f4f6;color:#1d1d1f}"
    "@media(prefers-color-scheme:dark){body{background:#1c1c1e;color:#f2f2f7}"
    "form{background:#2c2c2e!important}input{background:#1c1c1e;color:inherit}}"
    "form{background:#fff;padding:28px 32px;border-radius:14px;"
    "box-shadow:0 6px 24px rgba(0,0,0,.12);width:min(320px,80vw)}"
    "h1{font-size:19px;margin:0 0 4px}p{margin:0 0 16px;opacity:.7}"
    "input{box-sizing:border-box;width:100%;padding:9px 10px;font:inherit;"
    "border:1px solid #8e8e93;border-radius:8px;margin-bottom:12px}"
    "button{width:100%;padding:9px;font:inherit;border:0;border-radius:8px;"
    "background:#0a84ff;color:#fff}.error{color:#ff453a;opacity:1}";

// Each extra header must end with CRLF, since it is placed right before the Connection line; for
// example, a 303 with an empty body gets "Content-Length: 0".
QByteArray answer(int status, const QByteArray& reason, const QByteArray& contentType,
                  const QByteArray& body, const QByteArray& extraHeaders = {}) {
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nCache-Control: no-store\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body;
}

QByteArray html(const QString& text) {
    // Escapes &, <, > and the double quote, which matters most for `next`, placed inside a
    // double-quoted attribute value.
    return text.toHtmlEscaped().toUtf8();
}

QByteArray pageBody(const Form& form, bool withField) {
    // An empty name falls back to "Shared app", both in the tab title and in the heading.
    const QString project = form.name.isEmpty() ? QStringLiteral("Shared app") : form.name;
    QByteArray body = "<!doctype html><html><head><meta charset=\"utf-8\">"
                      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                      "<title>" +
                      html(project) + "</title><style>" + style +
                      "</style></head><body><form method=\"post\" action=\"" + path + "\"><h1>" +
                      html(project) + "</h1>";
    // A message replaces the prompt and is shown in the error style.
    if (form.message.isEmpty())
        body += "<p>Enter the passphrase you were given.</p>";
    else
        body += "<p class=\"error\">" + html(form.message) + "</p>";
    // Without the field, the page carries only the heading and the message.
    if (withField) {
        // The target travels with the form as a hidden field, so the post knows where to send the
        // visitor back.
        body += "<input type=\"hidden\" name=\"next\" value=\"" +
                html(QString::fromUtf8(form.next)) +
                "\"><input type=\"password\" name=\"passphrase\" aria-label=\"Passphrase\" "
                "placeholder=\"Passphrase\" autocomplete=\"current-password\" autofocus "
                "required><button type=\"submit\">Open</button>";
    }
    return body + "</form></body></html>";
}

} // namespace

QByteArray page(const Form& form) {
    return answer(401, "Unauthorized", "text/html; charset=utf-8", pageBody(form, true));
}

QByteArray tooManyAttempts(qint64 retryAfterSeconds, bool htmlPage, const Form& form) {
    const QByteArray retryAfter = "Retry-After: " + QByteArray::number(retryAfterSeconds) + "\r\n";
    if (!htmlPage)
        return answer(429, "Too Many Requests", "text/plain", "too many attempts", retryAfter);
    Form wait = form;
    // For example, 30 seconds gives "Too many attempts. Try again in 30 s." over the same form, so
    // the visitor can retry from the page.
    wait.message = QStringLiteral("Too many attempts. Try again in %1 s.").arg(retryAfterSeconds);
    return answer(429, "Too Many Requests", "text/html; charset=utf-8", pageBody(wait, true),
                  retryAfter);
}

QByteArray credentialsRequired(const QString& name) {
    QString realm = name.isEmpty() ? QStringLiteral("Shared app") : name;
    // Quotes and backslashes are stripped so the name cannot end the quoted realm early; for
    // example, My "app" becomes My app.
    realm.remove(QLatin1Char('"'));
    realm.remove(QLatin1Char('\\'));
    return answer(401, "Unauthorized", "text/plain", "passphrase required",
                  "WWW-Authenticate: Basic realm=\"" + realm.toUtf8() +
                      "\", charset=\"UTF-8\"\r\n");
}

QByteArray credentialsRequiredJson() {
    // The body is fixed JSON; `path` is a constant with no quotes, so it needs no escaping.
    return answer(401, "Unauthorized", "application/json",
                  R"({"error":"passphrase required","login":")" + QByteArray(path) + R"("})");
}

QByteArray loggedIn(const QByteArray& next, const QByteArray& setCookie) {
    // `next` and the cookie go into headers as given, so `next` is meant to have passed safeNext
    // first.
    return answer(303, "See Other", "text/plain", {},
                  "Location: " + next + "\r\nSet-Cookie: " + setCookie + "\r\n");
}

QByteArray safeNext(const QByteArray& target) {
    // "//host" and "/\host" would leave this host; control characters would split the header.
    const bool onThisHost = target.startsWith('/') && !target.startsWith("//") &&
                            !target.startsWith("/\\") && !target.startsWith(path);
    // Space and anything below it, and DEL, are refused; bytes above 0x7f pass because the
    // comparison is unsigned. For example, "/a b" gives "/", and so does an empty target, since it
    // does not start with "/".
    const bool printable = std::all_of(target.begin(), target.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && c != 0x7f;
    });
    return onThisHost && printable ? target : QByteArray("/");
}

} // namespace LoginPage
