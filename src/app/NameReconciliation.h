#pragma once

#include "app/ProjectNames.h"
#include "app/ShareLink.h"

#include <QList>
#include <QStringList>

// The projects' names merged with the service's list of the install's names.
struct NameReconciliation {
    // The local entries whose name the service still holds, in local order, then the names a
    // local link uses that its project had lost (a file written before the name was recorded).
    QList<ProjectName> kept;
    // Names the service holds that no project keeps and no local link uses: to be given up.
    QStringList orphans;

    // Names are matched by name. A local entry the service does not hold is dropped: the next
    // share of its project takes a new one.
    static NameReconciliation merge(const QList<ProjectName>& local,
                                    const QList<RemoteName>& remote, const QList<ShareLink>& links);
};
