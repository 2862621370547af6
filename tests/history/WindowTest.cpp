// The pieces of the "Requests" window that decide what is shown: the paged live list over the
// history, its filter, the window opened for one link, the body presentation and the line
// comparison.
#include "HistoryFixture.h"
#include "history/RequestHistory.h"
#include "history/window/BodyPresentation.h"
#include "history/window/LineDiff.h"
#include "history/window/MessageText.h"
#include "history/window/RequestDetail.h"
#include "history/window/RequestsModel.h"
#include "history/window/RequestsWindow.h"

#include <QBuffer>
#include <QHeaderView>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <pthread.h>
#include <sched.h>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using routertest::requestHead;

namespace {

// Fixture whose helper fills the history with requests that all route to one host, so tests can
// count and page through known rows.
class RequestsModelTest : public HistoryFixture {
protected:
    // Sends `count` requests with paths /n/0 to /n/(count-1) and waits until the writer's stored
    // total rises by `count`; the baseline is read before sending, so a second call waits on its
    // own batch, e.g. 4 then 2 waits for before+4 and then for that total plus 2.
    void sendRequests(int count, const QByteArray& method = "GET") {
        const qint64 before = writer->stored();
        for (int i = 0; i < count; ++i)
            send(requestHead({"x-skerrow-host: shop.example.test"},
                             method + " /n/" + QByteArray::number(i) + " HTTP/1.1"));
        ASSERT_TRUE(waitStored(before + count));
    }
};

// With 16 rows a page and 42 requests, the model starts with 16 rows and two fetches bring 16 and
// then 10 more, giving three pages in all.
TEST_F(RequestsModelTest, ListIsReadPageByPageNewestFirstAndGrowsLive) {
    constexpr int page = 16;
    const int total = page * 2 + 10;
    sendRequests(total);
    RequestsModel model(reader->database(), page);
    EXPECT_EQ(model.rowCount(), page);
    const QList<qint64> ids = reader->ids();
    // The reader lists ids oldest first: row 0 must equal the last id and the bottom row the first
    // one.
    EXPECT_EQ(model.idAt(0), ids.back());
    int pages = 1;
    // An invalid index stands for the root, the only parent a flat list has; each successful fetch
    // counts one more page.
    while (model.canFetchMore({})) {
        model.fetchMore({});
        ++pages;
    }
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(model.rowCount(), total);
    EXPECT_EQ(model.idAt(total - 1), ids.front());

    // More than a page at once still arrives without a gap.
    sendRequests(page + 3, "POST");
    // Nineteen new rows exceed one page of 16, so refresh must take in every row stored since the
    // last read, not just one page of them.
    model.refresh();
    EXPECT_EQ(model.rowCount(), total + page + 3);
    // Strictly falling ids from row to row show the merged list has no duplicate and keeps newest
    // first.
    for (int row = 1; row < model.rowCount(); ++row)
        EXPECT_GT(model.idAt(row - 1), model.idAt(row));
    EXPECT_EQ(model.idAt(0), reader->ids().back());
    EXPECT_EQ(model.data(model.index(0, RequestsModel::methodColumn), Qt::DisplayRole), u"POST"_s);
}

// Seven requests: GETs /n/0 to /n/3, DELETEs /n/0 and /n/1, and one GET /find carrying a trace
// header that only it has.
TEST_F(RequestsModelTest, FilterNarrowsTheList) {
    sendRequests(4, "GET");
    sendRequests(2, "DELETE");
    send(requestHead({"x-skerrow-host: shop.example.test", "X-Trace: needle-42"},
                     "GET /find HTTP/1.1"));
    ASSERT_TRUE(waitStored(7));
    RequestsModel model(reader->database());
    struct Case {
        const char* name;
        RequestFilter filter;
        int rows;
    };
    // The filter is built positionally: searched text, method, status class, link, an unused slot,
    // then an optional flag asking the link to match whole; "/n/1" matches 2 rows because both the
    // GET and the DELETE batch have that path, and "%" matches none because it is searched as a
    // plain character.
    const std::vector<Case> cases = {
        {"nothing asked", {}, 7},
        {"method", {{}, u"DELETE"_s, 0, {}, {}}, 2},
        {"status class", {{}, {}, 2, {}, {}}, 7},
        {"another status class", {{}, {}, 5, {}, {}}, 0},
        {"text in a header", {u"needle-42"_s, {}, 0, {}, {}}, 1},
        {"text in the path", {u"/n/1"_s, {}, 0, {}, {}}, 2},
        {"LIKE characters are plain", {u"%"_s, {}, 0, {}, {}}, 0},
        {"link", {{}, {}, 0, u"shop.example"_s, {}}, 7},
        {"other link", {{}, {}, 0, u"other.test"_s, {}}, 0},
        {"whole link", {{}, {}, 0, u"shop.example.test"_s, {}, true}, 7},
        {"part of a link as a whole one", {{}, {}, 0, u"shop.example"_s, {}, true}, 0},
    };
    // One model serves every case, and each setFilter replaces the previous filter: after "method"
    // leaves 2 rows, "status class" brings all 7 back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setFilter(c.filter);
        EXPECT_EQ(model.rowCount(), c.rows);
    }
}

