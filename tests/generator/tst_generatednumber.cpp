// SPDX-License-Identifier: GPL-3.0-or-later
#include "generator/GeneratedNumber.h"

#include <QTest>
#include <limits>

using namespace GeneratedNumber;

// Qt test cases for the GeneratedNumber helpers: half-to-even rounding, sign-free zero padding,
// building an eleven-character number from a segment, middle and tail, the 32-bit range check on
// middle values, and the seeded random source. Each data-driven check pairs a _data slot, which
// adds named rows, with a slot that fetches one row and compares; QtTest runs that slot once per
// row. The two random tests depend on how many draws came before them in this process.
class TestGeneratedNumber : public QObject {
    Q_OBJECT
private slots:
    // QtTest matches each slot ending in _data to the slot with the same name and no suffix, so
    // the pairs must keep matching names.
    void roundsHalfToEven_data();
    void roundsHalfToEven();
    void paddedDigitsHaveNoSign_data();
    void paddedDigitsHaveNoSign();
    void composeKeepsTheFirstElevenCharacters_data();
    void composeKeepsTheFirstElevenCharacters();
    void middleFitsOnlyValuesInsideThe32BitRange_data();
    void middleFitsOnlyValuesInsideThe32BitRange();
    void everyRandomStartsFromTheFixedSeed();
    void programRandomIsOneSequence();
};

void TestGeneratedNumber::roundsHalfToEven_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("rounded");

    QTest::newRow("2.5") << 2.5 << 2.0;
    QTest::newRow("3.5") << 3.5 << 4.0;
    QTest::newRow("-2.5") << -2.5 << -2.0;
    QTest::newRow("-3.5") << -3.5 << -4.0;
    QTest::newRow("0.5") << 0.5 << 0.0;
    QTest::newRow("1.5") << 1.5 << 2.0;
    // These two rows show that only exact ties go to the even neighbour, and values near a tie
    // round normally.
    QTest::newRow("just below half") << 2.4999999 << 2.0;
    QTest::newRow("just above half") << 2.5000001 << 3.0;
    QTest::newRow("-0.4") << -0.4 << 0.0;
    QTest::newRow("-1.6") << -1.6 << -2.0;
    // A tie at the top of the five-digit range rounds up to 100000, a six-digit value, which is
    // why compose is tested with that tail.
    QTest::newRow("tail at the top") << 99999.5 << 100000.0;
    QTest::newRow("whole") << 1000.0 << 1000.0;
}

void TestGeneratedNumber::roundsHalfToEven()
{
    QFETCH(double, value);
    QFETCH(double, rounded);
    QCOMPARE(roundHalfEven(value), rounded);
}

void TestGeneratedNumber::paddedDigitsHaveNoSign_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("text");

    QTest::newRow("0, 3") << qint64(0) << 3 << "000";
    QTest::newRow("7, 3") << qint64(7) << 3 << "007";
    QTest::newRow("999, 3") << qint64(999) << 3 << "999";
    QTest::newRow("1000, 3") << qint64(1000) << 3 << "1000";
    QTest::newRow("0, 5") << qint64(0) << 5 << "00000";
    QTest::newRow("42, 5") << qint64(42) << 5 << "00042";
    QTest::newRow("100000, 5") << qint64(100000) << 5 << "100000";
    // Negative values are padded by their magnitude, so the sign never appears in the text.
    QTest::newRow("-7, 3") << qint64(-7) << 3 << "007";
    QTest::newRow("-1000, 3") << qint64(-1000) << 3 << "1000";
    // The expected text is one more than the largest qint32, so the magnitude is only correct if
    // it is not formed in 32 bits.
    QTest::newRow("32-bit minimum") << qint64(std::numeric_limits<qint32>::min()) << 3 << "2147483648";
}

void TestGeneratedNumber::paddedDigitsHaveNoSign()
{
    QFETCH(qint64, value);
    QFETCH(int, width);
    QFETCH(QString, text);
    QCOMPARE(paddedDigits(value, width), text);
}

