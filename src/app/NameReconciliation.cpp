/*
 * Splits the service's names for this install into names kept by a project and names nobody uses.
 * Local entries are matched first, by name; each remaining service name is then matched to a link
 * by host. Each project keeps at most one name.
 */
#include "app/NameReconciliation.h"

#include <QHash>
#include <QSet>

NameReconciliation NameReconciliation::merge(const QList<ProjectName>& local,
                                             const QList<RemoteName>& remote,
                                             const QList<ShareLink>& links) {
    // A later service entry with the same name replaces an earlier one here.
    QHash<QString, RemoteName> held;
    for (const RemoteName& name : remote)
        held.insert(name.name, name);
    NameReconciliation merged;
    QSet<QString> keptNames;
    QSet<QString> projects;
    for (const ProjectName& entry : local) {
        const auto it = held.constFind(entry.name.name);
        if (it == held.constEnd() || projects.contains(entry.project))
            continue;
        // The service's copy is stored, so host and readable come from the service, not from the
        // local entry.
        merged.kept.append({entry.project, *it});
        keptNames.insert(it->name);
        projects.insert(entry.project);
    }
    for (const RemoteName& name : remote) {
        if (keptNames.contains(name.name))
            continue;
        const auto user = std::find_if(links.cbegin(), links.cend(), [&](const ShareLink& link) {
            return link.host == name.host;
        });
        // A name in use stays held; it goes to its link's project when that has none.
        if (user == links.cend()) {
            merged.orphans.append(name.name);
        } else if (!user->project.isEmpty() && !projects.contains(user->project)) {
            merged.kept.append({user->project, name});
            projects.insert(user->project);
        }
    }
    return merged;
}
