// SPDX-License-Identifier: GPL-3.0-or-later
#include "generator/Form2.h"
#include "generator/GeneratedNumber.h"
#include "numbers/NumberListBox.h"
#include "support/Accessibility.h"
#include "support/Controls.h"
#include "support/MainWindowFixture.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

using GeneratedNumber::Random;

// The first generation from a fresh sequence with the default boxes: 186, 1000, 10.
const QStringList firstTen = {"18681513548", "18690683501", "18612796887", "18691322103",
                              "18663230817", "18609854722", "18627818838", "18654799288",
                              "18695899646", "18696596769"};

// Draws `count` values, as that many numbers' middle and tail parts take.
void skipDraws(Random& random, int count)
{
    // A fresh Random moved on by the draws the form should have made must give the same next value
    // as the form's own sequence.
    for (int i = 0; i < count; ++i)
        random.next();
}

// A generator window on its own fresh sequence; what it hands over is kept.
struct GeneratorFixture {
    // The platform records each box and dialog in shown, and serves scripted answers in place of
    // real dialogs.
    ScriptedPlatform platform;
    Random random;
    // The form is declared after platform and random, so it is built after them and destroyed
    // before them. This matters because it is given both of them.
    std::unique_ptr<Form2> form;
    QList<QStringList> handedOver;

    // The connection is made before the window is shown, so no hand-over is missed. The lambda
    // captures this, so the fixture has to stay where it was built.
    explicit GeneratorFixture(QWidget* parent = nullptr)
        : form(std::make_unique<Form2>(platform, random, parent))
    {
        QObject::connect(form.get(), &Form2::numbersHandedOver,
                         [this](const QStringList& numbers) { handedOver.append(numbers); });
        form->show();
    }

    template <typename T> T* find(const QString& name) const
    {
        return findControl<T>(form.get(), name);
    }

    QLineEdit* box(const QString& name) const { return find<QLineEdit>(name); }

    // Puts `text` in the box in one edit, as a paste over the whole text would.
    void enter(const QString& name, const QString& text) const
    {
        QLineEdit* edit = box(name);
        // Selecting everything first makes the insert replace the text rather than add to it. A
        // single insert lets the box's change check see the whole new text at once, unlike the
        // key-by-key typing in boxesCheckEveryChange.
        edit->selectAll();
        edit->insert(text);
    }

    void click(const QString& name) const
    {
        QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton);
    }

    QStringList generated() const
    {
        QStringList numbers;
        // The rows are read top to bottom, which is the order the form added them, since the list
        // is not sorted.
        const auto* list = find<QListWidget>("List1");
        for (int row = 0; row < list->count(); ++row)
            numbers.append(list->item(row)->text());
        return numbers;
    }

    // The result cannot be ignored, because focus and tab tests mean nothing unless the window
    // really became active. Every caller wraps it in QVERIFY.
    [[nodiscard]] bool activate() const
    {
        form->activateWindow();
        return QTest::qWaitForWindowActive(form.get());
    }
};

// One recorded entry is checked to be a notify box with the given text, title and icon. Icons are
// compared with QVERIFY on ==.
void compareBox(const ScriptedPlatform::Shown& shown, const QString& text, const QString& title,
                Platform::Icon icon)
{
    QCOMPARE(shown.kind, QStringLiteral("notify"));
    QCOMPARE(shown.text, text);
    QCOMPARE(shown.title, title);
    QVERIFY(shown.icon == icon);
}

// The empty-list and successful-export messages use this title. Generation notices and warnings
// use "提示" instead.
const QString productTitle = QStringLiteral("Lumivo系列软件");

} // namespace

class TestForm2 : public QObject {
    Q_OBJECT
private slots:
    void windowHasItsCaptionClientAreaAndNoIcon();
    void controlsAreNamedTextedAndPlaced_data();
    void controlsAreNamedTextedAndPlaced();
    void tabOrderStartsAtTheCountBox();
    void everyControlHasAnAccessibleName();
    void generateWithDefaults();
    void generationFollowsTheBoxesAndTheDrawOrder_data();
    void generationFollowsTheBoxesAndTheDrawOrder();
    void firstGenerationIsTheSameAfterEachStart();
    void nextGenerationContinuesTheSequence();
    void windowDrawsFromTheProgramSequence();
    void oversizedRandomNumberIsRefused_data();
    void oversizedRandomNumberIsRefused();
    void boxesCheckEveryChange_data();
    void boxesCheckEveryChange();
    void segmentLengthIsCheckedOnLeaving_data();
    void segmentLengthIsCheckedOnLeaving();
    void leavingTheSegmentBoxForGenerateChecksItFirst();
    void exportOfAnEmptyListSaysSo();
    void cancelledExportStopsSilently();
    void exportWritesEveryNumberWithCrLf();
    void failedExportWarnsAndLeavesTheDiskAlone_data();
    void failedExportWarnsAndLeavesTheDiskAlone();
    void handOverReplacesTheMainList_data();
    void handOverReplacesTheMainList();
    void handOverToAnEmptyListAsksNothing();
    void handOverHandsOverTheGeneratedNumbers();
    void handOverIsRefusedWhileABatchRuns();
};

