// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProvinceNames.h"

#include <array>

namespace {

// The 34 province-level names, full form first ("广西壮族自治区", "广西").
struct Name {
    // Ordered scan: split() returns the first entry whose full or short form begins the
    // description, so where two entries' forms overlap, the earlier one wins.
    std::string_view full;
    std::string_view shortName;
    // Only these four fill an empty city with their own short name in split(); every other
    // province keeps an empty city.
    bool municipality;
};

constexpr std::array<Name, 34> names = {{
    {"北京市", "北京", true},
    {"天津市", "天津", true},
    {"上海市", "上海", true},
    {"重庆市", "重庆", true},
    {"河北省", "河北", false},
    {"山西省", "山西", false},
    {"辽宁省", "辽宁", false},
    {"吉林省", "吉林", false},
    {"黑龙江省", "黑龙江", false},
    {"江苏省", "江苏", false},
    {"浙江省", "浙江", false},
    {"安徽省", "安徽", false},
    {"福建省", "福建", false},
    {"江西省", "江西", false},
    {"山东省", "山东", false},
    {"河南省", "河南", false},
    {"湖北省", "湖北", false},
    {"湖南省", "湖南", false},
    {"广东省", "广东", false},
    {"海南省", "海南", false},
    {"四川省", "四川", false},
    {"贵州省", "贵州", false},
    {"云南省", "云南", false},
    {"陕西省", "陕西", false},
    {"甘肃省", "甘肃", false},
    {"青海省", "青海", false},
    {"台湾省", "台湾", false},
    {"内蒙古自治区", "内蒙古", false},
    {"广西壮族自治区", "广西", false},
    {"西藏自治区", "西藏", false},
    {"宁夏回族自治区", "宁夏", false},
    {"新疆维吾尔自治区", "新疆", false},
    {"香港特别行政区", "香港", false},
    {"澳门特别行政区", "澳门", false},
}};

// Removed only from the end of what follows the province, never from inside it.
constexpr std::string_view cityMark = "市";

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps to the text's length, so a prefix longer than the text compares a shorter
    // piece and fails rather than throwing.
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

namespace ProvinceNames {

Place normalise(std::string_view province, std::string_view city)
{
    // The province must equal a full or short form exactly; the full form is then glued to the
    // city and split again, so both paths give the same shapes: ("吉林", "长春市") becomes "吉林省长春市" and
    // then {"吉林", "长春"}.
    for (const Name& name : names)
        if (province == name.full || province == name.shortName)
            return split(std::string(name.full) + std::string(city));
    return {};
}

Place split(std::string_view description)
{
    for (const Name& name : names) {
        // The data writes most provinces in full and some in short ("内蒙古兴安盟", "天津").
        std::string_view rest;
        // Full before short: each full form begins with its short form, so matching "广东" first in
        // "广东省深圳市" would leave "省深圳" as the city.
        if (startsWith(description, name.full))
            rest = description.substr(name.full.size());
        else if (startsWith(description, name.shortName))
            rest = description.substr(name.shortName.size());
        else
            continue;

        // Sizes are UTF-8 bytes: "深圳市" is 9 and the mark is 3, so the last 3 go and "深圳" remains.
        // A remainder that is the mark alone is kept, since nothing precedes it.
        if (rest.size() > cityMark.size() && rest.substr(rest.size() - cityMark.size()) == cityMark)
            rest.remove_suffix(cityMark.size());
        Place place{std::string(name.shortName), std::string(rest)};
        // "北京市" and "天津" both leave nothing after the province, giving {"北京", "北京"} and {"天津",
        // "天津"}; "广东省" stays {"广东", ""}.
        if (place.city.empty() && name.municipality)
            place.city = place.province;
        return place;
    }
    return {};
}

} // namespace ProvinceNames
