// SPDX-License-Identifier: GPL-3.0-or-later
// "重新查询失败号码" over a million rows of which a tenth failed, through the real window
// in-process against the program's own service, after the user's overrides came to place them. The
// rows failed honestly: every tenth number is in 154, a segment the data does not place, and an
// overrides file then places it, as a user adds a segment newer than the data. The yardstick is
// a first run, in a second window of the same process, over just those numbers with the same
// data: the requery looks up as many numbers, and should cost about what that run costs.
// Usage: bench_requery [count]
#include "StallMeter.h"
#include "answers/LookupService.h"
#include "app/DirectLookupChannel.h"
#include "app/Form1.h"
#include "app/StatusBar.h"
#include "data/NumberData.h"
#include "data/NumberDataFiles.h"
#include "lookup/LookupAnswer.h"
#include "numbers/NumberListBox.h"
#include "numbers/ResultTableView.h"
#include "support/ScriptedPlatform.h"
#include "tables/ResultTableModel.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

namespace {

[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "bench_requery: %s\n", qPrintable(why));
    std::exit(1);
}

std::shared_ptr<const NumberData> ownData(const QString& overrides = {})
{
    auto loaded =
        NumberData::load(NumberDataFiles::files(NumberDataFiles::defaultDirectory(), overrides));
    if (!loaded)
        fail(QString::fromStdString(loaded.reason()));
    return std::make_shared<const NumberData>(std::move(loaded->data));
}

// The meter's longest stall, saying on stderr where in `during` it ended.
double stopped(StallMeter& meter, const char* during)
{
    const double longest = meter.stopMs();
    std::fprintf(stderr,
                 "bench_requery: %s: the longest stall, %.0f ms, ended %lld ms after the start\n",
                 during, longest, meter.longestEndMs());
    return longest;
}

// A ready main window whose batches look up in-process in `channel`.
struct Window {
    ScriptedPlatform platform;
    std::unique_ptr<Form1> form;
    NumberListBox* list;
    QPushButton* command8;
    ResultTableModel* results;

    explicit Window(LookupChannel& channel)
    {
        AppOptions options;
        // Nothing listens there: the update check is stopped, and lookups go in-process.
        options.lookupUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
        options.versionUrl = options.lookupUrl;
        form = std::make_unique<Form1>(platform, options);
        form->useDirectLookup(channel);
        form->show();
        form->findChild<QTimer*>(QStringLiteral("Timer2"))->stop();
        form->init();
        QApplication::processEvents();
        list = form->findChild<NumberListBox*>(QStringLiteral("List1"));
        command8 = form->findChild<QPushButton*>(QStringLiteral("Command8"));
        results = form->findChild<ResultTableView*>()->results();
    }

    QString status() const
    {
        return form->findChild<StatusBar*>()->panelText(StatusBar::MessagePanel);
    }

    struct Timed {
        double seconds;
        double longestStallMs;
    };

    // From the click to the end of the run.
    Timed run(const QString& expectedEnd)
    {
        StallMeter stalls;
        QElapsedTimer clock;
        clock.start();
        stalls.start();
        command8->click();
        waitFor([&] { return !form->BatchRunning(); });
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (status() != expectedEnd)
            fail(QStringLiteral("the run ended with \"%1\"").arg(status()));
        return {seconds, stopped(stalls, "run")};
    }

    // From the command to the end of the requery.
    Timed requery()
    {
        StallMeter stalls;
        QElapsedTimer clock;
        clock.start();
        stalls.start();
        form->findChild<QAction*>(QStringLiteral("cxsb"))->trigger();
        const double commandMs = clock.nsecsElapsed() / 1e6;
        waitFor([&] { return !form->BatchRunning(); });
        const double seconds = clock.nsecsElapsed() / 1e9;
        std::fprintf(stderr, "bench_requery: the command itself took %.1f ms\n", commandMs);
        return {seconds, stopped(stalls, "requery")};
    }

