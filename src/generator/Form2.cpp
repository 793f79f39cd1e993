// SPDX-License-Identifier: GPL-3.0-or-later
#include "Form2.h"

#include "platform/Platform.h"
#include "text/Gbk.h"
#include "text/Numeric.h"
#include "text/TextFile.h"

#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>

namespace {

// The designed client area, in pixels at 96 dpi (the design's twips divided by 15).
constexpr int DesignWidth = 290;
constexpr int DesignHeight = 552;

// Bounds the count twice: checkCount refuses a larger text, and generate clamps to it.
constexpr int MaxCount = 1000;

// The title of the notify messages; the m_notice boxes take their title elsewhere.
const QString productTitle = QStringLiteral("Lumivo系列软件");
// Each default is also what its box's check puts back; the count box starts at "10" but falls back
// to "1".
const QString defaultSegment = QStringLiteral("186");
const QString defaultRandomNumber = QStringLiteral("1000");
const QString fallbackCount = QStringLiteral("1");

QFont uiFont(qreal points)
{
    QFont font(QStringLiteral("微软雅黑"));
    font.setPointSizeF(points);
    return font;
}

QLabel* makeLabel(const QString& name, const QString& text, const QRect& designed, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // The designed height holds the glyphs; a CJK face may need more width than designed.
    const int needed = label->fontMetrics().horizontalAdvance(text);
    label->setGeometry(designed.x(), designed.y(), std::max(designed.width(), needed),
                       designed.height());
    return label;
}

// `label` is what a screen reader calls the box: the short form of the label beside it.
QLineEdit* makeTextBox(const QString& name, const QString& text, const QString& label,
                       const QRect& designed, QWidget* parent)
{
    auto* box = new QLineEdit(text, parent);
    box->setObjectName(name);
    box->setAccessibleName(label);
    box->setGeometry(designed);
    return box;
}

QPushButton* makeButton(const QString& name, const QString& text, const QRect& designed,
                        QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setGeometry(designed);
    return button;
}

// Replaces the box's text; the same text again is no change and fires nothing.
void replaceText(QLineEdit* box, const QString& text)
{
    // Without this test a fallback would loop: setText fires textChanged, the check runs again on
    // "1" or "186", finds it wrong or unchanged and would set it once more.
    if (box->text() != text)
        box->setText(text);
}

} // namespace

// The other constructor takes the source of random values from its caller; this one uses
// GeneratedNumber::programRandom().
Form2::Form2(Platform& platform, QWidget* parent)
    : Form2(platform, GeneratedNumber::programRandom(), parent)
{
}

Form2::Form2(Platform& platform, GeneratedNumber::Random& random, QWidget* parent)
    : QWidget(parent, Qt::Window), m_platform(platform), m_notice(platform), m_random(random)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("随机生成手机号码"));
    setWindowIcon(QIcon());
    setFont(uiFont(9));
    buildControls();
    // Every control has a fixed designed place, so the window is held at the designed size and
    // cannot be resized.
    setFixedSize(DesignWidth, DesignHeight);

    // Text1 and Text3 are checked on each change; Text2 only for being numeric here, its length on
    // leaving.
    connect(Text1, &QLineEdit::textChanged, this, &Form2::checkCount);
    connect(Text2, &QLineEdit::textChanged, this, &Form2::checkSegment);
    connect(Text3, &QLineEdit::textChanged, this, &Form2::checkRandomNumber);
    // A focus-out filter, not editingFinished: a click on a button must see the checked text.
    Text2->installEventFilter(this);
    connect(Command1, &QPushButton::clicked, this, &Form2::generate);
    connect(Command2, &QPushButton::clicked, this, &Form2::exportList);
    connect(cmd, &QPushButton::clicked, this, &Form2::handOver);
}

void Form2::buildControls()
{
    Label2 = makeLabel(QStringLiteral("Label2"), QStringLiteral("请输入号码段:(例如:186)"),
                       QRect(16, 24, 138, 12), this);
    Text2 = makeTextBox(QStringLiteral("Text2"), defaultSegment, QStringLiteral("号段"),
                        QRect(160, 24, 113, 18), this);
    Label2->setBuddy(Text2);
    Label3 = makeLabel(QStringLiteral("Label3"), QStringLiteral("请输入随机数(防止号码重复):"),
                       QRect(16, 48, 162, 12), this);
    // 700 twips is 46.7 pixels; the nearest whole pixel.
    Text3 = makeTextBox(QStringLiteral("Text3"), defaultRandomNumber, QStringLiteral("随机数"),
                        QRect(176, 47, 97, 18), this);
    Label3->setBuddy(Text3);
    Label1 = makeLabel(QStringLiteral("Label1"), QStringLiteral("数量：(仅限最多1000个)："),
                       QRect(16, 72, 144, 12), this);
    Text1 = makeTextBox(QStringLiteral("Text1"), QStringLiteral("10"), QStringLiteral("数量"),
                        QRect(160, 69, 113, 18), this);
    Label1->setBuddy(Text1);
    Command1 = makeButton(QStringLiteral("Command1"), QStringLiteral("开始生成"),
                          QRect(16, 112, 257, 33), this);

    Frame1 = new QGroupBox(QStringLiteral("列表"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(16, 168, 257, 273);
    List1 = new QListWidget(Frame1);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setAccessibleName(Frame1->title());
    List1->setGeometry(8, 16, 241, 244);

    Command2 = makeButton(QStringLiteral("Command2"), QStringLiteral("导出列表"),
                          QRect(16, 456, 257, 33), this);
    cmd = makeButton(QStringLiteral("cmd"), QStringLiteral("导入程序"), QRect(16, 496, 257, 33),
                     this);

    // Focus moves count, start, list, export, segment, random number, hand-over; it starts in the
    // count box.
    setTabOrder(Text1, Command1);
    setTabOrder(Command1, List1);
    setTabOrder(List1, Command2);
    setTabOrder(Command2, Text2);
    setTabOrder(Text2, Text3);
    setTabOrder(Text3, cmd);
    Text1->setFocus();
}

bool Form2::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Text2 && event->type() == QEvent::FocusOut) {
        // Another window or a popup taking the focus is not leaving the box.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            checkSegmentLength();
    }
    // The filter only looks: the focus-out event still reaches the box.
    return QWidget::eventFilter(watched, event);
}