void TestForm2::everyControlHasAnAccessibleName()
{
    // The generator is parented to a real main window, as it would be when opened from the menu.
    MainWindowFixture main;
    GeneratorFixture f(main.window.get());
    f.form->show();
    // Generating first puts items in the list, so the list's rows are checked for names too.
    f.click("Command1"); // a list with numbers in it
    QCOMPARE(unnamedControls(f.form.get()), QStringList());
    // Each box by its label's words, so a screen reader says what goes in it.
    QCOMPARE(
        QAccessible::queryAccessibleInterface(f.find<QLineEdit>("Text2"))->text(QAccessible::Name),
        QStringLiteral("号段"));
}

// The size is set in twips at 15 twips per pixel: 4350 / 15 = 290 and 8280 / 15 = 552. The window
// is a top-level window of its own even though it has a parent.
void TestForm2::windowHasItsCaptionClientAreaAndNoIcon()
{
    MainWindowFixture main;
    GeneratorFixture f(main.window.get());
    QVERIFY(f.form->isWindow());
    QCOMPARE(f.form->windowTitle(), QStringLiteral("随机生成手机号码"));
    QVERIFY(f.form->windowIcon().isNull());
    // 4350 x 8280 twips.
    QCOMPARE(f.form->size(), QSize(290, 552));
}

// Geometry is in pixels relative to the parent widget, so List1's rectangle is relative to Frame1.
// A label's width is only a lower limit, as the test below allows.
void TestForm2::controlsAreNamedTextedAndPlaced_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("geometry");

    QTest::newRow("Label2") << "Label2" << QByteArray("QLabel") << "请输入号码段:(例如:186)"
                            << QRect(16, 24, 138, 12);
    QTest::newRow("Text2") << "Text2" << QByteArray("QLineEdit") << "186"
                           << QRect(160, 24, 113, 18);
    QTest::newRow("Label3") << "Label3" << QByteArray("QLabel")
                            << "请输入随机数(防止号码重复):" << QRect(16, 48, 162, 12);
    // 700 twips is 46.7 pixels.
    QTest::newRow("Text3") << "Text3" << QByteArray("QLineEdit") << "1000"
                           << QRect(176, 47, 97, 18);
    QTest::newRow("Label1") << "Label1" << QByteArray("QLabel") << "数量：(仅限最多1000个)："
                            << QRect(16, 72, 144, 12);
    QTest::newRow("Text1") << "Text1" << QByteArray("QLineEdit") << "10" << QRect(160, 69, 113, 18);
    QTest::newRow("Command1") << "Command1" << QByteArray("QPushButton") << "开始生成"
                              << QRect(16, 112, 257, 33);
    QTest::newRow("Frame1") << "Frame1" << QByteArray("QGroupBox") << "列表"
                            << QRect(16, 168, 257, 273);
    QTest::newRow("List1") << "List1" << QByteArray("QListWidget") << QString()
                           << QRect(8, 16, 241, 244);
    QTest::newRow("Command2") << "Command2" << QByteArray("QPushButton") << "导出列表"
                              << QRect(16, 456, 257, 33);
    QTest::newRow("cmd") << "cmd" << QByteArray("QPushButton") << "导入程序"
                         << QRect(16, 496, 257, 33);
}

