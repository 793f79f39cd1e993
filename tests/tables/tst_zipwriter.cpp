// SPDX-License-Identifier: GPL-3.0-or-later
// The zip writer's archives as other readers see them: Python's zipfile and minizip, the library
// the import reads workbooks with.
#include "support/TestFiles.h"
#include "tables/ZipWriter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <unzip.h>

namespace {

struct Entry {
    QString name;
    int method = 0; // 0 stored, 8 deflated
    QByteArray bytes;
    bool operator==(const Entry&) const = default;
};
using Entries = QList<Entry>;

} // namespace

namespace QTest {
// Lets QCOMPARE print a mismatched Entry as its name, method and size instead of dumping its
// bytes; qstrdup allocates a copy with new[], which QTest frees after printing it.
template <> char* toString(const Entry& entry)
{
    return qstrdup(QStringLiteral("%1 (method %2, %3 bytes)")
                       .arg(entry.name)
                       .arg(entry.method)
                       .arg(entry.bytes.size())
                       .toUtf8()
                       .constData());
}
} // namespace QTest

namespace {

// The date every archive here is stamped with; zip keeps it to two seconds.
const QDateTime stamp(QDate(2026, 3, 26), QTime(18, 23, 18));

// A sink into a file, as an export writes one.
ZipWriter::Sink fileSink(QFile& file)
{
    // The lambda holds the QFile by reference, so the file must outlive the ZipWriter holding this
    // sink; a short or failed write returns false.
    return [&file](QByteArrayView piece) {
        return file.write(piece.data(), piece.size()) == piece.size();
    };
}

// What Python's zipfile reads: every entry after checking each one's CRC, and the first entry's
// time. Its names are read as UTF-8 only when the archive says so.
struct PythonRead {
    // Stays empty only if python3 exits with status 0 and testzip reports no entry.
    QString failure;
    Entries entries;
    // The first entry's date_time, formatted by the script as "YYYY-MM-DD hh:mm:ss" and compared
    // as text.
    QString firstTime;
    // Starts true; any one entry lacking either flag bit clears it for the whole archive.
    bool utf8AndDescriptors = true;
};

// Runs python3 at a fixed path with the script inline and the archive as sys.argv[1]. The script
// prints one JSON object: testzip's result under "bad", then each entry's name, method, flag bits,
// time, and its data in base64, because raw bytes cannot travel in JSON text.
PythonRead readWithPython(const QString& path)
{
    QProcess python;
    python.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import base64, json, sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                        "    bad = z.testzip()\n"
                        "    print(json.dumps({'bad': bad, 'entries': [\n"
                        "        {'name': i.filename, 'method': i.compress_type,\n"
                        "         'flags': i.flag_bits, 'time': '%04d-%02d-%02d %02d:%02d:%02d'"
                        " % i.date_time,\n"
                        "         'data': base64.b64encode(z.read(i)).decode()}\n"
                        "        for i in z.infolist()]}))\n"),
         path});
    PythonRead read;
    // Waits at most two minutes; if zipfile rejects the archive, Python exits non-zero, its stderr
    // becomes the failure and no entries are returned.
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        read.failure = QString::fromUtf8("python3: " + python.readAllStandardError());
        return read;
    }
    const QJsonObject answer = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    // testzip gives None, which is JSON null, when every CRC matches; otherwise it gives the name
    // of the first bad entry.
    if (!answer.value("bad").isNull())
        read.failure = "bad CRC in " + answer.value("bad").toString();
    for (const QJsonValue& value : answer.value("entries").toArray()) {
        const QJsonObject entry = value.toObject();
        read.entries.append({entry.value("name").toString(), entry.value("method").toInt(),
                             QByteArray::fromBase64(entry.value("data").toString().toLatin1())});
        // Bit 3 of the zip flags puts the CRC and sizes in a data descriptor after the data, and
        // bit 11 marks the name as UTF-8; every entry must carry both.
        if ((entry.value("flags").toInt() & 0x808) != 0x808)
            read.utf8AndDescriptors = false;
        if (read.firstTime.isEmpty())
            read.firstTime = entry.value("time").toString();
    }
    return read;
}

