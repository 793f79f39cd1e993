/*
 * Builds the paths of the two number data files: the directory comes from LUMIVO_DATA_DIR or lies
 * beside the program, and fixed file names are joined onto it; also returns the compiled-in
 * LUMIVO_DATA_RELEASED.
 */
#include "NumberDataFiles.h"

#include <QCoreApplication>
#include <QDir>

namespace NumberDataFiles {

QString defaultDirectory()
{
    // An empty variable counts as unset and falls through to the path beside the program.
    const QString fromEnvironment = qEnvironmentVariable("LUMIVO_DATA_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // cleanPath folds the "..", so a program in /opt/x/bin gives /opt/x/share/lumivo/number-data.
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

long long releaseTime()
{
    return LUMIVO_DATA_RELEASED;
}

} // namespace NumberDataFiles
