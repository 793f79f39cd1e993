// SPDX-License-Identifier: GPL-3.0-or-later
#include "Form1.h"

#include "StatusBar.h"
#include "config-lumivo.h"
#include "generator/Form2.h"
#include "lookup/BatchLookup.h"
#include "lookup/HttpLookupChannel.h"
#include "lookup/NumberLookup.h"
#include "net/HttpClient.h"
#include "numbers/NumberList.h"
#include "numbers/NumberListBox.h"
#include "numbers/ResultCommands.h"
#include "numbers/ResultTableView.h"
#include "platform/Notice.h"
#include "platform/Platform.h"
#include "summary/SummaryModule.h"
#include "tables/NumberListModel.h"
#include "tables/ResultTableModel.h"
#include "update/UpdateCheck.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

namespace {

// The designed client area, in pixels at 96 dpi (the design's twips divided by 15).
constexpr int DesignWidth = 914;
constexpr int DesignHeight = 530; // above the status bar
constexpr int StatusBarHeight = 33;
// Between two lookups of a batch, sparing a remote service.
constexpr int DefaultPaceMs = 1500;

const QString uiFamily = QStringLiteral("微软雅黑");

const QString startCaption = QStringLiteral("开始查询");
const QString stopCaption = QStringLiteral("停止查询");

QFont uiFont(qreal points)
{
    QFont font(uiFamily);
    font.setPointSizeF(points);
    return font;
}

QPushButton* makeButton(const QString& name, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFont(uiFont(10.5));
    button->setEnabled(false);
    return button;
}

QAction* addItem(QMenu* menu, const QString& name, const QString& text)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(name);
    return action;
}

// The summary window's maker, from its module beside the program, loaded on first use; null
// with `error` set when the module cannot be loaded.
SummaryModule::Entry summaryMaker(QString& error)
{
    static QLibrary module(QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                           QStringLiteral("/" LUMIVO_SUMMARY_MODULE)));
    const auto entry =
        reinterpret_cast<SummaryModule::Entry>(module.resolve(SummaryModule::entryName));
    if (!entry)
        error = module.errorString();
    return entry;
}

// The user guide, installed with the program's other documents; the build tree has it at the
// same place relative to the program.
QString guidePath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/doc/lumivo/使用说明.md"));
}

} // namespace