// What minizip reads, each entry read to its end so its CRC is checked.
Entries readWithMinizip(const QString& path, QString& failure)
{
    Entries entries;
    const QByteArray file = QFile::encodeName(path);
    // encodeName gives the path in the local 8-bit form that minizip's C interface takes.
    unzFile zip = unzOpen64(file.constData());
    if (!zip) {
        failure = "minizip cannot open it";
        return entries;
    }
    // Walks the entries in central-directory order and stops at the first status other than
    // UNZ_OK, which includes the end of the list.
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        // Zeroed, so a name of up to 1023 bytes still ends in a terminator.
        char name[1024] = {};
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
                UNZ_OK ||
            unzOpenCurrentFile(zip) != UNZ_OK) {
            failure = "minizip cannot read an entry's header";
            break;
        }
        QByteArray bytes;
        char buffer[65536];
        int got = 0;
        // unzReadCurrentFile returns the count read, 0 at the end of the entry and a negative code
        // on error.
        while ((got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, got);
        // minizip checks the CRC only when an entry read to its end is closed, so a mismatch shows
        // up here.
        if (got < 0 || unzCloseCurrentFile(zip) != UNZ_OK) {
            failure = QStringLiteral("minizip: %1 is damaged").arg(QString::fromUtf8(name));
            break;
        }
        // A flags failure does not stop the loop: the entry is still kept, and a later entry's
        // failure replaces this message.
        if ((info.flag & 0x808) != 0x808)
            failure = QStringLiteral("minizip: %1 has flags %2").arg(name).arg(info.flag);
        entries.append({QString::fromUtf8(name), int(info.compression_method), bytes});
    }
    // Reached after a break as well, so an opened archive is always closed.
    unzClose(zip);
    return entries;
}

// Bytes that do not compress, so deflated they still fill several pieces.
QByteArray noise(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // A fixed seed gives the same bytes on every run, so a failure can be reproduced.
    QRandomGenerator random(31);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// Writes `entries` at `level`s through a file; the streamed one in many small writes.
QString writeArchive(const TestFiles& files, const QList<std::pair<Entry, int>>& entries)
{
    const QString path = files.path(QStringLiteral("archive.zip"));
    QFile file(path);
    // Any failure returns an empty path, which callers check with isEmpty.
    if (!file.open(QIODevice::WriteOnly))
        return {};
    ZipWriter zip(fileSink(file), stamp);
    for (const auto& [entry, level] : entries) {
        // Names starting with "streamed" go through begin and write in 1000-byte slices: the 700
        // KiB noise, 716800 bytes, takes 717 writes, the last of them 800 bytes.
        if (entry.name.startsWith(u"streamed")) {
            if (!zip.begin(entry.name, level))
                return {};
            for (qsizetype at = 0; at < entry.bytes.size(); at += 1000)
                if (!zip.write(QByteArrayView(entry.bytes)
                                   .sliced(at, std::min<qsizetype>(1000, entry.bytes.size() - at))))
                    return {};
        } else if (!zip.add(entry.name, entry.bytes, level)) {
            return {};
        }
    }
    // The QFile is closed by its destructor only after finish has written the end of the archive.
    return zip.finish() ? path : QString();
}

} // namespace

class TestZipWriter : public QObject {
    Q_OBJECT
private slots:
    void readersGetEveryEntryBack_data();
    void readersGetEveryEntryBack();
    void aSinkThatFailsEndsTheArchive();
    void namesAnArchiveCannotHoldAreRefused_data();
    void namesAnArchiveCannotHoldAreRefused();
    void mostEntriesAClassicZipHoldsAndNoMore();
    void anEntryPastFourGiBIsRefused();
};

// Both rows write the same archive; only the reader that checks it changes.
void TestZipWriter::readersGetEveryEntryBack_data()
{
    QTest::addColumn<bool>("python");
    QTest::newRow("Python's zipfile") << true;
    QTest::newRow("minizip") << false;
}

