/*
 * Checks that browserName turns user agents into a browser and device name, and that
 * VisitorsWindow shows its visitors in a table, refreshes from its callback, and shows a
 * turned-away line only when something was turned away. A last test sends mouse releases to plain
 * widgets to see that VisitorsLineClicks reports the host named by a "visitors:" widget only.
 */
#include "ui/BrowserName.h"
#include "ui/VisitorsWindow.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

namespace {

struct AgentCase {
    const char* agent;
    const char* name;
};

class Agents : public ::testing::TestWithParam<AgentCase> {};

TEST_P(Agents, NameTheBrowserAndDevice) {
    EXPECT_EQ(browserName(QString::fromLatin1(GetParam().agent)),
              QString::fromLatin1(GetParam().name));
}

// A bare tool name is kept as is, a known crawler becomes "Crawler", and an empty agent "Unknown
// browser".
INSTANTIATE_TEST_SUITE_P(
    Visitors, Agents,
    ::testing::Values(
        AgentCase{"Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0",
                  "Firefox on Linux"},
        AgentCase{"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                  "Gecko) Chrome/126.0.0.0 Safari/537.36 Edg/126.0.0.0",
                  "Edge on Windows"},
        AgentCase{"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, "
                  "like Gecko) Chrome/126.0.0.0 Safari/537.36",
                  "Chrome on macOS"},
        AgentCase{"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 "
                  "(KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1",
                  "Safari on iPhone"},
        AgentCase{"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like "
                  "Gecko) Chrome/126.0.0.0 Mobile Safari/537.36",
                  "Chrome on Android"},
        AgentCase{"curl/8.5.0", "curl"},
        AgentCase{"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
                  "Crawler"},
        AgentCase{"", "Unknown browser"}));

// The last-seen time is the first-seen time plus as many seconds as requests, and the agent is
// always curl.
VisitorDetail visitor(const char* address, const char* path, qint64 requests) {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    return {QString::fromLatin1(address), QStringLiteral("curl/8.5.0"),
            QString::fromLatin1(path),    at,
            at.addSecs(requests),         requests};
}

// The window pulls its rows through the callback; column 1 shows the browser name from the agent,
// column 4 the path and column 5 the request count.
TEST(VisitorsWindow, ShowsEachVisitorAndFollowsTheRouter) {
    QList<VisitorDetail> seen{visitor("198.51.100.1", "/cart", 3)};
    VisitorsWindow window(QStringLiteral("Visitors"), [&] {
        return VisitorsWindow::Seen{seen, {}};
    });
    window.show();
    ASSERT_EQ(window.table().topLevelItemCount(), 1);
    const QTreeWidgetItem* row = window.table().topLevelItem(0);
    EXPECT_EQ(row->text(0), QStringLiteral("198.51.100.1"));
    EXPECT_EQ(row->text(1), QStringLiteral("curl"));
    EXPECT_EQ(row->text(4), QStringLiteral("/cart"));
    EXPECT_EQ(row->text(5), QStringLiteral("3"));
    // After refresh the prepended visitor is the first row.
    seen.prepend(visitor("203.0.113.9", "/", 1));
    window.refresh();
    EXPECT_EQ(window.table().topLevelItemCount(), 2);
    EXPECT_EQ(window.table().topLevelItem(0)->text(0), QStringLiteral("203.0.113.9"));
}

TEST(VisitorsWindow, CountsWhatThePassphraseTurnedAwayApartFromTheVisitors) {
    struct Case {
        TurnedAway turnedAway;
        const char* line; // nullptr: no line
    };
    // The line is hidden only when both counts are zero; a zero count is still spelled out beside
    // a nonzero one, and each count picks singular or plural.
    const Case cases[] = {
        {{0, 0}, nullptr},
        {{1, 1}, "Not counted as visitors in the last hour: 1 login page shown, 1 request refused"},
        {{3, 0},
         "Not counted as visitors in the last hour: 3 login pages shown, 0 requests refused"},
        {{0, 12},
         "Not counted as visitors in the last hour: 0 login pages shown, 12 requests refused"},
    };
    TurnedAway current;
    VisitorsWindow window(QStringLiteral("Visitors"), [&] {
        return VisitorsWindow::Seen{{visitor("198.51.100.1", "/", 1)}, current};
    });
    window.show();
    for (const Case& c : cases) {
        current = c.turnedAway;
        window.refresh();
        EXPECT_EQ(window.table().topLevelItemCount(), 1);
        EXPECT_EQ(window.turnedAwayLine().isVisible(), c.line != nullptr) << c.line;
        // For a null case the text must be empty as well as hidden.
        EXPECT_EQ(window.turnedAwayLine().text(), QString::fromLatin1(c.line));
    }
}

TEST(VisitorsWindow, AClickOnAVisitorsLineOpensThatLinksVisitors) {
    QStringList opened;
    // Nothing is attached to the widgets below; the clicks object alone must see the releases sent
    // to them.
    const VisitorsLineClicks clicks([&](const QString& host) { opened.append(host); });
    QWidget line;
    line.setObjectName(QStringLiteral("visitors:shop.example"));
    QWidget other;
    for (QWidget* widget : {&line, &other}) {
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &release);
    }
    // Only the widget named "visitors:" reports, with the rest of its name as the host; the
    // unnamed one reports nothing.
    EXPECT_EQ(opened, QStringList{QStringLiteral("shop.example")});
}

} // namespace
