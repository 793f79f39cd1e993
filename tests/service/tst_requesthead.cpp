// SPDX-License-Identifier: GPL-3.0-or-later
#include "http/HttpLimits.h"
#include "http/RequestHead.h"

#include <QTest>
#include <string>

using RequestHead::Refusal;

// Checks RequestHead, which works in two steps on buffered request bytes. extentOf finds where the
// head ends and reports whether it is complete or over the size limit. check then reads that head
// into a Verdict holding a Refusal, the HTTP version, and whether the client asked to continue
// first. statusOf maps a Refusal to its response status. The metatype declaration lets Refusal
// serve as a QTest column.
Q_DECLARE_METATYPE(RequestHead::Refusal)

class TestRequestHead : public QObject {
    Q_OBJECT
private slots:
    void refusalIsNamedWithItsStatusAndVersion_data();
    void refusalIsNamedWithItsStatusAndVersion();
    void headSizeLimitIsExact_data();
    void headSizeLimitIsExact();
};

void TestRequestHead::refusalIsNamedWithItsStatusAndVersion_data()
{
    // Over a socket most of these are the same 400; here each must be refused for its reason.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<int>("status");
    QTest::addColumn<unsigned>("version");
    // continueFirst is true only for an HTTP/1.1 request carrying Expect: 100-continue. Field
    // names and tokens such as Continue or Chunked match regardless of case.
    QTest::addColumn<bool>("continueFirst");

    // The request line shared by the body-carrying rows; each row appends its own fields and the
    // ending blank line.
    const QByteArray post = "POST /index.php/Index/soft_version HTTP/1.1\r\n";
    QTest::newRow("plain GET") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << Refusal::None
                               << 200 << 11u << false;
    // HTTP/1.0 needs no Host. The version reads as 10 for 1.0 and 11 for 1.1.
    QTest::newRow("HTTP/1.0 without Host")
        << QByteArray("GET / HTTP/1.0\r\n\r\n") << Refusal::None << 200 << 10u << false;
    QTest::newRow("chunked") << post + "Host: x\r\nTransfer-Encoding: Chunked\r\n\r\n"
                             << Refusal::None << 200 << 11u << false;
    QTest::newRow("waits to continue")
        << post + "Host: x\r\nExpect: 100-Continue\r\nContent-Length: 7\r\n\r\n"
        << Refusal::None << 200 << 11u << true;
    // A line starting with a space or tab continues the previous field; such folding is refused
    // outright.
    QTest::newRow("folded line") << post + "Host: x\r\nX-Note: a\r\n b\r\n\r\n"
                                 << Refusal::FoldedLine << 400 << 11u << false;
    QTest::newRow("folded line in HTTP/1.0")
        << QByteArray("GET / HTTP/1.0\r\nX-Note: a\r\n\tb\r\n\r\n") << Refusal::FoldedLine << 400
        << 11u << false;
    QTest::newRow("space in a field name") << post + "Host: x\r\nBad Name: a\r\n\r\n"
                                           << Refusal::BadFieldName << 400 << 11u << false;
    // One empty line before the request line is tolerated, whether it is CR LF or a lone LF. A
    // second one makes the head malformed.
    QTest::newRow("after one empty line") << QByteArray("\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n")
                                          << Refusal::None << 200 << 11u << false;
    QTest::newRow("after a lone LF") << QByteArray("\nGET / HTTP/1.1\r\nHost: x\r\n\r\n")
                                     << Refusal::None << 200 << 11u << false;
    QTest::newRow("after two empty lines")
        << QByteArray("\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n") << Refusal::Malformed << 400
        << 11u << false;
    QTest::newRow("no request line")
        << QByteArray("GARBAGE\r\n\r\n") << Refusal::Malformed << 400 << 11u << false;
    // A Content-Length one byte past HttpLimits::BodyBytes is refused from the head alone, with
    // status 413.
    QTest::newRow("length past the body limit")
        << post + "Host: x\r\nContent-Length: " +
               QByteArray::number(qulonglong(HttpLimits::BodyBytes + 1)) + "\r\n\r\n"
        << Refusal::BodyTooLarge << 413 << 11u << false;
    // Duplicate Host is found regardless of case and refused even in HTTP/1.0, where Host itself
    // is optional.
    QTest::newRow("two Host fields in HTTP/1.0")
        << QByteArray("GET / HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n") << Refusal::TwoHosts << 400
        << 10u << false;
    QTest::newRow("HTTP/1.1 without Host") << post + "Content-Length: 7\r\n\r\n"
                                           << Refusal::NoHost << 400 << 11u << false;
    // Transfer-Encoding is accepted only as a single field whose value is chunked. Two fields, or
    // a list of codings, each get their own refusal.
    QTest::newRow("gzip then chunked on two lines")
        << post + "Host: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
        << Refusal::TwoCodingFields << 400 << 11u << false;
    QTest::newRow("gzip, chunked") << post + "Host: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                                   << Refusal::CodingNotChunked << 400 << 11u << false;
    // Any expectation other than 100-continue gets 417, and so does 100-continue in HTTP/1.0.
    QTest::newRow("other expectation") << post + "Host: x\r\nExpect: later\r\n\r\n"
                                       << Refusal::UnmetExpectation << 417 << 11u << false;
    QTest::newRow("continue asked in HTTP/1.0")
        << QByteArray("POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 7\r\n\r\n")
        << Refusal::UnmetExpectation << 417 << 10u << false;
}

