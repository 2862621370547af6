#pragma once

#include <QHash>
#include <QList>
#include <QString>

class VisitorConnection;

// The bounds on the edge's visitor connections, so that no one can hold every descriptor of the
// service: a total, where a connection that has not finished a request head gives way to a new
// one (the oldest first), and a share per visitor address.
class VisitorLimits {
public:
    // A visitor holds one descriptor; its requests travel as streams of a tunnel and need none.
    static constexpr qint64 descriptorsPerVisitor = 1;
    // Visitors may use all but this fraction of the process's descriptors; the rest stay for the
    // tunnels (one each), handshakes still under way, the API and the state database.
    static constexpr qint64 reservedDescriptorDivisor = 4;
    // A browser opens six connections per name; this leaves room for several behind one NAT
    // address (an office, a carrier's gateway) while one address cannot take the edge alone.
    static constexpr int maxPerAddress = 256;

    // The total bound for a process that may hold `descriptors` open files: a public server is
    // given as many as its visitors need, and the bound follows.
    static int connectionLimitFor(qint64 descriptors);

    // The total bound for the descriptor limit in force now.
    VisitorLimits();
    VisitorLimits(int connectionLimit, int addressLimit)
        : connectionLimit_(connectionLimit), addressLimit_(addressLimit) {}

    // Whether a new connection from `address` may be served. To make room it closes the oldest
    // connection that is waiting for or reading a head; false when none is left to close or
    // the address has its share.
    bool admit(const QString& address);
    // Counts a served connection from its start to its end.
    void track(VisitorConnection* visitor, const QString& address);
    void release(VisitorConnection* visitor, const QString& address);
    qsizetype openCount() const { return open_.size(); }
    int connectionLimit() const { return connectionLimit_; }

private:
    int connectionLimit_;
    int addressLimit_;
    QList<VisitorConnection*> open_;
    QHash<QString, int> perAddress_;
};
