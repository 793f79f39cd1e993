// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FailureText.h"
#include "support/TestFiles.h"
#include "text/Gbk.h"
#include "text/NumberFile.h"
#include "text/TextFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Gives a marker text when the file cannot be opened, so a comparison fails with a visible value
// instead of matching empty expected bytes.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The file is opened for writing first because setFileTime works only on an open file; false if
// either step fails.
bool setModified(const QString& path, const QDateTime& when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(when, QFileDevice::FileModificationTime);
}

// Permission bits bind everyone but root.
bool permissionsBind()
{
    return geteuid() != 0;
}

// Saves `bytes` to `path` whole, or through a writer that puts them in the file it is given and
// then runs `written` with that file's path.
Expected<void, QString> save(bool whole, const QString& path, const QByteArray& bytes,
                             const std::function<void(const QString&)>& written = {})
{
    // Both paths end in TextFile, so every row can check saveWhole and saveThrough against the
    // same expectations.
    if (whole)
        return TextFile::saveWhole(path, bytes);
    // The writer fails when fewer bytes go out than were given. It closes its file before calling
    // `written`, so the callback sees the complete contents.
    return TextFile::saveThrough(path, [&](const QString& file) -> Expected<void, QString> {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            return Failure{QStringLiteral("not written")};
        out.close();
        if (written)
            written(file);
        return {};
    });
}

// The folder `folder` made read-only while it lives, so nothing new can be made in it.
class LockedFolder {
public:
    // The owner keeps read and search but loses write; the destructor gives write back so the
    // folder can be cleaned up once the test ends.
    explicit LockedFolder(const QString& folder) : m_folder(folder)
    {
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner);
    }
    ~LockedFolder()
    {
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

private:
    QString m_folder;
};

// The system's temporary folder is `folder` while it lives.
class TemporaryFolderAt {
public:
    // Records whether TMPDIR was set as well as its value, so a variable that was unset is unset
    // again, not left set to empty.
    explicit TemporaryFolderAt(const QString& folder)
        : m_wasSet(qEnvironmentVariableIsSet("TMPDIR")), m_old(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(folder));
    }
    ~TemporaryFolderAt()
    {
        if (m_wasSet)
            qputenv("TMPDIR", m_old);
        else
            qunsetenv("TMPDIR");
    }
    TemporaryFolderAt(const TemporaryFolderAt&) = delete;
    TemporaryFolderAt& operator=(const TemporaryFolderAt&) = delete;

private:
    bool m_wasSet;
    QByteArray m_old;
};

// The address space this process has mapped, in bytes; 0 when the kernel does not say.
rlim_t mappedBytes()
{
    // VmSize is given in kB: "VmSize:  123456 kB" gives 123456 × 1024 = 126418944 bytes. Where the
    // file or the line is missing, the result is 0.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmSize:"))
                return rlim_t(line.mid(7).trimmed().split(' ').value(0).toULongLong()) * 1024;
    return 0;
}

// While it lives, this process may map only `room` bytes more than it has: a larger
// allocation fails as on a machine out of memory.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t room)
    {
        const rlim_t mapped = mappedBytes();
        // The limit is applied only when the mapped size is known and the current limits could be
        // read.
        m_active = mapped > 0 && getrlimit(RLIMIT_AS, &m_saved) == 0;
        // Only the soft limit moves, to what is mapped plus `room`. The hard limit is kept, so the
        // destructor can raise the soft limit back without privilege.
        const rlimit limit{mapped + room, m_saved.rlim_max};
        m_active = m_active && setrlimit(RLIMIT_AS, &limit) == 0;
    }
    ~AddressSpaceLimit()
    {
        if (m_active)
            setrlimit(RLIMIT_AS, &m_saved);
    }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
    // Callers check this, since no limit is set where the mapped size is unknown or setrlimit
    // fails.
    bool active() const { return m_active; }

private:
    rlimit m_saved{};
    bool m_active = false;
};

// Gives a reader stuck opening the pipe at `pipe` for want of a writer one that closes at once, so
// the read goes on and shows what it made of the pipe; does nothing when nobody waits there.
void freeReaderOf(const QByteArray& pipe)
{
    // With O_NONBLOCK, opening a FIFO for writing fails at once when no reader has it open,
    // instead of blocking. When a reader does wait, its open returns, and after the close it sees
    // end of file.
    if (const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK); fd >= 0)
        ::close(fd);
}

} // namespace

