#include "ui/TrayTooltip.h"

#include <algorithm>

namespace {

const QString separator = QStringLiteral(" \u00b7 ");
// Names listed before "and N more".
constexpr qsizetype namesShown = 3;

// "shop", "shop, blog", "shop, blog, docs and 2 more": each name once, in the panel's order.
QString names(const QStringList& all) {
    QStringList unique;
    for (const QString& name : all) {
        if (!name.isEmpty() && !unique.contains(name))
            unique.append(name);
    }
    QString text = unique.mid(0, namesShown).join(QStringLiteral(", "));
    if (unique.size() > namesShown)
        text += QStringLiteral(" and %1 more").arg(unique.size() - namesShown);
    return text;
}

QString count(qsizetype number, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(number).arg(QLatin1String(number == 1 ? one : many));
}

QString headline(const PanelModel& model) {
    if (!model.links.isEmpty()) {
        QStringList projects;
        for (const LinkRowModel& link : model.links)
            projects.append(link.link.project);
        QString line = model.statusText + QLatin1Char(' ') +
                       count(model.links.size(), "link", "links") + QStringLiteral(": ") +
                       names(projects);
        // The live link that ends first, in its row's words; one link is named already.
        const LinkRowModel* first = nullptr;
        for (const LinkRowModel& link : model.links) {
            if (link.state == LinkState::live &&
                (!first || link.link.expiresAt < first->link.expiresAt))
                first = &link;
        }
        if (first && model.links.size() == 1)
            line += separator + first->stateText;
        else if (first)
            line += separator + first->link.project + QLatin1Char(' ') + first->stateText;
        return line;
    }
    if (!model.statusText.isEmpty())
        return model.statusText;
    if (model.lookingForApps)
        return QStringLiteral("Looking for apps\u2026");
    if (model.apps.isEmpty())
        return QStringLiteral("No apps found");
    QStringList titles;
    for (const AppRowModel& app : model.apps)
        titles.append(app.title);
    return count(model.apps.size(), "local app", "local apps") + QStringLiteral(": ") +
           names(titles);
}

} // namespace

QString trayTooltip(const PanelModel& model) {
    // A tray holds many icons: the tooltip says whose this one is.
    QString text = QStringLiteral("Skerrow \u00b7 ") + headline(model);
    if (model.statusMessage && !model.statusMessage->isEmpty())
        text += QLatin1Char('\n') + *model.statusMessage;
    return text;
}
