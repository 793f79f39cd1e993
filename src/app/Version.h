#pragma once

#include <QString>

namespace Version {

constexpr int Major = 5;
constexpr int Minor = 1;
constexpr int Revision = 0;

// "5.1.0": major, minor and revision without leading zeros.
inline QString text()
{
    return QStringLiteral("%1.%2.%3").arg(Major).arg(Minor).arg(Revision);
}

} // namespace Version