// Covers TextFile's saves (whole, through a writer, and in place when the folder cannot take a new
// file), its change stamps, its reads of text in the encodings editors write and the reads it
// refuses, and NumberFile's refusal when memory runs short.
class TestTextFile : public QObject {
    Q_OBJECT
private slots:
    void saveWholeReplacesTheFile();
    void failedSaveSaysWhyAndKeepsTheOldFile_data();
    void failedSaveSaysWhyAndKeepsTheOldFile();
    void inPlaceWriteNeedsRoomOnlyForItsGrowth_data();
    void inPlaceWriteNeedsRoomOnlyForItsGrowth();
    void readOnlyFolderWritableFileIsWrittenInPlace_data();
    void readOnlyFolderWritableFileIsWrittenInPlace();
    void inPlaceSaveRefusesAnOldFileTooLargeToKeep_data();
    void inPlaceSaveRefusesAnOldFileTooLargeToKeep();
    void writeCutShortSaysWhyAndKeepsTheOldFile();
    void changeBetweenTwoLooksIsSeen_data();
    void changeBetweenTwoLooksIsSeen();
    void readRefusesWhatItCannotTakeWhole_data();
    void readRefusesWhatItCannotTakeWhole();
    void readRefusesAFileChangedDuringTheRead_data();
    void readRefusesAFileChangedDuringTheRead();
    void pipeIsRefusedWithoutWaitingForAWriter();
    void pipeSwappedInForTheFileIsNeverWaitedOn();
    void readTakesTheEncodingsEditorsWrite_data();
    void readTakesTheEncodingsEditorsWrite();
    void importShortOfMemorySaysWhy_data();
    void importShortOfMemorySaysWhy();
    void saveThroughALinkKeepsTheLink_data();
    void saveThroughALinkKeepsTheLink();
    void savedFileHasTheModeOfTheUsersNewFiles();
    void inPlaceWriteCutShortPutsTheOldBytesBack_data();
    void inPlaceWriteCutShortPutsTheOldBytesBack();
};

void TestTextFile::saveWholeReplacesTheFile()
{
    TestFiles files;
    const QString path = files.write("out.txt", "old old old\r\n");
    QCOMPARE(reasonOf(TextFile::saveWhole(path, "new\r\n")), QString());
    QCOMPARE(readAll(path), QByteArray("new\r\n"));
    // Only out.txt is left, so the save put no other file in the folder.
    QCOMPARE(QDir(files.path(".")).entryList(QDir::Files), QStringList{"out.txt"});
}

void TestTextFile::failedSaveSaysWhyAndKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("whole"); // saveWhole, else saveThrough
    QTest::addColumn<QString>("reason");

    QTest::newRow("folder missing") << "missing" << true << "文件夹不存在";
    QTest::newRow("target is a folder") << "folder" << true << "所选的是文件夹";
    // Renaming a file over a pipe would replace the pipe the reader on the other end opened.
    QTest::newRow("target is a pipe") << "pipe" << true << "所选的不是普通文件";
    QTest::newRow("read-only file") << "read-only file" << true << "文件为只读";
    QTest::newRow("read-only folder, new file")
        << "read-only folder" << true << "没有写入该文件夹的权限";
    QTest::newRow("link to itself") << "loop" << true << "符号链接层数过多或形成循环";
    QTest::newRow("read-only file, through a writer") << "read-only file" << false << "文件为只读";
    // No file to overwrite in place: the writer is not even started.
    QTest::newRow("read-only folder, new file, through a writer")
        << "read-only folder" << false << "没有写入该文件夹的权限";
}

