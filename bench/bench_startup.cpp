// SPDX-License-Identifier: GPL-3.0-or-later
// lumivo from exec to ready after init (LUMIVO_EXIT_WHEN_READY=1) against a window with one
// Chinese label in the same face.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// lumivo waits this long by design before its update check, which then calls init.
constexpr double DesignedWaitMs = 1000;
// One start that takes longer than this is not going to be ready; it is ended.
constexpr int RunLimitMs = 15000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Wall time from start to exit of one run, or a message and exit when it fails.
double timeRun(const QString& program, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    if (!process.waitForStarted(RunLimitMs)) {
        std::fprintf(stderr, "bench_startup: cannot start %s\n", qPrintable(program));
        std::exit(1);
    }
    const bool finished = process.waitForFinished(RunLimitMs);
    const double ms = timer.nsecsElapsed() / 1e6;
    if (!finished) {
        process.kill();
        process.waitForFinished(-1);
        std::fprintf(stderr,
                     "bench_startup: %s was not done within %d ms; lumivo must quit with status 0 "
                     "right after init when LUMIVO_EXIT_WHEN_READY=1 is set. Its output:\n%s\n",
                     qPrintable(program), RunLimitMs, process.readAll().constData());
        std::exit(1);
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "bench_startup: %s ended with status %d. Its output:\n%s\n",
                     qPrintable(program), process.exitCode(), process.readAll().constData());
        std::exit(1);
    }
    return ms;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    const QString bin = QCoreApplication::applicationDirPath();
    const QString lumivo = bin + QStringLiteral("/lumivo");
    const QString yardstickProgram = bin + QStringLiteral("/bench_cjk_window");
    for (const QString& program : {lumivo, yardstickProgram})
        if (!QFileInfo(program).isExecutable()) {
            std::fprintf(stderr, "bench_startup: %s is missing; build it first\n",
                         qPrintable(program));
            return 1;
        }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LUMIVO_EXIT_WHEN_READY"), QStringLiteral("1"));

    // One unmeasured start each fills the file cache; then they take turns.
    timeRun(lumivo, environment);
    timeRun(yardstickProgram, environment);
    std::vector<double> ours, yardstick;
    for (int run = 0; run < runs; ++run) {
        ours.push_back(timeRun(lumivo, environment));
        yardstick.push_back(timeRun(yardstickProgram, environment));
    }

    const double oursMs = median(ours);
    const double yardstickMs = median(yardstick);
    std::fprintf(stderr,
                 "bench_startup: %d runs each; lumivo %.0f..%.0f ms, CJK window %.0f..%.0f ms\n",
                 runs, *std::min_element(ours.begin(), ours.end()),
                 *std::max_element(ours.begin(), ours.end()),
                 *std::min_element(yardstick.begin(), yardstick.end()),
                 *std::max_element(yardstick.begin(), yardstick.end()));
    std::printf("start-up: ours %.0f ms (%.0f ms of it the designed wait before the update check) "
                "yardstick %.0f ms (a window with one CJK label) ratio %.1f, %.1f without the "
                "designed wait "
                "| median of %d, goal within 2x\n",
                oursMs, DesignedWaitMs, yardstickMs, oursMs / yardstickMs,
                (oursMs - DesignedWaitMs) / yardstickMs, runs);
    return 0;
}
