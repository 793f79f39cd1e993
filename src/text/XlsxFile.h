// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TextFile.h"

#include <QByteArray>

// Numbers from an Office Open XML workbook (.xlsx): the number column (NumberColumn) of its
// first sheet, with its shared strings, inline strings and numbers. A workbook is a zip of XML
// files that anyone can forge, so each is read as a stream under a size limit whatever
// the zip declares, the shared strings are limited in count and size, and nesting in depth.
namespace XlsxFile {

// The most a file inside the workbook may unpack to, as much as a whole text file may hold.
inline constexpr qint64 entrySizeLimit = TextFile::readSizeLimit;
// Shared strings kept in memory: four full columns of a sheet (1,048,576 rows) of distinct
// texts, and 64 Mi characters in all.
inline constexpr qsizetype sharedStringCountLimit = 4 * 1048576;
inline constexpr qsizetype sharedStringTextLimit = 64 * 1024 * 1024;
// A cell's text beyond what a spreadsheet program lets a cell hold (32,767 characters).
inline constexpr qsizetype cellTextLimit = 32767;
// What the number column may give. Many cells may show one shared string, so a small file can
// stand for far more text than it holds: entries are bounded by a sheet's 1,048,576 rows, and
// their text by 64 Mi characters (128 MiB), as many as the shared strings may hold and more
// than a full column of numbers in their longest written form (under 40 characters) needs.
inline constexpr qsizetype entryCountLimit = 1048576;
inline constexpr qsizetype entryTextLimit = 64 * 1024 * 1024;
// Worksheets nest some 7 levels; far deeper is no workbook.
inline constexpr int nestingLimit = 64;

// The number column of the workbook in `bytes`, or why there is none; bytes that are no zip
// are told by what they are (another archive, a workbook with a password, an .xls).
TextFile::ReadResult numbersOf(const QByteArray& bytes);

// The same for the file at `path`, refused as readGbkLines refuses it before it decodes.
// Call it off the GUI thread.
TextFile::ReadResult readNumbers(const QString& path);

} // namespace XlsxFile
