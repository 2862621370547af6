// Links with a passphrase, through real requests: the login page, the cookie it sets, Basic
// credentials, what passes without them, what the app gets to see, and how guessing is slowed.
#include "RouterFixture.h"
#include "platform/BuildProfile.h"
#include "router/GuessLimiter.h"
#include "router/LoginPage.h"

#include <QUrl>

using routertest::requestHead;

namespace {

const QByteArray passphrase = "maple-otter-lantern";
// Every request built by get() and login() carries this same visitor line, so the slowing of
// guesses in one test adds up over all of that test's requests.
const QByteArray visitorLine = "cf-connecting-ip: 198.51.100.4";

QByteArray basic(const QByteArray& user, const QByteArray& password) {
    // Basic credentials are "user:password" in base64, so basic("u", "wrong") encodes "u:wrong";
    // the tests pass any user name and put the passphrase in the password.
    return "Authorization: Basic " + (user + ':' + password).toBase64();
}

int statusOf(const QByteArray& answer) {
    // The code sits at bytes 9 to 11 of a line such as "HTTP/1.1 401 Unauthorized", right after
    // "HTTP/1.1 "; an empty or short answer gives 0.
    return answer.mid(9, 3).toInt();
}

// The value of a response header, empty when it is absent.
QByteArray headerOf(const QByteArray& answer, const QByteArray& name) {
    // Only the lowercased head before the blank line is searched, so a name matches in any case
    // and body text never matches; the value is then cut from the original answer to keep its
    // case.
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n")).toLower();
    // The leading CRLF anchors the match at a line start, so "Type" is not found inside
    // "Content-Type" and the status line is never taken for a header.
    const qsizetype at = head.indexOf("\r\n" + name.toLower() + ": ");
    if (at < 0)
        return {};
    // Skips the CRLF, the name, the colon and the space: "Location" found at 40 gives a value
    // starting at 40 + 2 + 8 + 2 = 52. Lowercasing keeps lengths, so offsets in head and answer
    // agree.
    const qsizetype start = at + name.size() + 4;
    const qsizetype end = answer.indexOf("\r\n", start);
    return answer.mid(start, end - start);
}

// Puts the fixture's host behind a passphrase and builds requests as a visitor would send them,
// with the routed host and the visitor line added to each.
class Access : public RouterFixture {
protected:
    void SetUp() override {
        RouterFixture::SetUp();
        // The display name holds < and >, so the tests can check that the login page escapes it
        // and that the Basic realm quotes it as given.
        router->setAccess(
            key, {LinkAccess{host, QString::fromUtf8(passphrase), QStringLiteral("Shop <Front>")}});
    }

    QByteArray get(QList<QByteArray> lines, const QByteArray& target = "/cart") {
        lines.prepend("x-skerrow-host: " + host.toUtf8());
        lines.append(visitorLine);
        return send(requestHead(lines, "GET " + target + " HTTP/1.1")).received;
    }

    QByteArray login(const QByteArray& guess, const QByteArray& next = "/cart",
                     bool byteByByte = false) {
        // Percent-encoding keeps a next value holding CR, LF or & inside its own field, which the
        // redirect test relies on.
        const QByteArray form = "next=" + QUrl::toPercentEncoding(QString::fromUtf8(next)) +
                                "&passphrase=" + QUrl::toPercentEncoding(QString::fromUtf8(guess));
        // Content-Length tells the router where the form ends, including when the body arrives one
        // byte at a time.
        const QByteArray head = requestHead({"x-skerrow-host: " + host.toUtf8(), visitorLine,
                                             "Content-Type: application/x-www-form-urlencoded",
                                             "Content-Length: " + QByteArray::number(form.size())},
                                            "POST " + QByteArray(LoginPage::path) + " HTTP/1.1");
        return send(head + form, byteByByte).received;
    }

    // The cookie pair the browser sends back after a right passphrase.
    QByteArray loggedInCookie() {
        // Set-Cookie reads "name=value; attributes"; the part before the first ';' is what a
        // browser sends back in Cookie. A failed login gives an empty header and so an empty
        // result.
        const QByteArray setCookie = headerOf(login(passphrase), "Set-Cookie");
        return setCookie.left(setCookie.indexOf(';'));
    }

