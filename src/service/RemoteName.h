#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// A public name the service holds for the install across its links.
struct RemoteName {
    // What the service calls it, for minting on it and giving it up.
    QString name;
    // The host its links get.
    QString host;
    // Chosen by the user, not drawn at random.
    bool readable = false;

    // Throws JsonError when "name" or "host" is missing or not text; other members are ignored.
    static RemoteName fromJson(const QJsonObject& object);
    static RemoteName fromJson(const QByteArray& bytes);

    bool operator==(const RemoteName&) const = default;
};

// The answer to the listing of the install's names.
struct NamesResponse {
    QList<RemoteName> names;

    // Throws JsonError unless the bytes are an object whose "names" is an array of names.
    static NamesResponse fromJson(const QByteArray& bytes);
};