void TestTextFile::failedSaveSaysWhyAndKeepsTheOldFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, whole);
    QFETCH(QString, reason);

    TestFiles files;
    const QString kept = files.write("kept.txt", "yesterday\r\n");
    QString target;
    if (kind == "missing") {
        target = files.path("missing/out.txt");
    } else if (kind == "folder") {
        target = files.path("out.txt");
        // mkpath makes a folder at the very path the save aims at.
        QVERIFY(QDir().mkpath(target));
    } else if (kind == "pipe") {
        target = files.path("out.txt");
        QCOMPARE(mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    } else if (kind == "loop") {
        target = files.path("out.txt");
        // The link out.txt names out.txt, so resolving it never ends.
        QCOMPARE(symlink("out.txt", QFile::encodeName(target).constData()), 0);
    } else if (kind == "read-only file") {
        if (!permissionsBind())
            QSKIP("root writes read-only files");
        target = kept;
        // The kept file is both target and witness here: its old text must outlast the refused
        // save.
        QFile::setPermissions(kept, QFile::ReadOwner);
    } else {
        if (!permissionsBind())
            QSKIP("root writes in read-only folders");
        QVERIFY(QDir().mkpath(files.path("locked")));
        target = files.path("locked/out.txt");
        // The folder is made first and locked afterwards, so out.txt cannot be created in it.
        QFile::setPermissions(files.path("locked"), QFile::ReadOwner | QFile::ExeOwner);
    }
    int writes = 0;
    const QString said =
        reasonOf(save(whole, target, "today\r\n", [&writes](const QString&) { ++writes; }));
    // Write access is restored before any QCOMPARE, since a failing compare returns at once and
    // would leave the folder locked.
    QFile::setPermissions(files.path("locked"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(said, reason);
    QCOMPARE(writes, 0);
    QCOMPARE(readAll(kept), QByteArray("yesterday\r\n"));
    // The pipe must still be a FIFO afterwards: no file was renamed over it.
    if (kind == "pipe") {
        struct stat after {};
        QCOMPARE(stat(QFile::encodeName(target).constData(), &after), 0);
        QVERIFY(S_ISFIFO(after.st_mode));
    }
}

void TestTextFile::inPlaceWriteNeedsRoomOnlyForItsGrowth_data()
{
    QTest::addColumn<qint64>("available");
    QTest::addColumn<qint64>("oldSize");
    QTest::addColumn<qint64>("newSize");
    QTest::addColumn<bool>("fits");

    // The in-place write needs room only for newSize - oldSize when that is positive; shrinking or
    // keeping the size fits on a full disk.
    QTest::newRow("smaller, disk full") << qint64(0) << qint64(4096) << qint64(100) << true;
    QTest::newRow("emptied, disk full") << qint64(0) << qint64(4096) << qint64(0) << true;
    QTest::newRow("same size, disk full") << qint64(0) << qint64(4096) << qint64(4096) << true;
    // 4196 - 4096 = 100 bytes of growth fit exactly into 100 free bytes; one byte less, and the
    // next row no longer fits.
    QTest::newRow("growth fits exactly") << qint64(100) << qint64(4096) << qint64(4196) << true;
    QTest::newRow("growth one byte over") << qint64(99) << qint64(4096) << qint64(4196) << false;
    QTest::newRow("empty old file, room for all")
        << qint64(4096) << qint64(0) << qint64(4096) << true;
    QTest::newRow("empty old file, one byte short")
        << qint64(4095) << qint64(0) << qint64(4096) << false;
    // A 300 MiB file grown by 200 bytes needs 200 bytes free, not room for a second copy.
    QTest::newRow("room for the growth, not for the whole file")
        << qint64(200) << qint64(300LL << 20) << qint64((300LL << 20) + 200) << true;
}

void TestTextFile::inPlaceWriteNeedsRoomOnlyForItsGrowth()
{
    QFETCH(qint64, available);
    QFETCH(qint64, oldSize);
    QFETCH(qint64, newSize);
    QFETCH(bool, fits);
    QCOMPARE(TextFile::inPlaceWriteFits(available, oldSize, newSize), fits);
}

void TestTextFile::readOnlyFolderWritableFileIsWrittenInPlace_data()
{
    QTest::addColumn<bool>("whole");

    QTest::newRow("saveWhole") << true;
    QTest::newRow("saveThrough") << false;
}

void TestTextFile::readOnlyFolderWritableFileIsWrittenInPlace()
{
    QFETCH(bool, whole);
    if (!permissionsBind())
        QSKIP("root writes in read-only folders, so the fallback is never needed");
    TestFiles files;
    QVERIFY(QDir().mkpath(files.path("locked")));
    // The tmp folder becomes TMPDIR, so the save's own files can be made outside the locked
    // folder.
    QVERIFY(QDir().mkpath(files.path("tmp")));
    const QString target = files.write("locked/out.xlsx", "yesterday\r\n");
    QString writtenAt;
    QString said;
    {
        const LockedFolder locked(files.path("locked"));
        const TemporaryFolderAt temporary(files.path("tmp"));
        said = reasonOf(save(whole, target, "today\r\n",
                             [&writtenAt](const QString& file) { writtenAt = file; }));
    }
    QCOMPARE(said, QString());
    QCOMPARE(readAll(target), QByteArray("today\r\n"));
    // Hidden files are listed too, so no temporary file was left beside the target.
    QCOMPARE(QDir(files.path("locked")).entryList(QDir::Files | QDir::Hidden),
             QStringList{"out.xlsx"});
    // The writer's own file was in the temporary folder, and is gone with the save.
    if (!whole)
        QVERIFY2(writtenAt.startsWith(files.path("tmp") + u'/'), qPrintable(writtenAt));
    // The temporary folder must end up empty, hidden entries and subfolders included.
    QCOMPARE(
        QDir(files.path("tmp")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList());
}

void TestTextFile::inPlaceSaveRefusesAnOldFileTooLargeToKeep_data()
{
    // Reuses the saveWhole and saveThrough rows.
    readOnlyFolderWritableFileIsWrittenInPlace_data();
}

void TestTextFile::inPlaceSaveRefusesAnOldFileTooLargeToKeep()
{
    QFETCH(bool, whole);
    if (!permissionsBind())
        QSKIP("root writes in read-only folders, so the file is never written in place");
    TestFiles files;
    QVERIFY(QDir().mkpath(files.path("locked")));
    const QString target = files.write("locked/out.txt", "yesterday\r\n");
    // One byte over 256 MiB, the size the expected reason names as the largest old file an
    // in-place save will take on.
    const qint64 size = 256LL * 1024 * 1024 + 1;
    QVERIFY(QFile(target).resize(size)); // sparse: nothing is written
    QString said;
    {
        const LockedFolder locked(files.path("locked"));
        said = reasonOf(save(whole, target, "today\r\n"));
    }
    QCOMPARE(said, QStringLiteral("文件夹不可写入，只能直接改写原文件，但原文件大于 256 MB，"
                                  "无法保证出错时恢复"));
    // The size is unchanged, and the first 11 bytes below still hold the old text, so nothing was
    // written before the refusal.
    QCOMPARE(QFileInfo(target).size(), size);
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.read(11), QByteArray("yesterday\r\n"));
}

void TestTextFile::inPlaceWriteCutShortPutsTheOldBytesBack_data()
{
    readOnlyFolderWritableFileIsWrittenInPlace_data();
}

void TestTextFile::inPlaceWriteCutShortPutsTheOldBytesBack()
{
    QFETCH(bool, whole);
    if (!permissionsBind())
        QSKIP("root writes in read-only folders, so the file is never written in place");
    TestFiles files;
    QVERIFY(QDir().mkpath(files.path("locked")));
    const QString target = files.write("locked/out.txt", "yesterday\r\n");
    // Writes past 4 KiB fail as on a full disk, after the first 4 KiB overwrote the old bytes;
    // a writer's own file is whole before the limit comes.
    QString said;
    {
        const LockedFolder locked(files.path("locked"));
        // For saveWhole the limit holds from the start; for saveThrough it comes in the callback,
        // once the writer's own 8192-byte file is complete, so only the copy into the target meets
        // it.
        std::optional<FileSizeLimit> limit;
        if (whole)
            limit.emplace(4096);
        said = reasonOf(save(whole, target, QByteArray(8192, 'x'),
                             [&limit](const QString&) { limit.emplace(4096); }));
        // Without the limit neither path would be cut short, so the row proves nothing unless the
        // limit was set.
        QVERIFY(limit && limit->active());
    }

    // A write error whose text does not report a failed restore, together with the old text below,
    // shows the overwritten 4 KiB were put back.
    QVERIFY2(said.startsWith(QStringLiteral("写入文件出错（")), qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral("未能恢复")), qPrintable(said));
    QCOMPARE(readAll(target), QByteArray("yesterday\r\n"));
}

void TestTextFile::writeCutShortSaysWhyAndKeepsTheOldFile()
{
    TestFiles files;
    const QString existing = files.write("out.txt", "yesterday\r\n");
    // Writes past 4 KiB fail as on a full disk; root included.
    QString said;
    {
        const FileSizeLimit limit(4096);
        QVERIFY(limit.active());
        said = reasonOf(TextFile::saveWhole(existing, QByteArray(8192, 'x')));
    }

    // The save reports a write error, the old file keeps its text, and no temporary file is left
    // beside it.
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
    // A fixed time lets the "rewrite" row set one exactly a second later.
    QVERIFY(setModified(path, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))));
    const TextFile::Stamp before = TextFile::stampOf(path);
    if (change == "append") {
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("13700000000"), qint64(11));
        file.close();
    } else if (change == "truncate") {
        // 13 bytes keep just the first line with its CR LF.
        QVERIFY(file.resize(13));
    } else if (change == "rewrite") {
        // The new text is 26 bytes like the old, so only the later time can tell the stamps apart.
        files.write("numbers.txt", "13800138001\r\n13912345679\r\n");
        QVERIFY(setModified(path, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 6))));
    } else if (change == "remove") {
        QVERIFY(file.remove());
    }
    // A removed file's stamp must also compare unequal to the one taken before.
    QCOMPARE(TextFile::stampOf(path) == before, unchanged);
}