    // Each setAccess call signs cookies with this key; setting another key later makes every
    // cookie signed with this one fail.
    const QByteArray key = QByteArray(32, '\x5a');
};

// A client whose Accept names text/html gets the HTML form, not a Basic challenge. It sees the
// name escaped, the asked path as the form's next value, and no script or absolute link. The
// refusal goes to the first TurnedAway field.
TEST_F(Access, BrowserWithoutCookieGetsTheLoginPageAndNoVisitIsCounted) {
    const QByteArray answer = get({"Accept: text/html,application/xhtml+xml"});
    EXPECT_EQ(statusOf(answer), 401);
    EXPECT_TRUE(headerOf(answer, "WWW-Authenticate").isEmpty());
    EXPECT_TRUE(answer.contains("Shop &lt;Front&gt;"));
    EXPECT_TRUE(answer.contains("name=\"passphrase\""));
    EXPECT_TRUE(answer.contains("value=\"/cart\""));
    EXPECT_FALSE(answer.contains("<script"));
    EXPECT_FALSE(answer.contains("http"));
    EXPECT_EQ(app.connections(), 0);
    EXPECT_EQ(router->visitors(host).active, 0);
    EXPECT_EQ(router->turnedAway(host), (TurnedAway{1, 0}));
}

// A challenge only to clients that can answer it: a page's own request that got one would make
// the browser pop its password dialog over the page.
TEST_F(Access, EachClientIsRefusedInTheWayItCanAnswer) {
    struct Case {
        const char* name;
        QList<QByteArray> lines;
        bool challenged;
        QByteArray contentType;
    };
    // curl and a navigation that accepts anything get a plain-text Basic challenge; requests
    // marked by Sec-Fetch-Mode as a page's fetch or a browser's WebSocket get JSON and no
    // challenge.
    const std::vector<Case> cases = {
        {"curl", {"Accept: */*"}, true, "text/plain"},
        {"a page's fetch", {"Accept: */*", "Sec-Fetch-Mode: cors"}, false, "application/json"},
        {"a page's fetch on its own host",
         {"Accept: application/json", "Sec-Fetch-Mode: same-origin"},
         false,
         "application/json"},
        {"a navigation that wants no page",
         {"Accept: */*", "Sec-Fetch-Mode: navigate"},
         true,
         "text/plain"},
        {"a browser's WebSocket",
         {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13",
          "Sec-Fetch-Mode: websocket"},
         false,
         "application/json"},
    };
    int refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray answer = get(c.lines);
        EXPECT_EQ(statusOf(answer), 401);
        const QByteArray challenge = headerOf(answer, "WWW-Authenticate");
        if (c.challenged)
            EXPECT_TRUE(challenge.startsWith("Basic realm=\"Shop <Front>\""))
                << challenge.constData();
        else
            EXPECT_TRUE(challenge.isEmpty()) << challenge.constData();
        EXPECT_EQ(headerOf(answer, "Content-Type"), c.contentType);
        // These refusals go to the second TurnedAway field, one per case, so it reads 5 after the
        // last case.
        EXPECT_EQ(router->turnedAway(host), (TurnedAway{0, ++refused}));
    }
    EXPECT_EQ(app.connections(), 0);
}

TEST_F(Access, TheLoginPageIsTitledWithTheAppsOwnPageTitle) {
    // When a fourth LinkAccess field is given, it titles the login page and names the realm in
    // place of the third.
    router->setAccess(key,
                      {LinkAccess{host, QString::fromUtf8(passphrase), QStringLiteral("storefront"),
                                  QStringLiteral("Harbor storefront")}});
    const QByteArray page = get({"Accept: text/html"});
    EXPECT_TRUE(page.contains("<title>Harbor storefront</title>"));
    EXPECT_TRUE(page.contains("<h1>Harbor storefront</h1>"));
    EXPECT_TRUE(headerOf(get({"Accept: */*"}), "WWW-Authenticate")
                    .startsWith("Basic realm=\"Harbor storefront\""));
}

