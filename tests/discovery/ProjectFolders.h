#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Project folders for the dev servers of one test, with an index page when one is given.
class ProjectFolders : public ::testing::Test {
protected:
    QString project(const QString& name, const QByteArray& index = {}) {
        QString path = root_.filePath(name);
        QDir().mkpath(path);
        if (!index.isEmpty()) {
            QFile file(path + QStringLiteral("/index.html"));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(index);
        }
        return path;
    }
    QTemporaryDir root_;
};
