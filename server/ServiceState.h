#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

struct InstallRecord {
    QString installId;
    // Hashes (SecretHash.h): the token and the secret themselves are handed out once, never kept.
    QString tokenHash;
    QString tunnelId;
    QString secretHash;
    QString device;
    bool revoked = false;
};

struct LinkRecord {
    // The public host: "localhost:<edgePort>" on loopback, "<name>.<domain>" on the public face
    // (edge port 0 there: every link shares the TLS port).
    QString host;
    quint16 edgePort = 0;
    qint64 port = 0;
    QString installId;
    qint64 expiresAtMs = 0;
    bool ended = false;
    qint64 endedAtMs = 0;
};

// A public name held for one install across its links: a random one that a project keeps, or a
// readable one the user chose. While no link of the install uses it, the edge answers it as ended.
struct NameRecord {
    // The label: the public host's first part on the public face.
    QString name;
    QString installId;
    // The host its links get: "<name>.<domain>", or "localhost:<edgePort>" on loopback, where the
    // port stays open for the name.
    QString host;
    quint16 edgePort = 0;
    bool readable = false;
    qint64 reservedAtMs = 0;
};

class StateDatabase;
class SharedState;

// Installs, links and names, optionally kept in an SQLite file (mode 0600) so that a restarted or
// killed service still knows them. The JSON file of earlier versions is read once and replaced
// by the database. With a database URL instead the state is the cluster's, in PostgreSQL, shared
// by every node (SharedState.h).
class ServiceState {
public:
    explicit ServiceState(QString path, const QString& databaseUrl = {});
    ~ServiceState();

    // The cluster's state: nothing until `load` (which waits for the database) returns.
    SharedState* shared() const { return shared_.get(); }
    // Whether changes can be written now: always on one machine, while the database answers in
    // a cluster.
    bool isAvailable() const;

    // Reads the file; a missing file is an empty state. A file that is not a state of ours is
    // moved aside (and reported) rather than overwritten, so nothing is lost silently. Returns
    // what is worth logging, or nothing.
    QString load();
    // Commits the current state; a failure is logged and the previous state stays on disk.
    void save();

    QHash<QString, InstallRecord> installs;
    QHash<QString, LinkRecord> links;
    // By host, like the links, so the edge finds a name as cheaply as a link.
    QHash<QString, NameRecord> names;

    const InstallRecord* installByTunnel(const QString& tunnelId) const;

private:
    // The JSON file of earlier versions; a problem when it is malformed.
    QString loadLegacyJson();
    // Moves the file aside as "<path>.bad" and returns the sentence that says so.
    QString setAside(const QString& why);
    QString openDatabase();

    QString path_;
    std::unique_ptr<StateDatabase> database_;
    std::unique_ptr<SharedState> shared_;
};
