#include "TestFiles.h"

#include <QFile>

TestFiles::TestFiles() = default;

QString TestFiles::path(const QString& name) const
{
    return m_dir.filePath(name);
}

QString TestFiles::write(const QString& name, const QByteArray& bytes) const
{
    const QString full = path(name);
    QFile file(full);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    return full;
}