Form1::Form1(Platform& platform, AppOptions options, std::chrono::milliseconds requestTimeLimit)
    : m_platform(platform), m_options(std::move(options))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("LumivoNorvale V" LUMIVO_VERSION_SHORT));
    m_numbers = new NumberListModel(this);
    m_results = new ResultTableModel(this);
    // Menus, status bar and table in the window's face from the start: Chinese text in a
    // default face would load a second face, a fallback meant for Japanese, for nothing.
    setFont(uiFont(9));
    buildControls();
    buildMenus();

    setWindowIcon(QIcon());
    applySkin();
    s1->setPanelText(StatusBar::VersionPanel, QStringLiteral(LUMIVO_VERSION));

    // Features hand their status texts to s1; none of them knows the status bar.
    const auto toStatus = [this](const QString& text) { s1->showMessageText(text); };
    m_numberList = new NumberList(List1, Label4, Command2, qklb, m_platform, this);
    connect(m_numberList, &NumberList::statusText, s1, toStatus);
    connect(Command2, &QPushButton::clicked, m_numberList, &NumberList::importNumbers);
    connect(Command6, &QPushButton::clicked, m_numberList, &NumberList::addNumber);
    // While a file is read into the list, what would change or walk the list waits, as in a
    // batch; the import command shows the wait itself.
    connect(m_numberList, &NumberList::readingChanged, this, [this](bool reading) {
        Command6->setEnabled(!reading);
        Command8->setEnabled(!reading);
    });
    connect(ListView1, &ResultTableView::rightPressed, this,
            [this](const QPoint& pos) { menu->popup(pos); });
    connect(Filter1, &QLineEdit::textChanged, m_results, &ResultTableModel::setFilter);
    connect(m_results, &ResultTableModel::filterCleared, Filter1, &QLineEdit::clear);

    m_network = new QNetworkAccessManager(this);
    m_http = new HttpClient(*m_network, requestTimeLimit, this);
    if (!m_options.caFile.isEmpty() && !m_http->addCaCertificates(m_options.caFile))
        QTimer::singleShot(0, this, [this] {
            Notice(m_platform)
                .box(this, QStringLiteral("证书文件 %1 中没有可用的证书!").arg(m_options.caFile),
                     Platform::Icon::Warning);
        });
    m_httpLookup = std::make_unique<HttpLookupChannel>(*m_http);
    m_httpLookup->setBaseUrl(m_options.lookupUrl);
    m_lookup = new NumberLookup(*m_numbers, *m_results, *m_httpLookup, this);
    connect(m_lookup, &NumberLookup::statusText, s1, toStatus);
    m_batch = new BatchLookup(*m_numbers, *m_lookup, this);
    m_batch->setPace(m_options.pace.value_or(DefaultPaceMs));
    connect(m_batch, &BatchLookup::statusText, s1, toStatus);
    connect(Command8, &QPushButton::clicked, m_batch, &BatchLookup::clickCommand8);
    // The user's selection is where a run starts; during a run the list follows the run.
    connect(List1->selectionModel(), &QItemSelectionModel::selectionChanged, m_batch,
            [this] { m_batch->setCurrentRow(List1->currentRow()); });
    connect(m_batch, &BatchLookup::stepped, List1, &NumberListBox::setCurrentRow);
    connect(m_batch, &BatchLookup::runningChanged, this, &Form1::showRunning);
    connect(m_batch, &BatchLookup::progressed, this, &Form1::showProgress);
    connect(m_batch, &BatchLookup::refused, this, [this](const QString& text, bool warning) {
        Notice(m_platform)
            .box(this, text, warning ? Platform::Icon::Warning : Platform::Icon::Information);
    });
    connect(m_batch, &BatchLookup::stoppedForSilence, this, [this](const QString& text) {
        Notice(m_platform).box(this, text, Platform::Icon::Warning);
    });

    m_resultCommands = new ResultCommands(ListView1, m_platform, m_options.siteUrl, this);
    connect(m_resultCommands, &ResultCommands::statusText, s1, toStatus);
    connect(cpp, &QAction::triggered, m_resultCommands, &ResultCommands::copyRow);
    connect(ycxxx, &QAction::triggered, m_resultCommands, &ResultCommands::removeRow);
    connect(dcqb, &QAction::triggered, m_resultCommands, &ResultCommands::exportAll);
    connect(dcexcel, &QAction::triggered, m_resultCommands, &ResultCommands::exportExcel);
    connect(dccsv, &QAction::triggered, m_resultCommands, &ResultCommands::exportCsv);
    connect(dcsf, &QAction::triggered, m_resultCommands, &ResultCommands::exportByProvince);
    connect(dccs, &QAction::triggered, m_resultCommands, &ResultCommands::exportByCity);
    connect(dcyys, &QAction::triggered, m_resultCommands, &ResultCommands::exportByCarrier);
    connect(m_resultCommands, &ResultCommands::splitExportingChanged, this,
            &Form1::showSplitExporting);
    connect(m_resultCommands, &ResultCommands::splitProgressed, this, &Form1::showSplitProgress);
    connect(cll, &QAction::triggered, m_resultCommands, &ResultCommands::clearTable);
    connect(tjhz, &QAction::triggered, this, &Form1::openSummary);
    connect(cxsb, &QAction::triggered, m_batch,
            [this] { m_batch->requeryFailed(*m_results, m_numberList->isReading()); });

    m_updateCheck =
        new UpdateCheck(*m_http, m_platform, this, m_options.versionUrl, m_options.siteUrl, this);
    connect(m_updateCheck, &UpdateCheck::statusText, s1, toStatus);
    connect(m_updateCheck, &UpdateCheck::ready, this, &Form1::init);

    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(1000);
    Timer2->setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5% early or late
    connect(Timer2, &QTimer::timeout, this, &Form1::onTimer2);
    Timer2->start();

    resize(DesignWidth, menuBar()->sizeHint().height() + DesignHeight + StatusBarHeight);
}

