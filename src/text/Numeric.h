// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringView>

// Reading numbers out of what the user typed or a file held.
namespace Numeric {

// True when the whole text, blanks at both ends aside, is a decimal number: an optional
// sign, digits with an optional decimal point and fraction, an optional exponent.
bool isNumeric(QStringView text);

// The number spelled by the text's leading part, blanks skipped; 0 when there is none.
double valueOf(QStringView text);

} // namespace Numeric
