#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Reading the service's JSON answers: each step throws JsonError when the answer is not what the
// record needs.
namespace JsonMembers {
QJsonObject parseObject(const QByteArray& bytes);
QString requireString(const QJsonObject& object, const QString& key);
double requireNumber(const QJsonObject& object, const QString& key);
qint64 requireInteger(const QJsonObject& object, const QString& key);
} // namespace JsonMembers
