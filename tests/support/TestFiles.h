// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <sys/resource.h>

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
    // Leaves the owner only read permission on `path`; false when this user writes the file
    // anyway (root), and a test of a refused write has nothing to show.
    static bool takeWritePermission(const QString& path);

private:
    QTemporaryDir m_dir;
};

// While it lives, this process's writes past `bytes` of a file fail as on a full disk (EFBIG,
// SIGXFSZ ignored), for root too; the old limit and handler come back when it goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return m_active; }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_active = false;
};
