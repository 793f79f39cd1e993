// SPDX-License-Identifier: GPL-3.0-or-later
#include "GeneratedNumber.h"

#include <cmath>
#include <limits>

namespace GeneratedNumber {

double roundHalfEven(double value)
{
    if (!std::isfinite(value))
        return value;
    // value - floor is exact in binary floating point, so the halfway test is exact too.
    const double below = std::floor(value);
    const double fraction = value - below;
    if (fraction < 0.5)
        return below;
    if (fraction > 0.5)
        return below + 1;
    return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

QString paddedDigits(qint64 value, int width)
{
    const quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
    return QString::number(magnitude).rightJustified(width, u'0');
}

QString compose(const QString& segment, qint64 middle, qint64 tail)
{
    // The tail is drawn below 100000: five digits, so a small one does not shorten the number.
    return (segment + paddedDigits(middle, 3) + paddedDigits(tail, 5)).left(NumberLength);
}

bool middleFits(double value)
{
    // A draw is below 1, so a value inside the range keeps every product's rounding inside it.
    return value >= double(std::numeric_limits<qint32>::min()) &&
           value <= double(std::numeric_limits<qint32>::max());
}

Random::Random() : m_engine(std::mt19937::default_seed) {}

double Random::next()
{
    // 32 bits take one engine step, and a 32-bit fraction in a double never rounds up to 1.
    return std::generate_canonical<double, 32>(m_engine);
}

Random& programRandom()
{
    static Random random;
    return random;
}

} // namespace GeneratedNumber