// Two refusals at minute 0 and two at minute 30 give {2, 2}. At minute 61 the first pair has left
// the hour, leaving {1, 1}, and by minute 91 all four have. A GET of the login path counts as a
// login-page refusal, and the host lookup ignores case.
TEST_F(Access, TurnedAwayRequestsAreCountedForTheLastHour) {
    get({"Accept: text/html"});
    get({"Accept: */*"});
    clock.advance(30 * 60);
    get({"Accept: text/html"}, QByteArray(LoginPage::path));
    get({basic("u", "wrong")});
    EXPECT_EQ(router->turnedAway(host), (TurnedAway{2, 2}));
    EXPECT_EQ(router->turnedAway(QStringLiteral("SHOP.example.test")), (TurnedAway{2, 2}));
    clock.advance(31 * 60);
    EXPECT_EQ(router->turnedAway(host), (TurnedAway{1, 1}));
    clock.advance(30 * 60);
    EXPECT_EQ(router->turnedAway(host), TurnedAway{});
    EXPECT_EQ(router->visitors(host), Visitors{});
}

TEST_F(Access, RightPassphraseSetsTheCookieAndReturnsToThePageAsked) {
    const QByteArray answer = login(passphrase, "/cart?size=2");
    EXPECT_EQ(statusOf(answer), 303);
    EXPECT_EQ(headerOf(answer, "Location"), "/cart?size=2");
    const QByteArray setCookie = headerOf(answer, "Set-Cookie");
    EXPECT_TRUE(setCookie.startsWith("skerrow_access="));
    EXPECT_TRUE(setCookie.contains("; HttpOnly"));
    EXPECT_TRUE(setCookie.contains("; SameSite=Lax"));
    // Secure is set only for an https public scheme, since a browser would not send a Secure
    // cookie back over plain http.
    EXPECT_EQ(setCookie.contains("; Secure"),
              QByteArrayView(BuildProfile::publicScheme).startsWith("https:"));
    EXPECT_EQ(app.connections(), 0);
}

TEST_F(Access, LoginFormArrivingByteByByteIsReadWhole) {
    EXPECT_EQ(statusOf(login(passphrase, "/", true)), 303);
}

TEST_F(Access, RedirectAfterLoginStaysOnTheHost) {
    // Protocol-relative, absolute, backslash and header-injecting targets each fall back to "/",
    // so the redirect stays on this host and adds no header.
    for (const char* next :
         {"//evil.example/", "https://evil.example/", "/\\evil.example", "/a\r\nSet-Cookie: x=1"}) {
        EXPECT_EQ(headerOf(login(passphrase, next), "Location"), "/") << next;
    }
}

TEST_F(Access, CookieLetsRequestsThroughAndTheAppNeverSeesIt) {
    const QByteArray cookie = loggedInCookie();
    ASSERT_FALSE(cookie.isEmpty());
    // Only the access cookie is cut from Cookie, and the app's own cookies pass in their order; in
    // the second request, where it was the only cookie, the whole header is dropped.
    EXPECT_EQ(get({"Cookie: theme=dark; " + cookie + "; cart=7"}), app.relayedResponse);
    EXPECT_EQ(get({"Cookie: " + cookie, "Authorization: Basic YXBwOm93bg=="}), app.relayedResponse);
    ASSERT_EQ(app.connections(), 2);
    EXPECT_TRUE(app.received()[0].contains("\r\nCookie: theme=dark; cart=7\r\n"));
    EXPECT_FALSE(app.received()[1].contains("Cookie"));
    // With our cookie, Basic credentials are the app's own.
    EXPECT_TRUE(app.received()[1].contains("\r\nAuthorization: Basic YXBwOm93bg==\r\n"));
    for (const QByteArray& received : app.received())
        EXPECT_FALSE(received.contains("skerrow_access"));
    EXPECT_EQ(router->visitors(host).active, 1);
    // Logging in turned no one away.
    EXPECT_EQ(router->turnedAway(host), TurnedAway{});
}

// The cookie works after six days and fails after eight. A changed passphrase voids even a cookie
// issued just before the change, so only the six-day request reaches the app.
TEST_F(Access, CookieStopsWorkingWhenItExpiresOrThePassphraseChanges) {
    const QByteArray cookie = loggedInCookie();
    clock.advance(6 * 24 * 3600);
    EXPECT_EQ(get({"Cookie: " + cookie}), app.relayedResponse);
    clock.advance(2 * 24 * 3600);
    EXPECT_EQ(statusOf(get({"Cookie: " + cookie})), 401);

    const QByteArray fresh = loggedInCookie();
    router->setAccess(key, {LinkAccess{host, QStringLiteral("another-pass"), QString()}});
    EXPECT_EQ(statusOf(get({"Cookie: " + fresh})), 401);
    EXPECT_EQ(app.connections(), 1);
}

