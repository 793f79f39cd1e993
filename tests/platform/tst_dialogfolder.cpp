// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Platform.h"

#include <QDir>
#include <QTest>

// Table-driven test of Platform::dialogFolder with the program folder fixed at "/opt/lumivo": each
// row gives the user's last choice, whether the program folder may be written to, the documents
// folder and the folder expected back.
class TestDialogFolder : public QObject {
    Q_OBJECT
private slots:
    void firstChoiceWins_data();
    void firstChoiceWins();
};

void TestDialogFolder::firstChoiceWins_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("programWritable");
    QTest::addColumn<QString>("documents");
    QTest::addColumn<QString>("folder");

    // Each later row empties the source an earlier row used: a last choice is returned as given;
    // with none, the program folder is returned when writable; then the documents folder; and when
    // that is empty too, the home folder.
    QTest::newRow("the user's last choice") << "/home/u/lists" << false << "/home/u/文档"
                                            << "/home/u/lists";
    QTest::newRow("a build the user may write to") << "" << true << "/home/u/文档"
                                                   << "/opt/lumivo";
    QTest::newRow("installed under /usr") << "" << false << "/home/u/文档"
                                          << "/home/u/文档";
    QTest::newRow("no documents folder") << "" << false << "" << QDir::homePath();
}

void TestDialogFolder::firstChoiceWins()
{
    QFETCH(QString, chosen);
    QFETCH(bool, programWritable);
    QFETCH(QString, documents);
    QFETCH(QString, folder);

    // The program folder argument is the same "/opt/lumivo" in every row, so only the row that
    // marks it writable can expect it back.
    QCOMPARE(Platform::dialogFolder(chosen, "/opt/lumivo", programWritable, documents), folder);
}

QTEST_GUILESS_MAIN(TestDialogFolder)
#include "tst_dialogfolder.moc"
