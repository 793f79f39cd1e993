// SPDX-License-Identifier: GPL-3.0-or-later
// The longest GUI-thread stall while the real window does heavy work on the offscreen platform:
// a 1M-row text (and CSV) export, a 1M run with the summary window open, a 10M-line import, a
// 1M-row table sorted by its headers and filtered by typing.
// Each line sets the figure against the same loop measured in the same run.
// Usage: bench_stalls export|summary|import|sort|filter [count]
#include "BenchRows.h"
#include "StallMeter.h"
#include "app/DirectLookupChannel.h"
#include "app/Form1.h"
#include "data/NumberDataFiles.h"
#include "numbers/NumberListBox.h"
#include "numbers/ResultTableView.h"
#include "service/EmbeddedService.h"
#include "summary/SummaryWindow.h"
#include "support/ScriptedPlatform.h"
#include "tables/ResultTableModel.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Prints the reason and ends the process with status 1; it never returns.
[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "bench_stalls: %s\n", qPrintable(why));
    std::exit(1);
}

// The meter's longest stall, saying on stderr where in the work it ended.
double stopped(StallMeter& meter)
{
    // Stops the meter and takes its longest stall; the end time is printed afterwards for locating
    // it within the work.
    const double longest = meter.stopMs();
    std::fprintf(stderr, "bench_stalls: the longest stall ended %lld ms after the start\n",
                 meter.longestEndMs());
    return longest;
}

// Waits as the window's own event loop would, at most 20 ms between looks.
template <typename Done> void waitFor(Done done)
{
    ::waitFor(done, 20);
}

// The idle loop watched as long as the work took: what the meter reads with nothing to do.
double idleStallMs(double seconds)
{
    StallMeter idle;
    idle.start();
    QElapsedTimer clock;
    clock.start();
    // Keeps the loop running until the given number of seconds has passed, so the meter sees only
    // the idle loop.
    waitFor([&] { return clock.nsecsElapsed() / 1e9 >= seconds; });
    return stopped(idle);
}

struct Window {
    // Declared before form, so it is constructed first: Form1's constructor receives it by
    // reference, and members are built in declaration order.
    ScriptedPlatform platform;
    Form1 form;

    explicit Window(AppOptions options = {}) : form(platform, std::move(options))
    {
        form.show();
        // Ready at once, as after a passed update check.
        form.findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
        form.init();
        // Lets the events queued by show and init run before any measurement starts.
        QApplication::processEvents();
    }
    // Takes the first ResultTableView found under the window, without a name.
    ResultTableModel* results() { return form.findChild<ResultTableView*>()->results(); }
    QAction* action(const char* name) { return form.findChild<QAction*>(QLatin1String(name)); }
    QPushButton* button(const char* name)
    {
        return form.findChild<QPushButton*>(QLatin1String(name));
    }
};

struct Watched {
    double stallMs = 0;
    double seconds = 0;
};

// Triggers `item` from the event loop, as a user's click, and watches until the export's box.
Watched watchExport(Window& window, const char* item, const QString& path)
{
    // Clearing shown means the wait below sees only this export's boxes; the queued file answer is
    // the path handed back when the export asks where to save.
    window.platform.shown.clear();
    window.platform.fileAnswers.push_back(path);
    StallMeter meter;
    meter.start();
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(20, window.action(item), &QAction::trigger);
    waitFor([&] {
        // Done at the first box that is not the save prompt; that box must carry the expected
        // success text, or the bench fails.
        return !window.platform.shown.isEmpty() && window.platform.shown.last().kind != "save";
    });
    Watched watched{stopped(meter), clock.nsecsElapsed() / 1e9};
    if (window.platform.shown.last().text != QStringLiteral("成功导出全部数据!"))
        fail(QStringLiteral("%1 ended with \"%2\"").arg(item, window.platform.shown.last().text));
    return watched;
}

