// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/Gbk.h"
#include "text/TextFile.h"

#include <QTest>

class TestGbk : public QObject {
    Q_OBJECT
private slots:
    void byteFormGivesDoubleBytesOrLowByte_data();
    void byteFormGivesDoubleBytesOrLowByte();
    void fileTextRoundTripsThroughGbk();
    void decodeMarksWhatIsNotGbk_data();
    void decodeMarksWhatIsNotGbk();
    void decodeInPiecesMatchesOneCall_data();
    void decodeInPiecesMatchesOneCall();
    void linesSplitAtEveryLineEnd_data();
    void linesSplitAtEveryLineEnd();
};

// In every row, width is the byte count of the expected bytes.
void TestGbk::byteFormGivesDoubleBytesOrLowByte_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("width");

    QTest::newRow("empty") << QString() << QByteArray() << 0;
    QTest::newRow("ascii") << QStringLiteral("abc 1") << QByteArray("abc 1") << 5;
    // 0x7F is still ASCII and passes through as one byte.
    QTest::newRow("ascii ends at DEL") << QStringLiteral("\t~\x7F") << QByteArray("\t~\x7F") << 3;
    // One unit past ASCII takes the whole text through the table: Latin-1 would give '?' here.
    QTest::newRow("ascii then euro") << QStringLiteral("ab€") << QByteArray("ab\xAC") << 3;
    QTest::newRow("han") << QStringLiteral("中") << QByteArray("\xD6\xD0") << 2;
    QTest::newRow("mixed") << QStringLiteral("abc中") << QByteArray("abc\xD6\xD0") << 5;
    QTest::newRow("full-width colon") << QStringLiteral("：") << QByteArray("\xA3\xBA") << 2;
    // GBK keeps the euro as the single byte 0x80, so it is not double-byte: low byte of U+20AC.
    QTest::newRow("euro is single-byte in GBK") << QStringLiteral("€") << QByteArray("\xAC") << 1;
    // Characters GBK lacks, and lone surrogates, give the low byte of their UTF-16 unit, so each
    // still counts one column wide.
    QTest::newRow("thai outside GBK") << QString(QChar(0x0E01)) << QByteArray("\x01") << 1;
    QTest::newRow("lone surrogate") << QString(QChar(0xD83D)) << QByteArray("\x3D") << 1;
    // NUL stays one zero byte rather than ending the text.
    QTest::newRow("nul") << QString(QChar(0)) << QByteArray(1, '\0') << 1;
}

void TestGbk::byteFormGivesDoubleBytesOrLowByte()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(int, width);
    QCOMPARE(Gbk::byteForm(text), bytes);
    // byteWidth must agree with the length of byteForm's output.
    QCOMPARE(Gbk::byteWidth(text), qsizetype(width));
}

void TestGbk::fileTextRoundTripsThroughGbk()
{
    // Unlike byteForm, encode writes the euro as its GBK byte, and characters GBK lacks, here the
    // Thai letter and the BOM, become '?'.
    QCOMPARE(Gbk::encode(QStringLiteral("a€中\u0E01\uFEFF")), QByteArray("a\x80\xD6\xD0??"));
    const QString text = QStringLiteral("广东 深圳 13800138000\r\n中国移动");
    const QByteArray bytes = Gbk::encode(text);
    // The output starts with the GBK bytes of the first two characters, so the text was written as
    // GBK and not as UTF-8.
    QVERIFY(bytes.startsWith("\xB9\xE3\xB6\xAB"));
    // Decoding gives back the exact text, CRLF included.
    QCOMPARE(Gbk::decode(bytes), text);
}

