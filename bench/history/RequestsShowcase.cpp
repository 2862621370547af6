// The "Requests" window over real traffic, for looking at it and for its screenshots: a JSON
// API, a page with images and a WebSocket echo, each on its own port behind a LinkRouter with
// capture on; a few hundred requests go through the router, then the window opens with the
// newest entry whose path starts with the given prefix selected (among one link's entries when a
// link is given), and a picture of it is saved.
//
// usage: skerrow_requests_showcase <history folder> <path prefix> <picture.png> [detail tab]
//                                  [link] [search text]
#include "history/RequestHistory.h"
#include "history/window/RequestsWindow.h"
#include "router/LinkRouter.h"

#include <QApplication>
#include <QBuffer>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QTabWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

// Every third request (i % 3 == 0) is a POST to /api/orders and the rest are GETs, so the 240
// requests are 80 posts and 160 reads, spread over six pages and nine visitor numbers.
constexpr int apiRequests = 240;
// Sets both how many img tags the gallery page carries and how many image requests a round makes;
// the three rounds below make 3 × (1 + 12) = 39 gallery requests.
constexpr int imageCount = 12;
// The chat sends n=0 on connect and one more message for each echo while fewer than 12 have come
// back, so 12 messages go out, 12 echoes return, and then it closes.
constexpr int socketMessages = 12;

// PNG bytes of a 96×64 tile labelled with n, its hue stepping 37 degrees per tile: n = 10 gives
// (370 % 360) = hue 10.
QByteArray tile(int n) {
    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 37) % 360, 160, 230));
    QPainter painter(&image);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("tile %1").arg(n));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Registers the four routes before listening, then binds loopback on port 0 so the system picks a
