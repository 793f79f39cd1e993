// SPDX-License-Identifier: GPL-3.0-or-later
// The team's batch API on a real lumivo-service over loopback: what it answers for a list against
// what the program itself exports for the same list, its limits, and its clients going.
#include "batch/BatchInput.h"
#include "data/NumberDataFiles.h"
#include "service/EmbeddedService.h"
#include "support/LoopbackClient.h"
#include "support/OwnServiceWindow.h"
#include "support/ServiceProcess.h"
#include "support/TestWorkbook.h"
#include "text/Gbk.h"
#include "text/XlsxFile.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <thread>

namespace {

// Every wait on a socket, a child process or the event loop is bounded by this one minute, so a
// hung service fails the test instead of stalling it.
constexpr int WaitMs = 60000;

// One HTTP answer as read off a socket: the status, the raw head lines, the body, whether the body
// arrived complete by its own framing, and whether the connection had closed.
struct Answer {
    int status = 0;
    QByteArray head;
    QByteArray body; // a chunked one decoded
    bool whole = false;
    bool closed = false; // by the service, before the wait ran out

    // Matches the header name without regard to case and returns the first matching line's value,
    // trimmed. Because the head is split on '\n', trimming also drops each line's '\r'. An absent
    // header gives an empty array, which tests compare against to show a header was not sent.
    QByteArray field(const QByteArray& name) const
    {
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }
    // A body that is not a JSON object yields an empty object, so later checks on its fields fail
    // instead of crashing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// The body of a chunked answer, and whether its last chunk came.
std::pair<QByteArray, bool> unchunked(const QByteArray& bytes)
{
    // Each chunk is a hex size line, "\r\n", that many bytes, and "\r\n". For example,
    // "3\r\nabc\r\n0\r\n\r\n" appends "abc", then meets size 0 and reports the body whole.
    QByteArray body;
    qsizetype at = 0;
    for (;;) {
        const qsizetype lineEnd = bytes.indexOf("\r\n", at);
        if (lineEnd < 0)
            return {body, false};
        bool ok = false;
        const qsizetype size = bytes.mid(at, lineEnd - at).toLongLong(&ok, 16);
        // A size line that is not a hex number, or a chunk whose bytes and closing "\r\n" have not
        // all arrived, stops the parse with the body so far and whole set to false.
        if (!ok || bytes.size() < lineEnd + 2 + size + 2)
            return {body, false};
        if (size == 0)
            return {body, true};
        body += bytes.mid(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
}

Answer parsed(const QByteArray& bytes, bool closed)
{
    Answer answer;
    answer.closed = closed;
    // Without the blank line that ends the head, the answer keeps status 0 and whole false, which
    // every status check rejects.
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return answer;
    // Keeps the last header line's "\r\n", so field() sees every line ended the same way.
    answer.head = bytes.left(headEnd + 2);
    // The code sits at bytes 9 to 11 of a status line such as "HTTP/1.1 200 OK", after the
    // eight-character version and a space.
    answer.status = answer.head.mid(9, 3).toInt();
    const QByteArray rest = bytes.mid(headEnd + 4);
    // Framing is chosen as HTTP does: chunked first, then Content-Length, and otherwise the body
    // runs to the close and counts as whole only if the connection did close.
    if (answer.field("Transfer-Encoding") == "chunked") {
        std::tie(answer.body, answer.whole) = unchunked(rest);
    } else if (const QByteArray length = answer.field("Content-Length"); !length.isEmpty()) {
        answer.body = rest.left(length.toLongLong());
        // Bytes past Content-Length are dropped, and the body is whole once at least that many
        // have arrived.
        answer.whole = rest.size() >= length.toLongLong();
    } else {
        answer.body = rest; // to the close
        answer.whole = closed;
    }
    return answer;
}

QByteArray requestBytes(const QByteArray& target, const QByteArray& body, const QByteArray& type,
                        const QByteArray& version = "HTTP/1.1")
{
    // Every request carries Connection: close so post() can read until the service hangs up. An
    // empty type leaves Content-Type out, which lets tests see the service judge the form from the
    // bytes alone.
    QByteArray request = "POST " + target + " " + version + "\r\nHost: 127.0.0.1\r\n";
    if (!type.isEmpty())
        request += "Content-Type: " + type + "\r\n";
    request +=
        "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return request + body;
}

// One request on a connection of its own, read to the close.
Answer post(quint16 port, const QByteArray& target, const QByteArray& body,
            const QByteArray& type = "text/plain", const QByteArray& version = "HTTP/1.1")
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // A failed connection returns a default Answer with status 0, which every caller's status
    // check rejects.
    if (!socket.waitForConnected(WaitMs))
        return {};
    socket.write(requestBytes(target, body, type, version));
    QByteArray bytes;
    // Reads while the connection stays open; the readAll after the loop picks up bytes that
    // arrived with the close. closed is false if the wait ran out while still connected.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(WaitMs))
        bytes += socket.readAll();
    bytes += socket.readAll();
    return parsed(bytes, socket.state() != QAbstractSocket::ConnectedState);
}

QByteArray batchTarget(const char* format)
{
    return QByteArray("/api/v1/batch?format=") + format;
}

// Written as people write them, with what the data cannot place and what is no number at all.
QStringList sampleEntries()
{
    // The first ten entries are fixed so tests can address them by index: 1 has a country prefix
    // and dashes, 5 is one the data cannot place, 6 and 7 are invalid, 8 uses full-width digits,
    // and 9 repeats 0.
    QStringList entries = {QStringLiteral("13800138000"),
                           QStringLiteral("+86 138-0013-8001"),
                           QStringLiteral("0086 150 3404 6615"),
                           QStringLiteral("(176)1604-3932"),
                           QStringLiteral("19464680097"),
                           QStringLiteral("19737106430"),
                           QStringLiteral("abc"),
                           QStringLiteral("1380013800"),
                           QStringLiteral("１３９００１３９０００"),
                           QStringLiteral("13800138000")};
    // Adds 290 generated entries of 11 digits each: "1", then 3, 5, 7 or 8 in turn, then i·7919
    // mod 10^9 padded to nine digits. For example, i = 2 gives "1" + "7" + "000015838". That makes
    // 300 entries in all.
    for (int i = 0; i < 290; ++i)
        entries.append(QStringLiteral("1%1%2")
                           .arg(QStringLiteral("3578")[i % 4])
                           .arg(qint64(i) * 7919 % 1000000000, 9, 10, QLatin1Char('0')));
    return entries;
}

enum class Input { GbkText, Csv, Workbook };

// The bytes to upload for one form, the Content-Type to send them under, and the suffix given to
// the file the program imports.
struct Upload {
    QByteArray bytes;
    QByteArray type; // as a browser or a script would send it
    QString suffix;
};

Upload uploadOf(Input input, const QStringList& entries)
{
    switch (input) {
    case Input::GbkText:
        // The text form is GBK with CRLF line ends, one entry per line.
        return {Gbk::encode(entries.join(QStringLiteral("\r\n"))), "text/plain", ".txt"};
    case Input::Csv: {
        // The CSV form has a header row and puts each entry, quoted, in the second column beside a
        // fixed first column, so the numbers are not in the first column; it is encoded as UTF-8.
        QString text = QStringLiteral("姓名,电话\r\n");
        for (const QString& entry : entries)
            text += QStringLiteral("客户,\"%1\"\r\n").arg(entry);
        return {text.toUtf8(), "text/csv", ".csv"};
    }
    case Input::Workbook:
        break;
    }
    // The workbook form falls out of the switch to here. Each entry gets an inline-text cell in
    // column A of its own row, so an empty entry becomes an empty cell.
    QByteArray rows;
    for (int i = 0; i < entries.size(); ++i) {
        const QByteArray reference = "A" + QByteArray::number(i + 1);
        rows +=
            TestWorkbook::row(i + 1, TestWorkbook::inlineText(reference.constData(), entries[i]));
    }
    return {TestWorkbook::xlsx(rows),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"};
}

// What the program itself writes for a list: imported, looked up and exported through its window
// and its own service, as a user would.
struct ProgramExports {
    // The CSV and text exports are kept as bytes. The workbook is kept only as a path, because
    // workbooks are compared file to file by workbookDifference.
    QByteArray csv;
    QByteArray text;
    QString xlsxPath;
};

// Runs the event loop, waking at least every 50 ms, until done() holds or WaitMs has passed. It
// returns either way, so callers must check the outcome themselves.
template <typename Done> void waitFor(Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < WaitMs)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// The list at `input` imported and looked up in the program's window, as a user would.
void importAndRun(OwnServiceWindow& program, const QString& input)
{
    // "Command2" imports from the path queued in fileAnswers, and the wait lasts until that button
    // is enabled again. "Command8" then starts the lookup, whose end is read from BatchRunning().
    Form1& window = *program.window;
    auto* importButton = window.findChild<QPushButton*>(QStringLiteral("Command2"));
    // The scripted platform answers the next file dialog with this path, so it must be queued
    // before the click that opens the dialog.
    program.platform.fileAnswers.push_back(input);
    importButton->click();
    waitFor([&] { return importButton->isEnabled(); });
    window.findChild<QPushButton*>(QStringLiteral("Command8"))->click();
    waitFor([&] { return !window.BatchRunning(); });
}

ProgramExports programExports(const QString& input, const QTemporaryDir& dir)
{
    OwnServiceWindow program;
    // A program whose own service does not start yields empty exports, which the caller's
    // non-empty checks catch.
    if (!program.started())
        return {};
    importAndRun(program, input);
    Form1& window = *program.window;
    ScriptedPlatform& platform = program.platform;

    ProgramExports exports;
    // Each export queues its file name for the save dialog and triggers the menu action. It then
    // waits until at least two more things were shown and the last of them is not the save dialog,
    // taken as the export's closing notice.
    const auto exportBy = [&](const char* action, const QString& name) {
        const QString path = dir.filePath(name);
        platform.fileAnswers.push_back(path);
        const qsizetype shown = platform.shown.size();
        window.findChild<QAction*>(QString::fromLatin1(action))->trigger();
        waitFor([&] {
            return platform.shown.size() > shown + 1 && platform.shown.last().kind != "save";
        });
        return path;
    };
    const auto bytesOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The three exports run one after another on the same looked-up list, and each waits for its
    // notice before the next queues its file answer.
    exports.csv = bytesOf(exportBy("dccsv", QStringLiteral("program.csv")));
    exports.text = bytesOf(exportBy("dcqb", QStringLiteral("program.txt")));
    exports.xlsxPath = exportBy("dcexcel", QStringLiteral("program.xlsx"));
    return exports;
}

// What the program's split export writes for a list, imported and looked up through its window:
// each file's name and bytes.
QMap<QString, QByteArray> programSplit(const QString& input, const QString& folder,
                                       const QString& action, const QString& format)
{
    OwnServiceWindow program;
    if (!program.started())
        return {};
    importAndRun(program, input);
    Form1& window = *program.window;
    ScriptedPlatform& platform = program.platform;
    // The folder answers the folder dialog and the format answers the item choice; both are queued
    // before the action asks for them.
    platform.fileAnswers.push_back(folder);
    platform.itemAnswers.push_back(format);
    const qsizetype shown = platform.shown.size();
    window.findChild<QAction*>(action)->trigger();
    // Waits for at least three new things shown, the last being a "notify" box, which is taken as
    // the end of the split export.
    waitFor([&] {
        return platform.shown.size() > shown + 2 && platform.shown.last().kind == "notify";
    });
    QMap<QString, QByteArray> files;
    const QDir dir(folder);
    // Reads every file left in the folder, keyed by name. A file that cannot be opened maps to
    // empty bytes, so the comparison still names it.
    for (const QString& name : dir.entryList(QDir::Files)) {
        QFile file(dir.filePath(name));
        files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return files;
}

// The entries of a zip as Python's zipfile reads them, each one's CRC checked, in their order;
// an entry "<failure>" says why it could not be read.
QList<std::pair<QString, QByteArray>> zipEntries(const QByteArray& zip)
{
    // The zip goes through a file because the script reads it by path; the temporary folder and
    // everything in it are removed when the function returns.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("answer.zip"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(zip) != zip.size())
        return {{"<failure>", "cannot write it"}};
    file.close();
    QProcess python;
    // The script exits with an error if testzip() finds a bad CRC. Otherwise it prints a JSON list
    // of [name, base64 bytes] pairs in the zip's own order; base64 keeps binary entries intact
    // through standard output.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import base64, json, sys, zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                                 "    if z.testzip() is not None: sys.exit('bad CRC')\n"
                                 "    print(json.dumps([[i.filename, base64.b64encode("
                                 "z.read(i)).decode()] for i in z.infolist()]))\n"),
                  path});
    // A timeout or a non-zero exit becomes a single "<failure>" entry carrying the error output,
    // so the name comparison fails and shows why.
    if (!python.waitForFinished(WaitMs) || python.exitCode() != 0)
        return {{"<failure>", "python3: " + python.readAllStandardError()}};
    QList<std::pair<QString, QByteArray>> entries;
    for (const QJsonValue& entry : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
        entries.append({entry.toArray().at(0).toString(),
                        QByteArray::fromBase64(entry.toArray().at(1).toString().toLatin1())});
    return entries;
}

// Every file of two workbooks but their time stamps (docProps/core.xml), compared by a zip reader
// of its own; empty when they match, else what differs.
QByteArray workbookDifference(const QString& a, const QString& b)
{
    // The script walks the union of both name lists, so a file present in one workbook but missing
    // from the other is printed too.
    QProcess python;
    python.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, zipfile\n"
                        "a, b = (zipfile.ZipFile(p) for p in sys.argv[1:3])\n"
                        "names = sorted(set(a.namelist()) | set(b.namelist()))\n"
                        "for n in names:\n"
                        "    if n == 'docProps/core.xml': continue\n"
                        "    if n not in a.namelist() or n not in b.namelist() or a.read(n) != "
                        "b.read(n):\n"
                        "        print(n)\n"),
         a, b});
    // A failure of python3 itself is returned as non-empty text, so it can never pass for a match.
    if (!python.waitForFinished(WaitMs) || python.exitCode() != 0)
        return "python3 failed: " + python.readAllStandardError();
    return python.readAllStandardOutput().trimmed();
}

} // namespace

