// SPDX-License-Identifier: GPL-3.0-or-later
#include "CarrierNames.h"

#include <array>

namespace {

// The carriers, and what an answer says of each kind of line they run.
constexpr std::array<std::string_view, 4> chinaCarriers = {"移动", "联通", "电信", "广电"};
constexpr std::string_view emergency = "应急通信";
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kinds = {{
    {"虚拟", "虚拟运营商"},
    {"物联网", "物联网"},
    {"卫星", "卫星"},
}};
constexpr std::string_view china = "中国";

// Only an exact match counts. The returned view belongs to the table, so it outlives `base`.
std::string_view carrierPart(std::string_view base)
{
    for (std::string_view carrier : chinaCarriers)
        if (base == carrier)
            return carrier;
    return {};
}

} // namespace

namespace CarrierNames {

std::string answerName(std::string_view name)
{
    // Already an answer's name: as the short form would have given it.
    if (name.substr(0, china.size()) == china) {
        for (std::string_view carrier : chinaCarriers) {
            const std::string plain = std::string(china) + std::string(carrier);
            if (name == plain)
                return plain;
            for (const auto& [kind, said] : kinds)
                if (name == plain + std::string(said))
                    return std::string(name);
        }
        return {};
    }
    // The emergency name followed by exactly the third kind's answer text is already in answer
    // form.
    if (name.substr(0, emergency.size()) == emergency &&
        name.substr(emergency.size()) == kinds[2].second)
        return std::string(name);

    // The short form is the base before the first '/', then an optional kind after it. For
    // example, "联通/虚拟" has the base "联通", which gives "中国联通", and the kind "虚拟", which appends
    // "虚拟运营商".
    const std::size_t slash = name.find('/');
    const std::string_view base = name.substr(0, slash);
    std::string answer;
    if (const std::string_view carrier = carrierPart(base); !carrier.empty())
        answer = std::string(china) + std::string(carrier);
    else if (base == emergency)
        answer = std::string(emergency);
    else
        return {};
    // A bare emergency name with no kind gives "", because it is only accepted together with a
    // kind.
    if (slash == std::string_view::npos)
        return base == emergency ? std::string() : answer;
    const std::string_view kind = name.substr(slash + 1);
    for (const auto& [shortKind, said] : kinds)
        if (kind == shortKind)
            return answer + std::string(said);
    // A kind after the slash that is not in `kinds` makes the whole name unknown.
    return {};
}

} // namespace CarrierNames