int exportStalls(int rows)
{
    QTemporaryDir dir;
    Window window;
    fillBenchRows(*window.results(), rows);
    QApplication::processEvents();
    // The text and CSV exports run one after the other in the same window and table.
    const Watched text = watchExport(window, "dcqb", dir.filePath(QStringLiteral("r.txt")));
    const Watched csv = watchExport(window, "dccsv", dir.filePath(QStringLiteral("r.csv")));
    // The yardstick watches the idle loop for as long as the longer of the two exports took.
    const double idleMs = idleStallMs(std::max(text.seconds, csv.seconds));
    std::printf("export responsiveness: longest stall %.1f ms during a %d-row text export "
                "yardstick %.1f ms (idle event loop) ratio %.1f; goal < 50 ms | CSV export "
                "%.1f ms; written in %.2f s and %.2f s\n",
                text.stallMs, rows, idleMs, text.stallMs / std::max(idleMs, 0.1), csv.stallMs,
                text.seconds, csv.seconds);
    return 0;
}

QString numberFile(const QTemporaryDir& dir, int count)
{
    // A fixed seed gives the same numbers on every run. Each value lies between 13000000000 and
    // 13699999999, always 11 digits, so with the CRLF a line is 13 bytes, which matches the
    // reserve.
    QRandomGenerator random(12);
    QByteArray bytes;
    bytes.reserve(qsizetype(count) * 13);
    for (int i = 0; i < count; ++i)
        bytes += QByteArray::number(13000000000LL + random.bounded(700000000)) + "\r\n";
    const QString path = dir.filePath(QStringLiteral("numbers.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write %1").arg(path));
    return path;
}

// Imports the file, then runs the batch against the program's own service, in-process.
Watched watchRun(DirectLookupChannel& direct, const QUrl& base, const QString& input, int count,
                 bool summary)
{
    AppOptions options;
    options.lookupUrl = options.versionUrl = base;
    Window window(options);
    window.form.useDirectLookup(direct);
    window.platform.fileAnswers.push_back(input);
    window.button("Command2")->click();
    waitFor([&] { return window.button("Command2")->isEnabled(); });
    if (summary) {
        window.action("tjhz")->trigger();
        QApplication::processEvents();
    }
    StallMeter meter;
    meter.start();
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(20, window.button("Command8"), &QPushButton::click);
    // Waiting past 100 ms makes sure the click due at 20 ms has started the batch before
    // BatchRunning can be read as finished.
    waitFor([&] { return clock.elapsed() > 100 && !window.form.BatchRunning(); });
    const double seconds = clock.nsecsElapsed() / 1e9;
    // The summary's last redraw comes after the run: it is watched too.
    const auto* shown = window.form.findChild<SummaryWindow*>();
    QElapsedTimer after;
    after.start();
    // The title carries the total the charts were last drawn for.
    const QString countedTitle =
        QStringLiteral("统计汇总 - 共 %1 个号码").arg(QLocale(QLocale::English).toString(count));
    waitFor(
        [&] { return !summary || after.elapsed() > 2000 || shown->windowTitle() == countedTitle; });
    Watched watched{stopped(meter), seconds};
    // Every imported number must end up as a row, or the bench fails.
    if (window.results()->rowCount() != count)
        fail(QStringLiteral("%1 rows for %2 numbers").arg(window.results()->rowCount()).arg(count));
    if (summary) {
        if (!shown || shown->windowTitle() != countedTitle)
            fail(QStringLiteral("the summary does not count the whole run"));
        std::fprintf(stderr, "bench_stalls: %d redraws during the run\n", shown->redrawCount());
    }
    return watched;
}

// Unlike the other modes, the yardstick here is the same run without the summary open. Both runs
// share the input file, the service and the direct channel.
int summaryStalls(int count)
{
    QTemporaryDir dir;
    const QString input = numberFile(dir, count);
    EmbeddedService embedded(NumberDataFiles::defaultDirectory());
    const QUrl base = embedded.start();
    const std::unique_ptr<DirectLookupChannel> direct = DirectLookupChannel::into(embedded);
    if (base.isEmpty() || !direct)
        fail(QStringLiteral("the program's own service did not start"));
    const Watched with = watchRun(*direct, base, input, count, true);
    const Watched without = watchRun(*direct, base, input, count, false);
    std::printf("summary responsiveness: longest stall %.1f ms during a %d run with the summary "
                "open yardstick %.1f ms (the same run without it) ratio %.2f; goal < 50 ms | run "
                "%.1f s with, %.1f s without\n",
                with.stallMs, count, without.stallMs, with.stallMs / std::max(without.stallMs, 0.1),
                with.seconds, without.seconds);
    return 0;
}