// Tests that need a service start one of their own with ServiceProcess and speak raw HTTP to it
// over loopback. The export comparisons also drive the program's window, and formsAreToldApart
// calls BatchInput directly.
class TestBatchApi : public QObject {
    Q_OBJECT
private slots:
    void formsAreToldApart_data();
    void formsAreToldApart();
    void answersAreTheProgramsExports_data();
    void answersAreTheProgramsExports();
    void zipHoldsTheProgramsSplitFiles_data();
    void zipHoldsTheProgramsSplitFiles();
    void ndjsonGivesEachEntryInOrderThenTheCounts();
    void http10AnswerEndsWithTheConnection();
    void refusalsSayWhyAndKeepNothing_data();
    void refusalsSayWhyAndKeepNothing();
    void outsidersAreRefusedBeforeTheirUpload();
    void tooManyBatchesWaitAndAClientThatGoesFreesItsBatch();
    void lookupsAreAnsweredWhileABatchRuns();
    void programsOwnServiceServesNoBatches();
    void aWorkbookNeedsNoDisk();
};

void TestBatchApi::formsAreToldApart_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("form");

    // The first row sends zip-like bytes under a text type, showing that a stated text type
    // outranks what the bytes look like. In the octet-stream, empty, url-encoded and ms-excel
    // rows, the bytes decide instead.
    const QByteArray zip = "PK\x03\x04rest";
    const QByteArray xls("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12);
    using Form = BatchInput::Form;
    QTest::newRow("text") << QByteArray("text/plain; charset=gbk") << zip << int(Form::Text);
    QTest::newRow("csv") << QByteArray("text/csv") << QByteArray("a,b") << int(Form::Csv);
    // The type is matched without regard to case, blanks around it, or parameters after ';'.
    QTest::newRow("csv, capitals and blanks")
        << QByteArray(" Text/CSV ;charset=utf-8") << QByteArray("a,b") << int(Form::Csv);
    QTest::newRow("workbook")
        << QByteArray("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")
        << QByteArray("not a zip") << int(Form::Workbook);
    QTest::newRow("bytes, a zip") << QByteArray("application/octet-stream") << zip
                                  << int(Form::Workbook);
    QTest::newRow("bytes, text") << QByteArray("application/octet-stream")
                                 << QByteArray("13800138000") << int(Form::Text);
    QTest::newRow("no type, a zip") << QByteArray() << zip << int(Form::Workbook);
    QTest::newRow("no type, text") << QByteArray() << QByteArray("13800138000") << int(Form::Text);
    // What curl sends unless told otherwise.
    QTest::newRow("curl's default, a zip")
        << QByteArray("application/x-www-form-urlencoded") << zip << int(Form::Workbook);
    // What a browser on Windows calls a .csv file, and an old .xls alike.
    QTest::newRow("ms-excel, CSV")
        << QByteArray("application/vnd.ms-excel") << QByteArray("a,13800138000") << int(Form::Csv);
    QTest::newRow("ms-excel, xls")
        << QByteArray("application/vnd.ms-excel") << xls << int(Form::Workbook);
}