// The app's own history behind a router with two links, the host of one inside the other's.
class RequestsWindowTest : public RouterFixture {
protected:
    static inline const QString longer = u"myshop.example.test"_s;

    // Both links route to the same app, and the router is handed the history's capture queue so
    // each routed request is recorded there.
    void SetUp() override {
        RouterFixture::SetUp();
        history = std::make_unique<RequestHistory>(dir.filePath(u"state/skerrow"_s));
        router->setRoutes({RouteRule{host, app.port()}, RouteRule{longer, app.port()}});
        router->setCapture(history->queue());
    }
    // Detaching the capture before the history member goes away with the fixture leaves the router
    // holding no pointer to the history's queue.
    void TearDown() override { router->setCapture(nullptr); }

    // Sends `count` GETs with paths /0, /1, … to `link` without waiting for them to be stored.
    void sendTo(const QString& link, int count) {
        for (int i = 0; i < count; ++i)
            send(requestHead({"x-skerrow-host: " + link.toUtf8()},
                             "GET /" + QByteArray::number(i) + " HTTP/1.1"));
    }

    QTemporaryDir dir;
    std::unique_ptr<RequestHistory> history;
};

// Three requests go to `host`, then two to `longer`, and the test waits until all five are stored.
TEST_F(RequestsWindowTest, OpenedForALinkListsThatLinksRequestsUntilOpenedOtherwise) {
    sendTo(host, 3);
    sendTo(longer, 2);
    ASSERT_TRUE(waitUntil([&] { return history->writer().stored() >= 5; }));
    RequestsWindow window(*history);
    const auto* table = window.findChild<QTableView*>();
    auto* field = window.findChild<QLineEdit*>(u"linkFilter"_s);
    ASSERT_TRUE(table && field);
    // Reads the link column of every row in table order.
    const auto listed = [&] {
        QStringList links;
        for (int row = 0; row < table->model()->rowCount(); ++row)
            links << table->model()->index(row, RequestsModel::linkColumn).data().toString();
        return links;
    };
    // Newest first: the two requests to `longer` were sent last, so they head the list.
    const QStringList both = {longer, longer, host, host, host};

    struct Case {
        const char* name;
        std::function<void()> open;
        QString field;
        QStringList listed;
    };
    // The cases run in order on one window and one field, each starting from what the previous
    // left; opening for a link matches it whole, while typed text matches any part, so typing
    // ".test" after "shop.example" makes the field equal `host` yet still lists both links.
    const std::vector<Case> cases = {
        {"one link", [&] { window.openFor(host); }, host, QStringList(3, host)},
        {"again, another link", [&] { window.openFor(longer); }, longer, QStringList(2, longer)},
        {"typed over, a part of a host",
         [&] {
             field->clear();
             QTest::keyClicks(field, u"shop.example"_s);
         },
         u"shop.example"_s, both},
        {"typed, a whole host", [&] { QTest::keyClicks(field, u".test"_s); }, host, both},
        {"the first link again", [&] { window.openFor(host); }, host, QStringList(3, host)},
        {"every link", [&] { window.openFor({}); }, QString(), both},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(field->text(), c.field);
        EXPECT_EQ(listed(), c.listed);
    }
}

