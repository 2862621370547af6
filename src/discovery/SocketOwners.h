#pragma once

#include <QHash>
#include <QList>
#include <QString>

// Which of this user's processes holds each listening socket, by the socket's inode. An owner is
// looked up by a walk of the user's /proc/<pid>/fd only when a socket it has not seen appears;
// after that one descriptor link per socket confirms it, so a machine that did not change costs
// no walk.
class SocketOwners {
public:
    struct Owner {
        // 0 while no process of this user is known to hold the socket.
        qint64 pid = 0;
        int fd = -1;
        // The process's command name when the owner was found.
        QString command;
    };

    // The owners of the given listening sockets; a socket that no process of this user holds
    // (another user's, or one whose process has just gone) has none.
    QHash<quint64, Owner> resolve(const QList<quint64>& inodes);
    // Walks of /proc made so far.
    int walks() const { return walks_; }

private:
    void walk(const QList<quint64>& unknown);

    // Every socket of the last listing, with pid 0 for one no walk could place.
    QHash<quint64, Owner> known_;
    int walks_ = 0;
};