void TestBatchApi::formsAreToldApart()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);
    QFETCH(int, form);
    QCOMPARE(int(BatchInput::formOf(type.toStdString(), body)), form);
}

void TestBatchApi::answersAreTheProgramsExports_data()
{
    QTest::addColumn<int>("input");
    QTest::newRow("GBK text") << int(Input::GbkText);
    QTest::newRow("CSV") << int(Input::Csv);
    QTest::newRow("workbook") << int(Input::Workbook);
}

void TestBatchApi::answersAreTheProgramsExports()
{
    QFETCH(int, input);
    QStringList entries = sampleEntries();
    entries.insert(5, QString()); // an empty line or cell is no entry, on either side
    const Upload upload = uploadOf(Input(input), entries);
    QTemporaryDir dir;
    // The program imports a file named with the upload's suffix, while the API receives the same
    // bytes under upload.type.
    const QString path = dir.filePath(QStringLiteral("list") + upload.suffix);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(upload.bytes);
    }
    // The program's exports are made first, through its window and its own service; only then is a
    // separate service process started for the API, so each side reads the list on its own.
    const ProgramExports program = programExports(path, dir);
    QVERIFY(!program.csv.isEmpty());
    QVERIFY(!program.text.isEmpty());

    ServiceProcess service({QStringLiteral("--quiet")});
    QVERIFY(service.started());
    const quint16 port = quint16(service.baseUrl().port());

    // The API's CSV and text bodies must equal the program's exports byte for byte, so any
    // difference in encoding, line ends or columns fails the test.
    const Answer csv = post(port, batchTarget("csv"), upload.bytes, upload.type);
    QCOMPARE(csv.status, 200);
    QVERIFY(csv.whole);
    QCOMPARE(csv.field("Content-Type"), QByteArray("text/csv; charset=utf-8"));
    QCOMPARE(csv.field("Content-Disposition"),
             QByteArray("attachment; filename=\"lumivo-result.csv\""));
    QCOMPARE(csv.field("X-Content-Type-Options"), QByteArray("nosniff"));
    QCOMPARE(csv.body, program.csv);

    const Answer text = post(port, batchTarget("txt"), upload.bytes, upload.type);
    QCOMPARE(text.status, 200);
    QVERIFY(text.whole);
    QCOMPARE(text.body, program.text);

    // A script that says nothing of a workbook's type gets the same: a zip is a workbook.
    const Answer workbook = post(
        port, batchTarget("xlsx"), upload.bytes,
        Input(input) == Input::Workbook ? QByteArray("application/octet-stream") : upload.type);
    QCOMPARE(workbook.status, 200);
    QVERIFY(workbook.whole);
    // The workbook answer is written to a file so workbookDifference can compare it with the
    // program's workbook, ignoring only time stamps.
    const QString apiPath = dir.filePath(QStringLiteral("api.xlsx"));
    {
        QFile file(apiPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(workbook.body);
    }
    QCOMPARE(workbookDifference(program.xlsxPath, apiPath), QByteArray());
}

