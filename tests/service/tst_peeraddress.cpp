// SPDX-License-Identifier: GPL-3.0-or-later
#include "http/PeerAddress.h"

#include <QTest>
#include <string>

// Checks how text becomes a peer address for matching: PeerAddress::parse yields either an address
// or a refusal with a reason(), and PeerAddress::Network::parse reads an address/prefix block
// whose contains() decides membership. Each test slot has a _data slot whose rows QTest runs one
// at a time, fetching columns by name. Together they pin strict numeric reading, canonical output,
// the equality of an IPv4-mapped address with its IPv4 address, the wording of refusals, and which
// prefixes a block accepts.
class TestPeerAddress : public QObject {
    Q_OBJECT
private slots:
    void readsOnlyWholeNumericAddresses_data();
    void readsOnlyWholeNumericAddresses();
    void mappedAddressIsItsIPv4Address_data();
    void mappedAddressIsItsIPv4Address();
    void refusalNamesWhatWasGiven();
    void networksHoldTheirAddresses_data();
    void networksHoldTheirAddresses();
    void networksRefuseWhatTheyCannotMean_data();
    void networksRefuseWhatTheyCannotMean();
};

void TestPeerAddress::readsOnlyWholeNumericAddresses_data()
{
    QTest::addColumn<QByteArray>("text");
    // Beyond refusal, a non-empty expected text is the canonical form to_string() must return:
    // lower-case, zero runs compressed, and mapped addresses as plain dotted IPv4.
    QTest::addColumn<QByteArray>("read"); // as the log writes it; empty: refused

    QTest::newRow("dotted quad") << QByteArray("10.0.0.1") << QByteArray("10.0.0.1");
    QTest::newRow("all zeros") << QByteArray("0.0.0.0") << QByteArray("0.0.0.0");
    QTest::newRow("all 255") << QByteArray("255.255.255.255") << QByteArray("255.255.255.255");
    QTest::newRow("IPv6 loopback") << QByteArray("::1") << QByteArray("::1");
    QTest::newRow("IPv6 in capitals") << QByteArray("2001:DB8::5") << QByteArray("2001:db8::5");
    QTest::newRow("IPv6 in full") << QByteArray("2001:0db8:0000:0000:0000:0000:0000:0005")
                                  << QByteArray("2001:db8::5");
    // A mapped address reads back as its IPv4 address, whether the last 32 bits are written dotted
    // or as two hex groups.
    QTest::newRow("IPv4-mapped") << QByteArray("::ffff:127.0.0.3") << QByteArray("127.0.0.3");
    QTest::newRow("IPv4-mapped in hex") << QByteArray("::FFFF:7f00:3") << QByteArray("127.0.0.3");

    // Forms other readers take as some address, so an option would be accepted and never match.
    QTest::newRow("two parts") << QByteArray("127.4") << QByteArray();
    QTest::newRow("three parts") << QByteArray("127.0.1") << QByteArray();
    QTest::newRow("five parts") << QByteArray("1.2.3.4.5") << QByteArray();
    // A bare number, leading zeros and hex parts are all refused rather than read in another base
    // or width.
    QTest::newRow("one number") << QByteArray("2130706433") << QByteArray();
    QTest::newRow("leading zero") << QByteArray("127.0.0.01") << QByteArray();
    QTest::newRow("octal-looking") << QByteArray("010.0.0.1") << QByteArray();
    QTest::newRow("hex part") << QByteArray("0x7f.0.0.1") << QByteArray();
    // Each part is decimal with a value of 0 to 255, so both 256 and 1000 fail.
    QTest::newRow("part past 255") << QByteArray("1.2.3.256") << QByteArray();
    QTest::newRow("four digits") << QByteArray("1.2.3.1000") << QByteArray();
    QTest::newRow("trailing dot") << QByteArray("1.2.3.4.") << QByteArray();
    QTest::newRow("empty part") << QByteArray("1..3.4") << QByteArray();
    // Nothing is trimmed: a blank on either side refuses the whole text.
    QTest::newRow("blank before") << QByteArray(" 1.2.3.4") << QByteArray();
    QTest::newRow("blank after") << QByteArray("1.2.3.4 ") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("a name") << QByteArray("localhost") << QByteArray();
    // Only bare numeric addresses are read. Brackets, a zone after '%' and host names are refused,
    // even for loopback.
    QTest::newRow("in brackets") << QByteArray("[::1]") << QByteArray();
    QTest::newRow("with a zone") << QByteArray("fe80::1%lo") << QByteArray();
    QTest::newRow("loopback with a zone") << QByteArray("::1%lo") << QByteArray();
    QTest::newRow("nine groups") << QByteArray("1:2:3:4:5:6:7:8:9") << QByteArray();
    QTest::newRow("two ::") << QByteArray("1::2::3") << QByteArray();
    // The IPv4 tail of a mapped address is held to the same strict rules as a plain IPv4 address.
    QTest::newRow("mapped, two parts") << QByteArray("::ffff:127.1") << QByteArray();
    QTest::newRow("mapped, leading zero") << QByteArray("::ffff:127.0.0.01") << QByteArray();
}

