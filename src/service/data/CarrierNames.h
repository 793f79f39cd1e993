// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// Carrier names as answers give them: "中国移动", "中国联通虚拟运营商", "中国电信卫星",
// "应急通信卫星".
namespace CarrierNames {

// The prefix data's short form ("移动", "联通/虚拟", "应急通信/卫星"), or a name already in the
// answers' form, as the answers give it; "" for anything else.
std::string answerName(std::string_view name);

} // namespace CarrierNames
