#pragma once

#include <QString>

// Columns 2 to 6 of a result row, as a lookup gives them; the ID is given when the row is added.
struct ResultRow {
    QString number;
    QString province;
    QString city;
    QString cardType;
    QString updateTime;

    bool operator==(const ResultRow&) const = default;
};
