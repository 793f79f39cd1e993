// SPDX-License-Identifier: GPL-3.0-or-later
#include "JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace JsonText {

// Numbers use 15 significant digits, so 13800138000 comes back as "13800138000" and 0.1 as "0.1",
// while 1e20 comes back as "1e+20". Null and undefined values fall to the default case and give an
// empty string.
QString valueText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', 15);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return {};
    }
}

namespace {

bool dropped(char16_t c)
{
    // The C0 range below 0x20 takes in tab, line feed and carriage return, so no line break can
    // survive into a cell.
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    return control || c == 0xFFFE || c == 0xFFFF || QChar::isSurrogate(c);
}

} // namespace

QString cellText(const QString& text)
{
    // A lone or paired surrogate counts here, so text holding even a valid pair is rebuilt by the
    // view overload, which keeps the pair.
    const bool clean =
        std::none_of(text.begin(), text.end(), [](QChar c) { return dropped(c.unicode()); });
    return clean ? text : cellText(QStringView(text));
}

QString cellText(QStringView text)
{
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A high surrogate directly followed by a low one is copied as a pair. A surrogate without
        // its partner falls through to `dropped` and is skipped.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            clean.append(text.mid(i, 2));
            ++i;
            continue;
        }
        if (dropped(c))
            continue;
        clean.append(QChar(c));
    }
    return clean;
}

} // namespace JsonText
