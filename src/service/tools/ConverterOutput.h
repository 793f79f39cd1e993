// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/Expected.h"

#include <QCommandLineOption>
#include <QSaveFile>
#include <string>

// What the data converters share: the options that name where the data comes from, recorded in
// the converted file's header, and writing that file whole or not at all.
namespace ConverterOutput {

inline QCommandLineOption repositoryOption()
{
    return {QStringLiteral("repository"), QStringLiteral("Where the data comes from."),
            QStringLiteral("URL")};
}

inline QCommandLineOption commitOption()
{
    return {QStringLiteral("commit"), QStringLiteral("The commit the data was taken at."),
            QStringLiteral("SHA")};
}

inline QCommandLineOption fileOption()
{
    return {QStringLiteral("file"), QStringLiteral("The file's path in the repository."),
            QStringLiteral("PATH")};
}

// Puts `text` in place at `path`, or says why not; an existing file stays as it was.
inline Expected<void, std::string> write(const QString& path, const std::string& text)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) &&
        file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.commit())
        return {};
    return Failure{"cannot write " + path.toStdString() + ": " + file.errorString().toStdString()};
}

} // namespace ConverterOutput