// ok() must be true exactly when an expected form is given, and to_string() is compared only then,
// since a refusal holds no address.
void TestPeerAddress::readsOnlyWholeNumericAddresses()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, read);

    const auto address = PeerAddress::parse(text.toStdString());
    QCOMPARE(address.ok(), !read.isEmpty());
    if (address)
        QCOMPARE(QByteArray::fromStdString(address->to_string()), read);
}

void TestPeerAddress::mappedAddressIsItsIPv4Address_data()
{
    QTest::addColumn<QByteArray>("trusted");
    QTest::addColumn<QByteArray>("peer");
    QTest::addColumn<bool>("same");

    QTest::newRow("mapped trusted, IPv4 peer")
        << QByteArray("::ffff:127.0.0.3") << QByteArray("127.0.0.3") << true;
    QTest::newRow("IPv4 trusted, mapped peer")
        << QByteArray("10.0.0.2") << QByteArray("::ffff:10.0.0.2") << true;
    QTest::newRow("mapped, another address")
        << QByteArray("::ffff:127.0.0.3") << QByteArray("127.0.0.4") << false;
    // ::a.b.c.d is an IPv6 address of its own, not the IPv4 one it spells.
    QTest::newRow("IPv4-compatible form")
        << QByteArray("::127.0.0.3") << QByteArray("127.0.0.3") << false;
    QTest::newRow("IPv6 and IPv4 loopback")
        << QByteArray("::1") << QByteArray("127.0.0.1") << false;
}

// Both texts must parse before comparing, so an unreadable row stops at the QVERIFY.
void TestPeerAddress::mappedAddressIsItsIPv4Address()
{
    QFETCH(QByteArray, trusted);
    QFETCH(QByteArray, peer);
    QFETCH(bool, same);

    const auto trustedAddress = PeerAddress::parse(trusted.toStdString());
    const auto peerAddress = PeerAddress::parse(peer.toStdString());
    QVERIFY(trustedAddress && peerAddress);
    QCOMPARE(*trustedAddress == *peerAddress, same);
}

// The whole reason() text is compared: it quotes the given text and names both accepted shapes
// with an example of each.
void TestPeerAddress::refusalNamesWhatWasGiven()
{
    const auto address = PeerAddress::parse("127.4");
    QVERIFY(!address);
    QCOMPARE(address.reason(), std::string("'127.4' is neither an IPv4 address of four numbers "
                                           "0-255 (as 10.0.0.1) nor an IPv6 address (as "
                                           "2001:db8::1)"));
}