void TestTextFile::readRefusesWhatItCannotTakeWhole_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    // Pipes are read by the program's test, which frees a read that waits for a writer.
    QTest::newRow("endless device") << "device"
                                    << "所选的不是普通文件";
    // The file is made sparse, so its size passes the limit without writing 256 MiB.
    QTest::newRow("one byte over 256 MiB") << "too large"
                                           << "文件大于 256 MB";
    // Unlike a workbook's cell, a line cannot expand: a long one is kept, its file's size bounds
    // it.
    QTest::newRow("a line of 100,000 characters") << "line of 100000" << QString();
    // 16 bytes a span: empty lines would cost sixteen times the file.
    QTest::newRow("33,554,433 lines") << "too many lines"
                                      << "文件超过 33554432 行，超出导入的上限";
}

void TestTextFile::readRefusesWhatItCannotTakeWhole()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    TestFiles files;
    // /dev/zero is the default, for the "endless device" row: a source that never ends and is no
    // regular file.
    QString path = QStringLiteral("/dev/zero");
    if (kind == "too large") {
        path = files.write("huge.txt", "13800138000\r\n");
        QFile huge(path);
        QVERIFY(huge.resize(256LL * 1024 * 1024 + 1)); // sparse: nothing is written
    } else if (kind.startsWith("line of ")) {
        // The length comes from the row's kind after "line of ", here 100000 characters of '1'.
        const QByteArray line(kind.mid(8).toInt(), '1');
        path = files.write("long.txt", "13800138000\r\n" + line + "\r\n13912345678\r\n");
    } else if (kind == "too many lines") {
        // entryCountLimit + 1 line feeds, so the empty lines alone pass the limit the reason gives
        // as 33554432.
        path = files.write("empty.txt", QByteArray(TextFile::entryCountLimit + 1, '\n'));
    }
    const TextFile::ReadResult result = TextFile::readGbkLines(path);
    QCOMPARE(reasonOf(result), reason);
}

