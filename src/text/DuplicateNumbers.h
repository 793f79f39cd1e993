// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TextFile.h"

#include <QList>
#include <QStringView>

// Entries of a number list that repeat an earlier one, compared as a lookup reads them
// (MobileNumber::digits): "+86 138 0013 8000" and "13800138000" are one number. An entry that
// holds no number compares by its text as it is.
namespace DuplicateNumbers {

// How many of the entries `lines` of `text` repeat an earlier one.
qsizetype count(QStringView text, const QList<TextFile::LineSpan>& lines);

struct Kept {
    QList<TextFile::LineSpan> lines; // the first of each, in their order
    qsizetype removed = 0;
};
// The entries without those that repeat an earlier one.
Kept firstOfEach(QStringView text, const QList<TextFile::LineSpan>& lines);

} // namespace DuplicateNumbers
