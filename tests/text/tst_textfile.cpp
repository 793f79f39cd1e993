#include "support/TestFiles.h"
#include "text/TextFile.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Permission bits bind everyone but root.
bool permissionsBind()
{
    return geteuid() != 0;
}

} // namespace

class TestTextFile : public QObject {
    Q_OBJECT
private slots:
    void saveWholeReplacesTheFile();
    void failedSaveSaysWhyAndKeepsTheOldFile_data();
    void failedSaveSaysWhyAndKeepsTheOldFile();
    void readOnlyFolderWritableFileIsWrittenInPlace();
    void writeCutShortSaysWhyAndKeepsTheOldFile();
};

void TestTextFile::saveWholeReplacesTheFile()
{
    TestFiles files;
    const QString path = files.write("out.txt", "old old old\r\n");
    QCOMPARE(TextFile::saveWhole(path, "new\r\n"), QString());
    QCOMPARE(readAll(path), QByteArray("new\r\n"));
    QCOMPARE(QDir(files.path(".")).entryList(QDir::Files), QStringList{"out.txt"});
}

void TestTextFile::failedSaveSaysWhyAndKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("folder missing") << "missing" << "文件夹不存在";
    QTest::newRow("target is a folder") << "folder" << "所选的是文件夹";
    QTest::newRow("read-only file") << "read-only file" << "文件为只读";
    QTest::newRow("read-only folder, new file") << "read-only folder" << "没有写入该文件夹的权限";
}

void TestTextFile::failedSaveSaysWhyAndKeepsTheOldFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    TestFiles files;
    const QString kept = files.write("kept.txt", "yesterday\r\n");
    QString target;
    if (kind == "missing") {
        target = files.path("missing/out.txt");
    } else if (kind == "folder") {
        target = files.path("out.txt");
        QVERIFY(QDir().mkpath(target));
    } else if (kind == "read-only file") {
        if (!permissionsBind())
            QSKIP("root writes read-only files");
        target = kept;
        QFile::setPermissions(kept, QFile::ReadOwner);
    } else {
        if (!permissionsBind())
            QSKIP("root writes in read-only folders");
        QVERIFY(QDir().mkpath(files.path("locked")));
        target = files.path("locked/out.txt");
        QFile::setPermissions(files.path("locked"), QFile::ReadOwner | QFile::ExeOwner);
    }
    const QString said = TextFile::saveWhole(target, "today\r\n");
    QFile::setPermissions(files.path("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(said, reason);
    QCOMPARE(readAll(kept), QByteArray("yesterday\r\n"));
}

void TestTextFile::readOnlyFolderWritableFileIsWrittenInPlace()
{
    if (!permissionsBind())
        QSKIP("root writes in read-only folders, so the fallback is never needed");
    TestFiles files;
    QVERIFY(QDir().mkpath(files.path("locked")));
    const QString target = files.write("locked/out.txt", "yesterday\r\n");
    QFile::setPermissions(files.path("locked"), QFile::ReadOwner | QFile::ExeOwner);
    const QString said = TextFile::saveWhole(target, "today\r\n");
    QFile::setPermissions(files.path("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(said, QString());
    QCOMPARE(readAll(target), QByteArray("today\r\n"));
}

void TestTextFile::writeCutShortSaysWhyAndKeepsTheOldFile()
{
    TestFiles files;
    const QString existing = files.write("out.txt", "yesterday\r\n");
    // Writes past 4 KiB fail as on a full disk; root included.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    const QString said = TextFile::saveWhole(existing, QByteArray(8192, 'x'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY2(said.startsWith(QStringLiteral("写入文件出错")), qPrintable(said));
    QCOMPARE(readAll(existing), QByteArray("yesterday\r\n"));
    QCOMPARE(QDir(files.path(".")).entryList(QDir::Files), QStringList{"out.txt"});
}

QTEST_GUILESS_MAIN(TestTextFile)
#include "tst_textfile.moc"
