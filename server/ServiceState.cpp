/*
 * Keeps installs, links and names in memory and stores them in one of three places: a shared
 * database given by URL, a local database file at the state path, or nowhere when the path is
 * empty. load reads the store once at start, moving an older JSON state file into the local
 * database on the way, and save writes the in-memory state back. A file that cannot be read is
 * moved aside under a ".bad" name so the service starts empty.
 */
#include "server/ServiceState.h"

#include "net/Log.h"
#include "server/SecretHash.h"
#include "server/SharedState.h"
#include "server/StateDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {

// True only when every listed key holds a string; a missing key counts as not a string.
bool allStrings(const QJsonObject& o, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (!o.value(QLatin1String(key)).isString())
            return false;
    }
    return true;
}

} // namespace

QString ServiceState::loadLegacyJson() {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(path_, file.errorString());
    // Text that is not JSON gives a null document, which is not an object, so it is marked invalid
    // and moved aside like any malformed file.
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    file.close();
    const QJsonObject root = doc.object();
    bool valid = doc.isObject() && root.value(QStringLiteral("installs")).isArray() &&
                 root.value(QStringLiteral("links")).isArray();
    QHash<QString, InstallRecord> readInstalls;
    QHash<QString, LinkRecord> readLinks;
    // A missing array reads as empty, so the loops run even on a bad root; the first bad entry
    // stops reading.
    for (const QJsonValue v : root.value(QStringLiteral("installs")).toArray()) {
        const QJsonObject o = v.toObject();
        // Files from before hashing hold "token" and "secret" in clear: hash them on reading.
        const bool clear = allStrings(o, {"token", "secret"});
        // An entry with token and secret in clear uses them even when hashes are present too;
        // otherwise both hashes are required.
        if (!allStrings(o, {"installId", "tunnelId", "device"}) ||
            (!clear && !allStrings(o, {"tokenHash", "secretHash"}))) {
            valid = false;
            break;
        }
        InstallRecord i{o.value(QStringLiteral("installId")).toString(),
                        clear ? secretHash(o.value(QStringLiteral("token")).toString())
                              : o.value(QStringLiteral("tokenHash")).toString(),
                        o.value(QStringLiteral("tunnelId")).toString(),
                        clear ? secretHash(o.value(QStringLiteral("secret")).toString())
                              : o.value(QStringLiteral("secretHash")).toString(),
                        o.value(QStringLiteral("device")).toString(),
                        o.value(QStringLiteral("revoked")).toBool()};
        readInstalls.insert(i.installId, i);
    }
    for (const QJsonValue v : root.value(QStringLiteral("links")).toArray()) {
        const QJsonObject o = v.toObject();
        const int edgePort = o.value(QStringLiteral("edgePort")).toInt();
        // Port 0: a link of the public face, which shares the TLS port with every other link.
        if (!allStrings(o, {"host", "installId"}) || edgePort < 0 || edgePort > 65535) {
            valid = false;
            break;
        }
        LinkRecord l;
        l.host = o.value(QStringLiteral("host")).toString();
        l.edgePort = static_cast<quint16>(edgePort);
        l.port = o.value(QStringLiteral("port")).toInteger();
        l.installId = o.value(QStringLiteral("installId")).toString();
        l.expiresAtMs = static_cast<qint64>(o.value(QStringLiteral("expiresAt")).toDouble());
        l.ended = o.value(QStringLiteral("ended")).toBool();
        l.endedAtMs = static_cast<qint64>(o.value(QStringLiteral("endedAt")).toDouble());
        readLinks.insert(l.host, l);
    }
    // The members are replaced only when the whole file was valid; otherwise they keep what they
    // held.
    if (!valid)
        return setAside(QStringLiteral("malformed state file"));
    installs = readInstalls;
    links = readLinks;
    return {};
}