void TestPeerAddress::networksHoldTheirAddresses_data()
{
    QTest::addColumn<QByteArray>("network");
    QTest::addColumn<QByteArray>("peer");
    QTest::addColumn<bool>("inside");

    QTest::newRow("/8, inside") << QByteArray("10.0.0.0/8") << QByteArray("10.255.1.2") << true;
    QTest::newRow("/8, outside") << QByteArray("10.0.0.0/8") << QByteArray("11.0.0.1") << false;
    QTest::newRow("/20, last inside")
        << QByteArray("192.168.16.0/20") << QByteArray("192.168.31.255") << true;
    QTest::newRow("/20, first past")
        << QByteArray("192.168.16.0/20") << QByteArray("192.168.32.0") << false;
    QTest::newRow("/0 holds every IPv4")
        << QByteArray("0.0.0.0/0") << QByteArray("8.8.8.8") << true;
    // A /0 block holds every address of its own family and none of the other.
    QTest::newRow("/0 of IPv4 holds no IPv6")
        << QByteArray("0.0.0.0/0") << QByteArray("2001:db8::1") << false;
    // A text with no slash reads as a block of that one address.
    QTest::newRow("one address") << QByteArray("127.0.0.1") << QByteArray("127.0.0.1") << true;
    QTest::newRow("one address, another")
        << QByteArray("127.0.0.1") << QByteArray("127.0.0.2") << false;
    QTest::newRow("IPv6 /32") << QByteArray("2001:db8::/32") << QByteArray("2001:db8:ffff::1")
                              << true;
    QTest::newRow("IPv6 /32, outside")
        << QByteArray("2001:db8::/32") << QByteArray("2001:db9::1") << false;
    QTest::newRow("IPv6 loopback") << QByteArray("::1/128") << QByteArray("::1") << true;
    // A peer on an IPv6 socket comes as its IPv4 address.
    QTest::newRow("mapped peer in an IPv4 block")
        << QByteArray("127.0.0.0/8") << QByteArray("::ffff:127.0.0.9") << true;
}

void TestPeerAddress::networksHoldTheirAddresses()
{
    QFETCH(QByteArray, network);
    QFETCH(QByteArray, peer);
    QFETCH(bool, inside);
    const auto block = PeerAddress::Network::parse(network.toStdString());
    // On failure, the block's reason becomes the test message.
    QVERIFY2(block, block ? "" : block.reason().c_str());
    const auto address = PeerAddress::parse(peer.toStdString());
    QVERIFY(address);
    QCOMPARE(block->contains(*address), inside);
}

// Each row must be refused: host bits set past the prefix, a prefix longer than the family allows,
// an empty, signed or zero-padded prefix, or an address part that is not a full numeric address.
void TestPeerAddress::networksRefuseWhatTheyCannotMean_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("host bits set") << QByteArray("10.0.0.1/8");
    QTest::newRow("IPv6 host bits set") << QByteArray("2001:db8::1/32");
    QTest::newRow("prefix past 32") << QByteArray("10.0.0.0/33");
    QTest::newRow("prefix past 128") << QByteArray("::/129");
    QTest::newRow("empty prefix") << QByteArray("10.0.0.0/");
    QTest::newRow("prefix with a sign") << QByteArray("10.0.0.0/+8");
    QTest::newRow("prefix with a leading zero") << QByteArray("10.0.0.0/08");
    QTest::newRow("a name") << QByteArray("localhost/8");
    QTest::newRow("short quad") << QByteArray("10/8");
}

void TestPeerAddress::networksRefuseWhatTheyCannotMean()
{
    QFETCH(QByteArray, text);
    const auto block = PeerAddress::Network::parse(text.toStdString());
    QVERIFY(!block);
    // The reason must quote the text before '/', so each refusal names the address it was given.
    QVERIFY2(QByteArray::fromStdString(block.reason()).contains(text.left(text.indexOf('/'))),
             block.reason().c_str());
}

QTEST_GUILESS_MAIN(TestPeerAddress)
#include "tst_peeraddress.moc"
