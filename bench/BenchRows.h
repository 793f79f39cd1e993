// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "lookup/LookupAnswer.h"
#include "tables/ResultTableModel.h"

#include <QVector>
#include <iterator>

struct BenchPlace {
    const char* province;
    const char* city;
    const char* areaCode;
    const char* zipCode;
};

// Places and carriers as the lookup fills the cells: a few dozen, repeated.
inline constexpr BenchPlace benchPlaces[] = {
    {"北京", "北京", "010", "100000"},        {"上海", "上海", "021", "200000"},
    {"广东", "广州", "020", "510000"},        {"广东", "深圳", "0755", "518000"},
    {"浙江", "杭州", "0571", "310000"},       {"江苏", "南京", "025", "210000"},
    {"江苏", "苏州", "0512", "215000"},       {"四川", "成都", "028", "610000"},
    {"湖北", "武汉", "027", "430000"},        {"湖南", "长沙", "0731", "410000"},
    {"山东", "济南", "0531", "250000"},       {"山东", "青岛", "0532", "266000"},
    {"河南", "郑州", "0371", "450000"},       {"河北", "石家庄", "0311", "050000"},
    {"福建", "厦门", "0592", "361000"},       {"陕西", "西安", "029", "710000"},
    {"辽宁", "沈阳", "024", "110000"},        {"黑龙江", "哈尔滨", "0451", "150000"},
    {"内蒙古", "呼和浩特", "0471", "010000"}, {"新疆", "乌鲁木齐", "0991", "830000"},
    {"云南", "昆明", "0871", "650000"},       {"贵州", "贵阳", "0851", "550000"},
    {"广西", "南宁", "0771", "530000"},       {"重庆", "重庆", "023", "400000"},
};
inline constexpr const char* benchCarriers[] = {"中国移动", "中国联通", "中国电信", "中国广电"};

// A result table as a batch fills it: a few dozen places with their codes, the carriers, one
// row in 50 failed.
// `table`: a ResultTable, or the model that shows one.
template <typename Table> void fillBenchRows(Table& table, int rows)
{
    const QString when = QStringLiteral("2025/4/12 11:21:24");
    QVector<ResultRow> batch;
    for (int i = 0; i < rows; ++i) {
        const QString number = QString::number(13000000000LL + (i * 7919LL) % 1000000000LL);
        if (i % 50 == 49) {
            batch.append(LookupAnswer::failedRow(number));
        } else {
            const BenchPlace& place = benchPlaces[i % std::size(benchPlaces)];
            batch.append({number, QString::fromUtf8(place.province), QString::fromUtf8(place.city),
                          QString::fromUtf8(benchCarriers[i % std::size(benchCarriers)]), when,
                          QString::fromLatin1(place.areaCode), QString::fromLatin1(place.zipCode)});
        }
        if (batch.size() == 4096 || i == rows - 1) {
            table.appendRows(batch);
            batch.clear();
        }
    }
}
