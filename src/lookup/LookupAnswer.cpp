// SPDX-License-Identifier: GPL-3.0-or-later
#include "LookupAnswer.h"

#include "text/JsonText.h"
#include "text/Numeric.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <array>
#include <cmath>

namespace {

const QString failedMark = QStringLiteral("查询失败");

// Column 6: the data time in UTC+8; the current time where there is none.
QString updateTimeText(std::optional<double> seconds, const QDateTime& now)
{
    if (!seconds)
        return LookupAnswer::dateText(now);
    // A batch's answers carry a handful of data times, mixed: each is written out once.
    struct Written {
        double seconds = std::nan("");
        QString text;
    };
    thread_local std::array<Written, 8> written;
    thread_local std::size_t next = 0;
    for (const Written& known : written)
        if (known.seconds == *seconds)
            return known.text;
    const std::optional<QDateTime> moment = LookupAnswer::TimestampToDate(*seconds, 8);
    Written& fresh = written[next++ % written.size()];
    fresh = {*seconds, moment ? LookupAnswer::dateText(*moment) : QString()};
    return fresh.text;
}

// A null value or one that is not a number has no time.
QString updateTimeText(const QJsonValue& value, const QDateTime& now)
{
    std::optional<double> seconds;
    if (value.isDouble())
        seconds = value.toDouble();
    else if (value.isString() && Numeric::isNumeric(value.toString()))
        seconds = Numeric::valueOf(value.toString());
    return updateTimeText(seconds, now);
}

// A code as the service sent it when it has the code's form; anything else is dropped, since
// it would reach a spreadsheet cell unchecked.
QString codeText(const QJsonValue& value, bool (*wellFormed)(QStringView))
{
    if (!value.isString())
        return {};
    QString text = value.toString();
    return wellFormed(text) ? text : QString();
}

QString codeText(const QString& text, bool (*wellFormed)(QStringView))
{
    return wellFormed(text) ? text : QString();
}

// A number the data cannot place may still have a known carrier: the row says both.
LookupAnswer::Row unplacedRow(const QString& number, const QString& carrier,
                              const QString& updateTime)
{
    if (carrier.isEmpty())
        return LookupAnswer::failedRow(number);
    return {number, failedMark, failedMark, carrier, updateTime};
}

} // namespace

namespace LookupAnswer {

Row failedRow(const QString& number)
{
    return {number, failedMark, failedMark, failedMark, failedMark};
}

Row rowFor(const QString& number, const QByteArray& body, const QDateTime& now)
{
    if (body.isEmpty())
        return failedRow(number);

    Row row{number, {}, {}, {}, {}};
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return row; // not JSON, or JSON without members: the number only
    const QJsonValue info = document.object().value(QLatin1String("info"));
    if (!info.isObject() || !info.toObject().contains(QLatin1String("prov")))
        return row;

    const QJsonObject fields = info.toObject();
    const QJsonValue province = fields.value(QLatin1String("prov"));
    // A province of control characters alone is as empty as "" once cleaned.
    row.province = JsonText::cellText(JsonText::valueText(province));
    row.cardType = JsonText::cellText(JsonText::valueText(fields.value(QLatin1String("ptype"))));
    if (fields.contains(QLatin1String("update_time")))
        row.updateTime = updateTimeText(fields.value(QLatin1String("update_time")), now);
    // A refusal has a null province and names no carrier.
    if (province.isNull() || (province.isString() && row.province.isEmpty()))
        return unplacedRow(number, province.isNull() ? QString() : row.cardType, row.updateTime);

    row.city = JsonText::cellText(JsonText::valueText(fields.value(QLatin1String("city"))));
    row.areaCode = codeText(fields.value(QLatin1String("areacode")), &Row::isAreaCode);
    row.zipCode = codeText(fields.value(QLatin1String("zip")), &Row::isZipCode);
    return row;
}

Row rowFor(const QString& number, const LookupChannel::Fields& fields, const QDateTime& now)
{
    if (fields.refused)
        return failedRow(number);
    Row row{number,
            JsonText::cellText(fields.province),
            {},
            JsonText::cellText(fields.cardType),
            updateTimeText(std::optional<double>(fields.updateTime), now)};
    if (row.province.isEmpty())
        return unplacedRow(number, row.cardType, row.updateTime);
    row.city = JsonText::cellText(fields.city);
    row.areaCode = codeText(fields.areaCode, &Row::isAreaCode);
    row.zipCode = codeText(fields.zipCode, &Row::isZipCode);
    return row;
}

Row rowFor(const QString& number, const LookupChannel::Answer& answer, const QDateTime& now)
{
    if (!answer)
        return failedRow(number);
    return answer->fields ? rowFor(number, *answer->fields, now)
                          : rowFor(number, answer->body, now);
}

std::optional<QDateTime> TimestampToDate(double seconds, double hours)
{
    // Whole seconds and hours, rounded half to even as the date arithmetic does.
    const double total = std::nearbyint(seconds) + std::nearbyint(hours) * 3600.0;
    constexpr double earliest = -59011459200.0; // 0100-01-01 00:00:00
    constexpr double latest = 253402300799.0;   // 9999-12-31 23:59:59
    if (!(total >= earliest && total <= latest))
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(qint64(total), QTimeZone::utc());
}

QString dateText(const QDateTime& moment)
{
    const QDate date = moment.date();
    const QTime time = moment.time();
    QString text = QStringLiteral("%1/%2/%3").arg(date.year()).arg(date.month()).arg(date.day());
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0)
        text += time.toString(QStringLiteral(" H:mm:ss"));
    return text;
}

QString finishedText(const QString& number)
{
    return number + QStringLiteral(" 查询完毕..");
}

QString noAnswerText(const QString& number, const QString& reason)
{
    return number + QStringLiteral(" 查询失败：") + reason + QStringLiteral("..");
}

QString badFormText(const QString& entry)
{
    return entry + QStringLiteral(" 号码格式不正确..");
}

} // namespace LookupAnswer