void TestZipWriter::readersGetEveryEntryBack()
{
    QFETCH(bool, python);
    QByteArray csv;
    // 5000 CSV rows, each an 11-digit number built from "138" and the row zero-padded to 8 digits,
    // plus Han text that is several bytes per character in UTF-8; the repetition lets deflate
    // shrink it.
    for (int row = 0; row < 5000; ++row)
        csv += QStringLiteral("%1,138%2,广东,深圳,中国移动\r\n")
                   .arg(row)
                   .arg(row, 8, 10, QChar(u'0'))
                   .toUtf8();
    QByteArray everyByte;
    // 1200 runs of 0 to 255 make 307200 bytes holding every byte value, stored as they are.
    for (int round = 0; round < 1200; ++round)
        for (int value = 0; value < 256; ++value)
            everyByte.append(char(value));
    // Deflated and stored, empty, in folders, over several pieces, and written in parts.
    const QList<std::pair<Entry, int>> written = {
        {{QStringLiteral("广东.csv"), 8, csv}, ZipWriter::Default},
        {{QStringLiteral("广东-深圳/查询失败.txt"), 8, "13800138000\r\n"}, ZipWriter::Fastest},
        {{QStringLiteral("every-byte.bin"), 0, everyByte}, ZipWriter::Stored},
        {{QStringLiteral("empty.txt"), 8, {}}, ZipWriter::Default},
        {{QStringLiteral("empty-stored"), 0, {}}, ZipWriter::Stored},
        {{QStringLiteral("streamed-noise.bin"), 8, noise(700 * 1024)}, ZipWriter::Fastest},
        {{QStringLiteral("streamed-中国移动.csv"), 0, csv}, ZipWriter::Stored},
    };
    // Each Entry's method is what a reader must report: 8 for the Default and Fastest levels and 0
    // for Stored, even when the entry is empty.
    Entries expected;
    for (const auto& [entry, level] : written)
        expected.append(entry);
    TestFiles files;
    const QString path = writeArchive(files, written);
    QVERIFY(!path.isEmpty());

    if (python) {
        const PythonRead read = readWithPython(path);
        QCOMPARE(read.failure, QString());
        QCOMPARE(read.entries, expected);
        QVERIFY(read.utf8AndDescriptors);
        // 18:23:18 has an even seconds value, so zip's two-second time keeps it unchanged.
        QCOMPARE(read.firstTime, QStringLiteral("2026-03-26 18:23:18"));
    } else {
        QString failure;
        const Entries read = readWithMinizip(path, failure);
        // The flag bits are checked inside readWithMinizip, so they fail through this same
        // message.
        QCOMPARE(failure, QString());
        QCOMPARE(read, expected);
    }
}

void TestZipWriter::aSinkThatFailsEndsTheArchive()
{
    // A disk that fills, or a client that goes, after 300 KiB.
    qint64 taken = 0;
    int calls = 0;
    ZipWriter zip(
        [&](QByteArrayView piece) {
            ++calls;
            // A piece that would pass 300 KiB is refused whole and not counted, so taken is
            // exactly what the sink accepted.
            if (taken + piece.size() > 300 * 1024)
                return false;
            taken += piece.size();
            return true;
        },
        stamp);
    // 200 KiB fits under the limit; the 400 KiB entry that follows would cross it partway through.
    QVERIFY(zip.add(QStringLiteral("a.bin"), QByteArray(200 * 1024, 'a'), ZipWriter::Stored));
    const Expected<void, QString> refused =
        zip.add(QStringLiteral("b.bin"), noise(400 * 1024), ZipWriter::Stored);
    QVERIFY(!refused);
    QCOMPARE(refused.reason(), QStringLiteral("写入中断"));
    // written() counts only what the sink took, not what was offered to it.
    QCOMPARE(zip.written(), taken);
    // Nothing more reaches the sink: every later step fails with the same reason.
    const int callsWhenRefused = calls;
    const Expected<void, QString> more = zip.add(QStringLiteral("c.txt"), "c");
    QVERIFY(!more);
    QCOMPARE(more.reason(), QStringLiteral("写入中断"));
    const Expected<void, QString> finished = zip.finish();
    QVERIFY(!finished);
    QCOMPARE(finished.reason(), QStringLiteral("写入中断"));
    QCOMPARE(calls, callsWhenRefused);
}

