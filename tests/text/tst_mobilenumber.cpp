// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/MobileNumber.h"

#include <QTest>

// Each table row feeds the same written form to both MobileNumber::digits and
// MobileNumber::onlyNumberSigns, so one row fixes what the text reads as and what kind of
// characters it holds.
class TestMobileNumber : public QObject {
    Q_OBJECT
private slots:
    void writtenForms_data();
    void writtenForms();
};

void TestMobileNumber::writtenForms_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("digits"); // empty: no mobile number in it
    // True when every character is one a written number may use, even if the whole is no valid
    // number: "two numbers" and "landline" are true, while "letter" and "a name beside it" are
    // false.
    QTest::addColumn<bool>("onlyNumberSigns");

    // A null QString, which writtenForms reads as "no number expected", so the optional must come
    // back without a value.
    const QString none;
    QTest::newRow("plain") << "13800138000"
                           << "13800138000" << true;
    QTest::newRow("+86 and a blank") << "+86 15940638368"
                                     << "15940638368" << true;
    QTest::newRow("+86 joined") << "+8615940638368"
                                << "15940638368" << true;
    QTest::newRow("86 joined") << "8615799957630"
                               << "15799957630" << true;
    QTest::newRow("86 and a dash") << "86-15799957630"
                                   << "15799957630" << true;
    QTest::newRow("0086 and a blank") << "0086 15940638368"
                                      << "15940638368" << true;
    QTest::newRow("dashes between groups") << "150-3404-6615"
                                           << "15034046615" << true;
    QTest::newRow("blanks between groups") << "176 1604 3932"
                                           << "17616043932" << true;
    QTest::newRow("brackets") << "(176)1604-3932"
                              << "17616043932" << true;
    QTest::newRow("dots") << "138.0013.8000"
                          << "13800138000" << true;
    QTest::newRow("full-width digits") << "１３８００１３８０００"
                                       << "13800138000" << true;
    QTest::newRow("full-width plus and dash") << "＋86－138００13８000"
                                              << "13800138000" << true;
    QTest::newRow("blanks around") << " 13800138000 "
                                   << "13800138000" << true;
    QTest::newRow("tab after") << "13800138000\t"
                               << "13800138000" << true;
    QTest::newRow("ideographic blank") << "\u300013800138000"
                                       << "13800138000" << true;
    QTest::newRow("+86 with groups") << "+86 138 0013 8000"
                                     << "13800138000" << true;

    // The trailing point here is a decimal point with a zero fraction, dropped without adding a
    // digit; in "dots, the last group zeros" a point before four zeros still separates groups.
    QTest::newRow("a decimal export") << "13800138000.0"
                                      << "13800138000" << true;
    QTest::newRow("copied with direction marks") << "\u202a+86 138 0013 8000\u202c"
                                                 << "13800138000" << true;
    QTest::newRow("a byte order mark left in front") << "\ufeff13800138000"
                                                     << "13800138000" << true;
    QTest::newRow("a decimal export between marks") << "\u202a13800138000.0\u202c"
                                                    << "13800138000" << true;
    QTest::newRow("dots, the last group zeros") << "138.0013.0000"
                                                << "13800130000" << true;

    // Only eleven digits after an optional 86, +86 or 0086 prefix count, so ten and twelve digits
    // both give no number.
    QTest::newRow("ten digits") << "1380013800" << none << true;
    // Its point is a decimal point, not a group sign: no digit may be made up.
    QTest::newRow("ten digits as a decimal") << "1380013800.0" << none << true;
    QTest::newRow("twelve digits") << "138001380001" << none << true;
    QTest::newRow("landline") << "010-12345678" << none << true;
    QTest::newRow("eleven digits not starting with 1") << "23800138000" << none << true;
    QTest::newRow("another country") << "+44 13800138000" << none << true;
    QTest::newRow("plus inside") << "138+00138000" << none << true;
    QTest::newRow("two pluses") << "++8613800138000" << none << true;
    // Read with the 86 as a prefix, only ten digits follow; read without it, there are twelve
    // digits in all, so neither reading gives a number.
    QTest::newRow("86 without a number after it") << "86 1380013800" << none << true;
    QTest::newRow("two numbers") << "13800138000 13900139000" << none << true;
    QTest::newRow("a name beside it") << "13800138000 谢" << none << false;
    QTest::newRow("letter") << "1380013800a" << none << false;
    QTest::newRow("exponent form") << "1.3800138E10" << none << false;
    QTest::newRow("empty") << "" << none << true;
    QTest::newRow("blanks only") << "   " << none << true;
    QTest::newRow("junk") << "电话" << none << false;
}

void TestMobileNumber::writtenForms()
{
    QFETCH(QString, written);
    QFETCH(QString, digits);
    QFETCH(bool, onlyNumberSigns);
    // digits gives no value at all, not an empty string, when the text holds no number.
    const std::optional<QString> read = MobileNumber::digits(written);
    QCOMPARE(read.value_or(QString()), digits);
    // Checked separately from the text because an empty result string and a missing value would
    // otherwise compare the same.
    QCOMPARE(read.has_value(), !digits.isEmpty());
    QCOMPARE(MobileNumber::onlyNumberSigns(written), onlyNumberSigns);
}

// Runs the test without any application object.
QTEST_APPLESS_MAIN(TestMobileNumber)
#include "tst_mobilenumber.moc"
