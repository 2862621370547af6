/*
 * Stores each project's public name in a file in the support directory. Every read goes through
 * all, which reads and decodes the file again. set and remove read the list, change it, and write
 * the whole list back through replaceAll, which creates the directory before writing.
 */
#include "app/ProjectNames.h"

#include "service/Provisioner.h"
#include "service/UserFacingError.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString ProjectNames::path() const {
    return QDir(dir_).filePath(QString::fromLatin1(fileName));
}

QByteArray ProjectNames::encode(const QList<ProjectName>& entries) {
    QJsonArray array;
    for (const ProjectName& entry : entries) {
        array.append(QJsonObject{{QStringLiteral("project"), entry.project},
                                 {QStringLiteral("name"), entry.name.name},
                                 {QStringLiteral("host"), entry.name.host},
                                 {QStringLiteral("readable"), entry.name.readable}});
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<ProjectName> ProjectNames::decode(const QByteArray& content) {
    QList<ProjectName> entries;
    // Content that is not a JSON array reads as an empty array, so a damaged file yields no
    // entries. An element that is not an object becomes an empty one and fails the string checks.
    for (const QJsonValue element : QJsonDocument::fromJson(content).array()) {
        const QJsonObject object = element.toObject();
        const QJsonValue project = object.value(QStringLiteral("project"));
        const QJsonValue name = object.value(QStringLiteral("name"));
        const QJsonValue host = object.value(QStringLiteral("host"));
        if (!project.isString() || !name.isString() || !host.isString())
            continue;
        entries.append({project.toString(),
                        {name.toString(), host.toString(),
                         object.value(QStringLiteral("readable")).toBool()}});
    }
    return entries;
}

QList<ProjectName> ProjectNames::all() const {
    QFile file(path());
    // No file yet, or one that cannot be opened, reads as no names.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return decode(file.readAll());
}

std::optional<ProjectName> ProjectNames::of(const QString& project) const {
    for (const ProjectName& entry : all()) {
        if (entry.project == project)
            return entry;
    }
    return std::nullopt;
}

void ProjectNames::set(const ProjectName& entry) {
    QList<ProjectName> entries = all();
    // Removing first and then appending keeps one entry per project and moves the changed one to
    // the end.
    entries.removeIf([&](const ProjectName& e) { return e.project == entry.project; });
    entries.append(entry);
    replaceAll(entries);
}

void ProjectNames::remove(const QString& project) {
    QList<ProjectName> entries = all();
    // The file is written only when an entry was removed.
    if (entries.removeIf([&](const ProjectName& e) { return e.project == project; }) > 0)
        replaceAll(entries);
}

void ProjectNames::replaceAll(const QList<ProjectName>& entries) {
    try {
        Provisioner(dir_).ensureSupportDir();
        Provisioner::writeSecure(encode(entries), path());
    } catch (const UserFacingError&) {
        // The previous file, or none, stays; the next change writes again.
    }
}