Form1::~Form1() = default;

void Form1::useDirectLookup(LookupChannel& channel)
{
    // The pace spares a remote service; the program's own has nothing to spare.
    const int pace = m_options.pace.value_or(0);
    m_batch->setPace(pace);
    if (pace == 0)
        m_lookup->setChannel(channel);
}

bool Form1::BatchRunning() const
{
    return m_batch->BatchRunning();
}

int Form1::BatchStep() const
{
    return m_batch->BatchStep();
}

void Form1::buildControls()
{
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    m_client->setMinimumSize(DesignWidth, DesignHeight);
    m_client->installEventFilter(this);
    setCentralWidget(m_client);

    List1 = new NumberListBox(m_numbers, m_client);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setFont(uiFont(10.5));
    // Names a screen reader says; the views have no label of their own on screen.
    List1->setAccessibleName(QStringLiteral("号码列表"));

    Label4 = new QLabel(QStringLiteral("查询数量：NONE"), m_client);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setFont(uiFont(9));

    Command6 = makeButton(QStringLiteral("Command6"), QStringLiteral("添加号码"), m_client);
    Command2 = makeButton(QStringLiteral("Command2"), QStringLiteral("导入号码"), m_client);
    Command8 = makeButton(QStringLiteral("Command8"), startCaption, m_client);

    Frame2 = new QGroupBox(m_client);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    Label7 = new QLabel(QStringLiteral("筛选："), Frame2);
    Label7->setObjectName(QStringLiteral("Label7"));
    Label7->setFont(uiFont(9));
    Filter1 = new QLineEdit(Frame2);
    Filter1->setObjectName(QStringLiteral("Filter1"));
    Filter1->setFont(uiFont(9));
    Filter1->setPlaceholderText(QStringLiteral("省份、城市或号码类型"));
    Filter1->setAccessibleName(QStringLiteral("筛选"));
    Filter1->setClearButtonEnabled(true);
    // The clear button comes without a name; a screen reader says this one.
    for (QToolButton* button : Filter1->findChildren<QToolButton*>())
        button->setAccessibleName(QStringLiteral("清除筛选"));
    // A place name is a few characters; a filter of many words is still one look per text.
    Filter1->setMaxLength(64);
    Label7->setBuddy(Filter1);
    ListView1 = new ResultTableView(m_results, Frame2);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    Frame2->setAccessibleName(QStringLiteral("查询结果"));
    ListView1->setAccessibleName(QStringLiteral("查询结果"));
    ListView1->setFont(uiFont(9));

    Picture1 = new QFrame(m_client);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setAccessibleName(QStringLiteral("联网检测"));
    Picture1->setFrameShape(QFrame::Box);
    Picture1->setAutoFillBackground(true);
    Label6 = new QLabel(QStringLiteral("正在进行联网检测..请您稍等.."), Picture1);
    Label6->setObjectName(QStringLiteral("Label6"));
    Label6->setFont(uiFont(12));
    // The designed width, unless the face in use needs more for the text.
    Label6->setGeometry(112, 20,
                        std::max(208, Label6->fontMetrics().horizontalAdvance(Label6->text())), 21);
    Picture1->raise();

    s1 = new StatusBar(this);
    s1->setFixedHeight(StatusBarHeight);
    setStatusBar(s1);
    s1->progress()->setFormat(QStringLiteral("%v / %m"));
    s1->progress()->hide();

    placeControls();
}