void TestGeneratedNumber::composeKeepsTheFirstElevenCharacters_data()
{
    QTest::addColumn<QString>("segment");
    QTest::addColumn<qint64>("middle");
    QTest::addColumn<qint64>("tail");
    QTest::addColumn<QString>("number");

    QTest::newRow("exactly eleven") << "186" << qint64(123) << qint64(45678) << "18612345678";
    // 3 + 4 + 5 characters make 12, so the last tail digit is cut: "18610001234".
    QTest::newRow("four-digit middle") << "186" << qint64(1000) << qint64(12345) << "18610001234";
    QTest::newRow("tail of 100000") << "186" << qint64(123) << qint64(100000) << "18612310000";
    // A small tail is padded, so every number has 11 digits.
    QTest::newRow("tail of 42") << "186" << qint64(123) << qint64(42) << "18612300042";
    // Middle 7 becomes "007" and tail 0 becomes "00000", showing the widths 3 and 5.
    QTest::newRow("small middle and tail") << "186" << qint64(7) << qint64(0) << "18600700000";
    QTest::newRow("negative middle") << "186" << qint64(-7) << qint64(12345) << "18600712345";
    // A two-character segment gives only 10 characters, and the result is not padded out to
    // eleven.
    QTest::newRow("two-character segment") << "13" << qint64(5) << qint64(99999) << "1300599999";
    // The segment is not trimmed or checked: " 1.5" + "000" + "00000" is 12 characters, cut to the
    // first 11.
    QTest::newRow("segment taken as typed") << " 1.5" << qint64(0) << qint64(0) << " 1.50000000";
}

void TestGeneratedNumber::composeKeepsTheFirstElevenCharacters()
{
    QFETCH(QString, segment);
    QFETCH(qint64, middle);
    QFETCH(qint64, tail);
    QFETCH(QString, number);
    QCOMPARE(compose(segment, middle, tail), number);
}

void TestGeneratedNumber::middleFitsOnlyValuesInsideThe32BitRange_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("fits");

    QTest::newRow("default") << 1000.0 << true;
    QTest::newRow("zero") << 0.0 << true;
    // -0.5 lies inside the range, so it fits.
    QTest::newRow("negative fraction") << -0.5 << true;
    QTest::newRow("largest") << 2147483647.0 << true;
    QTest::newRow("smallest") << -2147483648.0 << true;
    // The largest draw times 2^31 is 2147483647.5, which rounds to 2^31.
    QTest::newRow("2^31") << 2147483648.0 << false;
    QTest::newRow("below smallest") << -2147483649.0 << false;
    QTest::newRow("1e10") << 1e10 << false;
    // Infinity is rejected, not clamped to the range edge.
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << false;
}

void TestGeneratedNumber::middleFitsOnlyValuesInsideThe32BitRange()
{
    QFETCH(double, value);
    QFETCH(bool, fits);
    QCOMPARE(middleFits(value), fits);
}

void TestGeneratedNumber::everyRandomStartsFromTheFixedSeed()
{
    Random first;
    Random second;
    // The first outputs of a default-seeded mt19937, over 2^32.
    QCOMPARE(first.next(), 3499211612.0 / 4294967296.0);
    QCOMPARE(first.next(), 581869302.0 / 4294967296.0);
    // Two draws bring the second generator to the same position as the first before the loop
    // compares them.
    second.next();
    second.next();

    double lowest = 1;
    double highest = 0;
    // Over 10000 draws the values must match and span nearly all of [0, 1), below 0.001 at the
    // bottom and above 0.999 at the top.
    for (int i = 0; i < 10000; ++i) {
        const double draw = first.next();
        QCOMPARE(second.next(), draw);
        lowest = std::min(lowest, draw);
        highest = std::max(highest, draw);
    }
    QVERIFY(lowest >= 0 && lowest < 0.001);
    QVERIFY(highest < 1 && highest > 0.999);
}

void TestGeneratedNumber::programRandomIsOneSequence()
{
    Random& program = programRandom();
    // Every call returns the same object, so draws from any caller share one position.
    QCOMPARE(&programRandom(), &program);
    Random fresh;
    // Nothing else in this program has drawn yet, and each draw moves the one sequence on.
    QCOMPARE(programRandom().next(), fresh.next());
    QCOMPARE(programRandom().next(), fresh.next());
}

// QTEST_APPLESS_MAIN runs the tests without creating a QApplication, which is enough since no slot
// needs a GUI or event loop.
QTEST_APPLESS_MAIN(TestGeneratedNumber)
#include "tst_generatednumber.moc"