    int failedRows() const
    {
        int failed = 0;
        for (int row = 0; row < results->rowCount(); ++row)
            failed += results->cell(row, ResultTableModel::Province) == QStringLiteral("查询失败");
        return failed;
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
    constexpr int runs = 3;

    QTemporaryDir dir;
    const QString overrides = dir.filePath(QStringLiteral("overrides.tsv"));
    {
        QFile file(overrides);
        const QByteArray line = "154\t广东\t深圳\t移动\n";
        if (!file.open(QIODevice::WriteOnly) || file.write(line) != line.size())
            fail(QStringLiteral("cannot write %1").arg(overrides));
    }
    const std::shared_ptr<const NumberData> data = ownData();
    const std::shared_ptr<const NumberData> newer = ownData(overrides);
    LookupService service(data, {});
    std::promise<void> loaded;
    loaded.set_value();
    DirectLookupChannel channel(service, loaded.get_future().share());

    // Nine numbers in ten over the live segments that the data places, the tenth in 154.
    QRandomGenerator random(12);
    const auto draw = [&random](int segment) {
        return QString::number(segment) +
               QString::number(random.bounded(100000000)).rightJustified(8, u'0');
    };
    QStringList numbers;
    QStringList unplaced;
    numbers.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (i % 10 == 9) {
            numbers.append(draw(154));
            unplaced.append(numbers.last());
            continue;
        }
        QString number;
        do
            number = draw(130 + int(random.bounded(70)));
        while (data->lookup(number.toStdString()).province.empty());
        numbers.append(number);
    }

    Window table(channel);
    Window yardstick(channel);
    table.list->setEntries(numbers);
    yardstick.list->setEntries(unplaced);
    const double firstS = table.run(QStringLiteral("所有号码查询完毕..")).seconds;
    if (table.results->rowCount() != count || table.failedRows() != unplaced.size())
        fail(QStringLiteral("the first run gave %1 rows, %2 failed; %3 should have failed")
                 .arg(table.results->rowCount())
                 .arg(table.failedRows())
                 .arg(unplaced.size()));

    std::vector<double> ours;
    std::vector<double> theirs;
    double longestStallMs = 0;
    double theirLongestStallMs = 0;
    const QString placedAll =
        QStringLiteral("失败号码重新查询完毕：重新查询 %1 个，查询成功 %1 个，仍然失败 0 个..")
            .arg(unplaced.size());
    QVector<int> failedAt;
    QVector<ResultRow> failedAgain;
    for (int row = 9; row < count; row += 10) {
        failedAt.append(row);
        failedAgain.append(LookupAnswer::failedRow(numbers[row]));
    }
    for (int round = 0; round < runs; ++round) {
        // The same rows fail again, as the first run left them, so each round starts alike.
        if (round > 0)
            table.results->replaceRows(failedAt, failedAgain);
        service.setData(newer);

        yardstick.results->clear();
        const Window::Timed first = yardstick.run(QStringLiteral("所有号码查询完毕.."));
        theirs.push_back(first.seconds);
        theirLongestStallMs = std::max(theirLongestStallMs, first.longestStallMs);
        if (yardstick.results->rowCount() != unplaced.size() || yardstick.failedRows() != 0)
            fail(QStringLiteral("the yardstick's run placed %1 of %2")
                     .arg(yardstick.results->rowCount() - yardstick.failedRows())
                     .arg(unplaced.size()));

        const Window::Timed again = table.requery();
        ours.push_back(again.seconds);
        longestStallMs = std::max(longestStallMs, again.longestStallMs);
        if (table.status() != placedAll)
            fail(QStringLiteral("the requery ended with \"%1\"").arg(table.status()));
    }

    // Every row in its place, with its ID, and now placed.
    if (table.results->rowCount() != count || table.failedRows() != 0)
        fail(QStringLiteral("%1 rows after the requery, %2 still failed")
                 .arg(table.results->rowCount())
                 .arg(table.failedRows()));
    for (int row = 0; row < count; ++row) {
        if (table.results->cell(row, ResultTableModel::Id) != QString::number(row + 1) ||
            table.results->cell(row, ResultTableModel::Phone) != numbers[row])
            fail(QStringLiteral("row %1 holds %2 %3")
                     .arg(row)
                     .arg(table.results->cell(row, ResultTableModel::Id),
                          table.results->cell(row, ResultTableModel::Phone)));
        if (row % 10 == 9 &&
            table.results->cell(row, ResultTableModel::City) != QStringLiteral("深圳"))
            fail(QStringLiteral("row %1 was not placed by the overrides").arg(row));
    }

    const double oursS = median(ours);
    const double yardstickS = median(theirs);
    std::fprintf(stderr,
                 "bench_requery: first run over %d numbers %.2f s; requery %.3f/%.3f/%.3f s, "
                 "first run over the failed %.3f/%.3f/%.3f s (goal: ratio <= 1.5)\n",
                 count, firstS, ours[0], ours[1], ours[2], theirs[0], theirs[1], theirs[2]);
    std::printf("requery: ours %.3f s for %lld failed rows of %d yardstick %.3f s (a first run "
                "over the same numbers) ratio %.2f | longest stall %.0f ms (the first run's %.0f "
                "ms)\n",
                oursS, static_cast<long long>(unplaced.size()), count, yardstickS,
                oursS / yardstickS, longestStallMs, theirLongestStallMs);
    return 0;
}
