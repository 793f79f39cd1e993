// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <random>

// The pure parts of the number generator: rounding, the zero-padded parts and the cut to a
// phone number's length, and the program's one pseudo-random sequence.
namespace GeneratedNumber {

// The length a generated number is cut to.
constexpr qsizetype NumberLength = 11;

// Nearest whole number; halfway goes to the even neighbour: 2.5 gives 2, 3.5 gives 4.
double roundHalfEven(double value);

// The digits of the value's magnitude, zero-padded to at least `width`: (7, 3) gives "007",
// (-7, 3) gives "007", (1000, 3) gives "1000". A sign has no place in a phone number.
QString paddedDigits(qint64 value, int width);

// segment + middle (3 digits) + tail (5 digits), cut to the first 11 characters: every number
// has the segment's length plus 8 digits.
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
