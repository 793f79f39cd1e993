// SPDX-License-Identifier: GPL-3.0-or-later
#include "NumberDataFiles.h"

#include <QCoreApplication>
#include <QDir>

namespace NumberDataFiles {

QString defaultDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("LUMIVO_DATA_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/lumivo/number-data"));
}

QString geocodes(const QString& directory)
{
    return QDir(directory).filePath(QStringLiteral("geocodes-zh-86.bson"));
}

QString carrier(const QString& directory)
{
    return QDir(directory).filePath(QStringLiteral("carrier-zh-86.bson"));
}

QString prefixes(const QString& directory)
{
    return QDir(directory).filePath(QStringLiteral("mobile-prefixes.tsv"));
}

QString fill(const QString& directory)
{
    return QDir(directory).filePath(QStringLiteral("phone2region-prefixes.tsv"));
}

QString cityCodes(const QString& directory)
{
    return QDir(directory).filePath(QStringLiteral("city-codes.tsv"));
}

QString cityAliases(const QString& directory)
{
    return QDir(directory).filePath(QStringLiteral("city-aliases.tsv"));
}

QString overrides(const QString& directory)
{
    return QDir(directory).filePath(QStringLiteral("overrides.tsv"));
}

QStringList dataFiles(const QString& directory)
{
    const QDir folder(directory);
    QStringList files = {geocodes(directory), carrier(directory),   prefixes(directory),
                         fill(directory),     cityCodes(directory), cityAliases(directory)};
    for (const char* licence :
         {"mobile-prefixes.LICENSE", "phone2region-prefixes.LICENSE", "city-codes.LICENSE"})
        files.append(folder.filePath(QString::fromLatin1(licence)));
    return files;
}

long long libphonenumberReleased()
{
    return LUMIVO_DATA_RELEASED;
}

NumberData::Files files(const QString& directory, const QString& overridesFile)
{
    NumberData::Files files;
    files.geocodes = geocodes(directory).toStdString();
    files.carriers = carrier(directory).toStdString();
    files.libphonenumberReleased = libphonenumberReleased();
    files.geocodesSha256 = LUMIVO_GEOCODES_SHA256;
    files.carriersSha256 = LUMIVO_CARRIER_SHA256;
    files.prefixes = prefixes(directory).toStdString();
    files.fill = fill(directory).toStdString();
    files.cityCodes = cityCodes(directory).toStdString();
    files.cityAliases = cityAliases(directory).toStdString();
    files.overrides =
        (overridesFile.isEmpty() ? overrides(directory) : overridesFile).toStdString();
    files.overridesOptional = overridesFile.isEmpty();
    return files;
}

} // namespace NumberDataFiles
