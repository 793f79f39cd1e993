// SPDX-License-Identifier: GPL-3.0-or-later
#include "update/Post.h"
#include "update/UpdateDecision.h"

#include <QTest>

// The version answer's meaning and the request's encoding, without a window or a server.
class TestUpdateDecision : public QObject {
    Q_OBJECT
private slots:
    void decisionOfAnAnswer_data();
    void decisionOfAnAnswer();
    void urlEncodeEscapesOnlyDoubleByteCharacters_data();
    void urlEncodeEscapesOnlyDoubleByteCharacters();
    void productPageEscapesTheSid();
};

// Each row runs decide against a running version of "5.1"; the Answer fields go in the order
// result, version, sid, must, as the row names and expected outcomes show.
void TestUpdateDecision::decisionOfAnAnswer_data()
{
    using UpdateDecision::Answer;
    using UpdateDecision::Outcome;
    QTest::addColumn<std::optional<Answer>>("answer");
    QTest::addColumn<Outcome>("outcome");

    // A missing answer fails with an empty version and sid.
    const std::optional<Answer> none;
    QTest::newRow("no answer") << none << Outcome{Outcome::Failed, {}, {}};
    QTest::newRow("result 0") << std::optional(Answer{"0", "5.1", "9", "0"})
                              << Outcome{Outcome::Failed, {}, {}};
    // Only an exact string match with "5.1" counts as up to date. "5.1.0" and the older "5.0" are
    // both offered, so no numeric ordering applies.
    QTest::newRow("running version")
        << std::optional(Answer{"1", "5.1", "9", "1"}) << Outcome{Outcome::UpToDate, {}, {}};
    QTest::newRow("5.1.0 is another version")
        << std::optional(Answer{"1", "5.1.0", "9", "0"}) << Outcome{Outcome::Offer, "5.1.0", "9"};
    QTest::newRow("older, optional")
        << std::optional(Answer{"1", "5.0", "7", "0"}) << Outcome{Outcome::Offer, "5.0", "7"};
    QTest::newRow("newer, must") << std::optional(Answer{"1", "6.0", "42", "1"})
                                 << Outcome{Outcome::MustUpdate, "6.0", "42"};
    // An empty must field is read as mandatory, while "0" leaves the update optional.
    QTest::newRow("must missing: mandatory")
        << std::optional(Answer{"1", "6.0", "42", ""}) << Outcome{Outcome::MustUpdate, "6.0", "42"};
    // Unlike "0", an empty result does not fail, and the newer version is offered.
    QTest::newRow("no result, newer")
        << std::optional(Answer{"", "6.0", "1", "0"}) << Outcome{Outcome::Offer, "6.0", "1"};
}

void TestUpdateDecision::decisionOfAnAnswer()
{
    QFETCH(std::optional<UpdateDecision::Answer>, answer);
    QFETCH(UpdateDecision::Outcome, outcome);
    const UpdateDecision::Outcome got = UpdateDecision::decide(answer, QStringLiteral("5.1"));
    // Kind is cast to int so QCOMPARE compares plain integers rather than the enum.
    QCOMPARE(int(got.kind), int(outcome.kind));
    QCOMPARE(got.version, outcome.version);
    QCOMPARE(got.sid, outcome.sid);
}

void TestUpdateDecision::urlEncodeEscapesOnlyDoubleByteCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");

    // UrlEncode leaves ASCII unchanged, even % and space. Each character that takes two bytes in
    // GBK becomes two %XX escapes, so "中国" gives four.
    QTest::newRow("product id") << "sn=qvtn"
                                << "sn=qvtn";
    QTest::newRow("mixed") << "a 中&b"
                           << "a %D6%D0&b";
    QTest::newRow("ascii punctuation stays") << "%+= &?"
                                             << "%+= &?";
    QTest::newRow("two characters") << "中国"
                                    << "%D6%D0%B9%FA";
    // A character that GBK encodes in one byte is kept as the original character, not escaped.
    QTest::newRow("single-byte in GBK stays") << "€"
                                              << "€";
}

void TestUpdateDecision::urlEncodeEscapesOnlyDoubleByteCharacters()
{
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    QCOMPARE(UrlEncode(text), encoded);
}

void TestUpdateDecision::productPageEscapesTheSid()
{
    // The sid becomes one escaped path segment: "/" becomes %2F, "&" becomes %26 and a space
    // becomes %20. FullyEncoded makes toString show those escapes.
    QCOMPARE(UpdateDecision::productPage(QUrl("https://studio.test"), "a/b&c d")
                 .toString(QUrl::FullyEncoded),
             QStringLiteral("https://studio.test/index.php/Works/detail/sid/a%2Fb%26c%20d"));
}

QTEST_MAIN(TestUpdateDecision)
#include "tst_updatedecision.moc"