void TestRequestHead::refusalIsNamedWithItsStatusAndVersion()
{
    QFETCH(QByteArray, head);
    QFETCH(Refusal, refusal);
    QFETCH(int, status);
    QFETCH(unsigned, version);
    QFETCH(bool, continueFirst);

    // Each row is a whole head ending in its blank line. extentOf must therefore find it complete,
    // within the limit and spanning every byte, including any leading empty line.
    const RequestHead::Extent extent = RequestHead::extentOf(head.toStdString());
    QVERIFY(extent.complete && !extent.tooLarge);
    QCOMPARE(extent.length, std::size_t(head.size()));
    const RequestHead::Verdict verdict = RequestHead::check(head.toStdString());
    QCOMPARE(verdict.refusal, refusal);
    // Accepted rows carry 200 in the table, but statusOf is compared only for refusals.
    if (refusal != Refusal::None)
        QCOMPARE(RequestHead::statusOf(verdict.refusal), status);
    QCOMPARE(verdict.version, version);
    QCOMPARE(verdict.continueFirst, continueFirst);
}

void TestRequestHead::headSizeLimitIsExact_data()
{
    QTest::addColumn<QByteArray>("before"); // an empty line the head does not count
    QTest::addColumn<int>("size");          // of the head, blank line included when ended
    QTest::addColumn<bool>("ended");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("tooLarge");

    // The rows sit on either side of HttpLimits::HeaderBytes. An ended head may be exactly the
    // limit long. An unended buffer that has reached the limit is already too large, because any
    // ending would push it past.
    const int limit = int(HttpLimits::HeaderBytes);
    QTest::newRow("ended at the limit") << QByteArray() << limit << true << true << false;
    QTest::newRow("ended one past it") << QByteArray() << limit + 1 << true << true << true;
    QTest::newRow("unended, one short") << QByteArray() << limit - 1 << false << false << false;
    QTest::newRow("unended, at the limit") << QByteArray() << limit << false << false << true;
    // A leading CR LF or LF is not counted, so these rows meet the same edges with the extra bytes
    // in front.
    QTest::newRow("after CR LF, ended at the limit")
        << QByteArray("\r\n") << limit << true << true << false;
    QTest::newRow("after CR LF, ended one past it")
        << QByteArray("\r\n") << limit + 1 << true << true << true;
    QTest::newRow("after LF, unended, one short")
        << QByteArray("\n") << limit - 1 << false << false << false;
    QTest::newRow("after LF, unended, at the limit")
        << QByteArray("\n") << limit << false << false << true;
}

void TestRequestHead::headSizeLimitIsExact()
{
    QFETCH(QByteArray, before);
    QFETCH(int, size);
    QFETCH(bool, ended);
    QFETCH(bool, complete);
    QFETCH(bool, tooLarge);

    const std::string start = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: ";
    const std::string end = ended ? "\r\n\r\n" : "";
    // start is 32 bytes, so an ended row pads with size minus 32 minus 4 letters, and start,
    // padding and end total exactly size. before is then added in front.
    const std::string buffered = before.toStdString() + start +
                                 std::string(std::size_t(size) - start.size() - end.size(), 'a') +
                                 end;

    const RequestHead::Extent extent = RequestHead::extentOf(buffered);
    QCOMPARE(extent.complete, complete);
    QCOMPARE(extent.tooLarge, tooLarge);
    // check is given only the first extent.length bytes, the head as extentOf measured it.
    if (complete && !tooLarge) {
        // The parser's own limit must not refuse what the server let through.
        QCOMPARE(RequestHead::check(buffered.substr(0, extent.length)).refusal, Refusal::None);
    }
}

QTEST_GUILESS_MAIN(TestRequestHead)
#include "tst_requesthead.moc"