void TestForm2::controlsAreNamedTextedAndPlaced()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, kind);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);

    GeneratorFixture f;
    const QWidget* control = f.find<QWidget>(name);
    QVERIFY(control->inherits(kind));
    // List1 is the only control inside the Frame1 group box. Every other control sits directly on
    // the form.
    const QString parent = name == QLatin1String("List1") ? "Frame1" : "Form2";
    QCOMPARE(control->parentWidget()->objectName(), parent);
    // Every control, not just the labels, must carry the same font family and a 9-point size.
    QCOMPARE(control->font().family(), QStringLiteral("微软雅黑"));
    QCOMPARE(control->font().pointSizeF(), 9.0);

    if (auto* label = qobject_cast<const QLabel*>(control)) {
        QCOMPARE(label->text(), text);
        // A label keeps its place and height, and widens only as far as its text needs.
        QCOMPARE(label->pos(), geometry.topLeft());
        QCOMPARE(label->height(), geometry.height());
        QCOMPARE(label->width(),
                 std::max(geometry.width(), label->fontMetrics().horizontalAdvance(text)));
    } else if (auto* list = qobject_cast<const QListWidget*>(control)) {
        QCOMPARE(list->count(), 0);
        // Sorting stays off, so the list keeps the order the numbers were generated in, which
        // other tests compare.
        QVERIFY(!list->isSortingEnabled());
        QCOMPARE(control->geometry(), geometry);
    } else {
        // A group box shows its caption through "title", while labels and buttons use "text".
        const QString shown = kind == "QGroupBox" ? control->property("title").toString()
                                                  : control->property("text").toString();
        QCOMPARE(shown, text);
        QCOMPARE(control->geometry(), geometry);
    }
}

// Text1 gets the focus when the window becomes active. QTRY_COMPARE waits for the event loop to
// deliver it.
void TestForm2::tabOrderStartsAtTheCountBox()
{
    GeneratorFixture f;
    QVERIFY(f.activate());
    QTRY_COMPARE(QApplication::focusWidget(), f.box("Text1"));

    // The order is not the screen order. The seventh Tab wraps back to Text1, which shows that the
    // cycle has exactly these seven stops.
    const QStringList order{"Command1", "List1", "Command2", "Text2", "Text3", "cmd", "Text1"};
    for (const QString& name : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), name);
    }
}

void TestForm2::generateWithDefaults()
{
    GeneratorFixture f;
    f.click("Command1");

    const QStringList numbers = f.generated();
    QCOMPARE(numbers.size(), 10);
    for (const QString& number : numbers) {
        QVERIFY2(number.startsWith(QLatin1String("186")), qPrintable(number));
        // This only checks an upper bound on length. The exact eleven digits are checked in
        // generationFollowsTheBoxesAndTheDrawOrder.
        QVERIFY2(number.size() <= 11, qPrintable(number));
    }
    QCOMPARE(f.platform.shown.size(), 1);
    compareBox(f.platform.shown.first(), QStringLiteral("生成完毕.."), QStringLiteral("提示"),
               Platform::Icon::Information);
    // Two draws per number.
    Random fresh;
    // Ten numbers at two draws each make twenty, so the form's sequence must now be at the 21st
    // value.
    skipDraws(fresh, 20);
    QCOMPARE(f.random.next(), fresh.next());
}

// The count column is entered as text, and generated is how many numbers the form should make from
// it.
void TestForm2::generationFollowsTheBoxesAndTheDrawOrder_data()
{
    QTest::addColumn<QString>("segment");
    QTest::addColumn<QString>("randomNumber");
    QTest::addColumn<QString>("count");
    QTest::addColumn<int>("generated");
    QTest::addColumn<QString>("middle");    // every middle part, when it cannot vary
    QTest::addColumn<QStringList>("first"); // the list from the top: all of it, or its head
    QTest::addColumn<QStringList>("last");  // the list's end, when `first` is only its head

    // A middle part of 0 and a tail under 10000 are zero-padded: still eleven digits.
    const QStringList zeroMiddles = {"18600013548", "18600083501", "18600096887", "18600022103",
                                     "18600030817", "18600054722", "18600018838", "18600099288",
                                     "18600099646", "18600096769", "18600072584", "18600098111",
                                     "18600010986", "18600079811", "18600029703", "18600000478",
                                     "18600011246", "18600063976", "18600087843", "18600050366"};

    QTest::newRow("defaults") << "186"
                              << "1000"
                              << "10" << 10 << QString() << firstTen << QStringList();
    // The button checks the segment, even when the box never lost the focus.
    QTest::newRow("1-digit segment, never left")
        << "1"
        << "1000"
        << "10" << 10 << QString() << firstTen << QStringList();
    QTest::newRow("4-digit segment, never left")
        << "1390"
        << "1000"
        << "10" << 10 << QString() << firstTen << QStringList();
    QTest::newRow("other segment")
        << "139"
        << "1000"
        << "10" << 10 << QString()
        << QStringList{"13981513548", "13990683501", "13912796887", "13991322103", "13963230817",
                       "13909854722", "13927818838", "13954799288", "13995899646", "13996596769"}
        << QStringList();
    QTest::newRow("random number 0") << "186"
                                     << "0"
                                     << "20" << 20 << "000" << zeroMiddles << QStringList();
    // 0.4 gives exactly the same list as 0, so the fraction acts as a range of zero.
    QTest::newRow("random number 0.4") << "186"
                                       << "0.4"
                                       << "20" << 20 << "000" << zeroMiddles << QStringList();
    // With -500 the first middle is 407 against 815 for 1000, 906 gives 453, and 127 gives 063.
    // The tails stay the same as in firstTen.
    QTest::newRow("negative random number")
        << "186"
        << "-500"
        << "20" << 20
        << QString()
        // A negative range draws digits as a positive one does: no sign inside a number.
        << QStringList{"18640713548", "18645383501", "18606396887", "18645722103", "18631630817",
                       "18604954722", "18613918838", "18627399288", "18647999646", "18648296769",
                       "18607972584", "18648598111", "18647910986", "18624379811", "18640029703",
                       "18607100478", "18621111246", "18645863976", "18639687843", "18648050366"}
        << QStringList();
    QTest::newRow("four-digit middles")
        << "186"
        << "99999"
        << "20" << 20 << QString()
        << QStringList{"18681472135", "18690578835", "18612699968", "18691337221", "18663235308",
                       "18697545472", "18627850188", "18654688992", "18695750996", "18696488967",
                       "18615761725", "18697058981", "18695716109", "18648537798", "18680027297",
                       "18614188004", "18642176112", "18691573639", "18679220878", "18695948503"}
        << QStringList();
    // A fractional count is rounded half to even: 2.5 gives 2 and 3.5 gives 4. Each list is the
    // head of firstTen, because every fixture starts a fresh sequence.
    QTest::newRow("count 2.5 rounds to even")
        << "186"
        << "1000"
        << "2.5" << 2 << QString() << firstTen.mid(0, 2) << QStringList();
    QTest::newRow("count 3.5 rounds to even")
        << "186"
        << "1000"
        << "3.5" << 4 << QString() << firstTen.mid(0, 4) << QStringList();
    // At the upper limit of 1000, the first ten numbers still match firstTen and the last five are
    // compared as well.
    QTest::newRow("count 1000") << "186"
                                << "1000"
                                << "1000" << 1000 << QString() << firstTen
                                << QStringList{"18663639030", "18695199994", "18644420006",
                                               "18606062804", "18686791948"};
}

