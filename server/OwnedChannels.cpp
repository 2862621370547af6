/*
 * Deletes each direct SocketChannel child of owner, after cutting its connections, and those of
 * its sessions, to owner.
 */
#include "server/OwnedChannels.h"

#include "net/SocketChannel.h"
#include "tunnel-protocol/H2Session.h"

void closeOwnedChannels(QObject* owner) {
    const QList<SocketChannel*> channels =
        owner->findChildren<SocketChannel*>(Qt::FindDirectChildrenOnly);
    for (SocketChannel* channel : channels) {
        channel->disconnect(owner);
        for (H2Session* s : channel->findChildren<H2Session*>())
            s->disconnect(owner);
        delete channel;
    }
}
