#pragma once

#include <QString>

// Where the number data lives: $LUMIVO_DATA_DIR, or share/lumivo/number-data beside the
// program's bin folder (in the build tree and in an installation alike).
namespace NumberDataFiles {

QString defaultDirectory();
QString geocodes(const QString& directory);
QString carrier(const QString& directory);

// Release of the pinned data, seconds since 1970: the update_time of every answer.
long long releaseTime();

} // namespace NumberDataFiles