TEST_F(Access, ForgedOrForeignCookiesAreRefused) {
    const QByteArray cookie = loggedInCookie();
    // The value reads "<expiry>.<rest>". The forgeries are a bare number, an expiry raised by 1000
    // with the old rest, an expiry with nothing after the dot, and the real value with a byte
    // appended.
    const QByteArray value = cookie.sliced(cookie.indexOf('=') + 1);
    const QByteArray expiry = value.left(value.indexOf('.'));
    const QByteArray longer =
        QByteArray::number(expiry.toLongLong() + 1000) + value.sliced(value.indexOf('.'));
    for (const QByteArray& forged :
         {QByteArray("skerrow_access=1"), "skerrow_access=" + longer,
          "skerrow_access=" + expiry + ".", "skerrow_access=" + value + "x"}) {
        EXPECT_EQ(statusOf(get({"Cookie: " + forged})), 401) << forged.constData();
    }
    // Signed for this host with another install's key.
    router->setAccess(QByteArray(32, '\x01'),
                      {LinkAccess{host, QString::fromUtf8(passphrase), QString()}});
    EXPECT_EQ(statusOf(get({"Cookie: " + cookie})), 401);
    EXPECT_EQ(app.connections(), 0);
}

// With the passphrase as its password, any user name passes, and the header is stripped before
// relaying. Without our cookie, a wrong password or a Bearer token is refused.
TEST_F(Access, BasicCredentialsWithThePassphraseAreAcceptedAndRemoved) {
    EXPECT_EQ(get({basic("anyone", passphrase), "Accept: */*"}), app.relayedResponse);
    ASSERT_EQ(app.connections(), 1);
    EXPECT_FALSE(app.received()[0].contains("Authorization"));
    EXPECT_EQ(statusOf(get({basic("anyone", "wrong")})), 401);
    EXPECT_EQ(statusOf(get({"Authorization: Bearer " + passphrase})), 401);
    EXPECT_EQ(app.connections(), 1);
}

TEST_F(Access, CorsPreflightPassesWithoutCredentials) {
    // An OPTIONS request carrying Access-Control-Request-Method is a CORS preflight, which a
    // browser sends without credentials, so it is relayed ungated.
    const QByteArray preflight =
        requestHead({"x-skerrow-host: " + host.toUtf8(), "Origin: https://other.example",
                     "Access-Control-Request-Method: PUT"},
                    "OPTIONS /api HTTP/1.1");
    EXPECT_EQ(send(preflight).received, app.relayedResponse);
    // Without the preflight header, an OPTIONS request is an ordinary one.
    EXPECT_EQ(
        statusOf(send(requestHead({"x-skerrow-host: " + host.toUtf8()}, "OPTIONS /api HTTP/1.1"))
                     .received),
        401);
    EXPECT_EQ(app.connections(), 1);
}

TEST_F(Access, WebSocketHandshakeIsLetInByTheCookie) {
    const QList<QByteArray> upgrade = {"Upgrade: websocket", "Connection: Upgrade",
                                       "Sec-WebSocket-Version: 13", "Accept: text/html"};
    // Even with Accept: text/html, an upgrade request gets a Basic challenge rather than the login
    // page.
    EXPECT_EQ(headerOf(get(upgrade, "/live"), "WWW-Authenticate").left(5), "Basic");
    EXPECT_EQ(app.connections(), 0);
    EXPECT_EQ(get(upgrade + QList<QByteArray>{"Cookie: " + loggedInCookie()}, "/live"),
              app.relayedResponse);
    ASSERT_EQ(app.connections(), 1);
    EXPECT_TRUE(app.received()[0].contains("\r\nUpgrade: websocket\r\n"));
}

