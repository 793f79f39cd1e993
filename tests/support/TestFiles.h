#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A scratch folder for files a test writes and the program reads.
class TestFiles {
public:
    TestFiles();
    QString path(const QString& name) const;
    // Writes `bytes` to `name` in the folder and returns the full path.
    QString write(const QString& name, const QByteArray& bytes) const;

private:
    QTemporaryDir m_dir;
};
