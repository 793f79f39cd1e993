// SPDX-License-Identifier: GPL-3.0-or-later
#include "http/PrometheusText.h"

#include <QTest>
#include <cmath>
#include <limits>

// Checks PrometheusText, which writes the Prometheus text exposition format. number() renders a
// double, family() writes the HELP and TYPE lines, sample() writes one labelled line, and
// histogram() writes cumulative buckets followed by the sum and count. Output from successive
// calls appears in text() in the order the calls were made.
class TestPrometheusText : public QObject {
    Q_OBJECT
private slots:
    void numbersReadBack_data();
    void numbersReadBack();
    void labelValuesAreEscaped_data();
    void labelValuesAreEscaped();
    void helpIsEscapedAndTypeFollows();
    void histogramBucketsAccumulate();
};

void TestPrometheusText::numbersReadBack_data()
{
    // Each value must print in a form that reads back as the same double, with the non-finite
    // values spelled +Inf, -Inf and NaN.
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("integer") << 1744428084.0 << "1744428084";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("bucket bound") << 0.00025 << "0.00025";
    QTest::newRow("tiny") << 5e-05 << "5e-05";
    QTest::newRow("plus infinity") << std::numeric_limits<double>::infinity() << "+Inf";
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << "-Inf";
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "NaN";
}

void TestPrometheusText::numbersReadBack()
{
    QFETCH(double, value);
    QFETCH(QString, text);

    const std::string written = PrometheusText::number(value);
    QCOMPARE(QString::fromStdString(written), text);
    // The read-back check is limited to finite values: NaN never compares equal to itself, so the
    // non-finite spellings are checked only as text.
    if (std::isfinite(value))
        QCOMPARE(std::stod(written), value);
}

void TestPrometheusText::labelValuesAreEscaped_data()
{
    // Backslash, double quote and line feed in a label value are escaped with a backslash. Other
    // bytes, including UTF-8, pass through unchanged.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("plain") << QByteArray("libphonenumber")
                           << QByteArray("m{source=\"libphonenumber\"} 7\n");
    QTest::newRow("quote") << QByteArray("a\"b") << QByteArray("m{source=\"a\\\"b\"} 7\n");
    QTest::newRow("backslash") << QByteArray("a\\b") << QByteArray("m{source=\"a\\\\b\"} 7\n");
    QTest::newRow("line end") << QByteArray("a\nb") << QByteArray("m{source=\"a\\nb\"} 7\n");
    QTest::newRow("UTF-8 stays") << QByteArray("广东") << QByteArray("m{source=\"广东\"} 7\n");
}

void TestPrometheusText::labelValuesAreEscaped()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, line);

    PrometheusText out;
    out.sample("m", {{"source", std::string_view(value.constData(), size_t(value.size()))}},
               std::uint64_t(7));
    QCOMPARE(QByteArray::fromStdString(out.text()), line);
}

void TestPrometheusText::helpIsEscapedAndTypeFollows()
{
    PrometheusText out;
    // HELP escapes backslash and line feed, and TYPE follows it directly. Labels keep their given
    // order and are joined by commas without spaces.
    out.family("lumivo_x_total", "counter", "Two\nlines with a \\ in them.");
    out.sample("lumivo_x_total", {{"endpoint", "healthz"}, {"status", "200"}}, std::uint64_t(3));
    QCOMPARE(QByteArray::fromStdString(out.text()),
             QByteArray("# HELP lumivo_x_total Two\\nlines with a \\\\ in them.\n"
                        "# TYPE lumivo_x_total counter\n"
                        "lumivo_x_total{endpoint=\"healthz\",status=\"200\"} 3\n"));
}

void TestPrometheusText::histogramBucketsAccumulate()
{
    PrometheusText out;
    // counts has one more entry than bounds. The buckets are running totals: 4, then 4+0=4, then
    // 4+2=6, then +Inf at 6+1=7, which is also the _count line. The sum 0.25 is written as given.
    const double bounds[] = {0.001, 0.01, 0.1};
    const std::uint64_t counts[] = {4, 0, 2, 1}; // the last: above every bound
    out.histogram("d_seconds", {{"endpoint", "check_phone"}}, bounds, counts, 0.25);
    QCOMPARE(QByteArray::fromStdString(out.text()),
             QByteArray("d_seconds_bucket{endpoint=\"check_phone\",le=\"0.001\"} 4\n"
                        "d_seconds_bucket{endpoint=\"check_phone\",le=\"0.01\"} 4\n"
                        "d_seconds_bucket{endpoint=\"check_phone\",le=\"0.1\"} 6\n"
                        "d_seconds_bucket{endpoint=\"check_phone\",le=\"+Inf\"} 7\n"
                        "d_seconds_sum{endpoint=\"check_phone\"} 0.25\n"
                        "d_seconds_count{endpoint=\"check_phone\"} 7\n"));
}

// Runs the slots with no application object, since nothing here needs one.
QTEST_APPLESS_MAIN(TestPrometheusText)
#include "tst_prometheustext.moc"
