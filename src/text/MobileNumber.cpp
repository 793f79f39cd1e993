// SPDX-License-Identifier: GPL-3.0-or-later
#include "MobileNumber.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr qsizetype Digits = 11;

// The digit a character stands for, ASCII or full-width; -1 for none.
int digitOf(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'０' && c <= u'９')
        return c - u'０';
    return -1;
}

// Blanks, and the invisible marks a number copied from a web page or a chat carries with it
// (direction marks around it, a zero-width space, a byte order mark left by joined files).
bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\u00a0' || c == u'\u3000' ||
           (c >= u'\u200b' && c <= u'\u200f') || (c >= u'\u202a' && c <= u'\u202e') ||
           c == u'\u2060' || c == u'\ufeff';
}

// What people put between digit groups: blanks, dashes of any width, dots and brackets.
bool isGroupSign(char16_t c)
{
    switch (c) {
    case u'-':
    case u'.':
    case u'(':
    case u')':
    case u'\u2010': // hyphen
    case u'\u2011': // non-breaking hyphen
    case u'\u2012': // figure dash
    case u'\u2013': // en dash
    case u'\u2014': // em dash
    case u'\u2212': // minus sign
    case u'\uff0d': // full-width hyphen-minus
    case u'\uff0e': // full-width full stop
    case u'\uff08': // full-width brackets
    case u'\uff09':
        return true;
    default:
        return isBlank(c);
    }
}

bool isPlus(char16_t c)
{
    return c == u'+' || c == u'\uff0b';
}

} // namespace

namespace MobileNumber {

std::optional<QString> digits(const QString& written)
{
    // Most entries of a long list are written plainly: they are taken as they are.
    if (written.size() == Digits && written.front() == u'1' &&
        std::all_of(written.begin(), written.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return written;

    // A spreadsheet's number column exported as decimals: "13800138000.0" is that number, and
    // "1380013800.0" must not become one by taking its point for a group sign.
    QStringView text(written);
    while (!text.isEmpty() && isBlank(text.front().unicode()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back().unicode()))
        text.chop(1);
    if (const qsizetype point = text.indexOf(u'.');
        point >= 0 && point + 1 < text.size() && text.indexOf(u'.', point + 1) < 0 &&
        std::all_of(text.begin() + point + 1, text.end(), [](QChar c) { return c == u'0'; }))
        text = text.first(point);

    // Digits only, a plus first at most; at most a country code and a number's worth.
    char16_t read[Digits + 4];
    qsizetype count = 0;
    bool plus = false;
    bool started = false;
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (const int digit = digitOf(c); digit >= 0) {
            if (count == qsizetype(std::size(read)))
                return std::nullopt;
            read[count++] = char16_t(u'0' + digit);
            started = true;
        } else if (isPlus(c) && !started && !plus) {
            plus = true;
            started = true;
        } else if (!isGroupSign(c)) {
            return std::nullopt;
        }
    }
    QStringView number(read, count);
    if (plus) {
        // After a plus only China's code makes a Chinese mobile number.
        if (!number.startsWith(u"86"))
            return std::nullopt;
        number = number.sliced(2);
    } else if (number.size() == Digits + 4 && number.startsWith(u"0086")) {
        number = number.sliced(4);
    } else if (number.size() == Digits + 2 && number.startsWith(u"86")) {
        number = number.sliced(2);
    }
    if (number.size() != Digits || number.front() != u'1')
        return std::nullopt;
    return number.toString();
}

bool onlyNumberSigns(QStringView written)
{
    return std::all_of(written.begin(), written.end(), [](QChar c) {
        return digitOf(c.unicode()) >= 0 || isGroupSign(c.unicode()) || isPlus(c.unicode());
    });
}

} // namespace MobileNumber
