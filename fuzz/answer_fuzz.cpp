// SPDX-License-Identifier: GPL-3.0-or-later
// Answer bodies of the lookup service to result rows, and the date cell's arithmetic.
#include "FuzzCheck.h"
#include "lookup/LookupAnswer.h"
#include "text/Numeric.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr double earliest = -59011459200.0; // 0100-01-01 00:00:00 UTC
constexpr double latest = 253402300799.0;   // 9999-12-31 23:59:59 UTC

// Proleptic Gregorian date of a day count since 1970-01-01, without Qt (H. Hinnant's method).
void civilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
    day = int(dayOfYear - (153 * shifted + 2) / 5 + 1);
    month = int(shifted < 10 ? shifted + 3 : shifted - 9);
    year = yearOfEra + era * 400 + (month <= 2);
}

// The date text the program must show for `total` seconds, worked out independently.
QString expectedText(std::int64_t total)
{
    const std::int64_t days = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
    const std::int64_t rest = total - days * 86400;
    std::int64_t year = 0;
    int month = 0, day = 0;
    civilFromDays(days, year, month, day);
    QString text = QStringLiteral("%1/%2/%3").arg(year).arg(month).arg(day);
    if (rest != 0)
        text += QStringLiteral(" %1:%2:%3")
                    .arg(rest / 3600)
                    .arg(rest / 60 % 60, 2, 10, QLatin1Char('0'))
                    .arg(rest % 60, 2, 10, QLatin1Char('0'));
    return text;
}

// TimestampToDate and dateText against the independent calendar; returns the shown text.
std::optional<QString> checkTimestamp(double seconds, double hours)
{
    const double total = std::nearbyint(seconds) + std::nearbyint(hours) * 3600.0;
    const std::optional<QDateTime> moment = LookupAnswer::TimestampToDate(seconds, hours);
    FUZZ_CHECK(moment.has_value() == (total >= earliest && total <= latest));
    if (!moment)
        return std::nullopt;
    FUZZ_CHECK(moment->isValid());
    FUZZ_CHECK(moment->toSecsSinceEpoch() == std::int64_t(total));
    const QString text = LookupAnswer::dateText(*moment);
    FUZZ_CHECK(text == expectedText(std::int64_t(total)));
    return text;
}

double doubleAt(const std::uint8_t* data)
{
    double value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

std::int64_t integerAt(const std::uint8_t* data)
{
    std::int64_t value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// Whether the UTF-16 unit at `i` may not reach a cell: a control character, U+FFFE, U+FFFF
// or half of a surrogate pair whose other half is missing.
bool badUnit(const QString& text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF)
        return true;
    if (QChar::isHighSurrogate(c))
        return !(i + 1 < text.size() && text[i + 1].isLowSurrogate());
    if (QChar::isLowSurrogate(c))
        return !(i > 0 && text[i - 1].isHighSurrogate() && !badUnit(text, i - 1));
    return false;
}

qsizetype badUnits(const QString& text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        count += badUnit(text, i);
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QDateTime now(QDate(2024, 2, 29), QTime(23, 59, 59), QTimeZone::utc());
    static const QString number = QStringLiteral("13800138000");
    static const QRegularExpression dateShape(QStringLiteral(
        "^[1-9][0-9]{2,3}/[1-9][0-9]?/[1-9][0-9]?( [0-9]{1,2}:[0-9]{2}:[0-9]{2})?$"));
    // \z, not $: a code with a line break after it is no code.
    static const QRegularExpression areaCodeShape(QStringLiteral("\\A0[0-9]{2,3}\\z"));
    static const QRegularExpression zipCodeShape(QStringLiteral("\\A[0-9]{6}\\z"));

    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const LookupAnswer::Row row = LookupAnswer::rowFor(number, body, now);
    const LookupAnswer::Row failed = LookupAnswer::failedRow(number);
    FUZZ_CHECK(row.number == number);
    if (body.isEmpty())
        FUZZ_CHECK(row == failed);

    // What the row must hold, read from the same JSON.
    const QJsonObject info = QJsonDocument::fromJson(body).object().value(u"info").toObject();
    const QJsonValue province = info.value(u"prov");
    // A province of nothing but characters a cell may not hold counts as an empty one.
    const QString provinceText = province.toString();
    const bool provinceShown = badUnits(provinceText) < provinceText.size();
    for (const QString& cell : {row.province, row.city, row.cardType, row.updateTime})
        FUZZ_CHECK(badUnits(cell) == 0);
    if (!body.isEmpty() && province.isString() && provinceShown) {
        // Only the offending units go: what is left keeps its length and order.
        FUZZ_CHECK(row.province.size() == provinceText.size() - badUnits(provinceText));
        if (badUnits(provinceText) == 0)
            FUZZ_CHECK(row.province == provinceText);
        const QJsonValue time = info.value(u"update_time");
        if (!info.contains(u"update_time")) {
            FUZZ_CHECK(row.updateTime.isEmpty());
        } else if (time.isDouble()) {
            const std::optional<QString> text = checkTimestamp(time.toDouble(), 8);
            FUZZ_CHECK(row.updateTime == text.value_or(QString()));
        } else if (!(time.isString() && Numeric::isNumeric(time.toString()))) {
            FUZZ_CHECK(row.updateTime == LookupAnswer::dateText(now));
        }
    }
    if (row != failed && !row.updateTime.isEmpty())
        FUZZ_CHECK(dateShape.match(row.updateTime).hasMatch());

    // The codes: a string of their form inside an answer with a province, else nothing.
    const bool answered = !body.isEmpty() && info.contains(u"prov") && !province.isNull() &&
                          !(province.isString() && !provinceShown);
    const auto expectedCode = [&](const char16_t* name, const QRegularExpression& shape) {
        const QJsonValue value = info.value(QStringView(name));
        const bool kept = answered && value.isString() && shape.match(value.toString()).hasMatch();
        return kept ? value.toString() : QString();
    };
    FUZZ_CHECK(row.areaCode == expectedCode(u"areacode", areaCodeShape));
    FUZZ_CHECK(row.zipCode == expectedCode(u"zip", zipCodeShape));

    // The raw bytes as doubles, and as whole seconds near the ends of the allowed years.
    for (std::size_t at = 0; at + 16 <= size && at < 256; at += 16) {
        checkTimestamp(doubleAt(data + at), doubleAt(data + at + 8));
        const std::int64_t span = std::int64_t(latest - earliest) + 2 * 86400;
        const std::int64_t offset = integerAt(data + at) % span;
        const double seconds = earliest - 86400 + double(offset < 0 ? offset + span : offset);
        checkTimestamp(seconds + (data[at + 8] & 1 ? 0.5 : 0.0), double(std::int8_t(data[at + 9])));
    }
    return 0;
}