// free port, and returns the port that QHttpServer reports.
quint16 listenHttp(QHttpServer& server) {
    // The handler ignores the page query the clients add, so every page gets the same five-item
    // body.
    server.route(u"/api/items"_s, [] {
        QJsonArray items;
        for (int i = 0; i < 5; ++i)
            items.append(QJsonObject{{u"id"_s, i}, {u"name"_s, QStringLiteral("item %1").arg(i)}});
        return QJsonObject{{u"items"_s, items}, {u"total"_s, 5}};
    });
    // POST only; the request body is returned as a string under "received", with status 201
    // Created.
    server.route(u"/api/orders"_s, QHttpServerRequest::Method::Post,
                 [](const QHttpServerRequest& request) {
                     return QHttpServerResponse(
                         QJsonObject{{u"received"_s, QString::fromUtf8(request.body())},
                                     {u"status"_s, u"accepted"_s}},
                         QHttpServerResponder::StatusCode::Created);
                 });
    // The page refers to imageCount tiles, matching the image requests made for each round below.
    server.route(u"/"_s, [] {
        QByteArray page = "<!doctype html><title>Gallery</title><h1>Gallery</h1>";
        for (int i = 0; i < imageCount; ++i)
            page += "<img src=\"/img/" + QByteArray::number(i) + ".png\">";
        return QHttpServerResponse("text/html", page);
    });
    // The <arg> placeholder is converted to the lambda's int parameter, so /img/3.png draws tile
    // 3.
    server.route(u"/img/<arg>.png"_s,
                 [](int n) { return QHttpServerResponse("image/png", tile(n)); });
    return server.listen(QHostAddress::LocalHost, 0);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s <history> <path prefix> <picture.png> [tab] [link] [search]\n",
                     argv[0]);
        return 2;
    }
    // The path prefix and picture path are required; tab, link and search are optional and default
    // to tab 0, an empty link and no search.
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    const QString picture = QString::fromLocal8Bit(argv[3]);
    // A tab argument that is not a number reads as 0, the first tab.
    const int tab = argc > 4 ? QByteArray(argv[4]).toInt() : 0;
    const QString link = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QString();
    const QString search = argc > 6 ? QString::fromLocal8Bit(argv[6]) : QString();

    QHttpServer http;
    const quint16 httpPort = listenHttp(http);
    QWebSocketServer sockets(u"echo"_s, QWebSocketServer::NonSecureMode);
    sockets.listen(QHostAddress::LocalHost, 0);
    // Each peer answers every text message with a JSON object that wraps the message and the time.
    // Because the message is inserted raw, the chat's own JSON messages keep the echo valid JSON.
    // Using peer as the context ties the connection to that socket.
    QObject::connect(&sockets, &QWebSocketServer::newConnection, [&] {
        QWebSocket* peer = sockets.nextPendingConnection();
        QObject::connect(peer, &QWebSocket::textMessageReceived, peer, [peer](const QString& m) {
            peer->sendTextMessage(
                QStringLiteral(R"({"echo":%1,"at":"%2"})").arg(m, QTime::currentTime().toString()));
        });
    });

    // LinkRouter takes a port number instead of choosing one, so a temporary listener picks a free
    // port and is closed before the router binds to it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 routerPort = probe.serverPort();
    probe.close();
    LinkRouter router(routerPort, systemClock());
    // A WebSocket client names the address it dials in its Host, which the router checks against
    // the link: the chat is a link as the local profile names them, on loopback.
    const QString chatHost = QStringLiteral("localhost:%1").arg(routerPort);
    RequestHistory history(QString::fromLocal8Bit(argv[1]));
    // Capture goes into the history folder named by the first argument, which the window later
    // reads.
    router.setCapture(history.queue());
    // Both HTTP links lead to the same server; the chat route is keyed by the loopback host and
    // port that the WebSocket client will send.
    router.setRoutes({{u"api-7f3k.skerrow.dev"_s, httpPort},
                      {u"gallery-q2m9.skerrow.dev"_s, httpPort},
                      {chatHost, sockets.serverPort()}});

    QNetworkAccessManager network;
    // Counts replies still in flight; the settle timer waits for it to reach zero.
    int pending = 0;
    const auto request = [&](const QString& host, const QString& path, const QByteArray& body,
                             int visitor) {
        // Every request dials the router directly; only the headers name the link it is meant for.
        QNetworkRequest r(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(routerPort).arg(path)));
        r.setRawHeader("x-skerrow-host", host.toUtf8());
        // The router serves only requests whose Host names the link, as the tunnel delivers them.
        r.setRawHeader("Host", host.toUtf8());
        // The visitor number becomes the last octet, so entries show a few distinct client
        // addresses: 0–8 for the API and 20–22 for the gallery.
        r.setRawHeader("cf-connecting-ip", "203.0.113." + QByteArray::number(visitor));
        r.setRawHeader("Authorization", "Bearer demo-token");
        // Incremented before the request is sent, so each reply's finished handler has a matching
        // count to take back.
        ++pending;
        if (!body.isEmpty())
            r.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        QNetworkReply* reply = body.isEmpty() ? network.get(r) : network.post(r, body);
        // Capturing pending by reference works because main's locals outlive the event loop that
        // runs this handler.
        QObject::connect(reply, &QNetworkReply::finished, [&pending, reply] {
            --pending;
            reply->deleteLater();
        });
    };
    for (int i = 0; i < apiRequests; ++i) {
        // For example, i = 3 posts {"order":3,"sku":"A-21","qty":4}, since 3·7 % 100 = 21 and 3 %
        // 4 + 1 = 4.
        if (i % 3 == 0)
            request(u"api-7f3k.skerrow.dev"_s, u"/api/orders"_s,
                    QStringLiteral(R"({"order":%1,"sku":"A-%2","qty":%3})")
                        .arg(i)
                        .arg(i * 7 % 100)
                        .arg(i % 4 + 1)
                        .toUtf8(),
                    i % 9);
        else
            request(u"api-7f3k.skerrow.dev"_s, QStringLiteral("/api/items?page=%1").arg(i % 6), {},
                    i % 9);
    }
    for (int round = 0; round < 3; ++round) {
        request(u"gallery-q2m9.skerrow.dev"_s, u"/"_s, {}, 20 + round);
        for (int i = 0; i < imageCount; ++i)
            request(u"gallery-q2m9.skerrow.dev"_s, QStringLiteral("/img/%1.png").arg(i), {},
                    20 + round);
    }
    QWebSocket chat;
    int echoed = 0;
    // Ping-pong: each echo either triggers the next message or, at the twelfth echo, a normal
    // close. The close moves the socket to UnconnectedState, which the settle timer waits for.
    QObject::connect(&chat, &QWebSocket::textMessageReceived, [&] {
        if (++echoed < socketMessages)
            chat.sendTextMessage(QStringLiteral(R"({"n":%1,"text":"hello %1"})").arg(echoed));
        else
            chat.close(QWebSocketProtocol::CloseCodeNormal, u"conversation over"_s);
    });
    QObject::connect(&chat, &QWebSocket::connected,
                     [&] { chat.sendTextMessage(QStringLiteral(R"({"n":0,"text":"hi"})")); });
    // The URL dials chatHost, which is the router itself, so the socket traffic passes through
    // capture like the HTTP traffic does.
    QNetworkRequest chatRequest(QUrl(QStringLiteral("ws://%1/chat").arg(chatHost)));
    chatRequest.setRawHeader("x-skerrow-host", chatHost.toUtf8());
    chatRequest.setRawHeader("cf-connecting-ip", "198.51.100.23");
    chat.open(chatRequest);

    // The window opens while traffic is still flowing, so it shows entries as they are captured.
    RequestsWindow window(history);
    window.resize(1400, 900);
    window.openFor(link);
    QTimer settle;
    settle.setInterval(200);
    int waited = 0;
    QObject::connect(&settle, &QTimer::timeout, [&] {
        constexpr int enoughTicks = 10;
        // While requests are pending or the chat is open, a tick only counts up, giving up after
        // 150 ticks (30 s). Every tick also counts, so at least 10 ticks (2 s) pass: if traffic
        // ends at waited = 3, the next ticks raise it to 10 before going on.
        if ((pending > 0 || chat.state() != QAbstractSocket::UnconnectedState) && ++waited < 150)
            return;
        if (++waited < enoughTicks)
            return;
        settle.stop();
        // The search is typed before any row is chosen, so the selection is made among the
        // filtered rows.
        if (!search.isEmpty())
            window.findChild<QLineEdit*>(u"searchField"_s)->setText(search);
        auto* table = window.findChild<QTableView*>();
        // The first row from the top whose column 3 starts with the prefix is selected; when no
        // row matches, nothing is selected.
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            if (table->model()->index(row, 3).data().toString().startsWith(prefix)) {
                table->selectRow(row);
                break;
            }
        }
        if (auto* tabs = window.findChild<QTabWidget*>())
            tabs->setCurrentIndex(tab);
        // Waits another half second so the selection and tab change are painted before the grab.
        QTimer::singleShot(500, [&] {
            window.grab().save(picture);
            QApplication::quit();
        });
    });
    settle.start();
    return QApplication::exec();
}
