// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// A mobile number as people write it: "+86 138 0013 8000", "150-3404-6615", "(176)1604-3932",
// full-width digits, blanks or a tab around it. The service takes 11 ASCII digits only.
namespace MobileNumber {

// The 11 digits the text holds when it is one mobile number in a common written form: blanks,
// tabs, dashes, dots and brackets between the digits; a leading +86, 0086 or 86 when 11 digits
// starting with 1 remain; full-width digits read as digits. None for anything else.
std::optional<QString> digits(const QString& written);

// True when the text holds nothing but digits and the signs a written number may carry, so
// a refusal can say the count of digits is wrong rather than the content.
bool onlyNumberSigns(QStringView written);

} // namespace MobileNumber