void TestTextFile::readRefusesAFileChangedDuringTheRead_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("error");

    QTest::newRow("nothing") << "nothing" << QString();
    QTest::newRow("same size, new time") << "touch"
                                         << "文件在读取时被修改";
    QTest::newRow("line appended") << "append"
                                   << "文件在读取时被修改";
}

void TestTextFile::readRefusesAFileChangedDuringTheRead()
{
    QFETCH(QString, change);
    QFETCH(QString, error);

    TestFiles files;
    const QString path = files.write("numbers.txt", "13800138000\r\n");
    QVERIFY(setModified(path, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))));
    // Starts true so the "nothing" row passes the check below; the other rows set it from whether
    // their change worked.
    bool changed = true;
    // The callback runs while the file is being read, so the change falls between the reader's
    // looks at the file and must be seen there.
    const TextFile::ReadResult result = TextFile::readGbkLines(path, [&] {
        if (change == "touch") {
            changed = setModified(path, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 6)));
        } else if (change == "append") {
            QFile file(path);
            changed = file.open(QIODevice::Append) && file.write("13700000000") == 11;
        }
    });
    QVERIFY(changed);
    QCOMPARE(reasonOf(result), error);
    // On success the one original line was read, not the appended text.
    if (result)
        QCOMPARE(result->lines.size(), 1);
}

