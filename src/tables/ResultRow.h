// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>
#include <algorithm>

// Columns 2 to 6 of a result row, as a lookup gives them; the ID is given when the row is added.
// The area and zip codes are not shown in the table, only written to the spreadsheet exports.
// ResultColumns says which field fills which column.
struct ResultRow {
    QString number;
    QString province;
    QString city;
    QString cardType;
    QString updateTime;
    // Empty where the service did not know them; a row of five cells has none.
    QString areaCode = {};
    QString zipCode = {};

    bool operator==(const ResultRow&) const = default;

    // "0" and two or three digits, as 010 or 0755.
    static bool isAreaCode(QStringView text)
    {
        return (text.size() == 3 || text.size() == 4) && text.front() == u'0' && isDigits(text);
    }
    // Six digits, as 518000 or 050000.
    static bool isZipCode(QStringView text) { return text.size() == 6 && isDigits(text); }

private:
    static bool isDigits(QStringView text)
    {
        return std::all_of(text.begin(), text.end(),
                           [](QChar c) { return c >= u'0' && c <= u'9'; });
    }
};
