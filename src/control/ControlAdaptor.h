#pragma once

#include "control/LinkEntries.h"
#include "control/LinkOperations.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <functional>

class AppState;

// dev.skerrow.Skerrow1: the link operations for scripts, the links, and the header's state as
// properties. Share, Renew and Stop answer once their operation has ended; their errors carry
// the status line's texts.
class ControlAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "dev.skerrow.Skerrow1")
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QString StatusMessage READ statusMessage)
    Q_PROPERTY(bool Configured READ configured)
    Q_PROPERTY(bool TunnelReady READ tunnelReady)
    Q_PROPERTY(bool Busy READ busy)
    Q_PROPERTY(QStringList Hosts READ hosts)
public:
    struct Sources {
        VisitorsOf visitors;
        // The header's text, as the panel shows it.
        std::function<QString()> status;
    };

    ControlAdaptor(QObject* object, AppState& state, QDBusConnection bus, Sources sources);

    QString status() const;
    QString statusMessage() const;
    bool configured() const;
    bool tunnelReady() const;
    bool busy() const;
    // The current links' hosts, for a shell's completion.
    QStringList hosts() const;

public Q_SLOTS:
    QString Share(qint64 port, const QDBusMessage& message);
    LinkEntries List() const;
    void Stop(const QString& host, const QDBusMessage& message);
    QString Renew(const QString& host, const QDBusMessage& message);
    // Moves the link onto a readable name of the user's own and answers with its URL; a name
    // the service refuses fails with the service's reason.
    QString Name(const QString& host, const QString& name, const QDBusMessage& message);
    // Sets the link's passphrase, a new one of common words when `passphrase` is empty, and
    // answers with it; the clipboard is left alone.
    QString Protect(const QString& host, const QString& passphrase, const QDBusMessage& message);
    void Unprotect(const QString& host, const QDBusMessage& message);
    // Share with other apps behind the same link, each path given as "PREFIX=PORT"
    // ("/api=8000"); answers with the URL once the link answers and carries them.
    QString ShareWithPaths(qint64 port, const QStringList& paths, const QDBusMessage& message);
    // Sends requests under `prefix` to the app on `port` (moving the prefix when the link has
    // it), or back to the link's own app; each answers with the link's URL.
    QString AddPath(const QString& host, const QString& prefix, qint64 port,
                    const QDBusMessage& message);
    QString RemovePath(const QString& host, const QString& prefix, const QDBusMessage& message);

Q_SIGNALS:
    void LinksChanged();

private:
    QVariantMap properties() const;
    // The link of `host`, or absent after an error reply to `message`.
    std::optional<ShareLink> linkOf(const QString& host, const QDBusMessage& message);
    void noteChange();
    void answerLater(const QDBusMessage& message, QCoro::Task<LinkOperations::Outcome> operation,
                     bool withUrl);
    QCoro::Task<> answer(QDBusMessage message, QCoro::Task<LinkOperations::Outcome> operation,
                         bool withUrl);

    AppState& state_;
    QDBusConnection bus_;
    Sources sources_;
    LinkOperations operations_;
    QVariantMap lastProperties_;
    QStringList lastLinks_;
};
