// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

// A scratch folder for files a test writes and the program reads.
class TestFiles {
public:
    TestFiles();
    QString path(const QString& name) const;
    // Writes `bytes` to `name` in the folder and returns the full path.
    QString write(const QString& name, const QByteArray& bytes) const;
    // Every file and folder in it, by relative path, with the file's bytes: compared before and
    // after a failed write to see that nothing on disk changed.
    QMap<QString, QByteArray> content() const;

private:
    QTemporaryDir m_dir;
};