void Form1::buildMenus()
{
    QMenu* cxdd = menuBar()->addMenu(QStringLiteral("程序菜单"));
    cxdd->setObjectName(QStringLiteral("cxdd"));
    connect(addItem(cxdd, QStringLiteral("eza"), QStringLiteral("退出软件")), &QAction::triggered,
            this, &QWidget::close);
    connect(addItem(cxdd, QStringLiteral("office"), QStringLiteral("工作室官网")),
            &QAction::triggered, this,
            [this] { m_platform.openUrlOrWarn(this, m_options.siteUrl); });
    connect(addItem(cxdd, QStringLiteral("kavrin"), QStringLiteral("Kavrin公司官网")),
            &QAction::triggered, this,
            [this] { m_platform.openUrlOrWarn(this, m_options.partnerUrl); });
    cxdd->addSeparator();
    connect(addItem(cxdd, QStringLiteral("sjsc"), QStringLiteral("随机生成号码")),
            &QAction::triggered, this, &Form1::openGenerator);
    connect(addItem(cxdd, QStringLiteral("sysm"), QStringLiteral("使用说明")), &QAction::triggered,
            this, [this] { m_platform.openUrlOrWarn(this, QUrl::fromLocalFile(guidePath())); });

    menu = new QMenu(QStringLiteral("菜单"), this);
    menu->setObjectName(QStringLiteral("menu"));
    cpp = addItem(menu, QStringLiteral("cpp"), QStringLiteral("复制此号信息"));
    menu->addSeparator();
    ycxxx = addItem(menu, QStringLiteral("ycxxx"), QStringLiteral("移除此项信息"));
    menu->addSeparator();
    dcqb = addItem(menu, QStringLiteral("dcqb"), QStringLiteral("导出全部信息"));
    dcexcel = addItem(menu, QStringLiteral("dcexcel"), QStringLiteral("导出为Excel"));
    dccsv = addItem(menu, QStringLiteral("dccsv"), QStringLiteral("导出为CSV"));
    dcsf = addItem(menu, QStringLiteral("dcsf"), QStringLiteral("按省份导出"));
    dccs = addItem(menu, QStringLiteral("dccs"), QStringLiteral("按城市导出"));
    dcyys = addItem(menu, QStringLiteral("dcyys"), QStringLiteral("按运营商导出"));
    menu->addSeparator();
    cll = addItem(menu, QStringLiteral("cll"), QStringLiteral("清空查询列表"));
    menu->addSeparator();
    connect(addItem(menu, QStringLiteral("endd"), QStringLiteral("退出应用程序")),
            &QAction::triggered, this, &QWidget::close);
    menu->addSeparator();
    tjhz = addItem(menu, QStringLiteral("tjhz"), QStringLiteral("统计汇总"));
    cxsb = addItem(menu, QStringLiteral("cxsb"), QStringLiteral("重新查询失败号码"));

    qklb = new QMenu(QStringLiteral("清空列表"), this);
    qklb->setObjectName(QStringLiteral("qklb"));
    connect(addItem(qklb, QStringLiteral("qk"), QStringLiteral("清空列表")), &QAction::triggered,
            this, [this] { m_numberList->clearList(); });
    connect(addItem(qklb, QStringLiteral("qccf"), QStringLiteral("去除重复号码")),
            &QAction::triggered, this, [this] { m_numberList->removeDuplicates(); });
}

// Places the controls as designed; extra room goes to the result table and the number list.
void Form1::placeControls()
{
    const int dw = std::max(0, m_client->width() - DesignWidth);
    const int dh = std::max(0, m_client->height() - DesignHeight);
    List1->setGeometry(16, 24, 177, 324 + dh);
    // As wide as the list above it, so counts in the millions show in full.
    Label4->setGeometry(16, 352 + dh, 177, 17);
    Command6->setGeometry(16, 376 + dh, 177, 41);
    Command2->setGeometry(16, 424 + dh, 177, 41);
    Command8->setGeometry(16, 472 + dh, 177, 41);
    Frame2->setGeometry(200, 16, 697 + dw, 497 + dh);
    // The filter takes a line at the top of the frame from the table below it.
    Label7->setGeometry(8, 14, 40, 24);
    Filter1->setGeometry(48, 14, 240, 24);
    ListView1->setGeometry(8, 44, 681 + dw, 445 + dh);
    ListView1->setExtraWidth(dw);
    Picture1->setGeometry(352 + dw / 2, 192 + dh / 2, 425, 65);
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_client && event->type() == QEvent::Resize)
        placeControls();
    // Told after the frame this paint is part of, not while its first controls are drawn.
    if (watched == m_client && event->type() == QEvent::Paint && !m_drawn) {
        m_drawn = true;
        QTimer::singleShot(0, this, &Form1::firstFrameDrawn);
    }
    return QMainWindow::eventFilter(watched, event);
}