ServiceState::ServiceState(QString path, const QString& databaseUrl)
    : path_(std::move(path)), database_(std::make_unique<StateDatabase>()) {
    // Only a non-empty URL creates the shared store; the local database object always exists but
    // is opened only by openDatabase.
    if (!databaseUrl.isEmpty())
        shared_ = std::make_unique<SharedState>(databaseUrl, installs, links, names);
}

bool ServiceState::isAvailable() const {
    return !shared_ || shared_->isAvailable();
}

ServiceState::~ServiceState() = default;

QString ServiceState::setAside(const QString& why) {
    // Any earlier .bad file is removed first so the rename can take its place; the returned text
    // is a report for the log.
    const QString aside = path_ + QStringLiteral(".bad");
    QFile::remove(aside);
    QFile::rename(path_, aside);
    return QStringLiteral("%1 %2 moved to %3; starting empty").arg(why, path_, aside);
}

QString ServiceState::openDatabase() {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    if (const auto problem = database_->open(path_))
        return *problem;
    if (const auto problem = database_->read(installs, links, names))
        return *problem;
    return {};
}

QString ServiceState::load() {
    if (shared_)
        return shared_->waitAndLoad() ? QString()
                                      : QStringLiteral("stopped while waiting for the database");
    if (path_.isEmpty())
        return {};
    QFile file(path_);
    // A readable file whose first byte is '{' is taken as the older JSON format; a missing file or
    // any other first byte goes to the database branch below.
    if (file.open(QIODevice::ReadOnly) && file.peek(1) == "{") {
        file.close();
        if (QString problem = loadLegacyJson(); !problem.isEmpty()) {
            // The broken JSON has been moved aside, so this creates an empty database in its
            // place.
            openDatabase();
            return problem;
        }
        // The database is built beside the JSON file and then takes its place in one rename,
        // so a crash on the way leaves the JSON file to be read again.
        const QString fresh = path_ + QStringLiteral(".new");
        // Leftovers of an interrupted earlier migration under the .new name are removed first.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(fresh + QLatin1String(suffix));
        {
            StateDatabase migration;
            if (const auto problem = migration.open(fresh))
                return QStringLiteral("cannot create %1: %2").arg(fresh, *problem);
            if (const auto problem = migration.write(installs, links, names))
                return QStringLiteral("cannot write %1: %2").arg(fresh, *problem);
        }
        if (std::rename(QFile::encodeName(fresh).constData(),
                        QFile::encodeName(path_).constData()) != 0)
            return QStringLiteral("cannot replace %1 with %2").arg(path_, fresh);
        if (QString problem = openDatabase(); !problem.isEmpty())
            return QStringLiteral("cannot open %1: %2").arg(path_, problem);
        // Success here still returns text, a notice for the log, so a non-empty result does not
        // always mean failure.
        return QStringLiteral("state moved from JSON into the database %1").arg(path_);
    }
    file.close();
    // The containers are cleared so nothing from the failed read survives, then a second open
    // creates a fresh database where the old file was.
    if (QString problem = openDatabase(); !problem.isEmpty()) {
        QString report = setAside(QStringLiteral("unreadable state database (%1):").arg(problem));
        installs.clear();
        links.clear();
        names.clear();
        if (QString again = openDatabase(); !again.isEmpty())
            return report + QStringLiteral("; cannot create a new one: ") + again;
        return report;
    }
    return {};
}

void ServiceState::save() {
    if (shared_) {
        shared_->save();
        return;
    }
    // Nothing is written when the local database was never opened, as with an empty path.
    if (!database_->isOpen())
        return;
    if (const auto problem = database_->write(installs, links, names))
        logLine("state", QStringLiteral("cannot write %1: %2").arg(path_, *problem));
}

const InstallRecord* ServiceState::installByTunnel(const QString& tunnelId) const {
    // A linear scan; the pointer refers into the installs hash and holds only until installs next
    // changes.
    for (const InstallRecord& i : installs) {
        if (i.tunnelId == tunnelId)
            return &i;
    }
    return nullptr;
}
