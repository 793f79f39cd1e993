// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppOptions.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTest>

class TestOptions : public QObject {
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void pace_data();
    void pace();
    void overridesFile_data();
    void overridesFile();
};

// Each row lists the arguments after the program name, whether parsing ends the run at once, the
// exit code, how the output starts, and the two URLs. Refused input always exits with 2 and output
// starting with the program name and a colon, while help and version exit with 0. An empty
// expected start matches any output, because every string starts with an empty one.
void TestOptions::parses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("exitNow");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outputStart");
    QTest::addColumn<QString>("lookupUrl");
    QTest::addColumn<QString>("siteUrl");

    // With no options the lookup URL converts to an empty string and only the site URL has a
    // default value to compare.
    QTest::newRow("none: embedded service, default site")
        << QStringList{} << false << 0 << QString() << QString() << "https://lumivo.example";
    QTest::newRow("service and site")
        << QStringList{"--lookup-url", "https://10.0.0.5:8443", "--site-url", "http://a.example"}
        << false << 0 << QString() << "https://10.0.0.5:8443"
        << "http://a.example";
    // The URL columns are left empty for exiting rows, because parses() compares them only when
    // exitNow is false.
    QTest::newRow("help") << QStringList{"--help"} << true << 0 << "Usage: lumivo [options]"
                          << QString() << QString();
    QTest::newRow("version") << QStringList{"--version"} << true << 0 << "lumivo 5.1.0\n"
                             << QString() << QString();
    QTest::newRow("unknown option")
        << QStringList{"--colour"} << true << 2 << "lumivo: " << QString() << QString();
    QTest::newRow("missing value")
        << QStringList{"--lookup-url"} << true << 2 << "lumivo: " << QString() << QString();
    // A scheme other than http or https is refused, and the message quotes both the option and the
    // rejected value. This row uses --version-url, so the check covers that option as well as the
    // two URL options in the second row.
    QTest::newRow("not http") << QStringList{"--version-url", "ftp://host"} << true << 2
                              << "lumivo: --version-url: 'ftp://host'" << QString() << QString();
    // A URL that has a scheme but no host is refused just like a wrong scheme.
    QTest::newRow("no host") << QStringList{"--lookup-url", "https://"} << true << 2
                             << "lumivo: --lookup-url" << QString() << QString();
    QTest::newRow("stray argument") << QStringList{"numbers.txt"} << true << 2
                                    << "lumivo: unexpected argument" << QString() << QString();
    // Both file options are tested for readability while the arguments are parsed. A path that
    // cannot be read ends the run with code 2 before anything else happens.
    QTest::newRow("unreadable ca file") << QStringList{"--ca-file", "/nonexistent/ca.pem"} << true
                                        << 2 << "lumivo: --ca-file" << QString() << QString();
    QTest::newRow("unreadable overrides")
        << QStringList{"--overrides", "/nonexistent/overrides.tsv"} << true << 2
        << "lumivo: --overrides: cannot read '/nonexistent/overrides.tsv'" << QString()
        << QString();
}

// parseOptions takes the whole argument list, so each row's arguments get the program name in
// front, in the first slot.
void TestOptions::parses()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, exitNow);
    QFETCH(int, exitCode);
    QFETCH(QString, outputStart);
    QFETCH(QString, lookupUrl);
    QFETCH(QString, siteUrl);

    arguments.prepend(QStringLiteral("lumivo"));
    const ParsedOptions parsed = parseOptions(arguments);
    QCOMPARE(parsed.exit.now, exitNow);
    QCOMPARE(parsed.exit.code, exitCode);
    // On failure, QVERIFY2 prints the actual output, so a wrong message can be read straight from
    // the test log.
    QVERIFY2(parsed.exit.output.startsWith(outputStart), qPrintable(parsed.exit.output));
    // The parsed options are only compared when the run goes on, because an exiting parse leaves
    // them unchecked.
    if (!exitNow) {
        QCOMPARE(parsed.options.lookupUrl.toString(), lookupUrl);
        QCOMPARE(parsed.options.siteUrl.toString(), siteUrl);
        // No row sets the partner URL, so every row that carries on also checks its default.
        QCOMPARE(parsed.options.partnerUrl.toString(), QStringLiteral("https://kavrin.example"));
    }
}