// A style sheet named skinh.she beside the program restyles it; without one nothing changes.
void Form1::applySkin()
{
    QFile skin(QCoreApplication::applicationDirPath() + QStringLiteral("/skinh.she"));
    if (!skin.open(QIODevice::ReadOnly))
        return;
    const QByteArray sheet = skin.readAll();
    if (skin.error() == QFileDevice::NoError)
        qApp->setStyleSheet(QString::fromUtf8(sheet));
}

// The first tick runs the update check once; the check calls init when the program goes on.
void Form1::onTimer2()
{
    Timer2->stop();
    m_updateCheck->start();
}

// While a run is on, the controls that would change the list are locked.
void Form1::showRunning(bool running)
{
    Command8->setText(running ? stopCaption : startCaption);
    Command6->setEnabled(!running);
    Command2->setEnabled(!running);
    List1->setEnabled(!running);
    // A split export still being written keeps the bar a run has let go of.
    s1->progress()->setVisible(running || m_splitExporting);
}

void Form1::showProgress(qsizetype done, qsizetype total, qint64 elapsedMs)
{
    QProgressBar* bar = s1->progress();
    // A new value repaints the bar at once, besides the window's own repaint: a fast run
    // changes it every few milliseconds, so it is drawn with the rest of the window instead.
    bar->setUpdatesEnabled(false);
    bar->setRange(0, int(total));
    bar->setFormat(BatchLookup::progressFormat(done, total, elapsedMs, m_batch->BatchRunning()));
    bar->setValue(int(done));
    bar->setUpdatesEnabled(true);
    // A screen reader reads the value alone; the rate and the time left go in the description.
    bar->setAccessibleDescription(bar->text());
}

// A split export shows its rows in the progress bar, unless a run has the bar.
void Form1::showSplitExporting(bool exporting)
{
    m_splitExporting = exporting;
    if (!m_batch->BatchRunning())
        s1->progress()->setVisible(exporting);
}

void Form1::showSplitProgress(qsizetype done, qsizetype total)
{
    if (m_batch->BatchRunning())
        return;
    QProgressBar* bar = s1->progress();
    bar->setRange(0, int(total));
    bar->setFormat(QStringLiteral("%v / %m"));
    bar->setValue(int(done));
    bar->setAccessibleDescription(bar->text());
}

// One generator window, not modal; opening it again brings the same one forward.
void Form1::openGenerator()
{
    if (!m_generator) {
        m_generator = new Form2(m_platform, this);
        m_generator->setWindowFlag(Qt::Window);
        connect(m_generator, &Form2::numbersHandedOver, m_numberList,
                [this](const QStringList& numbers) {
                    m_numberList->takeNumbers(numbers, m_generator);
                });
    }
    m_generator->show();
    m_generator->raise();
    m_generator->activateWindow();
}

// One summary window, not modal; opening it again brings the same one forward.
void Form1::openSummary()
{
    if (!m_summary) {
        QString error;
        const SummaryModule::Entry make = summaryMaker(error);
        if (!make) {
            Notice(m_platform)
                .box(this, QStringLiteral("统计汇总无法打开：%1").arg(error),
                     Platform::Icon::Warning);
            return;
        }
        m_summary = make(*m_results, m_platform, this,
                         [this](const QString& text) { s1->showMessageText(text); });
    }
    m_summary->show();
    m_summary->raise();
    m_summary->activateWindow();
}

void Form1::init()
{
    Picture1->hide();
    Label6->hide();
    Command2->setEnabled(true);
    Command6->setEnabled(true);
    Command8->setEnabled(true);
    emit ready();
}

void Form1::closeEvent(QCloseEvent* event)
{
    if (!m_platform.ask(this, QStringLiteral("是否确定退出软件"), Notice::title(),
                        Platform::Icon::Information)) {
        event->ignore();
        return;
    }
    event->accept();
    m_platform.quit();
}
