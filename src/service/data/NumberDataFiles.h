// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "NumberData.h"

#include <QString>
#include <QStringList>

// Where the number data lives: $LUMIVO_DATA_DIR, or share/lumivo/number-data beside the
// program's bin folder (in the build tree and in an installation alike).
namespace NumberDataFiles {

QString defaultDirectory();
// The converted prefix data, and the older prefix data that fills its gaps.
QString prefixes(const QString& directory);
QString fill(const QString& directory);
// The folder's own overrides, used when no other file is named.
QString overrides(const QString& directory);

// Every file the data folder must hold: the data, the city table, and their licences.
QStringList dataFiles(const QString& directory);

// Release of the pinned libphonenumber data, seconds since 1970.
long long libphonenumberReleased();

// The files of `directory`; `overridesFile` replaces the folder's optional overrides.tsv, and
// must then exist.
NumberData::Files files(const QString& directory, const QString& overridesFile = {});

} // namespace NumberDataFiles