void TestBatchApi::zipHoldsTheProgramsSplitFiles_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("format"); // as the program's choice names it
    QTest::addColumn<QByteArray>("fileName");

    // As the row name says, CSV is what the service gives when the query names no files, so this
    // query leaves files= out.
    QTest::newRow("by province, CSV unless told")
        << QByteArray("format=zip&group=province") << "dcsf"
        << "CSV文件（CSV）" << QByteArray("lumivo-province.zip");
    QTest::newRow("by city, text") << QByteArray("format=zip&group=city&files=txt") << "dccs"
                                   << "文本文件（TXT）" << QByteArray("lumivo-city.zip");
    QTest::newRow("by carrier, Excel")
        << QByteArray("format=zip&group=carrier&files=xlsx") << "dcyys"
        << "Excel工作簿（XLSX）" << QByteArray("lumivo-carrier.zip");
}

void TestBatchApi::zipHoldsTheProgramsSplitFiles()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, action);
    QFETCH(QString, format);
    QFETCH(QByteArray, fileName);

    const Upload upload = uploadOf(Input::GbkText, sampleEntries());
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("list.txt"));
    {
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(upload.bytes);
    }
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("program"))));
    const QMap<QString, QByteArray> program =
        programSplit(list, dir.filePath(QStringLiteral("program")), action, format);
    // Requiring more than two files, exactly one of them named with the province text an unplaced
    // entry gets, keeps an empty or one-group split from passing the comparison.
    QVERIFY(program.size() > 2);
    QVERIFY(program.keys().filter(QStringLiteral("查询失败.")).size() == 1);

    ServiceProcess service({QStringLiteral("--quiet")});
    QVERIFY(service.started());
    const Answer answer = post(quint16(service.baseUrl().port()), "/api/v1/batch?" + query,
                               upload.bytes, upload.type);
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.whole);
    QCOMPARE(answer.field("Content-Type"), QByteArray("application/zip"));
    QCOMPARE(answer.field("Content-Disposition"), "attachment; filename=\"" + fileName + "\"");
    const QList<std::pair<QString, QByteArray>> entries = zipEntries(answer.body);
    QStringList names;
    for (const auto& [name, bytes] : entries)
        names.append(name);
    // The program's files come in QMap key order and the zip's entries in their own order, so both
    // name lists are sorted before they are compared.
    QStringList programNames = program.keys();
    QStringList sorted = names;
    sorted.sort();
    programNames.sort();
    QCOMPARE(sorted, programNames);
    for (const auto& [name, bytes] : entries) {
        // Text and CSV entries must match the program's files byte for byte. Workbook entries are
        // written out and compared without their time stamps.
        if (!name.endsWith(QStringLiteral(".xlsx"))) {
            QVERIFY2(bytes == program.value(name), qPrintable(name));
            continue;
        }
        const QString apiPath = dir.filePath(QStringLiteral("api-") + name);
        QFile file(apiPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QCOMPARE(workbookDifference(dir.filePath(QStringLiteral("program/") + name), apiPath),
                 QByteArray());
    }
}

