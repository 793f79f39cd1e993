// SPDX-License-Identifier: GPL-3.0-or-later
#include "NumberColumn.h"

#include "MobileNumber.h"

#include <QList>
#include <algorithm>

namespace NumberColumn {

namespace {

bool isDigit(QChar ch)
{
    return ch >= u'0' && ch <= u'9';
}

// Whole numbers longer than this are no phone number; their text stays as written.
constexpr qsizetype wholeDigitsLimit = 30;

} // namespace

bool isNumber(QStringView text)
{
    text = text.trimmed();
    if (text.size() == 11 && std::all_of(text.begin(), text.end(), isDigit))
        return true;
    // A CRM writes "+86 138 0013 8000": its rows are numbers too, not a header to skip.
    constexpr qsizetype writtenLimit = 40;
    return text.size() > 11 && text.size() <= writtenLimit &&
           MobileNumber::digits(text.toString()).has_value();
}

QString exactDecimal(QStringView decimal)
{
    const QStringView text = decimal.trimmed();
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+'))
        negative = text[at++] == u'-';
    QString digits;
    while (at < text.size() && isDigit(text[at]))
        digits += text[at++];
    const qsizetype wholeCount = digits.size();
    if (at < text.size() && text[at] == u'.') {
        ++at;
        while (at < text.size() && isDigit(text[at]))
            digits += text[at++];
    }
    if (digits.isEmpty())
        return decimal.toString();
    qint64 exponent = 0;
    if (at < text.size() && (text[at] == u'e' || text[at] == u'E')) {
        ++at;
        bool negativeExponent = false;
        if (at < text.size() && (text[at] == u'-' || text[at] == u'+'))
            negativeExponent = text[at++] == u'-';
        const qsizetype exponentStart = at;
        while (at < text.size() && isDigit(text[at])) {
            // An exponent this large makes no phone number either way.
            if (at - exponentStart >= 6)
                return decimal.toString();
            exponent = exponent * 10 + (text[at++].unicode() - u'0');
        }
        if (at == exponentStart)
            return decimal.toString();
        if (negativeExponent)
            exponent = -exponent;
    }
    if (at != text.size())
        return decimal.toString();

    // The decimal point sits after `point` digits once the exponent has moved it.
    const qint64 point = wholeCount + exponent;
    if (point > wholeDigitsLimit)
        return decimal.toString();
    for (qsizetype i = std::max<qint64>(point, 0); i < digits.size(); ++i)
        if (digits[i] != u'0')
            return decimal.toString(); // not a whole number
    QString whole = point <= 0 ? QString() : digits.left(point);
    whole += QString(std::max<qint64>(point - digits.size(), 0), u'0');
    qsizetype lead = 0;
    while (lead < whole.size() - 1 && whole[lead] == u'0')
        ++lead;
    whole = whole.mid(lead);
    if (whole.isEmpty())
        whole = QStringLiteral("0");
    if (negative && whole != u"0")
        whole.prepend(u'-');
    return whole;
}

TextFile::ReadResult take(const TableWalk& walk)
{
    QList<qint64> counts(columnLimit, 0);
    bool tooWide = false;
    if (const Expected<void, QString> walked = walk([&](int column, QStringView text) {
            if (column < 0 || column >= columnLimit) {
                tooWide = true;
                return;
            }
            if (isNumber(text))
                ++counts[column];
        });
        !walked)
        return Failure{walked.reason()};
    if (tooWide)
        return Failure{QStringLiteral("表格超过 %1 列").arg(columnLimit)};
    // The leftmost of equally full columns: the one a reader meets first.
    const auto most = std::max_element(counts.cbegin(), counts.cend());
    if (*most == 0)
        return Failure{QStringLiteral("表格中没有一列是 11 位的手机号码")};
    const int chosen = int(most - counts.cbegin());

    TextFile::TextLines read;
    bool inNumbers = false;
    if (const Expected<void, QString> walked = walk([&](int column, QStringView text) {
            if (column != chosen)
                return;
            text = text.trimmed();
            inNumbers = inNumbers || isNumber(text);
            if (!inNumbers || text.isEmpty())
                return;
            read.lines.append({read.text.size(), text.size()});
            read.text += text;
        });
        !walked)
        return Failure{walked.reason()};
    return read;
}

} // namespace NumberColumn
