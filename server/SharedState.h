#pragma once

#include "server/PgConnection.h"
#include "server/ServiceState.h"
#include "server/SharedStateDatabase.h"

#include <QObject>
#include <QTimer>

// The state of a node of the cluster, kept in PostgreSQL: the service waits for the database at
// start, then rereads what the other nodes wrote every `refreshMs`. While the database cannot be
// reached the node keeps serving from the state it read last, says so (`isAvailable`), and
// connects again every `retryMs`.
class SharedState : public QObject {
    Q_OBJECT
public:
    static constexpr int refreshMs = 500;
    static constexpr int retryMs = 1000;
    // A failed attempt at start is logged once, then every this many attempts.
    static constexpr int waitLogEvery = 10;

    SharedState(const QString& url, QHash<QString, InstallRecord>& installs,
                QHash<QString, LinkRecord>& links, QHash<QString, NameRecord>& names);

    // Runs the loop until the database answers, has its schema and is read; false when the
    // process was asked to quit meanwhile.
    bool waitAndLoad();
    bool isAvailable() const { return available_; }
    // Looks for an install, a tunnel or a link this node does not know (yet) in the database
    // itself: another node may have just written it. Whether the database answered.
    bool fetch(SharedStateDatabase::Key key, const QString& value);
    // Writes what this node changed; false (and logged) when the database could not take it.
    bool save();
    SharedStateDatabase& database() { return database_; }
    // Called when a read or write found the database gone.
    void lost(const QString& why);

Q_SIGNALS:
    void availabilityChanged(bool available);

private:
    // Reads the whole state; false (and logged) when the database could not be read.
    bool reread();
    // Back to the database on a connection that answers: the schema, then the state.
    void recover();
    void tick();

    PgConnection pg_;
    SharedStateDatabase database_{pg_};
    QHash<QString, InstallRecord>& installs_;
    QHash<QString, LinkRecord>& links_;
    QHash<QString, NameRecord>& names_;
    QTimer timer_;
    bool available_ = false;
};