void Form2::checkCount()
{
    const QString text = Text1->text();
    const double value = Numeric::valueOf(text);
    // "0" or "1" both end as "1", since the value must be 2 or more; "1" is then no change and
    // fires nothing further.
    if (text.isEmpty() || !Numeric::isNumeric(text) || value > MaxCount || value < 2)
        replaceText(Text1, fallbackCount);
}

void Form2::checkSegment()
{
    const QString text = Text2->text();
    // An emptied box turns back into "186" at once, so the segment is never empty when generate
    // reads it.
    if (text.isEmpty() || !Numeric::isNumeric(text))
        replaceText(Text2, defaultSegment);
}

void Form2::checkSegmentLength()
{
    // Only an exact length of three is kept, e.g. "18" or "1861" both become "186".
    if (Text2->text().size() != 3)
        replaceText(Text2, defaultSegment);
}

void Form2::checkRandomNumber()
{
    const QString text = Text3->text();
    if (text.isEmpty() || !Numeric::isNumeric(text))
        replaceText(Text3, defaultRandomNumber);
}

void Form2::generate()
{
    // A click that takes no focus never leaves the segment box, so it is checked here too.
    checkSegmentLength();
    const double randomNumber = Numeric::valueOf(Text3->text());
    // Refused before anything is drawn, so the list and the sequence stay as they were.
    if (!GeneratedNumber::middleFits(randomNumber)) {
        m_notice.box(this, QStringLiteral("随机数过大,请输入较小的数值"), Platform::Icon::Warning);
        return;
    }

    // The old list goes only after the random number is accepted; a refused click keeps it.
    List1->clear();
    const QString segment = Text2->text();
    // Rounded and clamped to 0..1000, so int(count) is a whole loop bound even if the text held a
    // fraction.
    const double count = std::clamp(GeneratedNumber::roundHalfEven(Numeric::valueOf(Text1->text())),
                                    0.0, double(MaxCount));
    QStringList numbers;
    for (int i = 0; i < int(count); ++i) {
        // Two draws per number, middle before tail: each number advances the random sequence by
        // two, in this order.
        const double middle = GeneratedNumber::roundHalfEven(m_random.next() * randomNumber);
        const double tail = GeneratedNumber::roundHalfEven(m_random.next() * 100000);
        numbers.append(GeneratedNumber::compose(segment, qint64(middle), qint64(tail)));
    }
    // Added in one call once all are made, in the order they were drawn.
    List1->addItems(numbers);
    // The notice appears even when the count is zero and the list stays empty.
    m_notice.box(this, QStringLiteral("生成完毕.."), Platform::Icon::Information);
}

void Form2::exportList()
{
    // An empty list gets a notice and no save dialog.
    if (List1->count() == 0) {
        m_platform.notify(this, QStringLiteral("没有可导出号码,请先进行生成"), productTitle,
                          Platform::Icon::Information);
        return;
    }
    const auto path = m_platform.saveFileName(
        this, QStringLiteral("请选择要保存的路径"),
        {QStringLiteral("文本文件（TXT）"), QStringLiteral("*.txt")}, m_lastSavePath);
    // A cancelled dialog leaves the remembered path as it was.
    if (!path)
        return;
    // Remembered before writing, so a failed save still starts the next dialog there.
    m_lastSavePath = *path;

    QString text;
    // Every number, the last included, ends with CR LF; the whole text is written in GBK.
    for (const QString& number : generatedNumbers())
        text += number + QStringLiteral("\r\n");
    // Success is a notify with the product title; failure is a warning box with the reason
    // saveWhole gives.
    if (const Expected<void, QString> saved = TextFile::saveWhole(*path, Gbk::encode(text)); saved)
        m_platform.notify(this, QStringLiteral("号码保存成功!"), productTitle,
                          Platform::Icon::Information);
    else
        m_notice.box(this, QStringLiteral("号码保存失败：%1!").arg(saved.reason()),
                     Platform::Icon::Warning);
}

void Form2::handOver()
{
    // The numbers go as the list shows them; an empty list is handed over empty, without the
    // notice export gives.
    emit numbersHandedOver(generatedNumbers());
}

QStringList Form2::generatedNumbers() const
{
    QStringList numbers;
    numbers.reserve(List1->count());
    // Read back from the list's items in row order, so the list is where generated numbers are
    // kept.
    for (int row = 0; row < List1->count(); ++row)
        numbers.append(List1->item(row)->text());
    return numbers;
}