// A history whose answers hold a word where only a search of the body files finds it: in a
// 5 MiB JSON body and in a large deflated one.
class RequestsSearchTest : public RequestsWindowTest {
protected:
    // Builds a 200 answer whose Content-Length is the body's size; the extra fields follow it and
    // a blank line separates the head from the body.
    static QByteArray answer(const QList<QByteArray>& fields, const QByteArray& body) {
        QByteArray head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        for (const QByteArray& field : fields)
            head += field + "\r\n";
        return head + "\r\n" + body;
    }

    // Sixty thousand small objects come first and one object holding `word` is appended last, so
    // the word sits at the very end of a large compact body.
    static QByteArray largeJson(const QByteArray& word) {
        QJsonArray items;
        for (int i = 0; items.size() < 60000; ++i)
            items.append(QJsonObject{{u"id"_s, i}, {u"name"_s, u"item number %1"_s.arg(i)}});
        items.append(QJsonObject{{u"note"_s, QString::fromLatin1(word)}});
        return QJsonDocument(items).toJson(QJsonDocument::Compact);
    }

    // Four requests are stored oldest to newest as /plain, /header, /large, /deflated; each
    // response is set in `app.response` just before its request is sent.
    void SetUp() override {
        RequestsWindowTest::SetUp();
        QByteArray noise;
        auto* random = QRandomGenerator::global();
        // Random base-36 numbers fill at least 300 KiB on each side of the word, so the deflated
        // body stays large and the word lies deep inside it.
        while (noise.size() < 300 * 1024)
            noise += QByteArray::number(random->generate64(), 36);
        const struct {
            QByteArray path;
            QList<QByteArray> requestFields;
            QByteArray response;
        } entries[] = {
            {"/plain", {}, routertest::TestApp::relayedResponse},
            {"/header", {"X-Trace: needle-head"}, routertest::TestApp::relayedResponse},
            {"/large", {}, answer({"Content-Type: application/json"}, largeJson("needle-large"))},
            {"/deflated",
             {},
             answer({"Content-Encoding: deflate"},
                    qCompress(noise + "NEEDLE-ZIP" + noise).sliced(4))},
        };
        for (const auto& e : entries) {
            app.response = e.response;
            send(
                requestHead(QList<QByteArray>{"x-skerrow-host: " + host.toUtf8()} + e.requestFields,
                            "GET " + e.path + " HTTP/1.1"));
        }
        // The history is new for every test, so four stored is an absolute count.
        ASSERT_TRUE(waitUntil([&] { return history->writer().stored() >= 4; }));
    }

    // Reads the path column of every row, newest first.
    static QStringList paths(const QTableView* table) {
        QStringList listed;
        for (int row = 0; row < table->model()->rowCount(); ++row)
            listed << table->model()->index(row, RequestsModel::pathColumn).data().toString();
        return listed;
    }

    // Types `text` into the search field and waits until the search of the body files ends.
    static QString search(RequestsWindow& window, const QString& text) {
        // Setting the text directly, without key clicks, is enough to start the search.
        auto* field = window.findChild<QLineEdit*>(u"searchField"_s);
        field->setText(text);
        const auto status = [&] { return window.statusBar()->currentMessage(); };
        // The wait ends when the status no longer mentions "searching"; a status that never
        // mentioned it ends the wait at once.
        EXPECT_TRUE(waitUntil([&] { return !status().contains(u"searching"_s); }))
            << status().toStdString();
        return status();
    }
};

