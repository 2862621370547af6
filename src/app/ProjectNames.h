#pragma once

#include "service/RemoteName.h"

#include <QList>
#include <QString>
#include <optional>

// The public name a project keeps across its links, as the service holds it for this install.
struct ProjectName {
    QString project;
    RemoteName name;

    bool operator==(const ProjectName&) const = default;
};

// The projects' names, in names.json in the support directory: one compact JSON array of objects
// with "project", "name", "host" and "readable", written atomically with mode 0600. Read afresh
// each time, so a file the install's clean-up removed is seen at once. An element without its
// text members is skipped; members of other names are ignored.
class ProjectNames {
public:
    static constexpr const char* fileName = "names.json";

    explicit ProjectNames(QString supportDir) : dir_(std::move(supportDir)) {}

    QList<ProjectName> all() const;
    std::optional<ProjectName> of(const QString& project) const;
    // Gives the project this name, in place of any other.
    void set(const ProjectName& entry);
    void remove(const QString& project);
    void replaceAll(const QList<ProjectName>& entries);

    static QByteArray encode(const QList<ProjectName>& entries);
    static QList<ProjectName> decode(const QByteArray& content);

private:
    QString path() const;

    const QString dir_;
};