void TestBatchApi::ndjsonGivesEachEntryInOrderThenTheCounts()
{
    ServiceProcess service({QStringLiteral("--quiet")});
    QVERIFY(service.started());
    const QStringList entries = sampleEntries();
    // Sent as UTF-8 with LF line ends, and without the empty entry the export test inserts, so
    // each entry keeps the index the checks below use.
    const Answer answer = post(quint16(service.baseUrl().port()), batchTarget("ndjson"),
                               entries.join(u'\n').toUtf8(), "text/plain; charset=utf-8");
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.whole);
    QCOMPARE(answer.field("Content-Type"), QByteArray("application/x-ndjson; charset=utf-8"));
    // The body holds one JSON object per line: first the total, then one line per entry in upload
    // order with id counting from 1, then the counts. With 300 entries that is 302 lines once the
    // empty piece after the final '\n' is removed.
    QList<QByteArray> lines = answer.body.split('\n');
    QCOMPARE(lines.takeLast(), QByteArray()); // every line ends
    QCOMPARE(lines.size(), entries.size() + 2);
    QCOMPARE(QJsonDocument::fromJson(lines.first()).object().value("total").toInt(),
             entries.size());
    QHash<QString, int> counts;
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonObject row = QJsonDocument::fromJson(lines[i + 1]).object();
        QCOMPARE(row.value("id").toInt(), i + 1);
        QCOMPARE(row.value("entry").toString(), entries[i]);
        ++counts[row.value("status").toString()];
    }
    const auto row = [&](int i) { return QJsonDocument::fromJson(lines[i + 1]).object(); };
    // Written with +86 and dashes, asked as its 11 digits.
    QCOMPARE(row(1).value("number").toString(), QStringLiteral("13800138001"));
    QCOMPARE(row(1).value("status").toString(), QStringLiteral("placed"));
    QCOMPARE(row(1).value("province").toString(), QStringLiteral("北京"));
    QCOMPARE(row(1).value("areaCode").toString(), QStringLiteral("010"));
    QCOMPARE(row(1).value("zipCode").toString(), QStringLiteral("100000"));
    // The data cannot place it, though it knows the carrier.
    QCOMPARE(row(5).value("status").toString(), QStringLiteral("unplaced"));
    QCOMPARE(row(5).value("province").toString(), QStringLiteral("查询失败"));
    QCOMPARE(row(5).value("cardType").toString(), QStringLiteral("中国移动"));
    // No number at all: not asked, and said so.
    QCOMPARE(row(6).value("status").toString(), QStringLiteral("invalid"));
    QCOMPARE(row(6).value("number").toString(), QStringLiteral("abc"));
    QCOMPARE(row(7).value("status").toString(), QStringLiteral("invalid"));
    // Full-width digits are digits.
    QCOMPARE(row(8).value("number").toString(), QStringLiteral("13900139000"));

    // The closing counts must agree with the statuses seen line by line. Exactly two entries,
    // "abc" and the ten-digit one, are invalid.
    const QJsonObject last = QJsonDocument::fromJson(lines.last()).object();
    QCOMPARE(last.value("done").toInt(), entries.size());
    QCOMPARE(last.value("placed").toInt(), counts.value("placed"));
    QCOMPARE(last.value("unplaced").toInt(), counts.value("unplaced"));
    QCOMPARE(last.value("invalid").toInt(), counts.value("invalid"));
    QCOMPARE(counts.value("invalid"), 2);
}