void TestForm2::generationFollowsTheBoxesAndTheDrawOrder()
{
    QFETCH(QString, segment);
    QFETCH(QString, randomNumber);
    QFETCH(QString, count);
    QFETCH(int, generated);
    QFETCH(QString, middle);
    QFETCH(QStringList, first);
    QFETCH(QStringList, last);

    GeneratorFixture f;
    // Each box gets its text in one edit, so the per-change checks in boxesCheckEveryChange do not
    // reset these values.
    f.enter("Text2", segment);
    f.enter("Text3", randomNumber);
    f.enter("Text1", count);
    QCOMPARE(f.box("Text3")->text(), randomNumber);
    QCOMPARE(f.box("Text1")->text(), count);
    QCOMPARE(f.box("Text2")->text(), segment); // not checked until the button is pressed
    f.click("Command1");

    const QStringList numbers = f.generated();
    QCOMPARE(numbers.size(), generated);
    // The segment is read back after the click, because the button may have replaced an invalid
    // one with 186.
    const QString checked = f.box("Text2")->text();
    for (const QString& number : numbers)
        QVERIFY2(number.size() == 11 && number.startsWith(checked), qPrintable(number));
    // Even rows that entered one or four characters end up with a three-character segment, so
    // every number is 3 + 3 + 5 = 11 digits.
    QCOMPARE(checked.size(), 3);
    QCOMPARE(numbers.mid(0, first.size()), first);
    QCOMPARE(numbers.mid(generated - last.size()), last);
    // The middle is taken after the entered segment. Every row with a fixed middle enters "186",
    // so this is the same offset as after the checked segment.
    if (!middle.isNull()) {
        for (const QString& number : numbers)
            QCOMPARE(number.mid(segment.size(), 3), middle);
    }
}

// Each fixture owns a default-built Random, so two windows built one after the other produce the
// same first list.
void TestForm2::firstGenerationIsTheSameAfterEachStart()
{
    GeneratorFixture first;
    GeneratorFixture second;
    first.click("Command1");
    second.click("Command1");

    const QStringList numbers = first.generated();
    QCOMPARE(second.generated(), numbers);
    QCOMPARE(numbers, firstTen);
}

