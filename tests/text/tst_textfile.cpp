// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestFiles.h"
#include "text/TextFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>
#include <csignal>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

bool setModified(const QString& path, const QDateTime& when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
           && file.setFileTime(when, QFileDevice::FileModificationTime);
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
    void changeBetweenTwoLooksIsSeen_data();
    void changeBetweenTwoLooksIsSeen();
    void readRefusesWhatItCannotTakeWhole_data();
    void readRefusesWhatItCannotTakeWhole();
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
    // Renaming a file over a pipe would replace the pipe the reader on the other end opened.
    QTest::newRow("target is a pipe") << "pipe" << "所选的不是普通文件";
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
    } else if (kind == "pipe") {
        target = files.path("out.txt");
        QCOMPARE(mkfifo(QFile::encodeName(target).constData(), 0600), 0);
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
    if (kind == "pipe") {
        struct stat after {};
        QCOMPARE(stat(QFile::encodeName(target).constData(), &after), 0);
        QVERIFY(S_ISFIFO(after.st_mode));
    }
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

void TestTextFile::changeBetweenTwoLooksIsSeen_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("unchanged");

    QTest::newRow("nothing") << "nothing" << true;
    QTest::newRow("line appended") << "append" << false;
    QTest::newRow("cut short") << "truncate" << false;
    QTest::newRow("same size, new time") << "rewrite" << false;
    QTest::newRow("removed") << "remove" << false;
}

void TestTextFile::changeBetweenTwoLooksIsSeen()
{
    QFETCH(QString, change);
    QFETCH(bool, unchanged);

    TestFiles files;
    const QString path = files.write("numbers.txt", "13800138000\r\n13912345678\r\n");
    QFile file(path);
    QVERIFY(setModified(path, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))));
    const TextFile::Stamp before = TextFile::stampOf(path);
    if (change == "append") {
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("13700000000"), qint64(11));
        file.close();
    } else if (change == "truncate") {
        QVERIFY(file.resize(13));
    } else if (change == "rewrite") {
        files.write("numbers.txt", "13800138001\r\n13912345679\r\n");
        QVERIFY(setModified(path, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 6))));
    } else if (change == "remove") {
        QVERIFY(file.remove());
    }
    QCOMPARE(TextFile::stampOf(path) == before, unchanged);
}

void TestTextFile::readRefusesWhatItCannotTakeWhole_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    // Pipes are read by the program's test, which frees a read that waits for a writer.
    QTest::newRow("endless device") << "device" << "所选的不是普通文件";
    QTest::newRow("one byte over 256 MiB") << "too large" << "文件大于 256 MB";
}

void TestTextFile::readRefusesWhatItCannotTakeWhole()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    TestFiles files;
    QString path = QStringLiteral("/dev/zero");
    if (kind == "too large") {
        path = files.write("huge.txt", "13800138000\r\n");
        QFile huge(path);
        QVERIFY(huge.resize(256LL * 1024 * 1024 + 1)); // sparse: nothing is written
    }
    const TextFile::ReadResult result = TextFile::readGbkLines(path);
    QCOMPARE(result.error, reason);
    QVERIFY(result.lines.isEmpty());
}

QTEST_GUILESS_MAIN(TestTextFile)
#include "tst_textfile.moc"
