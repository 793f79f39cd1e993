// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestFiles.h"

#include <csignal>

#include <QDir>
#include <QDirIterator>
#include <QFile>

TestFiles::TestFiles() = default;

QString TestFiles::path(const QString& name) const
{
    return m_dir.filePath(name);
}

// The file is opened with Truncate, so writing the same name twice leaves only the second bytes.
QString TestFiles::write(const QString& name, const QByteArray& bytes) const
{
    const QString full = path(name);
    QFile file(full);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    return full;
}

QMap<QString, QByteArray> TestFiles::content() const
{
    QMap<QString, QByteArray> content;
    const QDir root(m_dir.path());
    QDirIterator it(m_dir.path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Folders map to "<folder>" and files that cannot be opened map to "<unreadable>", so a
        // folder that appears or vanishes, or a file that loses read access, also changes the map.
        QByteArray bytes("<folder>");
        if (!it.fileInfo().isDir()) {
            QFile file(path);
            bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        }
        // Keys are relative to the scratch folder and QMap keeps them sorted, so two snapshots
        // compare equal whatever order the iterator walked in.
        content.insert(root.relativeFilePath(path), bytes);
    }
    return content;
}

bool TestFiles::takeWritePermission(const QString& path)
{
    QFile::setPermissions(path, QFile::ReadOwner);
    QFile probe(path);
    // The probe opens for append, not truncate, so a user who can still write learns it without
    // losing the file's bytes.
    return !probe.open(QIODevice::WriteOnly | QIODevice::Append);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &m_saved);
    // By default SIGXFSZ ends the process once a write passes the limit; ignoring it turns that
    // write into an EFBIG error for the code under test.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered and the hard one is kept, so the destructor can raise the
    // soft limit back again.
    rlimit small = m_saved;
    small.rlim_cur = bytes;
    m_active = setrlimit(RLIMIT_FSIZE, &small) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_oldHandler);
}