void TestGbk::decodeMarksWhatIsNotGbk_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wellFormed");

    QTest::newRow("empty") << QByteArray() << QString() << true;
    QTest::newRow("pair") << QByteArray("\xB0\xA1") << QStringLiteral("啊") << true;
    // A lead byte with no trail byte decodes to U+FFFD and makes the input ill-formed.
    QTest::newRow("lone lead byte at the end")
        << QByteArray("\x91") << QStringLiteral("\uFFFD") << false;
    QTest::newRow("pair then a lead byte")
        << QByteArray("\xB0\xA1\xB0") << QStringLiteral("啊\uFFFD") << false;
    QTest::newRow("euro") << QByteArray("\x80") << QStringLiteral("€") << true;
    // Rows with a null text only check isWellFormed; what decode gives for them is not fixed.
    QTest::newRow("0xFF") << QByteArray("a\xFF") << QString() << false;
    QTest::newRow("trail byte 0x7F") << QByteArray("\x81\x7F") << QString() << false;
    QTest::newRow("NUL") << QByteArray("1\0"
                                       "2",
                                       3)
                         << QString() << false;
    // The long-run rows place the bad byte, or a valid pair, after a stretch of plain ASCII, so it
    // must still be seen there.
    QTest::newRow("NUL inside a long run") << QByteArray("1380013800\0"
                                                         "13912345678",
                                                         22)
                                           << QString() << false;
    QTest::newRow("0xFF after a long run")
        << QByteArray("13800138000\r\n139\xFF") << QString() << false;
    QTest::newRow("pair after a long run")
        << QByteArray("13800138000\r\n\xB0\xA1") << QStringLiteral("13800138000\r\n啊") << true;
}

void TestGbk::decodeMarksWhatIsNotGbk()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(bool, wellFormed);

    QCOMPARE(Gbk::isWellFormed(bytes), wellFormed);
    // isNull, not isEmpty: the "empty" row's text is null, so decode is not compared for empty
    // input.
    if (!text.isNull())
        QCOMPARE(Gbk::decode(bytes), text);
}

void TestGbk::decodeInPiecesMatchesOneCall_data()
{
    QTest::addColumn<qsizetype>("pieceSize");
    // Odd sizes put a lead byte at the end of many pieces and its trail byte in the next.
    QTest::newRow("1 byte") << qsizetype(1);
    QTest::newRow("2 bytes") << qsizetype(2);
    QTest::newRow("3 bytes") << qsizetype(3);
    QTest::newRow("7 bytes") << qsizetype(7);
    QTest::newRow("4099 bytes") << qsizetype(4099);
}

void TestGbk::decodeInPiecesMatchesOneCall()
{
    // The second argument of decode is the piece size it reads the bytes in.
    QFETCH(qsizetype, pieceSize);

    QString text;
    for (int i = 0; i < 3000; ++i)
        text += QStringLiteral("号码%1 广东深圳€\r\n").arg(13800000000LL + i);
    // A lead byte with no partner at the very end still shows.
    const QByteArray bytes = Gbk::encode(text) + "\xB0";
    // A piece as large as the input decodes everything in one call.
    const QString oneCall = Gbk::decode(bytes, bytes.size());
    QCOMPARE(oneCall, text + QChar(0xFFFD));

    const QString pieces = Gbk::decode(bytes, pieceSize);
    // Each line is 27 bytes, so the input is 81001 bytes; even at 4099 bytes a piece, that is 19
    // pieces.
    QVERIFY(bytes.size() / pieceSize > 10);
    // Comparing sizes first makes a lost or doubled character show up as a count.
    QCOMPARE(pieces.size(), oneCall.size());
    QCOMPARE(pieces, oneCall);
}

void TestGbk::linesSplitAtEveryLineEnd_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");

    // Empty text gives no lines, not one empty line.
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("crlf") << QStringLiteral("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("last line without end") << QStringLiteral("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("lone cr") << QStringLiteral("a\rb\r") << QStringList{"a", "b"};
    QTest::newRow("lone lf") << QStringLiteral("a\nb\n") << QStringList{"a", "b"};
    // CRLF counts as one line end and a lone CR as another, so three ends give three empty lines.
    QTest::newRow("only line ends")
        << QStringLiteral("\r\n\r\n\r") << QStringList{QString(), QString(), QString()};
    // A CR followed by CRLF is two line ends, leaving an empty line between a and b.
    QTest::newRow("cr cr lf") << QStringLiteral("a\r\r\nb") << QStringList{"a", "", "b"};
    // Spaces around a line's text are kept.
    QTest::newRow("blanks kept") << QStringLiteral(" a \r\n") << QStringList{" a "};
}

void TestGbk::linesSplitAtEveryLineEnd()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(TextFile::splitLines(text), lines);
}

QTEST_GUILESS_MAIN(TestGbk)
#include "tst_gbk.moc"
