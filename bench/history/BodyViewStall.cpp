// How long the Requests window stops answering when a 5 MiB JSON answer is selected: the
// detail pane as it is (decoded on a worker, put in a piece per turn) beside the way it was
// done before, in the same run (decoded, pretty-printed and set in one go on the window's
// thread). A 1 ms timer on the window's thread measures the longest gap between its turns.
//
// usage: skerrow_body_view_stall [rounds]
#include "history/HistoryReader.h"
#include "history/window/BodyPresentation.h"
#include "history/window/RequestDetail.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype bodyBytes = qsizetype(5) * 1024 * 1024;
constexpr int defaultRounds = 5;

QByteArray largeJson() {
    QJsonArray items;
    QByteArray bytes;
    for (int i = 0;; ++i) {
        items.append(QJsonObject{{u"id"_s, i},
                                 {u"name"_s, QStringLiteral("item number %1").arg(i)},
                                 {u"tags"_s, QJsonArray{u"a"_s, u"b"_s}}});
        if (i % 1000 == 0 &&
            QJsonDocument(items).toJson(QJsonDocument::Compact).size() >= bodyBytes)
            return QJsonDocument(items).toJson(QJsonDocument::Compact);
    }
}

struct Figures {
    double stallMs = 0;
    double doneMs = 0;
};

// Runs `start`, then the event loop until `done` holds, and returns the longest time the loop
// did not turn from the start on, and the time until `done`.
Figures measure(const std::function<void()>& start, const std::function<bool()>& done) {
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start();
    clock.start();
    start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 finished = clock.nsecsElapsed();
    longest = std::max(longest, finished - last);
    return {double(longest) / 1e6, double(finished) / 1e6};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : defaultRounds;
    const QByteArray json = largeJson();
    RecordedRequest entry;
    entry.method = u"POST"_s;
    entry.target = u"/hook"_s;
    entry.status = 200;
    entry.requestHead = "POST /hook HTTP/1.1\r\nHost: shop\r\nContent-Type: application/json\r\n"
                        "Content-Length: " +
                        QByteArray::number(json.size()) + "\r\n\r\n";
    entry.requestBody = {json, {}, json.size(), json.size()};
    entry.responseHead = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
    entry.responseBody = {"ok", {}, 2, 2};

    HistoryReader reader(u"/nonexistent"_s);
    RequestDetail detail(reader);
    detail.resize(1200, 500);
    detail.QWidget::show();
    QPlainTextEdit before;
    before.setLineWrapMode(QPlainTextEdit::NoWrap);
    before.resize(1200, 500);
    before.show();

    std::vector<double> beforeStall, beforeDone, nowStall, nowDone;
    for (int round = 0; round < rounds; ++round) {
        bool set = false;
        const Figures old = measure(
            [&] {
                before.clear();
                before.setPlainText(
                    BodyPresentation::of(HttpHeads::parse(entry.requestHead), json).text);
                set = true;
            },
            [&] { return set; });
        beforeStall.push_back(old.stallMs);
        beforeDone.push_back(old.doneMs);
        detail.clear();
        const Figures now =
            measure([&] { detail.show(entry); }, [&] { return detail.bodiesShown(); });
        nowStall.push_back(now.stallMs);
        nowDone.push_back(now.doneMs);
    }
    std::printf("A %.1f MiB JSON body selected, median of %d rounds\n",
                double(json.size()) / 1024 / 1024, rounds);
    std::printf("%-34s %12s %12s %8s\n", "", "before (ms)", "now (ms)", "ratio");
    std::printf("%-34s %12.1f %12.1f %8.3f\n", "longest time the window froze", median(beforeStall),
                median(nowStall), median(nowStall) / median(beforeStall));
    std::printf("%-34s %12.1f %12.1f %8.3f\n", "until the whole body is shown", median(beforeDone),
                median(nowDone), median(nowDone) / median(beforeDone));
    return 0;
}
