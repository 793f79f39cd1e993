// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The form body of the version request: only characters that GBK writes as two bytes are
// escaped ("中" → "%D6%D0"); every other character, ASCII punctuation included, stays as it is.
QString UrlEncode(const QString& text);
