// SPDX-License-Identifier: GPL-3.0-or-later
#include "digest/Mymd5.h"

#include <QRandomGenerator>
#include <QTest>

#include <openssl/evp.h>

class TestMymd5 : public QObject {
    Q_OBJECT
private slots:
    void knownDigests_data();
    void knownDigests();
    void agreesWithOpenSslOnRandomBytes_data();
    void agreesWithOpenSslOnRandomBytes();
    void charactersOutsideGbkShareTheirLowByte();
};

// Form 32 gives all 32 hex digits. Every other form in these rows (16, 0, -1 and 33) gives 16
// digits, the characters at positions 8 to 23 of the full digest. For "abc",
// "900150983CD24FB0D6963F7D28E17F72" gives "3CD24FB0D6963F7D".
void TestMymd5::knownDigests_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("digest");

    QTest::newRow("empty 32") << QString() << 32 << "D41D8CD98F00B204E9800998ECF8427E";
    QTest::newRow("empty 16") << QString() << 16 << "8F00B204E9800998";
    QTest::newRow("abc 32") << QStringLiteral("abc") << 32 << "900150983CD24FB0D6963F7D28E17F72";
    QTest::newRow("abc 16") << QStringLiteral("abc") << 16 << "3CD24FB0D6963F7D";
    QTest::newRow("abc form 0") << QStringLiteral("abc") << 0 << "3CD24FB0D6963F7D";
    QTest::newRow("abc form -1") << QStringLiteral("abc") << -1 << "3CD24FB0D6963F7D";
    QTest::newRow("abc form 33") << QStringLiteral("abc") << 33 << "3CD24FB0D6963F7D";
    QTest::newRow("zhong") << QStringLiteral("中") << 32 << "5301DA37E5FFCA1823A5CEF67488D4BF";
    // ASCII and Chinese are mixed in one text, so both go into one digest input.
    QTest::newRow("abc zhong") << QStringLiteral("abc中") << 32
                               << "F10F470524DED0CA1EB2A9F565EC9E4F";
    QTest::newRow("rfc message digest")
        << QStringLiteral("message digest") << 32 << "F96B697D7CB7938D525A2F31AAF161D0";
    QTest::newRow("rfc alphabet") << QStringLiteral("abcdefghijklmnopqrstuvwxyz") << 32
                                  << "C3FCD3D76192E4007DFB496CCA67E13B";
    // Short ASCII is digested from the stack, longer text from its byte form: both edges.
    QTest::newRow("64 digits") << QStringLiteral("1234567890").repeated(6) + QStringLiteral("1234")
                               << 32 << "EB6C4179C0A7C82CC2828C1E6338E165";
    QTest::newRow("65 digits") << QStringLiteral("1234567890").repeated(6) + QStringLiteral("12345")
                               << 32 << "823CC889FC7318DD33DDE0654A80B70A";
    QTest::newRow("rfc 80 digits")
        << QStringLiteral("1234567890").repeated(8) << 32 << "57EDF4A22BE3C955AC49DA2E2107B67A";
}

void TestMymd5::knownDigests()
{
    QFETCH(QString, text);
    QFETCH(int, form);
    QFETCH(QString, digest);
    QCOMPARE(MD5(text, form), digest);
}

// The fixed seed gives the same random bytes on every run, so a failure can be repeated. There are
// 301 rows, for lengths 0 to 300.
void TestMymd5::agreesWithOpenSslOnRandomBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // Every length from 0 to 300 covers the 55/56/64-byte block edges and several blocks.
    QRandomGenerator random(20261212);
    for (int length = 0; length <= 300; ++length) {
        // The buffer starts uninitialised, so the loop below has to write every byte.
        QByteArray bytes(length, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(random.bounded(256));
        QTest::addRow("%d bytes", length) << bytes;
    }
}

// Mymd5 digests with Qt's MD5; OpenSSL's is written apart from it.
void TestMymd5::agreesWithOpenSslOnRandomBytes()
{
    QFETCH(QByteArray, bytes);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest returns 1 on success and reports the digest length, which must be 16 for MD5. The
    // engine argument is null, so the default one is used.
    QVERIFY(EVP_Digest(bytes.constData(), std::size_t(bytes.size()), digest, &length, EVP_md5(),
                       nullptr) == 1);
    QCOMPARE(length, 16u);
    // OpenSSL gives raw bytes, so they are hex-encoded and upper-cased to compare with the
    // upper-case text from digestHex.
    const QByteArray expected =
        QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex().toUpper();
    QCOMPARE(Mymd5::digestHex(bytes), QString::fromLatin1(expected));
}

void TestMymd5::charactersOutsideGbkShareTheirLowByte()
{
    // Thai ก (U+0E01) and Tibetan ༁ (U+0F01) are not in GBK: both are digested as byte 0x01.
    const QString thai(QChar(0x0E01));
    const QString tibetan(QChar(0x0F01));
    QCOMPARE(MD5(thai, 32), MD5(tibetan, 32));
    QCOMPARE(MD5(thai, 32), Mymd5::digestHex(QByteArray(1, '\x01')));
    // A character that is in GBK digests differently, so this is not all non-ASCII text collapsing
    // to one byte.
    QVERIFY(MD5(thai, 32) != MD5(QStringLiteral("中"), 32));
}

QTEST_GUILESS_MAIN(TestMymd5)
#include "tst_mymd5.moc"
