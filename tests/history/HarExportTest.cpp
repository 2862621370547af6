// The HAR export of real captured traffic passes the HAR 1.2 schema and carries what browsers'
// importers read; secrets are redacted unless asked not to be.
#include "history/HarExport.h"

#include "HistoryFixture.h"
#include "history/CurlCommand.h"

#include <QJsonArray>
#include <QProcess>
#include <QTcpSocket>

using namespace Qt::Literals::StringLiterals;
using routertest::requestHead;

namespace {

class HarExportTest : public HistoryFixture {
protected:
    // Copies every stored entry in the reader's id order. The tests below index that order as the
    // order the traffic was sent.
    QList<RecordedRequest> all() {
        QList<RecordedRequest> list;
        for (qint64 id : reader->ids())
            list.append(*reader->entry(id));
        return list;
    }

    // The export reads each stored body back through the reader's callback, and redact is the only
    // option passed.
    QByteArray exported(bool redact) {
        return HarExport::bytes(
            all(), [&](const StoredBody& body) { return reader->bodyBytes(body); }, {redact});
    }

    // Records three exchanges: a JSON POST carrying a bearer token and cookies, a GET answered
    // with an image and a Set-Cookie, and a WebSocket whose app side answers each text message in
    // upper case. The final waitStored(3) makes sure all three are stored before any test reads
    // them.
    void recordMixedTraffic() {
        const QByteArray json = R"({"user":"ada"})";
        // The query has two parameters, one percent-encoded, which the URL and queryString checks
        // rely on.
        send(requestHead({"x-skerrow-host: shop.example.test", "cf-connecting-ip: 192.0.2.1",
                          "Authorization: Bearer s3cr3t-token", "Cookie: session=c00kie; a=b",
                          "Content-Type: application/json",
                          "Content-Length: " + QByteArray::number(json.size())},
                         "POST /api/users?page=2&q=a%20b HTTP/1.1") +
             json);
        // The image bytes served as the GET's response.
        QByteArray png = QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADU"
                                                "lEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==");
        // The response is set after the POST was sent, so the POST keeps the app's default answer,
        // which the entries test expects to read "ok".
        app.response = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nSet-Cookie: id=s3t; "
                       "Path=/\r\nContent-Length: " +
                       QByteArray::number(png.size()) + "\r\n\r\n" + png;
        send(requestHead({"x-skerrow-host: shop.example.test"}, "GET /logo.png HTTP/1.1"));

        const WebSocketRoad road =
            openWebSocket(QStringLiteral("/ws"), [](const QString& m) { return m.toUpper(); });
        QWebSocket& client = *road.client;
        bool answered = false;
        // Waiting for the echoed message before closing makes sure the socket's entry holds a
        // frame in each direction.
        QObject::connect(&client, &QWebSocket::textMessageReceived, [&] { answered = true; });
        ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
        client.sendTextMessage(QStringLiteral("ping"));
        ASSERT_TRUE(waitUntil([&] { return answered; }));
        client.close();
        ASSERT_TRUE(waitStored(3));
    }
};