void TestTextFile::pipeIsRefusedWithoutWaitingForAWriter()
{
    TestFiles files;
    const QString path = files.path("numbers.txt");
    const QByteArray pipe = QFile::encodeName(path);
    QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
    // The read runs on its own thread because opening a FIFO for reading can wait for a writer.
    std::future<TextFile::ReadResult> read =
        std::async(std::launch::async, [&path] { return TextFile::readGbkLines(path); });
    // Every 10 ms until the read returns, a writer is opened and closed, so a read waiting in open
    // gets through; the result must still refuse the pipe.
    while (read.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        freeReaderOf(pipe);
    QCOMPARE(reasonOf(read.get()), QStringLiteral("所选的不是普通文件"));
}

void TestTextFile::pipeSwappedInForTheFileIsNeverWaitedOn()
{
    // The name leads to a file and to a pipe by turns while it is read again and again: each read
    // takes the file whole or refuses the pipe. A reader that looks at the name and then opens it
    // sometimes opens the pipe after it looked at the file, and waits there for a writer.
    TestFiles files;
    const QByteArray content = "13800138000\r\n13912345678\r\n";
    const QString path = files.write("numbers.txt", content);
    const QByteArray name = QFile::encodeName(path);
    // A second copy of the contents, so a hard link to it can replace the name.
    const QByteArray file = QFile::encodeName(files.write("file", content));
    const QByteArray pipe = QFile::encodeName(files.path("pipe"));
    // A staging name: link makes it, and rename moves it over the name in one step, so the name
    // never goes missing.
    const QByteArray next = QFile::encodeName(files.path("next"));
    QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);

    // Tells the swapping loop that the 5000 reads are over.
    std::atomic<bool> reading{true};
    int whole = 0, refused = 0;
    QStringList unexpected;
    std::thread reader([&] {
        for (int i = 0; i < 5000; ++i) {
            const TextFile::ReadResult read = TextFile::readGbkLines(path);
            // Two lines means the file was read whole; any other result is kept for the failure
            // message.
            if (read && read->lines.size() == 2)
                ++whole;
            else if (reasonOf(read) == QStringLiteral("所选的不是普通文件"))
                ++refused;
            else
                unexpected.append(read ? QStringLiteral("%1 lines").arg(read->lines.size())
                                       : read.reason());
        }
        reading = false;
    });
    bool swapped = true;
    // Alternates pipe and file. After the first failed link or rename, swapped stays false and the
    // short-circuit skips further swaps.
    for (bool toPipe = true; reading; toPipe = !toPipe) {
        swapped = swapped && ::link((toPipe ? pipe : file).constData(), next.constData()) == 0 &&
                  ::rename(next.constData(), name.constData()) == 0;
        // Frees any read that opened the pipe and waits there, so such a read shows up in
        // `unexpected` instead of hanging the test.
        freeReaderOf(pipe);
    }
    reader.join();
    QVERIFY(swapped);
    unexpected.removeDuplicates();
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(u'|')));
    // The counts are printed, not checked: how the reads split between the file and the pipe
    // depends on timing.
    qInfo("%d reads took the file whole, %d refused the pipe", whole, refused);
}

