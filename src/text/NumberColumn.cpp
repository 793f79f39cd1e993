// SPDX-License-Identifier: GPL-3.0-or-later
#include "NumberColumn.h"

#include "MobileNumber.h"

#include <QList>
#include <algorithm>
#include <optional>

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
    return text.size() >= 11 && text.size() <= writtenLimit &&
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

TextFile::ReadResult take(const TableWalk& walk, Limits limits)
{
    // A cell as it becomes an entry, cleaned only when it holds something to clean. One longer
    // than any entry is none, and is not looked into: many cells may show one long shared
    // string, and must cost no more than short ones.
    QString cleaned;
    const auto entryOf = [&cleaned](QStringView text) -> std::optional<QStringView> {
        if (text.size() > TextFile::entryLengthLimit)
            return std::nullopt;
        if (TextFile::needsCleaning(text)) {
            cleaned = TextFile::entryText(text);
            text = cleaned;
        }
        return text.trimmed();
    };

    QList<qint64> counts(columnLimit, 0);
    bool tooWide = false;
    if (const Expected<void, QString> walked = walk([&](qsizetype, int column, QStringView text) {
            if (column < 0 || column >= columnLimit) {
                tooWide = true;
                return false;
            }
            if (const std::optional<QStringView> entry = entryOf(text); entry && isNumber(*entry))
                ++counts[column];
            return true;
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

    // Many cells may show one long shared text: what the entries add up to is bounded, not
    // only what the file holds.
    TextFile::TextLines read;
    QString refused;
    bool inNumbers = false;
    if (const Expected<void, QString> walked =
            walk([&](qsizetype row, int column, QStringView text) {
                if (column != chosen)
                    return true;
                const std::optional<QStringView> entry = entryOf(text);
                inNumbers = inNumbers || (entry && isNumber(*entry));
                if (!inNumbers || (entry && entry->isEmpty()))
                    return true;
                if (!entry)
                    refused = QStringLiteral("第 %1 行的单元格超过 %2 个字符，不像是号码")
                                  .arg(row)
                                  .arg(TextFile::entryLengthLimit);
                else if (read.lines.size() == limits.entries) {
                    refused =
                        QStringLiteral("号码列超过 %1 行，超出导入的上限").arg(limits.entries);
                    if (limits.tooMany)
                        *limits.tooMany = true;
                } else if (read.text.size() + entry->size() > limits.characters)
                    refused = QStringLiteral("号码列到第 %1 行已超过 %2 个字符，超出导入的上限")
                                  .arg(row)
                                  .arg(limits.characters);
                if (!refused.isEmpty())
                    return false;
                read.lines.append({read.text.size(), entry->size()});
                read.text += *entry;
                return true;
            });
        !walked)
        return Failure{walked.reason()};
    if (!refused.isEmpty())
        return Failure{refused};
    return read;
}

} // namespace NumberColumn