void TestForm2::nextGenerationContinuesTheSequence()
{
    GeneratorFixture f;
    f.click("Command1");
    const QStringList first = f.generated();
    f.click("Command1");
    const QStringList second = f.generated();

    QCOMPARE(second.size(), 10);
    QVERIFY(second != first);
    // These tails carry on from draw 21: the first one, 72584, is the eleventh tail in
    // zeroMiddles. The second click continues the sequence rather than restarting it.
    QCOMPARE(second, (QStringList{"18615872584", "18697198111", "18695710986", "18648579811",
                                  "18680029703", "18614200478", "18642211246", "18691663976",
                                  "18679287843", "18695950366"}));
    QCOMPARE(f.platform.shownTexts(), (QStringList{"生成完毕..", "生成完毕.."}));
}

void TestForm2::windowDrawsFromTheProgramSequence()
{
    // No test before this one draws from the program sequence.
    Random probe = GeneratedNumber::programRandom();
    // probe is a separate Random object, so its draw leaves the program sequence untouched. The
    // form below still starts at firstTen.
    QCOMPARE(probe.next(), Random().next());

    ScriptedPlatform platform;
    // Built without a Random, the form draws from GeneratedNumber::programRandom().
    Form2 form(platform);
    QTest::mouseClick(findControl<QPushButton>(&form, "Command1"), Qt::LeftButton);
    QStringList numbers;
    const auto* list = findControl<QListWidget>(&form, "List1");
    for (int row = 0; row < list->count(); ++row)
        numbers.append(list->item(row)->text());
    QCOMPARE(numbers, firstTen);
    Random fresh;
    skipDraws(fresh, 20);
    // The program sequence has moved on by exactly the twenty draws of one default generation.
    QCOMPARE(GeneratedNumber::programRandom().next(), fresh.next());
}

// The box accepts exactly the signed 32-bit range: 2147483647 and -2147483648 pass, and one step
// beyond either end is refused. Exponent notation is refused even though it stands for a whole
// number.
void TestForm2::oversizedRandomNumberIsRefused_data()
{
    QTest::addColumn<QString>("randomNumber");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QStringList>("numbers"); // the second generation, when not refused

    // Middle parts of up to ten digits leave room for no tail.
    QTest::newRow("largest 32-bit")
        << "2147483647" << false << QStringList{"18619614597", "18613579811", "18620946641"};
    // A negative range gives the digits of the positive one: no sign inside a number.
    QTest::newRow("smallest 32-bit")
        << "-2147483648" << false << QStringList{"18619614597", "18613579811", "18620946641"};
    QTest::newRow("2^31") << "2147483648" << true << QStringList();
    QTest::newRow("below smallest") << "-2147483649" << true << QStringList();
    QTest::newRow("exponent") << "1e10" << true << QStringList();
}

void TestForm2::oversizedRandomNumberIsRefused()
{
    QFETCH(QString, randomNumber);
    QFETCH(bool, refused);
    QFETCH(QStringList, numbers);

    GeneratorFixture f;
    // A first generation of three numbers uses six draws, which gives a known state before the
    // random-number box changes.
    f.enter("Text1", "3");
    f.click("Command1");
    const QStringList before = f.generated();
    QCOMPARE(before, firstTen.mid(0, 3));
    f.enter("Text3", randomNumber);
    f.click("Command1");

    // A refused value keeps the old list, shows a warning, and draws nothing, so the sequence sits
    // right after the first six draws.
    if (refused) {
        QCOMPARE(f.generated(), before);
        compareBox(f.platform.shown.last(), QStringLiteral("随机数过大,请输入较小的数值"),
                   QStringLiteral("提示"), Platform::Icon::Warning);
        Random fresh;
        skipDraws(fresh, 6);
        QCOMPARE(f.random.next(), fresh.next()); // nothing drawn
    } else {
        QCOMPARE(f.generated(), numbers);
        QCOMPARE(f.platform.shown.last().text, QStringLiteral("生成完毕.."));
    }
    // Two entries either way: the first generation's notice, then either the warning or a second
    // notice.
    QCOMPARE(f.platform.shown.size(), 2);
}

