// SPDX-License-Identifier: GPL-3.0-or-later
#include "NumberDataFiles.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// The data folder's files, each with its place in NumberData::Files, and the licences beside
// them: a new source's file is a row here.
struct FolderFile {
    // A member pointer, so files() can fill every listed field in one loop over Folder and
    // fileOf() can find a field's file name.
    std::string NumberData::Files::*field;
    const char* name;
};
const FolderFile Folder[] = {
    {&NumberData::Files::geocodes, "geocodes-zh-86.bson"},
    {&NumberData::Files::carriers, "carrier-zh-86.bson"},
    {&NumberData::Files::prefixes, "mobile-prefixes.tsv"},
    {&NumberData::Files::fill, "phone2region-prefixes.tsv"},
    {&NumberData::Files::cityCodes, "city-codes.tsv"},
    {&NumberData::Files::cityAliases, "city-aliases.tsv"},
};
const char* const Licences[] = {"mobile-prefixes.LICENSE", "phone2region-prefixes.LICENSE",
                                "city-codes.LICENSE"};

QString inFolder(const QString& directory, const char* name)
{
    return QDir(directory).filePath(QString::fromLatin1(name));
}

// Linear search of Folder by member pointer; a field without a row, such as overrides, gives an
// empty path.
QString fileOf(const QString& directory, std::string NumberData::Files::*field)
{
    for (const FolderFile& file : Folder)
        if (file.field == field)
            return inFolder(directory, file.name);
    return {};
}

} // namespace

namespace NumberDataFiles {

QString defaultDirectory()
{
    // A variable that is set but empty counts as unset and falls through to the folder beside the
    // program.
    const QString fromEnvironment = qEnvironmentVariable("LUMIVO_DATA_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // cleanPath folds the "..", so <prefix>/bin/../share/lumivo/number-data becomes
    // <prefix>/share/lumivo/number-data.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/lumivo/number-data"));
}

QString prefixes(const QString& directory)
{
    return fileOf(directory, &NumberData::Files::prefixes);
}

QString fill(const QString& directory)
{
    return fileOf(directory, &NumberData::Files::fill);
}

QString overrides(const QString& directory)
{
    return inFolder(directory, "overrides.tsv");
}

// The Folder rows, then the licences; overrides.tsv is not listed, as the folder need not hold
// one.
QStringList dataFiles(const QString& directory)
{
    QStringList files;
    for (const FolderFile& file : Folder)
        files.append(inFolder(directory, file.name));
    for (const char* licence : Licences)
        files.append(inFolder(directory, licence));
    return files;
}

long long libphonenumberReleased()
{
    return LUMIVO_DATA_RELEASED;
}

NumberData::Files files(const QString& directory, const QString& overridesFile)
{
    NumberData::Files files;
    for (const FolderFile& file : Folder)
        files.*file.field = inFolder(directory, file.name).toStdString();
    files.libphonenumberReleased = libphonenumberReleased();
    files.geocodesSha256 = LUMIVO_GEOCODES_SHA256;
    files.carriersSha256 = LUMIVO_CARRIER_SHA256;
    // An empty overridesFile means the folder's own overrides.tsv, which may be missing; a named
    // file is required, so overridesOptional is false for it.
    files.overrides =
        (overridesFile.isEmpty() ? overrides(directory) : overridesFile).toStdString();
    files.overridesOptional = overridesFile.isEmpty();
    return files;
}

} // namespace NumberDataFiles