// "needle-zip" finds "NEEDLE-ZIP", which exists only inside the deflated body, so the search
// inflates bodies and ignores case; "/" matches every path and lists all four newest first.
TEST_F(RequestsSearchTest, TextIsFoundInEveryBodyTheHistoryKeeps) {
    RequestsWindow window(*history);
    const auto* table = window.findChild<QTableView*>();
    struct Case {
        QString text;
        QStringList paths;
    };
    const std::vector<Case> cases = {
        {u"needle-head"_s, {u"/header"_s}},
        {u"needle-large"_s, {u"/large"_s}},
        {u"needle-zip"_s, {u"/deflated"_s}},
        {u"absent-word"_s, {}},
        {u"/"_s, {u"/deflated"_s, u"/large"_s, u"/header"_s, u"/plain"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString status = search(window, c.text);
        EXPECT_EQ(paths(table), c.paths);
        // The status starts with the match count over the stored total, e.g. "1 of 4 requests" for
        // "needle-head".
        EXPECT_TRUE(status.startsWith(u"%1 of 4 requests"_s.arg(c.paths.size())))
            << status.toStdString();
    }
    // Requests stored after the search began are found too, in their large bodies as well.
    search(window, u"afterword"_s);
    send(requestHead({"x-skerrow-host: " + host.toUtf8(), "X-Note: afterword"},
                     "GET /noted HTTP/1.1"));
    app.response = answer({"Content-Type: application/json"}, largeJson("afterword"));
    send(requestHead({"x-skerrow-host: " + host.toUtf8()}, "GET /big HTTP/1.1"));
    EXPECT_TRUE(waitUntil([&] {
        return paths(table) == QStringList{u"/big"_s, u"/noted"_s};
    })) << paths(table).join(u' ').toStdString();
}

TEST_F(RequestsSearchTest, ASearchCutByItsBudgetSaysSo) {
    // The third argument caps how many bytes of bodies a search reads, here 1 MiB, which the large
    // JSON body alone exceeds.
    RequestsWindow window(*history, nullptr, 1024 * 1024);
    const QString status = search(window, u"needle-large"_s);
    EXPECT_TRUE(paths(window.findChild<QTableView*>()).isEmpty());
    EXPECT_TRUE(status.contains(
        u"search stopped after reading 1 MB of bodies: 1 older large body not searched"_s))
        << status.toStdString();
}

// Selecting the large JSON row must show the heads at once and then fill the body in over several
// steps, away from the window's thread.
TEST_F(RequestsSearchTest, ALargeBodyGoesInAfterTheHeadsAPieceAtATime) {
    RequestsWindow window(*history);
    window.resize(1200, 800);
    window.show();
    auto* table = window.findChild<QTableView*>();
    auto* detail = window.findChild<RequestDetail*>();
    auto* body = window.findChild<QPlainTextEdit*>(u"responseBody"_s);
    auto* tabs = detail->findChild<QTabWidget*>();
    // The default row height turns the viewport height into a count of rows that fit, before and
    // after the detail opens.
    const int rowHeight = table->verticalHeader()->defaultSectionSize();

    // Nothing selected: no detail, no Messages tab, the list has the window.
    EXPECT_TRUE(detail->isHidden());
    EXPECT_FALSE(tabs->isTabVisible(RequestDetail::messagesTab));
    EXPECT_GE(table->viewport()->height() / rowHeight, 25);
    // Row 1 is /large, since /deflated is newer; the size column gives 0 bytes sent and the
    // response body's size received, in traditional units with one decimal.
    EXPECT_EQ(table->model()->index(1, RequestsModel::sizeColumn).data().toString(),
              u"0 B ↑  %1 ↓"_s.arg(QLocale().formattedDataSize(
                  largeJson("needle-large").size(), 1, QLocale::DataSizeTraditionalFormat)));

    table->selectRow(1);
    EXPECT_TRUE(detail->isVisible());
    // Empty right after the selection: the body is not decoded within selectRow.
    EXPECT_TRUE(body->toPlainText().isEmpty()) << "decoded on the window's thread";
    EXPECT_EQ(detail->findChild<QPlainTextEdit*>(u"requestHead"_s)->toPlainText().left(15),
              u"GET /large HTTP"_s);
    QSignalSpy ready(detail, &RequestDetail::bodiesReady);
    // An empty document counts one character, so the count is sampled only while it is 1 or less;
    // the first value above 1 is the size of the first piece put in.
    qsizetype firstPiece = 0;
    ASSERT_TRUE(waitUntil([&] {
        if (firstPiece <= 1)
            firstPiece = body->document()->characterCount();
        return ready.count() > 0;
    }));
    // The text the detail must end with is the same presentation computed directly from the body
    // and its content type.
    const QString whole =
        BodyPresentation::of(
            HttpHeads::parse("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"),
            largeJson("needle-large"))
            .text;
    EXPECT_EQ(body->toPlainText(), whole);
    EXPECT_GT(firstPiece, 1);
    // A first piece under a tenth of the whole shows the body went in a piece at a time rather
    // than all at once.
    EXPECT_LT(firstPiece, whole.size() / 10);
    EXPECT_GE(table->viewport()->height() / rowHeight, 12);
}

// For close frames the first two payload bytes give the code and any rest is the quoted reason; a
// code with no known name shows only its number, while an empty or one-byte payload gets its own
// text.
TEST(MessageText, CloseFramesReadAsTheirCodeAndReason) {
    struct Case {
        QByteArray payload;
        QString shown;
    };
    const std::vector<Case> cases = {
        {QByteArray("\x03\xe8", 2), u"1000 normal closure"_s},
        {QByteArray("\x03\xe9"
                    "bye",
                    5),
         u"1001 going away · “bye”"_s},
        {QByteArray("\x0f\xa0"
                    "custom",
                    8),
         u"4000 · “custom”"_s},
        {{}, u"no status code"_s},
        {QByteArray("\x03", 1), u"malformed (one byte)"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageText::preview(8, c.payload), c.shown);
    // A payload of another kind is shown as spaced hex bytes.
    EXPECT_EQ(MessageText::preview(2, QByteArray("\x01\xff", 2)), u"01 ff"_s);
}

// The history's writer opens its database on a thread of its own at the machine's lowest
// priority; the app's start must not wait for it. Here it shares its one processor with two
// busy threads, so it barely runs at all: a start that waited for it took some 3 s, one that
// does not takes milliseconds, and the bound between them leaves room for a loaded machine and
// the sanitizers.
TEST(CaptureWriterStart, TheConstructorDoesNotWaitForTheDatabase) {
    // The thread is pinned to the processor it runs on, with its old affinity saved so it can be
    // put back afterwards.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(size_t(sched_getcpu()), &one);
    cpu_set_t before;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    std::atomic<bool> busy{true};
    std::vector<std::jthread> hogs;
    // Threads started after the pinning inherit this thread's one-processor affinity, as does any
    // thread the history starts, so the two busy loops compete with it for that processor.
    for (int i = 0; i < 2; ++i)
        hogs.emplace_back([&] {
            while (busy.load())
                ;
        });
    QTemporaryDir dir;
    // Only the constructor is timed.
    const auto started = std::chrono::steady_clock::now();
    auto history = std::make_unique<RequestHistory>(dir.filePath(u"state/skerrow"_s));
    const auto took = std::chrono::steady_clock::now() - started;
    // The busy threads are stopped before any expectation is checked; clearing the vector joins
    // them.
    busy = false;
    hogs.clear();
    pthread_setaffinity_np(pthread_self(), sizeof before, &before);
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_TRUE(history->writer().isOpen());
}

// A 4×3 red image encoded as PNG in memory; the image case checks that the decoded image keeps
// that size.
QByteArray pngBytes() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(BodyPresentation, EachKindOfBodyIsShownReadably) {
    // qCompress gives zlib data after a four-byte length: what "deflate" means over HTTP.
    const QByteArray deflated = qCompress(R"({"a":[1,2]})").sliced(4);
    struct Case {
        const char* name;
        QList<QByteArray> fields;
        QByteArray body;
        BodyPresentation::Kind kind;
        QString text;
    };
    // "chunked" joins a 3-byte and a 2-byte chunk into "abcde"; the XML text removes its first 22
    // characters, the declaration line, so only the end of the output is compared, whether or not
    // a declaration precedes it.
    const std::vector<Case> cases = {
        {"JSON",
         {"Content-Type: application/json"},
         R"({"a":1})",
         BodyPresentation::Kind::text,
         u"{\n    \"a\": 1\n}\n"_s},
        {"form data",
         {"Content-Type: application/x-www-form-urlencoded"},
         "a=1&b=two+words",
         BodyPresentation::Kind::text,
         u"a = 1\nb = two words"_s},
        {"XML",
         {"Content-Type: application/xml"},
         "<a><b>1</b></a>",
         BodyPresentation::Kind::text,
         u"<?xml version=\"1.0\"?>\n<a>\n    <b>1</b>\n</a>\n"_s.remove(0, 22)},
        {"deflated JSON",
         {"Content-Type: application/json", "Content-Encoding: deflate"},
         deflated,
         BodyPresentation::Kind::text,
         u"{\n    \"a\": [\n        1,\n        2\n    ]\n}\n"_s},
        {"chunked",
         {"Transfer-Encoding: chunked"},
         "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         BodyPresentation::Kind::text,
         u"abcde"_s},
        {"binary",
         {"Content-Type: application/octet-stream"},
         QByteArray("\x00\x01\xff", 3),
         BodyPresentation::Kind::hex,
         u"00000000  00 01 ff"_s},
        {"image", {"Content-Type: image/png"}, pngBytes(), BodyPresentation::Kind::image, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray head = "HTTP/1.1 200 OK\r\n";
        for (const QByteArray& field : c.fields)
            head += field + "\r\n";
        const BodyPresentation shown = BodyPresentation::of(HttpHeads::parse(head), c.body);
        EXPECT_EQ(shown.kind, c.kind);
        // The hex dump is compared only at its start, an offset column followed by the bytes.
        if (c.kind == BodyPresentation::Kind::hex)
            EXPECT_TRUE(shown.text.startsWith(c.text)) << shown.text.toStdString();
        else if (c.kind == BodyPresentation::Kind::image)
            EXPECT_EQ(shown.image.size(), QSize(4, 3));
        else if (QByteArray(c.name) == "XML")
            EXPECT_TRUE(shown.text.endsWith(c.text)) << shown.text.toStdString();
        else
            EXPECT_EQ(shown.text, c.text);
    }
}

// Left has three lines and right four; the changed first line yields the right side's line before
// the left side's, the two equal lines are shared, and the extra "x" comes from the right.
TEST(LineDiff, LinesOnlyOneSideHasAreMarked) {
    const QList<DiffLine> diff = LineDiff::of({u"HTTP 200"_s, u"a: 1"_s, u"body"_s},
                                              {u"HTTP 500"_s, u"a: 1"_s, u"body"_s, u"x"_s});
    const auto L = DiffLine::Side::left;
    const auto R = DiffLine::Side::right;
    const auto B = DiffLine::Side::both;
    QList<DiffLine::Side> sides;
    for (const DiffLine& d : diff)
        sides << d.side;
    EXPECT_EQ(sides, (QList<DiffLine::Side>{R, L, B, B, R}));
}

} // namespace
