// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonValue>
#include <QString>

namespace JsonText {

// A JSON member's value as the program shows it: text as is, a number as its decimal text,
// true/false as True/False, null or missing as "", arrays and objects as compact JSON.
QString valueText(const QJsonValue& value);

// `text` without what must never reach a cell: control characters (C0, DEL, C1), U+FFFE,
// U+FFFF and lone surrogates are dropped, so a remote answer cannot split an exported line.
QString cellText(QStringView text);
// The same; a text with nothing to drop comes back shared, not copied.
QString cellText(const QString& text);

} // namespace JsonText
