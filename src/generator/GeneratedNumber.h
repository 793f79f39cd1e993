// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <random>

// The pure parts of the number generator: rounding, the three-digit format and the cut to a
// phone number's length, and the program's one pseudo-random sequence.
namespace GeneratedNumber {

// The length a generated number is cut to.
constexpr qsizetype NumberLength = 11;

// Nearest whole number; halfway goes to the even neighbour: 2.5 gives 2, 3.5 gives 4.
double roundHalfEven(double value);

// At least three digits, zero-padded, with the sign before the padding: 7 gives "007", -7 gives
// "-007", 1000 gives "1000".
QString threeDigits(qint64 value);

// segment + middle + tail, the two parts three-digit formatted, cut to the first 11 characters.
QString compose(const QString& segment, qint64 middle, qint64 tail);

// True when every draw times `value` rounds to a middle part that fits a signed 32-bit integer.
bool middleFits(double value);

// A pseudo-random sequence of doubles in [0, 1) that always starts from the same fixed seed,
// so the first generation after each start gives the same numbers.
class Random {
public:
    Random();
    double next();

private:
    std::mt19937 m_engine;
};

// The sequence the whole program draws from.
Random& programRandom();

} // namespace GeneratedNumber