void TestTextFile::readTakesTheEncodingsEditorsWrite_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("error");

    // Mixes CR LF, a lone CR and a lone LF; each ends a line.
    const QString chinese = QStringLiteral("号码 13800138000\r\n北京\r13912345678\n");
    const QStringList chineseLines = {"号码 13800138000", "北京", "13912345678"};
    // The host's own UTF-16 code units, copied as they lie in memory, serve as the little-endian
    // bytes.
    QByteArray utf16le(reinterpret_cast<const char*>(chinese.utf16()), chinese.size() * 2);
    QByteArray utf16be;
    // Big-endian bytes are built by hand, high byte first.
    for (const QChar ch : chinese)
        utf16be += char(ch.unicode() >> 8) + QByteArray(1, char(ch.unicode() & 0xFF));

    QTest::newRow("UTF-8 with mark")
        << "\xEF\xBB\xBF" + chinese.toUtf8() << chineseLines << QString();
    QTest::newRow("UTF-16LE with mark") << "\xFF\xFE" + utf16le << chineseLines << QString();
    QTest::newRow("UTF-16BE with mark") << "\xFE\xFF" + utf16be << chineseLines << QString();
    // 号码 in UTF-8 is six bytes that also pair up into well-formed GBK.
    QTest::newRow("UTF-8 without mark, also well-formed GBK")
        << QStringLiteral("号码\r\n13800138000\r\n").toUtf8() << QStringList{"号码", "13800138000"}
        << QString();
    QTest::newRow("UTF-8 without mark, not GBK")
        << QStringLiteral("号\r\n13800138000 €\r\n").toUtf8() << QStringList{"号", "13800138000 €"}
        << QString();
    QTest::newRow("GBK Chinese") << Gbk::encode(chinese) << chineseLines << QString();
    QTest::newRow("GBK as the program exports it")
        << Gbk::encode(QStringLiteral("1          13800138000   北京   北京   中国移动\r\n"))
        << QStringList{"1          13800138000   北京   北京   中国移动"} << QString();
    QTest::newRow("ASCII digits") << QByteArray("13800138000\n13912345678")
                                  << QStringList{"13800138000", "13912345678"} << QString();
    // A mark with nothing after it gives no lines and no error.
    QTest::newRow("mark only") << QByteArray("\xEF\xBB\xBF") << QStringList{} << QString();
    QTest::newRow("UTF-8 mark, then not UTF-8") << QByteArray("\xEF\xBB\xBF"
                                                              "13800138000\r\n\xFF\r\n")
                                                << QStringList{} << "文件不是有效的 UTF-8 文本";
    // The explicit length keeps five bytes: the mark, one code unit and half of another.
    QTest::newRow("UTF-16 mark, odd length") << QByteArray("\xFF\xFE"
                                                           "1\x00"
                                                           "2",
                                                           5)
                                             << QStringList{} << "文件不是有效的 UTF-16 文本";
    // A high surrogate followed by CR instead of a low surrogate.
    QTest::newRow("UTF-16 mark, lone surrogate") << QByteArray("\xFF\xFE"
                                                               "1\x00\x00\xD8\r\x00",
                                                               8)
                                                 << QStringList{} << "文件不是有效的 UTF-16 文本";
    // This decodes as UTF-16, but the NUL character inside it makes the file count as not text,
    // not as badly encoded.
    QTest::newRow("UTF-16 with NUL") << QByteArray("\xFF\xFE"
                                                   "1\x00\x00\x00"
                                                   "2\x00",
                                                   8)
                                     << QStringList{} << "文件不是文本文件";
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR", 16)
                            << QStringList{} << "文件不是文本文件";
    QTest::newRow("neither GBK nor UTF-8") << QByteArray("13800138000\r\n\xFF\xFF\r\n")
                                           << QStringList{} << "文件不是 GBK 或 UTF-8 编码的文本";

    // Valid as GBK and as UTF-8 alike: the reading that holds Chinese, not Cyrillic or Greek.
    const auto bothWays = [](const QByteArray& bytes) {
        // Asserts each sample really is valid both ways, so the rows test the choice between the
        // two readings and not a decoding failure.
        QVERIFY2(Gbk::isWellFormed(bytes) && QByteArrayView(bytes).isValidUtf8(),
                 bytes.toHex(' ').constData());
    };
    const QByteArray surnames = Gbk::encode(QStringLiteral("13800138000 谢\r\n13900139000 石\r\n"));
    bothWays(surnames);
    QTest::newRow("GBK surnames, both valid (UTF-8 would give л and ʯ)")
        << surnames << QStringList{"13800138000 谢", "13900139000 石"} << QString();
    for (const char* surname : {"谢", "叶", "郑", "魏", "石", "钱"}) {
        const QString line = "13800138000 " + QString::fromUtf8(surname);
        const QByteArray gbk = Gbk::encode(line + "\r\n");
        bothWays(gbk);
        QTest::addRow("GBK %s, both valid", surname) << gbk << QStringList{line} << QString();
    }
    // Chinese text in UTF-8 that also reads as valid GBK; it must come back as written.
    const QList<QStringList> utf8Chinese = {
        {"13800138000 张三"},
        {"广东深圳"},
        {"13800138000 张伟", "13912345678 王芳"},
        {"号码,姓名", "13800138000,李娜"},
    };
    for (const QStringList& lines : utf8Chinese) {
        const QByteArray utf8 = (lines.join("\r\n") + "\r\n").toUtf8();
        bothWays(utf8);
        QTest::addRow("UTF-8 %s, both valid", qPrintable(lines.first()))
            << utf8 << lines << QString();
    }

    // What an import keeps cannot split an exported row: line breaks and tabs become a blank,
    // other control characters go.
    QTest::newRow("tab, vertical tab and DEL")
        << QByteArray("138 0013\t8000\r\n139\v0013\x7F"
                      "9000\r\n")
        << QStringList{"138 0013 8000", "139 00139000"} << QString();
    // U+0085 and U+2028 become blanks, U+009B is dropped, and two tabs in a row give one blank.
    QTest::newRow("UTF-8 next line, line separator and a C1 control")
        << QStringLiteral("138\u00850013\u20288000\r\n139\u009B00139000\r\n张\t\t三\r\n").toUtf8()
        << QStringList{"138 0013 8000", "13900139000", "张 三"} << QString();
}

void TestTextFile::readTakesTheEncodingsEditorsWrite()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QFETCH(QString, error);

    TestFiles files;
    const TextFile::ReadResult result = TextFile::readGbkLines(files.write("numbers.txt", bytes));
    QCOMPARE(reasonOf(result), error);
    QStringList read;
    if (result)
        for (const TextFile::LineSpan& line : result->lines)
            read.append(result->text.sliced(line.start, line.length));
    QCOMPARE(read, lines);
}

