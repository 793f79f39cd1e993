// SPDX-License-Identifier: GPL-3.0-or-later
#include "digest/DigestMemo.h"
#include "digest/LookupToken.h"
#include "text/Gbk.h"

#include <QTest>

#include <string>

namespace {

// Upper-case MD5 hex of the bytes followed by "qelbo", worked out apart from the program
// (printf '13800138000qelbo' | md5sum).
const QString tokenOf13800138000 = QStringLiteral("109EAEEB95C44D0336FD08902BBCF4D0");

// The digest is turned into text through Mymd5::hex. The length is taken from the hex buffer
// itself, so no terminator is relied on, and Latin-1 is enough for hex digits.
QString hexOf(const Mymd5::Digest& digest)
{
    const Mymd5::Hex hex = Mymd5::hex(digest);
    return QString::fromLatin1(hex.data(), qsizetype(hex.size()));
}

QByteArrayView bytesOf(const char* text)
{
    // char_traits::length is strlen, so the view covers the visible characters without the closing
    // NUL. The memo then digests exactly "number + salt".
    return QByteArrayView(text, qsizetype(std::char_traits<char>::length(text)));
}

} // namespace

class TestLookupToken : public QObject {
    Q_OBJECT
private slots:
    void signGivesTheWrittenDownToken_data();
    void signGivesTheWrittenDownToken();
    void checkTakesOnlyTheExactToken_data();
    void checkTakesOnlyTheExactToken();
    void memoServesOnlyTheBytesItHolds();
    void memoKeepsNothingLongerThanASignedNumber();
    void signThenCheckOnOneThreadDigestsOnce();
};

// Each number is signed from text, and a comment on a row gives the GBK bytes it turns into. The
// rows cover the empty number (the salt alone), a control character, two-byte Chinese, full-width
// digits, and characters that have no two-byte GBK form. They also cover both sides of the 64-byte
// stack limit.
void TestLookupToken::signGivesTheWrittenDownToken_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("token");

    QTest::newRow("11 digits") << "13800138000" << tokenOf13800138000;
    QTest::newRow("another 11 digits") << "19912345678"
                                       << "993B907788125E2D2A5BCD5B05AB9C52";
    QTest::newRow("+86 and blanks") << "+86 138 0013 8000"
                                    << "EA7A374904568C94F45CD4E4CF4FF874";
    QTest::newRow("empty") << ""
                           << "BAFCD3399A354FBD2F382136A3F1139E";
    QTest::newRow("DEL") << QStringLiteral("1380013800\u007F")
                         << "3C50592AD604F0E330BE15D7B40FBD04";
    // GBK BA C5 C2 EB
    QTest::newRow("Chinese") << QStringLiteral("138号码") << "BEC686AFD99B65D1D33E2ECDAB7994DF";
    // GBK A3 B1 A3 B3 ...
    QTest::newRow("full-width digits")
        << QStringLiteral("１３８００１３８０００") << "39C83CA031DA5115ACF3EC9DA67A2D95";
    // Not a double-byte GBK character: its low byte, AC.
    QTest::newRow("euro sign") << QStringLiteral("138\u20AC") << "14438642A6CEBEF9F199A04B48B0C4AD";
    // Not in GBK at all: its low byte, 01.
    QTest::newRow("Thai") << QStringLiteral("138\u0E01") << "3925C628855856DAF2821DDE964D9CDE";
    // With the salt, 64 bytes fit the stack; one more is joined on the heap.
    QTest::newRow("just fits") << QString(59, u'1') << "507EB825E335701574526F1BD0E2ABE7";
    // This 65-byte case is the same one the check test and memoKeepsNothingLongerThanASignedNumber
    // use with the same expected token.
    QTest::newRow("longer than a number ever is")
        << QString(60, u'1') << "ADA97057BE015B6091E702EF06ED650B";
}

// The text overload returns a QString and the byte overload a std::string. Matching both against
// one token shows that signing text is the same as signing its GBK byte form.
void TestLookupToken::signGivesTheWrittenDownToken()
{
    QFETCH(QString, number);
    QFETCH(QString, token);
    QCOMPARE(LookupToken::sign(number), token);
    // The service's tools sign the bytes themselves: the same token from the GBK byte form.
    const QByteArray bytes = Gbk::byteForm(number);
    const std::string fromBytes =
        LookupToken::sign(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    QCOMPARE(QString::fromStdString(fromBytes), token);
}

// These rows show that check recomputes the token and demands an exact match. The match is
// case-sensitive, checks full length and position, and needs the salt in the digest.
void TestLookupToken::checkTakesOnlyTheExactToken_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<bool>("taken");

    const QByteArray right = tokenOf13800138000.toLatin1();
    QTest::newRow("right") << QByteArray("13800138000") << right << true;
    QTest::newRow("right for another number")
        << QByteArray("19912345678") << QByteArray("993B907788125E2D2A5BCD5B05AB9C52") << true;
    QTest::newRow("right for a long number")
        << QByteArray(60, '1') << QByteArray("ADA97057BE015B6091E702EF06ED650B") << true;
    // The token for an empty number is the digest of the salt alone, the same value as the empty
    // row in the sign data.
    QTest::newRow("right for no number")
        << QByteArray() << QByteArray("BAFCD3399A354FBD2F382136A3F1139E") << true;
    QTest::newRow("lower case") << QByteArray("13800138000") << right.toLower() << false;
    // A single lower-case hex letter is enough to refuse, so no case folding is done.
    QTest::newRow("one letter lower case")
        << QByteArray("13800138000") << QByteArray("109eAEEB95C44D0336FD08902BBCF4D0") << false;
    QTest::newRow("last digit wrong")
        << QByteArray("13800138000") << QByteArray("109EAEEB95C44D0336FD08902BBCF4D1") << false;
    QTest::newRow("token of another number") << QByteArray("13800138001") << right << false;
    QTest::newRow("one digit short") << QByteArray("13800138000") << right.chopped(1) << false;
    QTest::newRow("one digit more") << QByteArray("13800138000") << right + '0' << false;
    // Adding a blank in front and dropping the last character keeps the length at 32 but shifts
    // every character. This shows that the length alone does not let a token through.
    QTest::newRow("blank in front")
        << QByteArray("13800138000") << QByteArray(" ") + right.chopped(1) << false;
    QTest::newRow("empty") << QByteArray("13800138000") << QByteArray() << false;
    // The token is the bare number's digest, without the salt. It is refused, so the salt must
    // take part in the digest that check computes.
    QTest::newRow("digest without the salt")
        << QByteArray("13800138000") << QByteArray("7945BD83237335E5376FF44D62E4F0AE") << false;
}

