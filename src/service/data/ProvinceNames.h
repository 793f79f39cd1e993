// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// Splitting the data's place descriptions ("广东省深圳市") into province and city.
namespace ProvinceNames {

struct Place {
    std::string province; // short name: 广东, 北京, 内蒙古, 广西, 新疆
    std::string city;     // without a trailing 市; the province itself for the municipalities
};

// The description split at the province-level name it starts with. A description that
// starts with none of the 34 names has no province: {"", ""}.
Place split(std::string_view description);

// A province given on its own, full or short ("吉林省", "吉林"), and its city: the same short
// forms as split() gives. An unknown province gives {"", ""}.
Place normalise(std::string_view province, std::string_view city);

} // namespace ProvinceNames
