// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ResultRow.h"

#include <QStringView>
#include <array>

// Where a column's cells are seen.
enum class Shown {
    TableAndSheets, // the table, the text export and the spreadsheet exports
    SheetsOnly,     // only the Excel and CSV exports
};

// How a ResultTable keeps a column's cells: a million rows hold numbers, not texts.
enum class Kept {
    RowNumber, // the ID: the row count after the row was appended
    Phone,     // as given, in one buffer the rows share
    Text,      // one of a few thousand distinct texts, by its index
    Digits,    // a code of at most nine digits as a number; a text not in its form is left out
};

// The form a code column's cells must have to be kept.
enum class CodeForm {
    None,     // not a code
    AreaCode, // ResultRow::isAreaCode
    ZipCode,  // ResultRow::isZipCode
};

// One column of the result table.
struct ResultColumn {
    QStringView header;
    Shown shown;
    double sheetWidth; // in characters, as Excel counts them
    int designWidth;   // the view's width in pixels at 96 dpi; 0 for a column it does not show
    Kept kept;
    QString ResultRow::*field;      // the lookup row's field the cell comes from; none for the ID
    CodeForm form = CodeForm::None; // Digits only
};

namespace ResultColumns {

// The columns code reaches by name, at their places in `all`.
enum Name { Id, Phone, Province, City, CardType, UpdateTime, AreaCode, ZipCode };

// Every column in order. A column only the spreadsheets carry is a row here, after the shown
// ones, and a field of ResultRow.
inline constexpr std::array all = {
    ResultColumn{u"ID", Shown::TableAndSheets, 9, 33, Kept::RowNumber, nullptr},
    ResultColumn{u"手机号码", Shown::TableAndSheets, 14, 120, Kept::Phone, &ResultRow::number},
    ResultColumn{u"所属省份", Shown::TableAndSheets, 10, 120, Kept::Text, &ResultRow::province},
    ResultColumn{u"所属城市", Shown::TableAndSheets, 16, 120, Kept::Text, &ResultRow::city},
    ResultColumn{u"号码类型", Shown::TableAndSheets, 18, 100, Kept::Text, &ResultRow::cardType},
    ResultColumn{u"更新时间", Shown::TableAndSheets, 20, 147, Kept::Text, &ResultRow::updateTime},
    ResultColumn{u"区号", Shown::SheetsOnly, 8, 0, Kept::Digits, &ResultRow::areaCode,
                 CodeForm::AreaCode},
    ResultColumn{u"邮编", Shown::SheetsOnly, 9, 0, Kept::Digits, &ResultRow::zipCode,
                 CodeForm::ZipCode},
};

// All columns, as the spreadsheets write them.
inline constexpr int count = int(all.size());
// The first columns, as the table and the text export show them.
inline constexpr int shownCount = [] {
    int shown = 0;
    while (shown < count && all[shown].shown == Shown::TableAndSheets)
        ++shown;
    return shown;
}();

// How many columns before `column` are kept as `column` is: its slot in a stored row.
constexpr int slotOf(int column)
{
    int slot = 0;
    for (int before = 0; before < column; ++before)
        slot += all[before].kept == all[column].kept;
    return slot;
}
constexpr int countKept(Kept kept)
{
    int kinds = 0;
    for (const ResultColumn& column : all)
        kinds += column.kept == kept;
    return kinds;
}

} // namespace ResultColumns

// What the code that reads the table takes for granted: the shown columns come first (the view's
// column is the index here), only they have a design width, every cell but the ID comes from a
// field of the lookup's row, and only codes are checked.
static_assert([] {
    for (int column = 0; column < ResultColumns::count; ++column) {
        const ResultColumn& it = ResultColumns::all[column];
        if ((column < ResultColumns::shownCount) != (it.shown == Shown::TableAndSheets) ||
            (it.designWidth > 0) != (it.shown == Shown::TableAndSheets) ||
            (it.field == nullptr) != (it.kept == Kept::RowNumber) ||
            (it.form != CodeForm::None) != (it.kept == Kept::Digits))
            return false;
    }
    return true;
}());
// Each name stands at its column.
static_assert(ResultColumns::all[ResultColumns::Id].kept == Kept::RowNumber &&
              ResultColumns::all[ResultColumns::Phone].field == &ResultRow::number &&
              ResultColumns::all[ResultColumns::Province].field == &ResultRow::province &&
              ResultColumns::all[ResultColumns::City].field == &ResultRow::city &&
              ResultColumns::all[ResultColumns::CardType].field == &ResultRow::cardType &&
              ResultColumns::all[ResultColumns::UpdateTime].field == &ResultRow::updateTime &&
              ResultColumns::all[ResultColumns::AreaCode].field == &ResultRow::areaCode &&
              ResultColumns::all[ResultColumns::ZipCode].field == &ResultRow::zipCode);
