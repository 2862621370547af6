/*
 * Checks which notes NotificationRules::Rules gives. A Rules object starts from one set of Facts,
 * and each notes call passes newer Facts, a time and whether the panel is open, then returns the
 * notes now due. The table cases test one change from before to after at the start time. The
 * sequences feed timed looks to a single Rules object, so state kept between calls is exercised,
 * such as visitors held back and a warning delayed after a note. Standalone tests check merged
 * bodies, actions, links ended at the service and the open panel.
 */
#include "notify/NotificationRules.h"

#include "app/HealthTexts.h"
#include "app/ShareLink.h"
#include "service/ProvisionError.h"

#include <gtest/gtest.h>

using namespace NotificationRules;

namespace {

// Every time in these tests is an offset from this fixed instant, so expiry arithmetic is exact.
const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
const QString host = QStringLiteral("amber-fox.example");

// Expiry is secondsLeft after start; link(300) sits exactly five minutes before its end at the
// start time.
LinkFacts link(qint64 secondsLeft, bool live = true, qint64 people = 0) {
    return {host, QStringLiteral("storefront"), start.addSecs(secondsLeft), live, people};
}

// The parameters take status before copied, while the aggregate lists copied before status.
Facts with(QList<LinkFacts> links, std::optional<QString> status = std::nullopt,
           std::optional<QString> copied = std::nullopt) {
    return {std::move(links), std::move(copied), std::move(status), true};
}

// Only summaries are compared in the table and sequence tests.
QStringList summaries(const QList<Note>& notes) {
    QStringList result;
    for (const Note& note : notes)
        result.append(note.summary);
    return result;
}

struct Case {
    const char* name;
    Facts before;
    Facts after;
    QStringList expected;
};

class Transitions : public ::testing::TestWithParam<Case> {};

TEST_P(Transitions, GiveTheirNotes) {
    // The Rules object starts from before, then gets one call at the start time with the panel
    // closed.
    Rules rules(GetParam().before);
    EXPECT_EQ(summaries(rules.notes(GetParam().after, start, false)), GetParam().expected);
}

// FiveMinutesLeft crosses the mark between 301 and 300 seconds left. LaterVisitors keeps one
// visitor and so gets no second note. RepairStillWaiting clears the status while the link is still
// not live, and gets no note.
INSTANTIATE_TEST_SUITE_P(
    NotificationRules, Transitions,
    ::testing::Values(
        Case{"NewLinkCopied",
             with({}),
             with({link(3600)}, std::nullopt, host),
             {QStringLiteral("storefront is shared")}},
        Case{"NewLinkNotYetCopied", with({}), with({link(3600, false)}), {}},
        Case{"FirstVisitor",
             with({link(3600)}),
             with({link(3600, true, 1)}),
             {QStringLiteral("Someone opened storefront")}},
        Case{"LaterVisitors", with({link(3600, true, 1)}), with({link(3600, true, 1)}), {}},
        Case{"FiveMinutesLeft",
             with({link(301)}),
             with({link(300)}),
             {QStringLiteral("storefront expires in 5 minutes")}},
        Case{"StoppedByTheUser", with({link(3600)}), with({}), {}},
        Case{"InstallRejected",
             with({link(3600)}),
             with({}, ProvisionError::unauthorized().description()),
             {QStringLiteral("Install rejected")}},
        Case{"RepairBroughtThemBack",
             with({link(3600, false)}, HealthTexts::reconnecting),
             with({link(3600)}),
             {QStringLiteral("Links reachable again")}},
        Case{"RepairStillWaiting",
             with({link(3600, false)}, HealthTexts::reconnecting),
             with({link(3600, false)}),
             {}}),
    [](const auto& param) { return std::string(param.param.name); });

// One look at the state: how long after the start, what it shows, and the notes expected.
struct Look {
    // Seconds after start at which this look is taken.
    qint64 second;
    Facts facts;
    QStringList expected;
};

struct Sequence {
    const char* name;
    Facts initial;
    QList<Look> looks;
};

class Sequences : public ::testing::TestWithParam<Sequence> {};

TEST_P(Sequences, GiveTheirNotesAtTheirTime) {
    // One Rules object serves the whole sequence, so each look sees what earlier looks left held
    // back.
    Rules rules(GetParam().initial);
    for (const Look& look : GetParam().looks)
        EXPECT_EQ(summaries(rules.notes(look.facts, start.addSecs(look.second), false)),
                  look.expected)
            << "at " << look.second << " s";
}

// In the first sequence the visitors at 20 s and 40 s come within a minute of the share note, so
// they are held back and told as one count at 60 s. A lone held-back visitor is still "Someone". A
// warning due at 30 s waits until 60 s and is dropped if its link goes meanwhile. "Reachable
// again" waits for a live link, not for the status to clear, and is never given once the links
// have gone.
INSTANTIATE_TEST_SUITE_P(
    NotificationRules, Sequences,
    ::testing::Values(
        // Shared, and the link sent on: the first visitor comes within the minute.
        Sequence{
            "VisitorsWithinTheMinuteOfTheShareAreToldTogetherAfterIt",
            with({}),
            {{0, with({link(3600)}, std::nullopt, host), {QStringLiteral("storefront is shared")}},
             {20, with({link(3600, true, 1)}, std::nullopt, host), {}},
             {40, with({link(3600, true, 2)}), {}},
             {60, with({link(3600, true, 3)}), {QStringLiteral("3 people opened storefront")}},
             {120, with({link(3600, true, 3)}), {}}}},
        Sequence{
            "OneVisitorHeldBackIsStillSomeone",
            with({}),
            {{0, with({link(3600)}, std::nullopt, host), {QStringLiteral("storefront is shared")}},
             {30, with({link(3600, true, 1)}), {}},
             {65, with({link(3600, true, 1)}), {QStringLiteral("Someone opened storefront")}}}},
        Sequence{
            "AWarningHeldBackByAVisitComesOnceTheMinuteHasPassed",
            with({link(3600)}),
            {{0, with({link(330, true, 1)}), {QStringLiteral("Someone opened storefront")}},
             {30, with({link(300, true, 1)}), {}},
             {59, with({link(271, true, 1)}), {}},
             {60, with({link(270, true, 1)}), {QStringLiteral("storefront expires in 5 minutes")}},
             {125, with({link(205, true, 1)}), {}}}},
        Sequence{"AWarningForALinkGoneMeanwhileIsDropped",
                 with({link(3600)}),
                 {{0, with({link(360, true, 1)}), {QStringLiteral("Someone opened storefront")}},
                  {30, with({link(300, true, 1)}), {}},
                  {40, with({}), {}},
                  {90, with({}), {}}}},
        Sequence{"ReachableAgainOnlyOnceALinkAnswers",
                 with({link(3600)}),
                 {{0, with({link(3600, false)}, HealthTexts::reconnecting), {}},
                  // The tunnel client is ready again: the status line clears.
                  {5, with({link(3600, false)}), {}},
                  {10, with({link(3600, false)}), {}},
                  {15, with({link(3600, true)}), {QStringLiteral("Links reachable again")}},
                  {20, with({link(3600, true)}), {}}}},
        Sequence{"NoLinksLeftNothingToBeReachable",
                 with({link(3600)}),
                 {{0, with({link(3600, false)}, HealthTexts::unreachableRetrying), {}},
                  {5, with({}), {}},
                  {10, with({link(3600, true)}), {}}}}),
    [](const auto& param) { return std::string(param.param.name); });

// The share note at 0 s holds back the visitors at 20 s and the warning at 40 s. At 60 s they come
// as one note: the warning as summary, the visitor count in the body, and the actions of both.
TEST(NotificationRules, WhatWaitedForOneLinkIsMergedUnderTheLatestNews) {
    Rules rules(with({}));
    ASSERT_EQ(rules.notes(with({link(3600)}, std::nullopt, host), start, false).size(), 1);
    EXPECT_TRUE(rules.notes(with({link(340, true, 2)}), start.addSecs(20), false).isEmpty());
    EXPECT_TRUE(rules.notes(with({link(300, true, 2)}), start.addSecs(40), false).isEmpty());
    const QList<Note> merged = rules.notes(with({link(280, true, 2)}), start.addSecs(60), false);
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged.first().summary, QStringLiteral("storefront expires in 5 minutes"));
    EXPECT_EQ(merged.first().body,
              QStringLiteral("2 people opened storefront.\nRenew it for a new link; the old "
                             "one ends."));
    EXPECT_EQ(merged.first().actions,
              (QList<Action>{Action::renew, Action::requests, Action::copy}));
}