// The rows give the rules each box applies after every change. The count goes back to "1" when it
// is empty, 0, over 1000 or not a number, so "-" becomes "1" and then "5" makes "15". The segment
// goes back to "186" and the random number to "1000" when either is empty or not a number.
// Fractions and a four-character segment pass while typing.
void TestForm2::boxesCheckEveryChange_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("keys");      // typed over the selected text; \b is Backspace
    QTest::addColumn<QStringList>("texts"); // the box's text after each key

    QTest::newRow("count 2000") << "Text1"
                                << "2000" << QStringList{"2", "20", "200", "1"};
    QTest::newRow("count 1000") << "Text1"
                                << "1000" << QStringList{"1", "10", "100", "1000"};
    QTest::newRow("count 0") << "Text1"
                             << "0" << QStringList{"1"};
    QTest::newRow("count with sign") << "Text1"
                                     << "-5" << QStringList{"1", "15"};
    QTest::newRow("count 2.5") << "Text1"
                               << "2.5" << QStringList{"2", "2.", "2.5"};
    QTest::newRow("count letter") << "Text1"
                                  << "9x" << QStringList{"9", "1"};
    QTest::newRow("count emptied") << "Text1"
                                   << "\b" << QStringList{"1"};
    QTest::newRow("segment letter") << "Text2"
                                    << "13a" << QStringList{"1", "13", "186"};
    QTest::newRow("segment emptied")
        << "Text2"
        << "139\b\b\b" << QStringList{"1", "13", "139", "13", "1", "186"};
    QTest::newRow("segment 4 digits while typing")
        << "Text2"
        << "1390" << QStringList{"1", "13", "139", "1390"};
    QTest::newRow("random letter") << "Text3"
                                   << "5k" << QStringList{"5", "1000"};
    QTest::newRow("random emptied") << "Text3"
                                    << "5\b" << QStringList{"5", "1000"};
    QTest::newRow("random fraction") << "Text3"
                                     << "0.5" << QStringList{"0", "0.", "0.5"};
    // A lone minus sign is not a number yet, so it is reset at once. Negative ranges can only
    // arrive in a single edit, as the enter helper does.
    QTest::newRow("random sign first") << "Text3"
                                       << "-" << QStringList{"1000"};
}

void TestForm2::boxesCheckEveryChange()
{
    QFETCH(QString, box);
    QFETCH(QString, keys);
    QFETCH(QStringList, texts);

    GeneratorFixture f;
    QLineEdit* edit = f.box(box);
    // Selecting everything makes the first key replace the default text. Each key is then its own
    // change and gets its own check.
    edit->selectAll();
    QStringList seen;
    for (QChar key : keys) {
        if (key == u'\b')
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(edit, QString(key));
        seen.append(edit->text());
    }
    QCOMPARE(seen, texts);
}

// The segment's length is checked only when the focus moves to another control of the same window.
// "13 " is kept because it has three characters, so the check counts characters and not digits.
// Moving to another window changes nothing.
void TestForm2::segmentLengthIsCheckedOnLeaving_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("leaveTo");
    QTest::addColumn<QString>("text");

    QTest::newRow("2 characters, Tab") << "18"
                                       << "Tab"
                                       << "186";
    QTest::newRow("4 characters, click on a box") << "1390"
                                                  << "Text3"
                                                  << "186";
    QTest::newRow("3 characters") << "139"
                                  << "Tab"
                                  << "139";
    QTest::newRow("3 characters with a blank") << "13 "
                                               << "Text1"
                                               << "13 ";
    QTest::newRow("2 characters, another window") << "13"
                                                  << "window"
                                                  << "13";
}

void TestForm2::segmentLengthIsCheckedOnLeaving()
{
    QFETCH(QString, typed);
    QFETCH(QString, leaveTo);
    QFETCH(QString, text);

    GeneratorFixture f;
    QVERIFY(f.activate());
    QLineEdit* segment = f.box("Text2");
    segment->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), segment);
    segment->selectAll();
    QTest::keyClicks(segment, typed);
    QCOMPARE(segment->text(), typed); // unchecked while typing

    // The other window is declared outside the branches so it stays alive until the check below.
    // Only the "window" rows show it.
    QWidget other;
    if (leaveTo == QLatin1String("Tab")) {
        QTest::keyClick(segment, Qt::Key_Tab);
    } else if (leaveTo == QLatin1String("window")) {
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
    } else {
        QTest::mouseClick(f.box(leaveTo), Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), f.box(leaveTo));
    }
    QCOMPARE(segment->text(), text);
}

// Clicking Command1 with "13" in the segment box moves the focus first, and that resets the box to
// 186. Generation then uses 186 and gives firstTen.
void TestForm2::leavingTheSegmentBoxForGenerateChecksItFirst()
{
    GeneratorFixture f;
    QVERIFY(f.activate());
    QLineEdit* segment = f.box("Text2");
    segment->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), segment);
    segment->selectAll();
    QTest::keyClicks(segment, "13");
    f.click("Command1");

    QCOMPARE(segment->text(), QStringLiteral("186"));
    QCOMPARE(f.generated(), firstTen);
}

void TestForm2::exportOfAnEmptyListSaysSo()
{
    GeneratorFixture f;
    // With nothing generated, the export only reports that the list is empty. No save dialog is
    // opened.
    f.click("Command2");
    QCOMPARE(f.platform.shown.size(), 1);
    compareBox(f.platform.shown.first(), QStringLiteral("没有可导出号码,请先进行生成"),
               productTitle, Platform::Icon::Information);
    QCOMPARE(f.platform.unscripted, 0);
}