int importStalls(int count)
{
    QTemporaryDir dir;
    const QString input = numberFile(dir, count);
    Window window;
    auto* list = window.form.findChild<NumberListBox*>(QStringLiteral("List1"));
    window.platform.fileAnswers.push_back(input);
    StallMeter meter;
    meter.start();
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(20, window.button("Command2"), &QPushButton::click);
    // The 100 ms floor lets the click due at 20 ms take effect first, so the enabled button found
    // afterwards marks the end of the import.
    waitFor([&] { return clock.elapsed() > 100 && window.button("Command2")->isEnabled(); });
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::fprintf(stderr, "bench_stalls: the list took the lines %lld ms after the start\n",
                 clock.elapsed());
    // The view lays the entries out after the take, from the loop: that is watched too.
    QElapsedTimer after;
    after.start();
    // Keeps the meter running for a further second, which covers the view's layout of the entries.
    waitFor([&] { return after.elapsed() > 1000; });
    const double stallMs = stopped(meter);
    if (list->count() != count)
        fail(QStringLiteral("the list holds %1 of %2 numbers").arg(list->count()).arg(count));
    // The idle yardstick runs no longer than 5 s, even after a longer import.
    const double idleMs = idleStallMs(std::min(seconds, 5.0));
    std::printf("import responsiveness: longest stall %.1f ms during a %d-line import "
                "yardstick %.1f ms (idle event loop) ratio %.1f; goal < 50 ms | imported in "
                "%.2f s\n",
                stallMs, count, idleMs, stallMs / std::max(idleMs, 0.1), seconds);
    return 0;
}

// Asks from the event loop, as a user's click or key, and watches until the view shows the
// order asked for, and its first frame after.
Watched watchOrder(Window& window, const std::function<void()>& ask)
{
    // The clock starts only once ask has run, so seconds spans from the request to the end of
    // ordering. The asked flag keeps isOrdering from being read before the request; 200 ms more
    // covers the first frame.
    StallMeter meter;
    meter.start();
    QElapsedTimer clock;
    bool asked = false;
    QTimer::singleShot(20, [&] {
        ask();
        clock.start();
        asked = true;
    });
    waitFor([&] { return asked && !window.results()->isOrdering(); });
    const double seconds = clock.nsecsElapsed() / 1e9;
    QElapsedTimer after;
    after.start();
    waitFor([&] { return after.elapsed() > 200; });
    return {stopped(meter), seconds};
}

// The worst of several watched requests, each told on stderr.
struct Worst {
    Watched worst;
    // Stall and time are kept as separate maxima, so they may come from two different requests.
    void add(const char* what, const Watched& watched)
    {
        std::fprintf(stderr, "bench_stalls: %s: longest stall %.1f ms, ready in %.3f s\n", what,
                     watched.stallMs, watched.seconds);
        worst.stallMs = std::max(worst.stallMs, watched.stallMs);
        worst.seconds = std::max(worst.seconds, watched.seconds);
    }
};

void clickHeader(Window& window, int column)
{
    QHeaderView* header = window.form.findChild<ResultTableView*>()->horizontalHeader();
    // Aims at the centre of the section in viewport coordinates; sectionViewportPosition takes the
    // header's scroll offset into account.
    const QPoint middle(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
}

// Typed as an input method commits Chinese, a character at a time, 30 ms apart; the last one
// is the request watched.
Watched typeFilter(Window& window, const QString& text)
{
    // Clearing the box may start a refilter, so the wait lets it finish before typing begins.
    auto* box = window.form.findChild<QLineEdit*>(QStringLiteral("Filter1"));
    box->clear();
    waitFor([&] { return !window.results()->isOrdering(); });
    const auto commit = [box](const QString& part) {
        QInputMethodEvent event;
        event.setCommitString(part);
        QCoreApplication::sendEvent(box, &event);
    };
    // Commits every character except the last, 30 ms apart and unwatched; for "广东", 广 is
    // committed, there is a 30 ms pause, and then 东 is the watched request.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        commit(text.at(i));
        QElapsedTimer pause;
        pause.start();
        waitFor([&] { return pause.elapsed() >= 30; });
    }
    return watchOrder(window, [&] { commit(text.back()); });
}