void TestTextFile::importShortOfMemorySaysWhy_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("text") << "numbers.txt";
    QTest::newRow("CSV") << "numbers.csv";
}

void TestTextFile::importShortOfMemorySaysWhy()
{
    QFETCH(QString, name);
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer needs more address space than any limit leaves");
#endif
    TestFiles files;
    // 4 Mi lines of 13 bytes make the 52 MiB file.
    const QString path = files.write(name, QByteArray("13800138000\r\n").repeated(4 * 1024 * 1024));
    TextFile::ReadResult result = Failure{QStringLiteral("not read")};
    {
        // The 52 MiB file fits; its text, twice that, does not.
        const AddressSpaceLimit limit(80 * 1024 * 1024);
        // The limit is not set where the mapped size is unknown or setrlimit fails, so the row
        // would prove nothing.
        QVERIFY(limit.active());
        result = NumberFile::read(path);
    }
    // The reason names memory, not size or encoding, since the same file reads once the limit is
    // lifted.
    QCOMPARE(reasonOf(result), QStringLiteral("内存不足，无法读取该文件"));
    // With room again the same file reads.
    QCOMPARE(NumberFile::read(path)->lines.size(), 4 * 1024 * 1024);
}

void TestTextFile::saveThroughALinkKeepsTheLink_data()
{
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QString>("link");

    QTest::newRow("saveWhole, relative link") << true << "target.txt";
    QTest::newRow("saveThrough, relative link") << false << "target.txt";
    // hop adds a second link in the parent folder, whose relative target must be resolved from
    // that folder, not from real.
    QTest::newRow("saveThrough, link to a link in another folder") << false << "hop";
    QTest::newRow("saveWhole, link to a link in another folder") << true << "hop";
}

void TestTextFile::savedFileHasTheModeOfTheUsersNewFiles()
{
    // umask can be read only by setting it, so it is set to 022 and the old mask is put straight
    // back.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    TestFiles files;
    const QString path = files.path("out.txt");
    // The writer only creates the file, so what gets checked is the mode the save leaves, not the
    // contents.
    QCOMPARE(reasonOf(TextFile::saveThrough(path,
                                            [](const QString& file) -> Expected<void, QString> {
                                                QFile out(file);
                                                if (!out.open(QIODevice::WriteOnly))
                                                    return Failure{out.errorString()};
                                                return {};
                                            })),
             QString());
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    // Not the private mode of the temporary file it was written as.
    QCOMPARE(status.st_mode & 0777, 0666 & ~mask);
    // Saving leaves the process's mask as it found it.
    QCOMPARE(::umask(mask), mask);
}

void TestTextFile::saveThroughALinkKeepsTheLink()
{
    QFETCH(bool, whole);
    QFETCH(QString, link);

    TestFiles files;
    QVERIFY(QDir().mkpath(files.path("real")));
    const QString target = files.write("real/target.txt", "yesterday\r\n");
    const QString path = files.path("real/out.txt");
    if (link == "hop") {
        // out.txt -> ../hop -> real/target.txt: each link read from its own folder.
        QCOMPARE(symlink("real/target.txt", QFile::encodeName(files.path("hop")).constData()), 0);
        QCOMPARE(symlink("../hop", QFile::encodeName(path).constData()), 0);
    } else {
        QCOMPARE(symlink("target.txt", QFile::encodeName(path).constData()), 0);
    }
    const QString said = reasonOf(
        whole ? TextFile::saveWhole(path, "today\r\n")
              : TextFile::saveThrough(path, [](const QString& file) -> Expected<void, QString> {
                    QFile out(file);
                    if (!out.open(QIODevice::WriteOnly) || out.write("today\r\n") != 7)
                        return Failure{QStringLiteral("not written")};
                    return {};
                }));
    QCOMPARE(said, QString());
    // The link survives: the save wrote through to the target instead of putting a file in the
    // link's place.
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(readAll(target), QByteArray("today\r\n"));
    // Listing hidden and system entries too, the folder must hold only the link and its target,
    // with no temporary file left over.
    QCOMPARE(QDir(files.path("real")).entryList(QDir::Files | QDir::Hidden | QDir::System),
             (QStringList{"out.txt", "target.txt"}));
}

QTEST_GUILESS_MAIN(TestTextFile)
#include "tst_textfile.moc"