void TestForm2::cancelledExportStopsSilently()
{
    GeneratorFixture f;
    f.click("Command1");
    // An empty file answer stands for the user cancelling the save dialog.
    f.platform.fileAnswers.push_back(std::nullopt);
    f.click("Command2");

    // Two entries: the generation notice and the save dialog. No message follows the cancel.
    QCOMPARE(f.platform.shown.size(), 2);
    const ScriptedPlatform::Shown& dialog = f.platform.shown.last();
    QCOMPARE(dialog.kind, QStringLiteral("save"));
    QCOMPARE(dialog.title, QStringLiteral("请选择要保存的路径"));
    QCOMPARE(dialog.filter.label, QStringLiteral("文本文件（TXT）"));
    QCOMPARE(dialog.filter.pattern, QStringLiteral("*.txt"));
    // The first export proposes the platform's first dialog folder, since no file has been chosen
    // yet.
    QCOMPARE(dialog.proposed, ScriptedPlatform::firstDialogFolder());
    QCOMPARE(f.platform.unscripted, 0);
}

void TestForm2::exportWritesEveryNumberWithCrLf()
{
    GeneratorFixture f;
    TestFiles files;
    // A longer old file must not leave anything behind.
    const QString path = files.write("numbers.txt", QByteArray(4096, 'x'));
    f.enter("Text3", "-50");
    f.click("Command1");
    f.platform.fileAnswers.push_back(path);
    f.click("Command2");

    QByteArray expected;
    for (const QString& number : f.generated())
        expected += number.toLatin1() + "\r\n";
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
    QCOMPARE(expected.count("\r\n"), 10);
    compareBox(f.platform.shown.last(), QStringLiteral("号码保存成功!"), productTitle,
               Platform::Icon::Information);
    // numbers.txt is the only file left in the folder, so the export leaves no temporary or backup
    // file behind.
    QCOMPARE(QDir(files.path(".")).entryList(QDir::Files), QStringList{"numbers.txt"});

    // The next export proposes the file chosen before.
    f.platform.fileAnswers.push_back(std::nullopt);
    f.click("Command2");
    QCOMPARE(f.platform.shown.last().proposed, path);
}

// Each kind of failure puts its own reason into the warning text.
void TestForm2::failedExportWarnsAndLeavesTheDiskAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing folder") << "missing folder"
                                    << "文件夹不存在";
    QTest::newRow("target is a folder") << "folder"
                                        << "所选的是文件夹";
    QTest::newRow("read-only file") << "read-only"
                                    << "文件为只读";
}

void TestForm2::failedExportWarnsAndLeavesTheDiskAlone()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    TestFiles files;
    // kept.txt is there in every case, so the snapshot below also shows that files next to the
    // target are left alone.
    files.write("kept.txt", "13800138000\r\n");
    QString path = files.path("missing/numbers.txt");
    if (kind == QLatin1String("folder")) {
        path = files.path("numbers.txt");
        QVERIFY(QDir().mkpath(path));
        files.write("numbers.txt/inside.txt", "old");
    } else if (kind == QLatin1String("read-only")) {
        path = files.write("numbers.txt", "old\r\n");
        // takeWritePermission gives false when this user can write regardless of permissions, and
        // the row is skipped then.
        if (!TestFiles::takeWritePermission(path))
            QSKIP("this user writes files without write permission (root)");
    }
    // The snapshot taken before the export is compared after it, so nothing may be created,
    // changed or removed.
    const QMap<QString, QByteArray> before = files.content();

    GeneratorFixture f;
    f.click("Command1");
    f.platform.fileAnswers.push_back(path);
    f.click("Command2");

    // A failure, so the title new failure texts take, not the product's.
    compareBox(f.platform.shown.last(), QStringLiteral("号码保存失败：%1!").arg(reason),
               QStringLiteral("提示"), Platform::Icon::Warning);
    QCOMPARE(files.content(), before);
    // A failed export keeps the generated list.
    QCOMPARE(f.generated().size(), 10);
}

void TestForm2::handOverReplacesTheMainList_data()
{
    QTest::addColumn<bool>("generate");
    // An empty generator list with a yes answer still replaces the main list, in that case with
    // nothing.
    QTest::addColumn<bool>("yes"); // the answer to the question about the list it replaces
    QTest::newRow("generated numbers") << true << true;
    QTest::newRow("empty generator list") << false << true;
    QTest::newRow("no keeps the list") << true << false;
}