// The expected column uses -1 for "no --pace given" and -2 for "refused". The accepted range is
// the whole milliseconds from 0 to 3600000 inclusive, given as either "--pace N" or "--pace=N".
void TestOptions::pace_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("pace"); // -1: unset, -2: refused

    QTest::newRow("unset") << QStringList{} << -1;
    QTest::newRow("none") << QStringList{"--pace", "0"} << 0;
    QTest::newRow("a remote service's own") << QStringList{"--pace=1500"} << 1500;
    QTest::newRow("an hour") << QStringList{"--pace", "3600000"} << 3600000;
    // This is one past the upper bound, so it has to be refused just as a negative value is.
    QTest::newRow("over an hour") << QStringList{"--pace", "3600001"} << -2;
    QTest::newRow("negative") << QStringList{"--pace", "-5"} << -2;
    QTest::newRow("not a number") << QStringList{"--pace", "fast"} << -2;
    // A fraction is refused even when it looks like seconds, because only whole numbers are
    // accepted.
    QTest::newRow("seconds") << QStringList{"--pace", "1.5"} << -2;
    QTest::newRow("missing value") << QStringList{"--pace"} << -2;
}

// A refused row checks only the exit code and the message prefix, since the pace value means
// nothing then. Every other row must parse without exiting.
void TestOptions::pace()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, pace);

    arguments.prepend(QStringLiteral("lumivo"));
    const ParsedOptions parsed = parseOptions(arguments);
    if (pace == -2) {
        QCOMPARE(parsed.exit.code, 2);
        QVERIFY2(parsed.exit.output.startsWith(QStringLiteral("lumivo: ")), qPrintable(parsed.exit.output));
        return;
    }
    QVERIFY2(!parsed.exit.now, qPrintable(parsed.exit.output));
    // The optional pace falls back to -1 when it is unset, which matches the "unset" row's
    // expected value.
    QCOMPARE(parsed.options.pace.value_or(-1), pace);
}

// The rows fix the order of precedence. A file named by --overrides wins over one in the user's
// config folder, and that folder's file wins over nothing. An empty expected path means
// overridesFileFor returns an empty string.
void TestOptions::overridesFile_data()
{
    QTest::addColumn<bool>("given");       // --overrides names a file
    QTest::addColumn<bool>("inConfig");    // ~/.config/lumivo/overrides.tsv exists
    QTest::addColumn<QString>("expected"); // "given", "config" or empty

    QTest::newRow("neither: the data folder's") << false << false << QString();
    QTest::newRow("the user's own folder") << false << true << "config";
    QTest::newRow("the option wins") << true << true << "given";
    QTest::newRow("the option alone") << true << false << "given";
}

void TestOptions::overridesFile()
{
    QFETCH(bool, given);
    QFETCH(bool, inConfig);
    QFETCH(QString, expected);

    // TestFiles gives a scratch directory. Pointing XDG_CONFIG_HOME into it makes the
    // config-folder lookup land there instead of in the real home.
    TestFiles home;
    qputenv("XDG_CONFIG_HOME", home.path("config").toLocal8Bit());
    const QString mine = home.path("config/lumivo/overrides.tsv");
    if (inConfig) {
        QVERIFY(QDir().mkpath(home.path("config/lumivo")));
        home.write("config/lumivo/overrides.tsv", "197\t广东\t深圳\t移动\n");
    }
    // The option file is written in every row, even when it is not passed. This proves that the
    // file merely existing on disk is never enough to pick it.
    const QString option = home.write("mine.tsv", "197\t北京\t北京\t移动\n");
    QStringList arguments{"lumivo"};
    if (given)
        arguments << "--overrides" << option;
    const ParsedOptions parsed = parseOptions(arguments);
    // The overrides file must be readable, or parsing would exit with code 2 as the "unreadable
    // overrides" row shows.
    QVERIFY2(!parsed.exit.now, qPrintable(parsed.exit.output));
    const QString chosen = overridesFileFor(parsed.options);
    // This turns the expected column into a path: the option's file, the config folder's file, or
    // an empty string.
    QCOMPARE(chosen, expected == "given" ? option : expected == "config" ? mine : QString());
    qunsetenv("XDG_CONFIG_HOME");
}

// This needs no widgets, so the tests run under a core application without a GUI.
QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