int orderStalls(bool filter, int rows)
{
    Window window;
    fillBenchRows(*window.results(), rows);
    QApplication::processEvents();
    Worst worst;
    // Each header is clicked twice in a row, the second click reversing the order. After the last
    // click the first row's ID must read the row count, or the bench fails.
    if (!filter) {
        const auto click = [&](int column) {
            return [&window, column] { clickHeader(window, column); };
        };
        worst.add("手机号码", watchOrder(window, click(ResultTableModel::Phone)));
        worst.add("手机号码 reversed", watchOrder(window, click(ResultTableModel::Phone)));
        worst.add("所属省份", watchOrder(window, click(ResultTableModel::Province)));
        worst.add("所属省份 reversed", watchOrder(window, click(ResultTableModel::Province)));
        worst.add("ID", watchOrder(window, click(ResultTableModel::Id)));
        worst.add("ID reversed", watchOrder(window, click(ResultTableModel::Id)));
        if (window.results()->sortColumn() != ResultTableModel::Id ||
            window.results()->rowCount() != rows ||
            window.results()->cell(0, ResultTableModel::Id) != QString::number(rows))
            fail(QStringLiteral("the table is not in the order clicked last"));
    } else {
        worst.add("广东", typeFilter(window, QStringLiteral("广东")));
        // The count after the first filter is the reference: the same filter typed again over the
        // phone-sorted table must give that count, it must be non-zero, and the first row must be
        // in that province.
        const int guangdong = window.results()->rowCount();
        worst.add("深圳", typeFilter(window, QStringLiteral("深圳")));
        // The sort between the filters is waited for but not watched.
        clickHeader(window, ResultTableModel::Phone);
        waitFor([&] { return !window.results()->isOrdering(); });
        worst.add("广东, sorted by 手机号码", typeFilter(window, QStringLiteral("广东")));
        if (window.results()->rowCount() != guangdong || guangdong == 0 ||
            window.results()->cell(0, ResultTableModel::Province) != QStringLiteral("广东"))
            fail(QStringLiteral("the filter did not narrow the table to 广东"));
        // Clearing the filter, which brings back every row, is watched as a request too.
        worst.add("cleared", watchOrder(window, [&] {
                      window.form.findChild<QLineEdit*>(QStringLiteral("Filter1"))->clear();
                  }));
    }
    // The idle yardstick runs at least 1 s, or as long as the slowest request took.
    const double idleMs = idleStallMs(std::max(worst.worst.seconds, 1.0));
    std::printf("%s: longest stall %.1f ms while %d rows are %s yardstick %.1f ms (idle event "
                "loop) ratio %.1f; goal < 50 ms | view ready in %.3f s at most; goal <= 1 s\n",
                filter ? "filter" : "sort", worst.worst.stallMs, rows,
                filter
                    ? "filtered as a filter is typed (广东, 深圳, 广东 sorted by 手机号码, cleared)"
                    : "sorted by a header's click (手机号码, 所属省份, ID, each way)",
                idleMs, worst.worst.stallMs / std::max(idleMs, 0.1), worst.worst.seconds);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The first argument picks the mode. atoi returns 0 for a missing or non-numeric count, and
    // any count of 0 or less falls back to that mode's default.
    const QByteArray what = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const int count = argc > 2 ? std::atoi(argv[2]) : 0;
    if (what == "export")
        return exportStalls(count > 0 ? count : 1000000);
    if (what == "summary")
        return summaryStalls(count > 0 ? count : 1000000);
    if (what == "import")
        return importStalls(count > 0 ? count : 10000000);
    if (what == "sort" || what == "filter")
        return orderStalls(what == "filter", count > 0 ? count : 1000000);
    // An unknown or missing mode prints the usage line and returns 2.
    std::fprintf(stderr, "usage: bench_stalls export|summary|import|sort|filter [count]\n");
    return 2;
}
