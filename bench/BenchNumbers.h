// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRandomGenerator>
#include <QString>
#include <string>
#include <vector>

// `count` 11-digit numbers spread over every live mobile segment, the newest included; the same
// ones every run, so benchmarks over a list compare.
inline std::vector<std::string> benchNumbers(int count)
{
    QRandomGenerator random(12);
    std::vector<std::string> out;
    out.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        out.push_back(
            std::to_string(130 + random.bounded(70)) +
            QString::number(random.bounded(100000000)).rightJustified(8, u'0').toStdString());
    return out;
}