void TestZipWriter::namesAnArchiveCannotHoldAreRefused_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("reason");

    // An empty name yields the bare message with nothing after the colon.
    QTest::newRow("empty") << QStringList{QString()} << "压缩包中的文件名无效：";
    QTest::newRow("twice") << QStringList{"广东.csv", "深圳.csv", "广东.csv"}
                           << "压缩包中已有同名文件：广东.csv";
    // 21846 copies of a character that is 3 bytes in UTF-8 make 65538 bytes, past the 65535 a zip
    // name field holds; the reason quotes only the first 64 characters.
    QTest::newRow("over 65,535 bytes")
        << QStringList{QString(21846, u'广')} << "压缩包中的文件名无效：" + QString(64, u'广');
}

void TestZipWriter::namesAnArchiveCannotHoldAreRefused()
{
    QFETCH(QStringList, names);
    QFETCH(QString, reason);
    QByteArray archive;
    // The sink never fails and no stamp is passed, so only the name can cause a refusal.
    ZipWriter zip([&](QByteArrayView piece) {
        archive += piece;
        return true;
    });
    // Adds every name but the last, so single-name rows add nothing first.
    for (qsizetype at = 0; at + 1 < names.size(); ++at)
        QVERIFY(zip.add(names[at], "x"));
    const Expected<void, QString> refused = zip.add(names.last(), "x");
    QVERIFY(!refused);
    QCOMPARE(refused.reason(), reason);
    // After a refused name, finish fails too.
    QVERIFY(!zip.finish());
}

void TestZipWriter::mostEntriesAClassicZipHoldsAndNoMore()
{
    TestFiles files;
    const QString path = files.path(QStringLiteral("many.zip"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    ZipWriter zip(fileSink(file), stamp);
    // Empty stored entries keep a file of this many entries small.
    for (int entry = 0; entry < ZipWriter::MaxEntries; ++entry)
        QVERIFY(zip.add(QString::number(entry), {}, ZipWriter::Stored));
    QVERIFY(zip.finish());
    file.close();
    QString failure;
    const Entries read = readWithMinizip(path, failure);
    QCOMPARE(failure, QString());
    // Names run from 0 to MaxEntries-1, so reading 65534 entries that end at "65533" shows that
    // MaxEntries is 65534 and that the order is kept.
    QCOMPARE(read.size(), 65534);
    QCOMPARE(read.last().name, QStringLiteral("65533"));

    // A second writer into a discarding sink tests the entry one past the limit.
    ZipWriter tooMany([](QByteArrayView) { return true; });
    for (int entry = 0; entry < ZipWriter::MaxEntries; ++entry)
        QVERIFY(tooMany.add(QString::number(entry), {}, ZipWriter::Stored));
    const Expected<void, QString> refused = tooMany.add(QStringLiteral("one more"), "x");
    QVERIFY(!refused);
    QCOMPARE(refused.reason(), QStringLiteral("压缩包最多容纳 65534 个文件"));
}

void TestZipWriter::anEntryPastFourGiBIsRefused()
{
    // Stored, so the bytes only pass through: 4 GiB less 2, then one byte fills the limit and the
    // next passes it.
    qint64 taken = 0;
    ZipWriter zip([&](QByteArrayView piece) {
        taken += piece.size();
        return true;
    });
    QVERIFY(zip.begin(QStringLiteral("large.bin"), ZipWriter::Stored));
    const QByteArray block(64 * 1024 * 1024, 'z');
    const qint64 limit = 0xFFFFFFFE;
    qint64 size = 0;
    // The loop stops after 63 blocks, 4227858432 bytes, because a 64th block would reach exactly 4
    // GiB, which is not below the limit.
    while (size + block.size() < limit) {
        QVERIFY(zip.write(block));
        size += block.size();
    }
    // Writes the remaining 67108862 bytes, 64 MiB less 2, bringing the entry to 0xFFFFFFFE.
    QVERIFY(zip.write(QByteArrayView(block).first(limit - size)));
    const Expected<void, QString> refused = zip.write("z");
    QVERIFY(!refused);
    QCOMPARE(refused.reason(), QStringLiteral("压缩包超过 4 GB，无法保存"));
    // The writer may still hold up to PieceSize bytes that have not yet reached the sink, so only
    // that much lag is allowed.
    QVERIFY(taken >= limit - ZipWriter::PieceSize);
}

QTEST_GUILESS_MAIN(TestZipWriter)
#include "tst_zipwriter.moc"
