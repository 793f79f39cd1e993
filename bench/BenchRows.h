#pragma once

#include "lookup/LookupAnswer.h"
#include "numbers/ResultTableModel.h"

#include <QVector>
#include <iterator>

struct BenchPlace {
    const char* province;
    const char* city;
};

// Places and carriers as the lookup fills the cells: a few dozen, repeated.
inline constexpr BenchPlace benchPlaces[] = {
    {"北京", "北京"}, {"上海", "上海"},     {"广东", "广州"},       {"广东", "深圳"},
    {"浙江", "杭州"}, {"江苏", "南京"},     {"江苏", "苏州"},       {"四川", "成都"},
    {"湖北", "武汉"}, {"湖南", "长沙"},     {"山东", "济南"},       {"山东", "青岛"},
    {"河南", "郑州"}, {"河北", "石家庄"},   {"福建", "厦门"},       {"陕西", "西安"},
    {"辽宁", "沈阳"}, {"黑龙江", "哈尔滨"}, {"内蒙古", "呼和浩特"}, {"新疆", "乌鲁木齐"},
    {"云南", "昆明"}, {"贵州", "贵阳"},     {"广西", "南宁"},       {"重庆", "重庆"},
};
inline constexpr const char* benchCarriers[] = {"中国移动", "中国联通", "中国电信", "中国广电"};

// A result table as a batch fills it: a few dozen places, the carriers, one row in 50 failed.
inline void fillBenchRows(ResultTableModel& table, int rows)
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
                          QString::fromUtf8(benchCarriers[i % std::size(benchCarriers)]), when});
        }
        if (batch.size() == 4096 || i == rows - 1) {
            table.appendRows(batch);
            batch.clear();
        }
    }
}
