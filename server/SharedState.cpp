/*
 * Keeps the node's state hashes in step with PostgreSQL. `waitAndLoad` blocks in a local event
 * loop until a connection, the schema steps and a first full read all succeed, then starts the
 * timer. From then on `tick` rereads every `refreshMs`. A failed read or write goes through
 * `lost`, which moves the timer to `retryMs`, and `recover` brings the node back once a connection
 * answers.
 */
#include "server/SharedState.h"

#include "net/Log.h"

#include <QEventLoop>

namespace {

// How a wait in the local loop ended; 0 is the application quitting.
enum WaitEnd { quitting = 0, connected = 1, failed = 2, retry = 3 };

} // namespace

SharedState::SharedState(const QString& url, QHash<QString, InstallRecord>& installs,
                         QHash<QString, LinkRecord>& links, QHash<QString, NameRecord>& names)
    : pg_(url), installs_(installs), links_(links), names_(names) {
    connect(&timer_, &QTimer::timeout, this, &SharedState::tick);
    // At start `waitAndLoad` takes the connection; later a new one brings the state back.
    connect(&pg_, &PgConnection::connected, this, [this] {
        // Until the timer has started this does nothing, so it never competes with the start-up
        // wait.
        if (timer_.isActive())
            recover();
    });
}

void SharedState::recover() {
    if (available_)
        return;
    // A new connection may reach a database without our schema, so the steps run again before the
    // state is read.
    if (const auto problem = database_.migrate())
        return;
    if (reread()) {
        logLine("state", QStringLiteral("the database %1 is back").arg(pg_.describe()));
        timer_.setInterval(refreshMs);
    }
}

bool SharedState::waitAndLoad() {
    QEventLoop loop;
    const QMetaObject::Connection up =
        connect(&pg_, &PgConnection::connected, &loop, [&loop] { loop.exit(connected); });
    const QMetaObject::Connection down =
        connect(&pg_, &PgConnection::failed, &loop, [&loop] { loop.exit(failed); });
    int attempts = 0;
    bool loaded = false;
    while (!loaded) {
        pg_.connectNow();
        // Already connected: no wait; connecting: wait for the connected or failed signal;
        // otherwise it counts as failed at once.
        const int end = pg_.isConnected() ? connected : pg_.isConnecting() ? loop.exec() : failed;
        if (end == quitting)
            break;
        if (end == connected) {
            if (const auto problem = database_.migrate())
                lost(*problem);
            else
                loaded = reread();
        }
        if (loaded)
            break;
        // With `waitLogEvery` at 10 this logs the 1st, 11th and 21st failed attempt, and so on.
        if (attempts++ % waitLogEvery == 0)
            logLine("state", QStringLiteral("waiting for the database %1: %2; trying again every "
                                            "%3 s")
                                 .arg(pg_.describe(), pg_.lastError())
                                 .arg(retryMs / 1000.0));
        QTimer::singleShot(retryMs, &loop, [&loop] { loop.exit(retry); });
        // Any exit code but 0 leads to another attempt, including a connection that came up during
        // the pause.
        if (loop.exec() == quitting)
            break;
    }
    disconnect(up);
    disconnect(down);
    // Without a first read the timer keeps retrying at `retryMs` through `tick`.
    timer_.start(loaded ? refreshMs : retryMs);
    return loaded;
}

bool SharedState::fetch(SharedStateDatabase::Key key, const QString& value) {
    if (!available_)
        return false;
    if (const auto problem = database_.fetch(key, value, installs_, links_)) {
        lost(*problem);
        return false;
    }
    return true;
}

bool SharedState::reread() {
    if (const auto problem = database_.read(installs_, links_, names_)) {
        lost(*problem);
        return false;
    }
    if (!available_) {
        available_ = true;
        Q_EMIT availabilityChanged(true);
    }
    return true;
}

bool SharedState::save() {
    if (!available_)
        return false;
    if (const auto problem = database_.write(installs_, links_, names_)) {
        lost(*problem);
        return false;
    }
    return true;
}

void SharedState::lost(const QString& why) {
    // Only the first loss logs and signals; later failures while unavailable change nothing.
    if (!available_)
        return;
    available_ = false;
    logLine("state", QStringLiteral("lost the database %1: %2; links keep serving from what this "
                                    "node knows, changes wait for it")
                         .arg(pg_.describe(), why));
    timer_.setInterval(retryMs);
    Q_EMIT availabilityChanged(false);
}

void SharedState::tick() {
    if (pg_.isConnected()) {
        if (available_)
            reread();
        else
            recover();
        return;
    }
    // A dropped connection counts as a loss even when no read or write noticed it.
    if (available_)
        lost(pg_.lastError());
    if (!pg_.isConnecting())
        pg_.connectNow();
}
