// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LookupChannel.h"
#include "tables/ResultRow.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <optional>

// Turning one answer of the lookup service into the cells of one result row.
namespace LookupAnswer {

// The cells of one result row: the result table owns the type, a lookup fills it.
using Row = ResultRow;

// A request that failed, or an answer with nothing in it: marked in every answer column.
Row failedRow(const QString& number);

// The row for an answer body. `now` stands in where the answer's time is null or unreadable.
Row rowFor(const QString& number, const QByteArray& body, const QDateTime& now);

// The row for an answer handed over typed; the same row as for its JSON.
Row rowFor(const QString& number, const LookupChannel::Fields& fields, const QDateTime& now);

// The row for whatever a channel brought back: typed, as JSON, or nothing.
Row rowFor(const QString& number, const LookupChannel::Answer& answer, const QDateTime& now);

// `seconds` after 1970-01-01 00:00:00, moved by `hours`; none outside the years 100 to 9999.
std::optional<QDateTime> TimestampToDate(double seconds, double hours);

// The Simplified Chinese general date form: 1970/1/1 8:00:00, or 1970/1/2 at midnight.
QString dateText(const QDateTime& moment);

// The status text after a lookup of `number` that got an answer.
QString finishedText(const QString& number);
// The status text after a lookup of `number` that got no answer, for `reason`.
QString noAnswerText(const QString& number, const QString& reason);
// The status text for an entry that holds no mobile number, so nothing was asked.
QString badFormText(const QString& entry);

} // namespace LookupAnswer
