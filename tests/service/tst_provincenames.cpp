// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/ProvinceNames.h"

#include <QTest>

// Checks ProvinceNames::split, which turns a place description into a Place holding a short
// province name and a city. It must recognise all 34 province-level names, whether written in full
// or short. It drops the province's suffix, such as 省, 市 or 自治区. It strips 市 from a city but keeps
// endings such as 地区, 盟 or 自治州.
class TestProvinceNames : public QObject {
    Q_OBJECT
private slots:
    void splitsEveryProvinceLevelName_data();
    void splitsEveryProvinceLevelName();
    void splitsTheDatasForms_data();
    void splitsTheDatasForms();
};

void TestProvinceNames::splitsEveryProvinceLevelName_data()
{
    QTest::addColumn<QString>("full");
    QTest::addColumn<QString>("shortName");
    QTest::addColumn<bool>("municipality");

    // Each tuple holds the full name, its short form and whether it is a municipality. The size
    // check below catches a missing or doubled entry.
    const QList<std::tuple<const char*, const char*, bool>> names = {
        {"北京市", "北京", true},       {"天津市", "天津", true},
        {"上海市", "上海", true},       {"重庆市", "重庆", true},
        {"河北省", "河北", false},      {"山西省", "山西", false},
        {"辽宁省", "辽宁", false},      {"吉林省", "吉林", false},
        {"黑龙江省", "黑龙江", false},  {"江苏省", "江苏", false},
        {"浙江省", "浙江", false},      {"安徽省", "安徽", false},
        {"福建省", "福建", false},      {"江西省", "江西", false},
        {"山东省", "山东", false},      {"河南省", "河南", false},
        {"湖北省", "湖北", false},      {"湖南省", "湖南", false},
        {"广东省", "广东", false},      {"海南省", "海南", false},
        {"四川省", "四川", false},      {"贵州省", "贵州", false},
        {"云南省", "云南", false},      {"陕西省", "陕西", false},
        {"甘肃省", "甘肃", false},      {"青海省", "青海", false},
        {"台湾省", "台湾", false},      {"内蒙古自治区", "内蒙古", false},
        {"广西壮族自治区", "广西", false}, {"西藏自治区", "西藏", false},
        {"宁夏回族自治区", "宁夏", false}, {"新疆维吾尔自治区", "新疆", false},
        {"香港特别行政区", "香港", false}, {"澳门特别行政区", "澳门", false},
    };
    QCOMPARE(names.size(), 34);
    for (const auto& [full, shortName, municipality] : names)
        QTest::newRow(full) << QString::fromUtf8(full) << QString::fromUtf8(shortName)
                            << municipality;
}

void TestProvinceNames::splitsEveryProvinceLevelName()
{
    QFETCH(QString, full);
    QFETCH(QString, shortName);
    QFETCH(bool, municipality);

    // Wraps split so a Place compares as a two-item list of province then city.
    auto split = [](const QString& description) {
        const ProvinceNames::Place place = ProvinceNames::split(description.toStdString());
        return QStringList{QString::fromStdString(place.province),
                           QString::fromStdString(place.city)};
    };
    // Each name is tested three ways: full name plus a city ending in 市, whose 市 is dropped; short
    // name plus a city ending in 地区, which is kept; and the full name alone.
    QCOMPARE(split(full + "某地市"), (QStringList{shortName, "某地"}));
    QCOMPARE(split(shortName + "某地区"), (QStringList{shortName, "某地区"}));
    // A municipality alone is its own city, so 北京市 gives 北京 twice, while a province alone gives an
    // empty city.
    QCOMPARE(split(full), (QStringList{shortName, municipality ? shortName : QString()}));
}

void TestProvinceNames::splitsTheDatasForms_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("province");
    QTest::addColumn<QString>("city");

    QTest::newRow("province and city") << "广东省深圳市" << "广东" << "深圳";
    QTest::newRow("autonomous prefecture") << "云南省文山壮族苗族自治州" << "云南"
                                           << "文山壮族苗族自治州";
    QTest::newRow("league, short region") << "内蒙古锡林郭勒盟" << "内蒙古" << "锡林郭勒盟";
    QTest::newRow("prefecture, short region") << "新疆喀什地区" << "新疆" << "喀什地区";
    QTest::newRow("municipality, short") << "天津" << "天津" << "天津";
    // A city named like its province still splits out, so 吉林省吉林市 gives 吉林 for both parts.
    QTest::newRow("city named like its province") << "吉林省吉林市" << "吉林" << "吉林";
    // Text naming no province-level place, or empty text, gives an empty province and an empty
    // city.
    QTest::newRow("country only") << "中国" << "" << "";
    QTest::newRow("empty") << "" << "" << "";
}

void TestProvinceNames::splitsTheDatasForms()
{
    QFETCH(QString, description);
    QFETCH(QString, province);
    QFETCH(QString, city);

    const ProvinceNames::Place place = ProvinceNames::split(description.toStdString());
    QCOMPARE(QString::fromStdString(place.province), province);
    QCOMPARE(QString::fromStdString(place.city), city);
}

QTEST_GUILESS_MAIN(TestProvinceNames)
#include "tst_provincenames.moc"
