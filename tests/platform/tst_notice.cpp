// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Notice.h"
#include "support/ScriptedPlatform.h"

#include <QTest>

// Tests Notice in two ways: how a message box text becomes its finished status text, and that each
// way of showing a message opens exactly one box through the platform while the status callback
// receives the expected texts.
class TestNotice : public QObject {
    Q_OBJECT
private slots:
    void finishedStatusEndsInTwoDots_data();
    void finishedStatusEndsInTwoDots();
    void eachKindShowsOneBoxAndItsStatus_data();
    void eachKindShowsOneBoxAndItsStatus();
    void withoutAStatusBarOnlyTheBoxShows();
};

// A text ending in "!" expects only that last mark swapped for two dots. An earlier "!", as in the
// third row, stays as it is, and a text without the closing mark comes back unchanged.
void TestNotice::finishedStatusEndsInTwoDots_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("status");

    QTest::newRow("success") << "成功导出全部数据!" << "成功导出全部数据..";
    QTest::newRow("failure with a reason") << "导出失败：磁盘已满!" << "导出失败：磁盘已满..";
    QTest::newRow("only the closing mark") << "内容错误!请重试!" << "内容错误!请重试..";
    QTest::newRow("no closing mark") << "已取消保存" << "已取消保存";
}

void TestNotice::finishedStatusEndsInTwoDots()
{
    QFETCH(QString, box);
    QFETCH(QString, status);
    QCOMPARE(Notice::finishedStatus(box), status);
}

void TestNotice::eachKindShowsOneBoxAndItsStatus_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Platform::Icon>("icon");
    QTest::addColumn<QStringList>("statuses");

    // The box kind expects no status text. The echoed kind expects the box text unchanged as its
    // status. The finished kind expects the box text with its closing mark turned into two dots.
    // Each row's icon must reach the box unchanged.
    QTest::newRow("box") << "box" << Platform::Icon::Warning << QStringList{};
    QTest::newRow("echoed") << "echoed" << Platform::Icon::Information
                            << QStringList{"号码列表加载失败：无法读取!"};
    QTest::newRow("finished") << "finished" << Platform::Icon::Warning
                              << QStringList{"号码列表加载失败：无法读取.."};
}

void TestNotice::eachKindShowsOneBoxAndItsStatus()
{
    QFETCH(QString, kind);
    QFETCH(Platform::Icon, icon);
    QFETCH(QStringList, statuses);

    ScriptedPlatform platform;
    QStringList shownStatuses;
    // The lambda records every status text Notice sends, so the test checks both how many there
    // were and what they said.
    const Notice notice(platform, [&](const QString& text) { shownStatuses.append(text); });
    const QString text = QStringLiteral("号码列表加载失败：无法读取!");
    if (kind == QLatin1String("box"))
        notice.box(nullptr, text, icon);
    else if (kind == QLatin1String("echoed"))
        notice.echoed(nullptr, text, icon);
    else
        notice.finished(nullptr, text, icon);

    // Whatever the kind, the platform must have been asked for exactly one "notify" box carrying
    // the text, the fixed title and the row's icon.
    QCOMPARE(platform.shown.size(), 1);
    QCOMPARE(platform.shown[0].kind, QStringLiteral("notify"));
    QCOMPARE(platform.shown[0].text, text);
    QCOMPARE(platform.shown[0].title, QStringLiteral("提示"));
    QCOMPARE(platform.shown[0].icon, icon);
    QCOMPARE(shownStatuses, statuses);
}

void TestNotice::withoutAStatusBarOnlyTheBoxShows()
{
    ScriptedPlatform platform;
    // This Notice is built without a status callback, so finished() can only show its box;
    // shownTexts() holding just that text shows nothing else was shown.
    const Notice notice(platform);
    notice.finished(nullptr, QStringLiteral("成功保存图片!"), Platform::Icon::Information);
    QCOMPARE(platform.shownTexts(), QStringList{QStringLiteral("成功保存图片!")});
}

QTEST_GUILESS_MAIN(TestNotice)
#include "tst_notice.moc"
