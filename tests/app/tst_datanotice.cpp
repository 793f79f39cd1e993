// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DataNotice.h"
#include "data/NumberDataFiles.h"
#include "service/EmbeddedService.h"
#include "support/LoopbackClient.h"
#include "support/ServiceProcess.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <sys/stat.h>

// The program's own service refuses a user's overrides file, and the window says why.
class TestDataNotice : public QObject {
    Q_OBJECT
private slots:
    void embeddedServiceRefusesBadOverridesAndStillAnswers_data();
    void embeddedServiceRefusesBadOverridesAndStillAnswers();
};

// Each row pairs what overrides.tsv holds, or a marker for how the file is made unreadable, with
// the reason the window should show after the file's name.
void TestDataNotice::embeddedServiceRefusesBadOverridesAndStillAnswers_data()
{
    // The file's bytes, or what stands in its place: "pipe", "folder", "65 MiB", "locked" or
    // "missing".
    QTest::addColumn<QByteArray>("overrides");
    QTest::addColumn<QString>("reason"); // what the window shows after the file's name

    QTest::newRow("bad prefix") << QByteArray("190\t广东\t深圳\t移动\n#\n19\t广东\t深圳\t移动\n")
                                << "第 3 行：号段“19”不是 3 到 7 位数字";
    // The expected reason holds a backslash and "x1b" as text, so the escape byte reaches the
    // window written out, not raw.
    QTest::newRow("unknown carrier") << QByteArray("190\t广东\t深圳\t\x1b[2J移不动\n")
                                     << "第 1 行：“\\x1b[2J移不动”不是运营商（移动、联通、电信、"
                                        "广电，或其后加 /虚拟、/物联网、/卫星）";
    // The same valid line without its final newline is refused, because the file may still be
    // being written.
    QTest::newRow("cut short")
        << QByteArray("190\t广东\t深圳\t移动")
        << "文件末尾没有换行，可能还在写入（请写成新文件，再改名替换旧文件）";
    QTest::newRow("named pipe") << QByteArray("pipe") << "无法读取：不是普通文件";
    QTest::newRow("folder") << QByteArray("folder") << "无法读取：不是普通文件";
    // The file is padded to 65 MiB, one MiB over the 64 MiB the reason names.
    QTest::newRow("65 MiB") << QByteArray("65 MiB") << "无法读取：文件大于 64 MiB";
    QTest::newRow("no permission") << QByteArray("locked") << "无法读取：没有读取权限";
    // Named to the program, so it must be there.
    QTest::newRow("missing") << QByteArray("missing") << "无法读取：文件不存在";
}

void TestDataNotice::embeddedServiceRefusesBadOverridesAndStillAnswers()
{
    QFETCH(QByteArray, overrides);
    QFETCH(QString, reason);

    // A data folder of its own, with an overrides.tsv that cannot be taken.
    TestFiles folder;
    // Every default data file is copied, so the service reads a complete folder that the test owns
    // and may spoil.
    const QString data = NumberDataFiles::defaultDirectory();
    for (const QString& file : NumberDataFiles::dataFiles(data))
        QVERIFY(QFile::copy(file, folder.path(QFileInfo(file).fileName())));
    const QString path = folder.path("overrides.tsv");
    // mkfifo makes a named pipe with owner read and write, so the path exists but is no regular
    // file.
    if (overrides == "pipe")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (overrides == "folder")
        QVERIFY(QDir().mkpath(path));
    else if (overrides == "65 MiB")
        QVERIFY(QFile(folder.write("overrides.tsv", "190\t广东\t深圳\t移动\n")).resize(65 << 20));
    else if (overrides == "locked") {
        QFile locked(folder.write("overrides.tsv", "190\t广东\t深圳\t移动\n"));
        // Clearing all permissions should make the open below fail. If it still succeeds, as it
        // does for root, the case cannot be shown and is skipped.
        QVERIFY(locked.setPermissions({}));
        if (locked.open(QIODevice::ReadOnly))
            QSKIP("this user reads files without read permission (root)");
    } else if (overrides != "missing")
        folder.write("overrides.tsv", overrides);

    // Only the "missing" row names the overrides path explicitly. The expected message still names
    // the folder's overrides.tsv in every row.
    EmbeddedService embedded(folder.path(QString()), overrides == "missing" ? path : QString());
    QSignalSpy refused(&embedded, &EmbeddedService::overridesRefused);
    QSignalSpy failed(&embedded, &EmbeddedService::dataFailed);
    const QUrl base = embedded.start();
    // The refusal arrives through a signal, and the test waits up to ten seconds for it.
    QVERIFY(refused.wait(10000));
    // Chinese throughout: the file, then what is wrong where.
    QCOMPARE(DataNotice::overridesRefused(refused.at(0).at(0).toString(),
                                          refused.at(0).at(1).value<OverridesProblem>()),
             QStringLiteral("文件：%1\n%2")
                 .arg(QDir::toNativeSeparators(folder.path("overrides.tsv")), reason));
    // A refused overrides file does not count as failed data: dataFailed must not have fired at
    // all.
    QCOMPARE(failed.count(), 0);

    // 190 is the prefix the overrides rows would add. An empty province shows that no line of the
    // refused file was taken, not even the valid first one.
    const QJsonObject info =
        QJsonDocument::fromJson(
            httpGet(base.resolved(QUrl(QString::fromLatin1(lookupTarget("19000000000"))))).body)
            .object()
            .value("info")
            .toObject();
    QCOMPARE(info.value("prov").toString(), QString());
    // A number from the copied base data is still answered, so the service keeps working after
    // refusing the file.
    const QJsonObject known =
        QJsonDocument::fromJson(
            httpGet(base.resolved(QUrl(QString::fromLatin1(lookupTarget("13800138000"))))).body)
            .object()
            .value("info")
            .toObject();
    QCOMPARE(known.value("prov").toString(), QStringLiteral("北京"));
}

QTEST_GUILESS_MAIN(TestDataNotice)
#include "tst_datanotice.moc"
