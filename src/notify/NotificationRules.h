#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

// What the app tells the desktop about, decided from two looks at the state a moment apart.
namespace NotificationRules {

struct LinkFacts {
    QString host;
    QString project;
    QDateTime expiresAt;
    bool live = false;
    // How many people have opened the link; none until its first visitor.
    qint64 people = 0;

    friend bool operator==(const LinkFacts&, const LinkFacts&) = default;
};

struct Facts {
    QList<LinkFacts> links;
    std::optional<QString> copiedHost;
    std::optional<QString> statusMessage;
    bool configured = false;
};

enum class Action { requests, copy, renew };

struct Note {
    // One notification per key is shown at a time; a later one replaces it. A link's host, or
    // empty for notes about the whole app.
    QString key;
    QString summary;
    QString body;
    QList<Action> actions;

    friend bool operator==(const Note&, const Note&) = default;
};

// A link's end this near gets its warning.
constexpr qint64 expiryWarningSeconds = 300;
// No key gets more than one note in this long; what comes meanwhile waits and is then shown
// in one note.
constexpr qint64 quietSeconds = 60;

class Rules {
public:
    // The links already there when the app started were announced before.
    explicit Rules(const Facts& initial);

    // The link service ended the host; the next look tells of it.
    void endedAtService(const QString& host);

    // The notes to show for the change from the last look to `now`, and those held back that
    // may be shown now. None while the panel is open, as it shows the same; what happened then
    // or waited counts as seen.
    QList<Note> notes(const Facts& facts, const QDateTime& now, bool panelOpen);

private:
    enum class Kind { shared, visited, expiring, ended, rejected, reachable };
    struct Held {
        QString key;
        // In the order they came, each kind once.
        QList<Kind> kinds;
    };

    QList<std::pair<QString, Kind>> changes(const Facts& facts, const QDateTime& now);
    void hold(const QString& key, Kind kind);
    std::optional<Note> note(const Held& held, const Facts& facts) const;
    Note single(const QString& key, Kind kind, const Facts& facts) const;

    Facts last_;
    QSet<QString> announced_;
    QSet<QString> warned_;
    QSet<QString> ended_;
    // A repair was under way and no link has been proven live since.
    bool recovering_ = false;
    // The project of every host a note may still name.
    QHash<QString, QString> projects_;
    QList<Held> held_;
    QHash<QString, QDateTime> lastNote_;
};

} // namespace NotificationRules