void TestForm2::handOverReplacesTheMainList()
{
    QFETCH(bool, generate);
    QFETCH(bool, yes);

    MainWindowFixture main;
    main.window->init();
    // The scripted input answer is what Command6 adds, so the main list holds one number before
    // the hand-over.
    main.platform.inputAnswers.push_back(QStringLiteral("13800138000"));
    QTest::mouseClick(main.find<QPushButton>("Command6"), Qt::LeftButton);
    auto* mainList = main.find<NumberListBox>("List1");
    auto* label = main.find<QLabel>("Label4");
    QCOMPARE(label->text(), QStringLiteral("查询数量：1个号码"));

    // The generator as the user opens it: from the menu, wired by the main window.
    main.action("sjsc")->trigger();
    auto* form = main.window->findChild<Form2*>();
    QVERIFY(form && form->isVisible());
    if (generate)
        QTest::mouseClick(findControl<QPushButton>(form, "Command1"), Qt::LeftButton);
    const qsizetype shown = main.platform.shown.size();
    // The yes or no is queued just before cmd, and only the question it raises may use it.
    main.platform.askAnswers.push_back(yes);
    QTest::mouseClick(findControl<QPushButton>(form, "cmd"), Qt::LeftButton);

    const auto* list = findControl<QListWidget>(form, "List1");
    QStringList numbers;
    for (int row = 0; row < list->count(); ++row)
        numbers.append(list->item(row)->text());
    QCOMPARE(numbers.size(), generate ? 10 : 0);
    // The list it would replace is not empty: the user is asked first, with its count.
    QCOMPARE(main.platform.shown.size(), shown + 1);
    const ScriptedPlatform::Shown& question = main.platform.shown.last();
    QCOMPARE(question.kind, QStringLiteral("ask"));
    QCOMPARE(
        question.text,
        QStringLiteral("号码列表中已有 1 个号码，是否替换为生成的 %1 个号码?").arg(numbers.size()));
    QCOMPARE(question.title, QStringLiteral("提示"));
    // No keeps the single earlier number, and yes replaces it with the generator's list, possibly
    // an empty one.
    const QStringList kept = yes ? numbers : QStringList{"13800138000"};
    QCOMPARE(mainList->entries(), kept);
    // The label shows what the list now holds.
    QCOMPARE(label->text(), QStringLiteral("查询数量：%1个号码").arg(kept.size()));
    // The generator stays open after a hand-over.
    QVERIFY(form->isVisible());
}

void TestForm2::handOverToAnEmptyListAsksNothing()
{
    MainWindowFixture main;
    main.window->init();
    main.action("sjsc")->trigger();
    auto* form = main.window->findChild<Form2*>();
    QTest::mouseClick(findControl<QPushButton>(form, "Command1"), Qt::LeftButton);
    const qsizetype shown = main.platform.shown.size();
    QTest::mouseClick(findControl<QPushButton>(form, "cmd"), Qt::LeftButton);
    // Nothing would be replaced: no question, and the numbers are in.
    QCOMPARE(main.platform.shown.size(), shown);
    QCOMPARE(main.find<NumberListBox>("List1")->count(), 10);
}

void TestForm2::handOverHandsOverTheGeneratedNumbers()
{
    GeneratorFixture f;
    f.click("Command1");
    f.click("cmd");
    // One click hands over the whole list once, in the order it was generated.
    QCOMPARE(f.handedOver, QList<QStringList>{firstTen});
}

void TestForm2::handOverIsRefusedWhileABatchRuns()
{
    MainWindowFixture main;
    main.window->init();
    auto* mainList = main.find<NumberListBox>("List1");
    mainList->setEntries({"13800138000", "13912345678"});
    // While the main list is disabled, the hand-over is refused with a warning. The main list
    // keeps its two numbers and the generator keeps its ten.
    mainList->setEnabled(false); // as while a batch walks the list
    main.action("sjsc")->trigger();
    auto* form = main.window->findChild<Form2*>();
    QTest::mouseClick(findControl<QPushButton>(form, "Command1"), Qt::LeftButton);
    QTest::mouseClick(findControl<QPushButton>(form, "cmd"), Qt::LeftButton);

    QCOMPARE(mainList->entries(), (QStringList{"13800138000", "13912345678"}));
    compareBox(main.platform.shown.last(), QStringLiteral("批量查询进行中,请先停止查询再导入号码!"),
               QStringLiteral("提示"), Platform::Icon::Warning);
    QCOMPARE(findControl<QListWidget>(form, "List1")->count(), 10);
}

// This needs a full application object, because these tests show windows and move the focus.
QTEST_MAIN(TestForm2)
#include "tst_form2.moc"