void TestBatchApi::http10AnswerEndsWithTheConnection()
{
    ServiceProcess service({QStringLiteral("--quiet")});
    QVERIFY(service.started());
    const quint16 port = quint16(service.baseUrl().port());
    const QByteArray list = "13800138000\n13800138001\n";
    // The HTTP/1.1 answer serves only as the reference body. The HTTP/1.0 answer must carry no
    // Transfer-Encoding, end with the connection instead, and still match it byte for byte.
    const Answer chunked = post(port, batchTarget("csv"), list);
    const Answer plain = post(port, batchTarget("csv"), list, "text/plain", "HTTP/1.0");
    QCOMPARE(plain.status, 200);
    QVERIFY(plain.whole);
    QCOMPARE(plain.field("Transfer-Encoding"), QByteArray());
    QCOMPARE(plain.body, chunked.body);
}

void TestBatchApi::refusalsSayWhyAndKeepNothing_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("request"); // whole, or empty for a POST of `body`
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason"); // in the answer's msg

    const QStringList none;
    // "--max-batch-bytes 1K" sets a 1024-byte limit, which the refusal must name; the 2000-byte
    // body is past it.
    QTest::newRow("body past the limit")
        << QStringList{QStringLiteral("--max-batch-bytes"), QStringLiteral("1K")} << QByteArray()
        << QByteArray(2000, '1') << QByteArray("text/plain") << 413 << QStringLiteral("1024 字节");
    // The chunk size "800" is hex for 2048, so this body passes the 1024-byte limit with no
    // Content-Length the service could check in advance.
    QTest::newRow("chunked body past the limit")
        << QStringList{QStringLiteral("--max-batch-bytes"), QStringLiteral("1K")}
        << QByteArray("POST /api/v1/batch HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                      "Connection: close\r\n\r\n800\r\n" +
                      QByteArray(2048, '1') + "\r\n0\r\n\r\n")
        << QByteArray() << QByteArray() << 413 << QStringLiteral("1024 字节");
    QByteArray manyLines;
    // The loop runs 2000001 times, one entry past the 2000000 a batch takes. Each line is "1\n",
    // so the body is 4000002 bytes.
    for (int i = 0; i <= 2000000; ++i)
        manyLines += "1\n";
    QTest::newRow("more entries than a batch takes")
        << none << QByteArray() << manyLines << QByteArray("text/plain") << 413
        << QStringLiteral("一批最多 2000000 个");
    // For 422 rows the message is the reader's own, so the reason stays empty and only a non-empty
    // msg is checked.
    QTest::newRow("a damaged workbook")
        << none << QByteArray() << QByteArray("PK\x03\x04 not much of a zip")
        << QByteArray("application/octet-stream") << 422 << QString();
    // The explicit length 16 keeps the NUL bytes: "13800138000\n" is 12 bytes, plus three NULs and
    // a final "\n".
    QTest::newRow("bytes that are no text")
        << none << QByteArray() << QByteArray("13800138000\n\0\0\0\n", 16)
        << QByteArray("text/plain") << 422 << QString();
    QTest::newRow("a format there is none of")
        << none
        << QByteArray("POST /api/v1/batch?format=pdf HTTP/1.1\r\nHost: x\r\n"
                      "Content-Length: 11\r\nConnection: close\r\n\r\n13800138000")
        << QByteArray() << QByteArray() << 400 << QStringLiteral("“pdf”");
    // These rows are whole requests built by requestBytes, so only the query differs from what
    // post() sends. The sheet row sends 1048576 copies of one number: far fewer than a batch
    // takes, all in one province, and one row past the sheet limit its message names.
    const auto request = [](const QByteArray& query, const QByteArray& body) {
        return requestBytes("/api/v1/batch?" + query, body, "text/plain");
    };
    QTest::newRow("a zip without a group")
        << none << request("format=zip", "13800138000") << QByteArray() << QByteArray() << 400
        << QStringLiteral("group=province、city 或 carrier");
    QTest::newRow("a zip of files there is none of")
        << none << request("format=zip&group=city&files=ndjson", "13800138000") << QByteArray()
        << QByteArray() << 400 << QStringLiteral("“ndjson”");
    // Fewer entries than a batch takes, but one province more than a sheet holds.
    QTest::newRow("a group one sheet cannot hold")
        << none
        << request("format=zip&group=province&files=xlsx",
                   QByteArray("13800138000\n").repeated(1048576))
        << QByteArray() << QByteArray() << 413
        << QStringLiteral("“北京”有 1048576 行，超过 Excel 工作表最多容纳的 1048575 行");
    QTest::newRow("asked for with GET")
        << none << QByteArray("GET /api/v1/batch HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        << QByteArray() << QByteArray() << 405 << QString();
    QTest::newRow("web turned off")
        << QStringList{QStringLiteral("--no-web")} << QByteArray() << QByteArray("13800138000")
        << QByteArray("text/plain") << 404 << QString();
}