TEST(NotificationRules, ALinkEndedAtTheServiceIsToldOnceItHasLeftTheList) {
    Rules rules(with(
        {link(3600),
         {QStringLiteral("other.example"), QStringLiteral("blog"), start.addSecs(3600), true, 0}}));
    // The end is recorded while the link is still listed. At start the link is still there, so
    // nothing is told; at +1 s it has gone, so the note comes; the linkEnded status at +2 s adds
    // nothing.
    rules.endedAtService(host);
    // The state says why only after it has dropped the link; a stop by the user meanwhile is
    // no end at the service.
    EXPECT_TRUE(rules.notes(with({link(3600)}), start, false).isEmpty());
    EXPECT_EQ(summaries(rules.notes(with({}), start.addSecs(1), false)),
              QStringList{QStringLiteral("storefront link ended")});
    EXPECT_TRUE(rules.notes(with({}, HealthTexts::linkEnded), start.addSecs(2), false).isEmpty());
}

TEST(NotificationRules, NothingWhileThePanelIsOpenAndNothingLaterForWhatItShowed) {
    Rules rules(with({link(3600)}));
    // With the panel open nothing is given, and the visitor seen then is not told later either.
    EXPECT_TRUE(rules.notes(with({link(3600, true, 1)}), start, true).isEmpty());
    EXPECT_TRUE(rules.notes(with({link(3600, true, 1)}), start.addSecs(120), false).isEmpty());
}

TEST(NotificationRules, TheFirstVisitorOffersTheRequestsAndCopyAndTheWarningToRenew) {
    Rules rules(with({link(3600)}));
    const QList<Note> visited = rules.notes(with({link(3600, true, 1)}), start, false);
    ASSERT_EQ(visited.size(), 1);
    // The note's key is the link's host, and its body is the public URL.
    EXPECT_EQ(visited.first().key, host);
    EXPECT_EQ(visited.first().body, publicURL(host));
    EXPECT_EQ(visited.first().actions, (QList<Action>{Action::requests, Action::copy}));
    const QList<Note> warned = rules.notes(with({link(200, true, 1)}), start.addSecs(120), false);
    ASSERT_EQ(warned.size(), 1);
    // The later warning offers only renewal, without the visitor's actions.
    EXPECT_EQ(warned.first().actions, QList<Action>{Action::renew});
}

TEST(NotificationRules, LinksThereAtTheStartAreNotAnnouncedAgain) {
    Rules rules(with({link(3600)}));
    // Even with the host copied, links present in the initial facts get no "shared" note.
    EXPECT_TRUE(rules.notes(with({link(3600)}, std::nullopt, host), start, false).isEmpty());
}

} // namespace
