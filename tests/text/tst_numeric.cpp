// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/Numeric.h"

#include <QTest>

// isNumeric asks whether the whole text, blanks around it aside, is one decimal or E-notation
// number; valueOf reads the leading number and ignores what follows.
class TestNumeric : public QObject {
    Q_OBJECT
private slots:
    void numericTest_data();
    void numericTest();
    void valueOfText_data();
    void valueOfText();
};

void TestNumeric::numericTest_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("numeric");

    QTest::newRow("eleven digits") << QStringLiteral("13800138000") << true;
    QTest::newRow("blanks around") << QStringLiteral("  186 ") << true;
    QTest::newRow("sign") << QStringLiteral("-1380013800") << true;
    QTest::newRow("plus") << QStringLiteral("+5") << true;
    QTest::newRow("fraction") << QStringLiteral("1380013.800") << true;
    // A point needs digits on one side only: ".5" and "5." pass, and a lone point does not.
    QTest::newRow("leading point") << QStringLiteral(".5") << true;
    QTest::newRow("trailing point") << QStringLiteral("5.") << true;
    QTest::newRow("exponent") << QStringLiteral("1.5E+10") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("blanks only") << QStringLiteral("   ") << false;
    QTest::newRow("letter at end") << QStringLiteral("1380013800a") << false;
    // Blanks are allowed around the number but never inside it.
    QTest::newRow("blank inside") << QStringLiteral("138 00") << false;
    QTest::newRow("sign only") << QStringLiteral("-") << false;
    QTest::newRow("point only") << QStringLiteral(".") << false;
    // An exponent sign with no digits after it makes the whole text not numeric.
    QTest::newRow("exponent without digits") << QStringLiteral("1e") << false;
    QTest::newRow("two points") << QStringLiteral("1.2.3") << false;
    // Only ASCII digits count; full-width ones make the text not numeric.
    QTest::newRow("full-width digits") << QStringLiteral("１２３") << false;
}

void TestNumeric::numericTest()
{
    QFETCH(QString, text);
    QFETCH(bool, numeric);
    QCOMPARE(Numeric::isNumeric(text), numeric);
}

void TestNumeric::valueOfText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");

    QTest::newRow("digits") << QStringLiteral("1000") << 1000.0;
    QTest::newRow("leading part") << QStringLiteral("12abc") << 12.0;
    // Unlike isNumeric, valueOf skips blanks anywhere, so " 1 2 3" reads as 123.
    QTest::newRow("blanks skipped") << QStringLiteral(" 1 2 3") << 123.0;
    QTest::newRow("fraction") << QStringLiteral("2.5") << 2.5;
    QTest::newRow("negative") << QStringLiteral("-7") << -7.0;
    // Reading stops at the first character that cannot continue the number: 1e3x gives 1000.
    QTest::newRow("exponent") << QStringLiteral("1e3x") << 1000.0;
    // An exponent with no digits is dropped rather than failing the read, so 4e gives 4.
    QTest::newRow("dangling exponent") << QStringLiteral("4e") << 4.0;
    // With no leading number the value is 0, as for empty text and for a lone sign.
    QTest::newRow("none") << QStringLiteral("abc") << 0.0;
    QTest::newRow("empty") << QString() << 0.0;
    QTest::newRow("sign only") << QStringLiteral("-") << 0.0;
    // A sign is read only at the start, so the minus in 5-3 ends the number at 5.
    QTest::newRow("second sign stops") << QStringLiteral("5-3") << 5.0;
}

void TestNumeric::valueOfText()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(Numeric::valueOf(text), value);
}

QTEST_GUILESS_MAIN(TestNumeric)
#include "tst_numeric.moc"