TEST_F(HarExportTest, ExportPassesTheSchemaAndTheImportersChecks) {
    recordMixedTraffic();
    const QString path = dir.filePath(QStringLiteral("export.har"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(exported(true));
    file.close();

    QProcess node;
    // Runs an external checker script under node on the written file. An exit code of zero is the
    // pass, and on failure the script's stderr is printed. The wait is capped at 60 seconds.
    node.start(QStringLiteral("node"), {QStringLiteral(SKERROW_HAR_CHECK_SCRIPT), path});
    ASSERT_TRUE(node.waitForFinished(60000)) << "node did not run";
    EXPECT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
}

TEST_F(HarExportTest, SecretsAreRedactedUnlessUnticked) {
    recordMixedTraffic();
    const QByteArray redacted = exported(true);
    // The redacted export must hide the bearer token, the cookie value and the whole id=s3t pair,
    // and must show redactedValue in their place.
    for (const QByteArray secret : {"s3cr3t-token", "c00kie", "id=s3t"})
        EXPECT_FALSE(redacted.contains(secret)) << secret.toStdString();
    EXPECT_TRUE(redacted.contains(HarExport::redactedValue));

    const QByteArray open = exported(false);
    // The open export is searched for the bare value s3t, which is found whether the response
    // cookie appears as one header or split into name and value.
    for (const QByteArray secret : {"s3cr3t-token", "c00kie", "s3t"})
        EXPECT_TRUE(open.contains(secret)) << secret.toStdString();
}

TEST_F(HarExportTest, EntriesCarryTheRecordedRequest) {
    recordMixedTraffic();
    // document() returns the export as JSON, so single fields can be checked instead of searching
    // raw text.
    const QJsonObject log =
        HarExport::document(all(), [&](const StoredBody& b) { return reader->bodyBytes(b); },
                            {true})[u"log"_s]
            .toObject();
    const QJsonArray entries = log[u"entries"_s].toArray();
    ASSERT_EQ(entries.size(), 3);
    // Entries keep recorded order: the POST, then the image, then the WebSocket.
    const QJsonObject post = entries[0].toObject();
    // The URL is built over https on the x-skerrow-host name and keeps the query's
    // percent-encoding as sent.
    EXPECT_EQ(post[u"request"_s][u"url"_s].toString(),
              QStringLiteral("https://shop.example.test/api/users?page=2&q=a%20b"));
    EXPECT_EQ(post[u"request"_s][u"postData"_s][u"text"_s].toString(),
              QStringLiteral(R"({"user":"ada"})"));
    // page=2 and q=a%20b give two queryString items.
    EXPECT_EQ(post[u"request"_s][u"queryString"_s].toArray().size(), 2);
    EXPECT_EQ(post[u"response"_s][u"content"_s][u"text"_s].toString(), QStringLiteral("ok"));
    const QJsonObject image = entries[1].toObject();
    // The image is not text, so its content is marked base64 and keeps its MIME type.
    EXPECT_EQ(image[u"response"_s][u"content"_s][u"encoding"_s].toString(),
              QStringLiteral("base64"));
    EXPECT_EQ(image[u"response"_s][u"content"_s][u"mimeType"_s].toString(),
              QStringLiteral("image/png"));
    const QJsonObject socket = entries[2].toObject();
    // The WebSocket entry records the 101 upgrade, and its frames are listed in order under
    // _webSocketMessages.
    EXPECT_EQ(socket[u"response"_s][u"status"_s].toInt(), 101);
    const QJsonArray messages = socket[u"_webSocketMessages"_s].toArray();
    ASSERT_GE(messages.size(), 2);
    EXPECT_EQ(messages[0][u"type"_s].toString(), QStringLiteral("send"));
    EXPECT_EQ(messages[0][u"data"_s].toString(), QStringLiteral("ping"));
    EXPECT_EQ(messages[1][u"type"_s].toString(), QStringLiteral("receive"));
    EXPECT_EQ(messages[1][u"data"_s].toString(), QStringLiteral("PING"));
}

TEST_F(HarExportTest, BodiesAreSizedAndMarkedAsImportersReadThem) {
    struct Case {
        const char* name;
        QList<QByteArray> fields;
        QByteArray body;
        double bodySize;
        QString text;
        QString encoding;
    };
    // Four bytes, including a zero byte, that cannot pass as text and so force base64.
    const QByteArray binary("\x00\x01\xfe\xff", 4);
    // In the chunked case, bodySize is the 5 decoded bytes, not the 20 bytes of chunked framing on
    // the wire, and the text is the joined "hello".
    const std::vector<Case> cases = {
        {"text", {"Content-Type: text/plain", "Content-Length: 5"}, "hello", 5, u"hello"_s, {}},
        {"binary",
         {"Content-Type: application/octet-stream", "Content-Length: 4"},
         binary,
         4,
         QString::fromLatin1(binary.toBase64()),
         u"base64"_s},
        {"chunked",
         {"Content-Type: text/plain", "Transfer-Encoding: chunked"},
         "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n",
         5,
         u"hello"_s,
         {}},
    };
    // Each case is a POST to a path named after it, so the entries come back in case order for the
    // index loop.
    for (const Case& c : cases)
        send(requestHead(QList<QByteArray>{"x-skerrow-host: shop.example.test"} + c.fields,
                         "POST /" + QByteArray(c.name) + " HTTP/1.1") +
             c.body);
    ASSERT_TRUE(waitStored(qint64(cases.size())));
    const QJsonObject log =
        HarExport::document(all(), [&](const StoredBody& b) { return reader->bodyBytes(b); },
                            {true})[u"log"_s]
            .toObject();
    // The creator version comes from the build's SKERROW_VERSION, and it is also checked to be
    // non-empty.
    EXPECT_EQ(log[u"creator"_s][u"version"_s].toString(), QStringLiteral(SKERROW_VERSION));
    EXPECT_FALSE(log[u"creator"_s][u"version"_s].toString().isEmpty());
    const QJsonArray entries = log[u"entries"_s].toArray();
    ASSERT_EQ(entries.size(), qsizetype(cases.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Case& c = cases[size_t(i)];
        SCOPED_TRACE(c.name);
        const QJsonObject request = entries[i][u"request"_s].toObject();
        EXPECT_EQ(request[u"bodySize"_s].toDouble(), c.bodySize);
        EXPECT_EQ(request[u"postData"_s][u"text"_s].toString(), c.text);
        EXPECT_EQ(request[u"postData"_s][u"encoding"_s].toString(), c.encoding);
    }
}

TEST_F(HarExportTest, CurlCommandSendsTheSameRequestToThePublicAddress) {
    const QByteArray body = "it's \"quoted\"";
    send(requestHead({"x-skerrow-host: shop.example.test", "X-Token: a'b",
                      "Content-Length: " + QByteArray::number(body.size())},
                     "POST /x HTTP/1.1") +
         body);
    ASSERT_TRUE(waitStored(1));
    const RecordedRequest r = only();
    // The command is built from the stored entry and its request body bytes.
    const QString command = CurlCommand::of(r, reader->bodyBytes(r.requestBody));
    // The shell reads it back into the same words.
    QProcess shell;
    // Swaps the leading "curl" for a shell function that prints each argument on its own line, so
    // bash's own quoting decides the words. sizeof "curl" - 1 is 4, the length without the
    // trailing zero.
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 u"args() { printf '%s\\n' \"$@\"; }; "_s +
                     command.mid(qsizetype(sizeof "curl") - 1).prepend(QStringLiteral("args"))});
    ASSERT_TRUE(shell.waitForFinished());
    // The output shows the https URL on the x-skerrow-host name, the X-Token header with its
    // single quote intact, and the body's quotes intact. It passes no x-skerrow-host or
    // Content-Length header.
    EXPECT_EQ(shell.readAllStandardOutput(),
              "-X\nPOST\nhttps://shop.example.test/x\n-H\nX-Token: a'b\n--data-binary\n"
              "it's \"quoted\"\n");
}

} // namespace
