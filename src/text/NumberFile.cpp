// SPDX-License-Identifier: GPL-3.0-or-later
#include "NumberFile.h"

#include "CsvFile.h"
#include "XlsxFile.h"

#include <QFileInfo>
#include <new>

namespace NumberFile {

namespace {

bool hasSuffix(const QString& path, QLatin1String suffix)
{
    return QFileInfo(path).suffix().compare(suffix, Qt::CaseInsensitive) == 0;
}

} // namespace

bool isImportable(const QString& path)
{
    return hasSuffix(path, QLatin1String("txt")) || hasSuffix(path, QLatin1String("xlsx")) ||
           hasSuffix(path, QLatin1String("csv"));
}

TextFile::ReadResult read(const QString& path)
{
    // The readers bound what a file may grow to, but a machine short of memory may still
    // refuse a bounded read: that is a failed read, not the end of the program.
    try {
        if (hasSuffix(path, QLatin1String("xlsx")))
            return XlsxFile::readNumbers(path);
        if (hasSuffix(path, QLatin1String("csv")))
            return CsvFile::readNumbers(path);
        return TextFile::readGbkLines(path);
    } catch (const std::bad_alloc&) {
        return Failure{QStringLiteral("内存不足，无法读取该文件")};
    }
}

} // namespace NumberFile
