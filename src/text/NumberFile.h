// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TextFile.h"

#include <QString>

// The files the number list imports, told apart by their extension: spreadsheets (.xlsx) and
// CSV files give their column of numbers, anything else is read as a text file of lines.
namespace NumberFile {

// A file a drop onto the list imports: a text file, a spreadsheet or a CSV file.
bool isImportable(const QString& path);

// The entries the file at `path` gives the list, or why it gives none; running out of memory
// is one such reason. Call it off the GUI thread.
TextFile::ReadResult read(const QString& path);

} // namespace NumberFile
