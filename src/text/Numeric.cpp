// SPDX-License-Identifier: GPL-3.0-or-later
#include "Numeric.h"

#include <QByteArray>

namespace {

bool isBlank(QChar ch)
{
    return ch == u' ' || ch == u'\t';
}

bool isDigit(QChar ch)
{
    return ch >= u'0' && ch <= u'9';
}

} // namespace

namespace Numeric {

bool isNumeric(QStringView text)
{
    // Only spaces and tabs are trimmed. A line break at either end makes the text non-numeric.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;

    qsizetype i = begin;
    if (i < end && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    // Whole and fraction digits share one count, so ".5" and "5." pass but "." and "+" do not.
    qsizetype digits = 0;
    while (i < end && isDigit(text[i]))
        ++i, ++digits;
    if (i < end && text[i] == u'.') {
        ++i;
        while (i < end && isDigit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < end && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < end && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        qsizetype exponentDigits = 0;
        while (i < end && isDigit(text[i]))
            ++i, ++exponentDigits;
        // An exponent mark needs at least one digit: "1e" and "2E+" are refused.
        if (exponentDigits == 0)
            return false;
    }
    // Anything left before the trimmed end refuses the text: "1,000" stops at the comma and is
    // false.
    return i == end;
}

double valueOf(QStringView text)
{
    // Gather the longest prefix that still reads as a number, ignoring blanks on the way.
    QByteArray number;
    QByteArray pendingExponent;
    enum { Sign, Whole, Fraction, ExponentSign, ExponentDigits } state = Sign;
    // Blanks and line breaks are skipped anywhere, so "1 000" reads as 1000.
    for (QChar ch : text) {
        if (isBlank(ch) || ch == u'\n' || ch == u'\r')
            continue;
        // Non-ASCII characters become '\0', which no branch accepts, so the read stops there.
        // Without this, a character such as U+012B would be truncated to '+'.
        const char c = ch.unicode() < 0x80 ? char(ch.unicode()) : '\0';
        if (state == Sign && (c == '+' || c == '-')) {
            number += c;
            state = Whole;
        } else if ((state == Sign || state == Whole || state == Fraction) && isDigit(ch)) {
            number += c;
            if (state == Sign)
                state = Whole;
        } else if ((state == Sign || state == Whole) && c == '.') {
            number += c;
            state = Fraction;
        } else if ((state == Whole || state == Fraction) && (c == 'e' || c == 'E')) {
            // The exponent is held back until its first digit, so "12e" and "12e+" still read as
            // 12.
            pendingExponent = "e";
            state = ExponentSign;
        } else if (state == ExponentSign && (c == '+' || c == '-')) {
            pendingExponent += c;
            state = ExponentDigits;
        } else if ((state == ExponentSign || state == ExponentDigits) && isDigit(ch)) {
            pendingExponent += c;
            number += pendingExponent;
            pendingExponent.clear();
            state = ExponentDigits;
        } else {
            // The first character no state takes ends the number: "3.5kg" gives 3.5.
            break;
        }
    }
    // With the point chopped, "5." reads as 5. A lone "." or sign leaves nothing that converts, so
    // the result is 0.
    if (number.endsWith('.'))
        number.chop(1);
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok ? value : 0.0;
}

} // namespace Numeric
