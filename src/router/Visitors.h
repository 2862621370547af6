#pragma once

#include <QDateTime>
#include <QtGlobal>
#include <optional>

// A host's visitor summary: distinct client addresses seen in the activity window, and the
// latest time any client of the host was seen.
struct Visitors {
    qint64 active = 0;
    std::optional<QDateTime> lastSeen;

    friend bool operator==(const Visitors&, const Visitors&) = default;
};

// Requests to a link with a passphrase that the router answered itself instead of relaying:
// they are not visits, so they are counted on their own.
struct TurnedAway {
    enum class Kind {
        // The login page was shown.
        loginPage,
        // Missing or wrong credentials, or too many attempts.
        refused,
    };
    qint64 loginPages = 0;
    qint64 refused = 0;

    friend bool operator==(const TurnedAway&, const TurnedAway&) = default;
};