// freeAttempts is 5, so five wrong guesses get 401, and each later one gets 429 with waits of 1, 2
// and 4 seconds. While locked, even the right passphrase gets 429, by form or by Basic. The
// refusals add up to 5 + 6 = 11, and after the login a wrong guess gets a plain 401 again.
TEST_F(Access, WrongPassphrasesAreSlowedWithGrowingWaits) {
    for (int i = 0; i < GuessLimiter::freeAttempts; ++i)
        EXPECT_EQ(statusOf(login("guess")), 401);
    QByteArray answer = login("guess");
    EXPECT_EQ(statusOf(answer), 429);
    EXPECT_EQ(headerOf(answer, "Retry-After"), "1");
    // Even the right one waits, and the wait does not count as a visit.
    EXPECT_EQ(statusOf(login(passphrase)), 429);
    EXPECT_EQ(statusOf(get({basic("u", passphrase)})), 429);
    clock.advance(1);
    answer = login("guess");
    EXPECT_EQ(headerOf(answer, "Retry-After"), "2");
    clock.advance(2);
    EXPECT_EQ(headerOf(login("guess"), "Retry-After"), "4");
    clock.advance(4);
    EXPECT_EQ(statusOf(login(passphrase)), 303);
    // A right passphrase starts the count again.
    EXPECT_EQ(statusOf(login("guess")), 401);
    EXPECT_EQ(router->visitors(host).active, 0);
    EXPECT_EQ(app.connections(), 0);
    // Every answer but the one that logged in refused a request.
    EXPECT_EQ(router->turnedAway(host), (TurnedAway{0, 11}));
}

// Each failure is followed by its full wait. The 5 free attempts wait 0, then waits double from 1
// to 256, then 300, and the 17th round gives longestLockSeconds. An untouched address waits
// nothing.
TEST(GuessLimiterTest, WaitsDoubleUpToTheCeiling) {
    GuessLimiter limiter;
    const QString address = QStringLiteral("203.0.113.9");
    qint64 now = 1000;
    QList<qint64> waits;
    for (int i = 0; i < GuessLimiter::freeAttempts + 12; ++i) {
        limiter.failed(address, now);
        const qint64 wait = limiter.waitSeconds(address, now);
        waits.append(wait);
        now += wait;
    }
    EXPECT_EQ(waits.mid(0, GuessLimiter::freeAttempts), QList<qint64>(5, 0));
    EXPECT_EQ(waits.mid(GuessLimiter::freeAttempts, 10),
              (QList<qint64>{1, 2, 4, 8, 16, 32, 64, 128, 256, 300}));
    EXPECT_EQ(waits.back(), GuessLimiter::longestLockSeconds);
    EXPECT_EQ(limiter.waitSeconds(QStringLiteral("203.0.113.10"), now), 0);
}

// As at the service's edge: one subscriber's /64 is one guesser, however it rotates the rest.
TEST(GuessLimiterTest, AnIpv6Slash64CountsAsOneAddress) {
    struct Case {
        const char* other;
        bool locked;
    };
    // Six failures from varied addresses in 2001:db8:1:2::/64 lock that /64. An address in it is
    // locked, and its success unlocks the whole /64; another /64 or an IPv4 address is neither
    // locked nor able to unlock it.
    const std::vector<Case> cases = {
        {"2001:db8:1:2::1", true},
        {"2001:db8:1:2:ffff:ffff:ffff:fffe", true},
        {"2001:db8:1:3::1", false},
        {"203.0.113.9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other);
        GuessLimiter limiter;
        for (int i = 0; i <= GuessLimiter::freeAttempts; ++i)
            limiter.failed(QStringLiteral("2001:db8:1:2:abcd::%1").arg(i), 1000);
        EXPECT_EQ(limiter.waitSeconds(QString::fromLatin1(c.other), 1000) > 0, c.locked);
        limiter.succeeded(QString::fromLatin1(c.other));
        EXPECT_EQ(limiter.waitSeconds(QStringLiteral("2001:db8:1:2::9"), 1000) > 0, !c.locked);
    }
    GuessLimiter limiter;
    // An IPv4-mapped IPv6 address counts as its plain IPv4 form.
    for (int i = 0; i <= GuessLimiter::freeAttempts; ++i)
        limiter.failed(QStringLiteral("::ffff:203.0.113.9"), 1000);
    EXPECT_GT(limiter.waitSeconds(QStringLiteral("203.0.113.9"), 1000), 0);
}

TEST_F(RouterFixture, LinksWithoutPassphrasePassAsBefore) {
    // A passphrase on another host leaves this one ungated, so even a browser gets the app's own
    // answer here.
    router->setAccess(QByteArray(32, 'k'),
                      {LinkAccess{QStringLiteral("other.test"), QStringLiteral("p"), QString()}});
    EXPECT_EQ(send(requestHead({"x-skerrow-host: " + host.toUtf8(), "Accept: text/html"})).received,
              app.relayedResponse);
}

} // namespace