void TestBatchApi::refusalsSayWhyAndKeepNothing()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, type);
    QFETCH(int, status);
    QFETCH(QString, reason);
    // Every row's options get --quiet added.
    ServiceProcess service(options + QStringList{QStringLiteral("--quiet")});
    QVERIFY(service.started());
    const quint16 port = quint16(service.baseUrl().port());
    Answer answer;
    // Rows with no request are sent by post() as a CSV batch of the body under the row's type; the
    // others write their raw request bytes and read until the close.
    if (request.isEmpty()) {
        answer = post(port, batchTarget("csv"), body, type);
    } else {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(socket.waitForConnected(WaitMs));
        socket.write(request);
        QByteArray bytes;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(WaitMs))
            bytes += socket.readAll();
        // Passing closed as true lets a body without length framing count as whole.
        answer = parsed(bytes + socket.readAll(), true);
    }
    QCOMPARE(answer.status, status);
    QVERIFY(answer.whole);
    const QJsonObject json = answer.json();
    // Every refusal is JSON whose code repeats the HTTP status and whose msg must contain the
    // row's reason; an empty reason matches any msg.
    QCOMPARE(json.value("code").toInt(), status);
    if (status == 422) // the reader's own words
        QVERIFY2(!json.value("msg").toString().isEmpty(), answer.body.constData());
    QVERIFY2(json.value("msg").toString().contains(reason), answer.body.constData());
    // Nothing kept: the service goes on serving, a list as small as can be.
    if (status != 404) {
        const Answer next = post(port, batchTarget("csv"), "13800138000", "text/plain");
        QCOMPARE(next.status, 200);
    }
}

void TestBatchApi::outsidersAreRefusedBeforeTheirUpload()
{
    ServiceProcess service(
        {QStringLiteral("--quiet"), QStringLiteral("--web-allow"), QStringLiteral("10.0.0.0/8")});
    QVERIFY(service.started());
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(service.baseUrl().port()));
    QVERIFY(socket.waitForConnected(WaitMs));
    // A head that announces a large upload, and none of the upload: the answer comes anyway.
    socket.write("POST /api/v1/batch?format=csv HTTP/1.1\r\nHost: x\r\nContent-Length: 50000000\r\n"
                 "\r\n");
    QByteArray bytes;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(WaitMs))
        bytes += socket.readAll();
    // The 403 must arrive although none of the 50000000 announced bytes were sent, and its msg
    // must name the --web-allow option.
    const Answer answer = parsed(bytes + socket.readAll(), true);
    QCOMPARE(answer.status, 403);
    QVERIFY2(answer.json().value("msg").toString().contains(QStringLiteral("--web-allow")),
             answer.body.constData());
    // Lookups are not the team's page: anyone still gets them.
    QCOMPARE(
        httpGet(service.baseUrl().resolved(QUrl(QString::fromLatin1(lookupTarget("13800138000")))))
            .status,
        200);
}

