// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ResultExport.h"
#include "text/Expected.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVector>
#include <functional>

class ResultTable;

// The result table cut into groups, one file each: by province, by city or by carrier.
namespace ResultSplit {

enum class By { Province, City, Carrier };

// The most UTF-8 bytes a file's name takes, its extension included. Linux takes 255; the
// exporters write through a temporary file named after the target with a dot before it and
// seven characters after it, and that name must fit too.
inline constexpr int MaxNameBytes = 255 - 8;

// The group a row belongs to: 广东; 广东-深圳, or 北京 where the city is the province, 广东-未知
// where the city is not known; 中国移动. Every failed row (所属省份 "查询失败") is in "查询失败",
// and an empty cell reads "未知", as the summary counts them.
QString groupName(By by, QStringView province, QStringView city, QStringView carrier);

// One file's worth of rows.
struct Group {
    QString name;      // as groupName gives it
    QString fileName;  // the file it goes to, extension included (fileNames)
    QVector<int> rows; // the table's rows in it, in table order
};

// The table's groups in the order their first rows stand in the table, so the same table gives
// the same files, and a name made unique gets its number by that order too.
QVector<Group> groups(const ResultTable& table, By by, const QString& extension);

// `name` as Windows and Linux both take it for a file: the characters neither allows or that
// hide in a listing (<>:"/\|?* control and format characters) become "_"; blanks at both ends,
// dots at the end and a dot at the start (a hidden file on Linux) go; a device name of Windows
// (CON, PRN, AUX, NUL, COM0-9, LPT0-9, any case, an extension or not) gets "_" after it; no name
// becomes "_"; and the name is cut between characters to at most `maxBytes` UTF-8 bytes.
QString safeName(QStringView name, int maxBytes);
// Each name made safe, with `extension`, unique in one folder as Windows compares names (case
// ignored): a name already taken gets " (2)", " (3)"… The whole name fits MaxNameBytes.
QStringList fileNames(const QStringList& names, const QString& extension);

// What writing the groups did.
struct Written {
    int files = 0;
    int rows = 0;
    // What one file's exporter could not keep as the table holds it, naming that file, or empty.
    QString notice;
};
struct Failed {
    QString fileName; // the file that could not be written
    QString reason;   // why, in the user's words
    Written before;   // the files written before it, which stay
};
using Outcome = Expected<Written, Failed>;

using Writer = std::function<ResultExport::Outcome(const ResultTable&, const QString&)>;
// Writes each group's rows with `write` to its file in `folder`, in order, each row keeping its
// ID; stops at the first file that fails. `progress`, when given, gets the rows written so far
// after each file.
Outcome write(const ResultTable& table, const QVector<Group>& groups, const QString& folder,
              const Writer& write, const std::function<void(int rows)>& progress = {});

} // namespace ResultSplit
