// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TextFile.h"

#include <QString>
#include <QStringView>
#include <functional>

// The numbers of a table (a spreadsheet's first sheet, a CSV file): the column that holds the
// most numbers, read from its first number down. The rows above that number are the
// header and are skipped; further down, empty cells are skipped and every other cell is kept as
// the text it shows, so that nothing the user put in the column silently vanishes (the lookup
// marks such an entry as failed, as it does a text file's line that is not a number).
namespace NumberColumn {

// Receives the cells of a table row by row, in the order the table holds them: the row as the
// user finds it (from 1), a cell's column (0 for the first) and the text it shows. It returns
// false when it wants no more cells.
using CellSink = std::function<bool(qsizetype row, int column, QStringView text)>;
// Hands every cell of a table to the sink until it wants no more, or says why the table cannot
// be read, in the user's words. It is called twice: once to choose the column, once to read it.
using TableWalk = std::function<Expected<void, QString>(const CellSink&)>;

// What one table may give: entries, and characters in all of them. Each entry is at most
// TextFile::entryLengthLimit characters long.
struct Limits {
    qsizetype entries;
    qsizetype characters;
    bool* tooMany = nullptr; // set when the file held more entries than `entries`
};

// As many columns as a spreadsheet program's sheet has (A to XFD).
inline constexpr int columnLimit = 16384;

// Exactly 11 ASCII digits, or one mobile number as people write it, blanks around them aside.
bool isNumber(QStringView text);

// The digits of a number a spreadsheet stores as decimal text ("1.38001380000E10" is
// "13800138000"), found from the text itself so no digit is lost to a double; a number that is
// not whole, and anything that is no number, comes back as written.
QString exactDecimal(QStringView decimal);

// The entries of the chosen column, each cleaned (TextFile::entryText) and trimmed, as lines
// of one text; or why there are none, or why the column gives more than `limits` allow.
TextFile::ReadResult take(const TableWalk& walk, Limits limits);

} // namespace NumberColumn