void TestBatchApi::tooManyBatchesWaitAndAClientThatGoesFreesItsBatch()
{
    // "--max-batches 1" lets one batch run at a time, so a second batch is refused while the first
    // is held.
    ServiceProcess service(
        {QStringLiteral("--quiet"), QStringLiteral("--max-batches"), QStringLiteral("1")});
    QVERIFY(service.started());
    const quint16 port = quint16(service.baseUrl().port());
    QByteArray list;
    // 300000 entries of "1380013" plus four digits cycling from 1000 to 9999; i = 0 gives
    // "13800131000".
    for (int i = 0; i < 300000; ++i)
        list += "1380013" + QByteArray::number(1000 + i % 9000) + "\n";

    // A client that asks for a large answer and reads only its start: its batch waits for it.
    auto reader = std::make_unique<QTcpSocket>();
    reader->connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(reader->waitForConnected(WaitMs));
    // The 64 KiB read buffer keeps the client from taking in the whole answer, which the test
    // relies on to hold the batch open.
    reader->setReadBufferSize(64 * 1024);
    reader->write(requestBytes(batchTarget("ndjson"), list, "text/plain"));
    QByteArray start;
    // Reads until the first entry line appears, so the batch is known to be streaming before the
    // busy check.
    while (!start.contains("{\"id\":1,") && reader->waitForReadyRead(WaitMs))
        start += reader->read(64 * 1024);
    QVERIFY(start.startsWith("HTTP/1.1 200"));

    const Answer busy = post(port, batchTarget("csv"), "13800138000");
    // The refused batch gets 503 with a Retry-After of 5.
    QCOMPARE(busy.status, 503);
    QCOMPARE(busy.field("Retry-After"), QByteArray("5"));
    QVERIFY2(busy.json().value("msg").toString().contains(QStringLiteral("请稍后再试")),
             busy.body.constData());

    // It goes mid-answer: its batch ends, and the next one is taken.
    reader->abort();
    reader.reset();
    int status = 0;
    QElapsedTimer clock;
    clock.start();
    while ((status = post(port, batchTarget("csv"), "13800138000").status) == 503 &&
           clock.elapsed() < WaitMs)
        QTest::qWait(50);
    QCOMPARE(status, 200);
}

void TestBatchApi::lookupsAreAnsweredWhileABatchRuns()
{
    ServiceProcess service({QStringLiteral("--quiet")});
    QVERIFY(service.started());
    const quint16 port = quint16(service.baseUrl().port());
    QByteArray list;
    // 500000 entries of "1500000" plus four digits, e.g. "15000001000" for i = 0. All are well
    // formed, so the closing line must report no invalid entries.
    for (int i = 0; i < 500000; ++i)
        list += "1500000" + QByteArray::number(1000 + i % 9000) + "\n";

    std::atomic<bool> batchDone{false};
    Answer batch;
    // The batch runs on its own thread with a blocking socket, so this thread can send lookups on
    // another connection meanwhile. batchDone is atomic because both threads touch it.
    std::thread batchThread([&] {
        batch = post(port, batchTarget("ndjson"), list);
        batchDone = true;
    });
    LoopbackClient client(port);
    int lookups = 0;
    int wrong = 0;
    // Lookups while the batch runs, and at least a few whatever the machine's pace.
    while (!batchDone || lookups < 20) {
        const LoopbackClient::Answer answer = client.request("GET", lookupTarget("13800138000"));
        ++lookups;
        if (answer.status != 200 || !answer.body.contains("\"prov\":\"北京\""))
            ++wrong;
        // The loop makes at least 20 lookups, and stops after 100000 so a batch that never ends
        // cannot keep it going forever.
        if (lookups > 100000)
            break;
    }
    // Joining before batch is read ensures the other thread has finished writing it.
    batchThread.join();
    QCOMPARE(wrong, 0);
    QCOMPARE(batch.status, 200);
    QVERIFY(batch.whole);
    // The ndjson body's last line must end with an invalid count of 0.
    QVERIFY(batch.body.endsWith("\"invalid\":0}\n"));
}

void TestBatchApi::programsOwnServiceServesNoBatches()
{
    // The program's own service, started on the default data folder, must answer 404 both to a
    // batch and to the site root.
    EmbeddedService embedded(NumberDataFiles::defaultDirectory());
    const QUrl base = embedded.start();
    QVERIFY(!base.isEmpty());
    const Answer answer = post(quint16(base.port()), batchTarget("csv"), "13800138000");
    QCOMPARE(answer.status, 404);
    QCOMPARE(httpGet(base.resolved(QUrl(QStringLiteral("/")))).status, 404);
}

void TestBatchApi::aWorkbookNeedsNoDisk()
{
    // The workbook is made in memory, as the other answers are: a service that may write no file
    // past a few kilobytes, as on a full disk, still answers it whole.
    ServiceProcess service({QStringLiteral("--quiet")}, [] {
        // Ignoring SIGXFSZ and capping file size at 4096 bytes makes any write past the cap fail
        // with an error instead of the signal ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &size);
    });
    QVERIFY(service.started());
    const Answer answer =
        post(quint16(service.baseUrl().port()), batchTarget("xlsx"), "13800138000\n");
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.whole);
    // The body is read back with the program's own workbook reader, which must find exactly the
    // one number sent.
    const TextFile::ReadResult read = XlsxFile::numbersOf(answer.body);
    QVERIFY2(read, qPrintable(read ? QString() : read.reason()));
    QCOMPARE(read->text, QStringLiteral("13800138000"));
}

QTEST_MAIN(TestBatchApi)
#include "tst_batchapi.moc"