void TestLookupToken::checkTakesOnlyTheExactToken()
{
    QFETCH(QByteArray, number);
    QFETCH(QByteArray, token);
    QFETCH(bool, taken);
    // The byte arrays are passed as views using their own size, so nothing depends on a
    // terminating NUL.
    QCOMPARE(LookupToken::check(std::string_view(number.constData(), std::size_t(number.size())),
                                std::string_view(token.constData(), std::size_t(token.size()))),
             taken);
}

// The expected digests are those of number + "qelbo" written out in full. The match with
// tokenOf13800138000 shows that a token is the upper-case MD5 of the number followed by that salt.
void TestLookupToken::memoServesOnlyTheBytesItHolds()
{
    DigestMemo memo;
    QCOMPARE(hexOf(memo.digest(bytesOf("13800138000qelbo"))), tokenOf13800138000);
    QCOMPARE(memo.hits(), quint64(0));
    QCOMPARE(hexOf(memo.digest(bytesOf("13800138000qelbo"))), tokenOf13800138000);
    // The same bytes a second time count a hit instead of digesting again.
    QCOMPARE(memo.hits(), quint64(1));
    // Same length, one byte apart: digested, and now held instead.
    QCOMPARE(hexOf(memo.digest(bytesOf("13800138001qelbo"))),
             QStringLiteral("A6AD21912E9C5DC51BB89E050769238B"));
    // Bytes of the same length that differ in one byte are a miss. They also take the place of the
    // earlier entry.
    QCOMPARE(memo.hits(), quint64(1));
    QCOMPARE(hexOf(memo.digest(bytesOf("13800138000qelbo"))), tokenOf13800138000);
    // The first bytes are now a miss, so after another input the memo no longer holds them.
    QCOMPARE(memo.hits(), quint64(1));
    // Empty bytes are bytes too.
    QCOMPARE(hexOf(memo.digest(QByteArrayView())),
             QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
    QCOMPARE(hexOf(memo.digest(QByteArrayView())),
             QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
    // The count goes from 1 to 2 on the second empty call: the first call was a miss, and the
    // repeat was served from the memo.
    QCOMPARE(memo.hits(), quint64(2));
}

// The 60 digits plus the 5-byte salt make 65 bytes. Digesting them twice still gives zero hits, so
// an input this long is never kept in the memo.
void TestLookupToken::memoKeepsNothingLongerThanASignedNumber()
{
    DigestMemo memo;
    const QByteArray longer = QByteArray(60, '1') + "qelbo";
    QCOMPARE(hexOf(memo.digest(longer)), QStringLiteral("ADA97057BE015B6091E702EF06ED650B"));
    QCOMPARE(hexOf(memo.digest(longer)), QStringLiteral("ADA97057BE015B6091E702EF06ED650B"));
    QCOMPARE(memo.hits(), quint64(0));
}

// The memo from thisThread() is shared by sign and check on this thread. Earlier tests may have
// left hits on it, so counts are measured from before and not from zero.
void TestLookupToken::signThenCheckOnOneThreadDigestsOnce()
{
    // Whatever this thread's memo held, it now holds another number.
    LookupToken::sign(QStringLiteral("19912345678"));
    // The warm-up sign above has replaced whatever the memo held with another number, so the next
    // sign has to digest.
    const quint64 before = DigestMemo::thisThread().hits();
    // The program signs, then its own service checks, as a lookup in-process does.
    const QString token = LookupToken::sign(QStringLiteral("13800138000"));
    QVERIFY(LookupToken::check("13800138000", token.toStdString()));
    // Exactly one hit: the sign was a miss, and the check of the same number reused its digest.
    QCOMPARE(DigestMemo::thisThread().hits(), before + 1);
    // Another number in between: the check digests again, and still refuses a wrong token.
    QVERIFY(!LookupToken::check("13800138001", token.toStdString()));
    // The check of a different number is a miss, so the count stays the same. It is still refused,
    // because the token belongs to 13800138000.
    QCOMPARE(DigestMemo::thisThread().hits(), before + 1);
}

QTEST_GUILESS_MAIN(TestLookupToken)
#include "tst_lookuptoken.moc"
