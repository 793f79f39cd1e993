// SPDX-License-Identifier: GPL-3.0-or-later
// lumivo from exec to its first frame and to ready after init (LUMIVO_EXIT_WHEN_READY=1), against
// a window with one Chinese label in the same face, from exec to its first frame.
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

// When one run said it drew its first frame and was ready, from its start, in ms.
struct Run {
    double firstFrame = -1;
    double ready = -1;
};

// Times one run by the lines it prints as it gets there ("… first frame", "… ready"; a window
// that has nothing more to do is ready at its first frame), or a message and exit when it fails.
Run timeRun(const QString& program, const QProcessEnvironment& environment)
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
    Run run;
    QByteArray said;
    const auto readLines = [&] {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            said += line;
            const double ms = timer.nsecsElapsed() / 1e6;
            if (line.endsWith(" first frame\n") && run.firstFrame < 0)
                run.firstFrame = ms;
            if (line.endsWith(" ready\n") && run.ready < 0)
                run.ready = ms;
        }
    };
    while (process.state() != QProcess::NotRunning && timer.elapsed() < RunLimitMs) {
        process.waitForReadyRead(int(std::max<qint64>(1, RunLimitMs - timer.elapsed())));
        readLines();
    }
    const bool finished = process.waitForFinished(0) || process.state() == QProcess::NotRunning;
    readLines();
    said += process.readAll();
    if (!finished) {
        process.kill();
        process.waitForFinished(-1);
        std::fprintf(stderr,
                     "bench_startup: %s was not done within %d ms; lumivo must quit with status 0 "
                     "right after init when LUMIVO_EXIT_WHEN_READY=1 is set. Its output:\n%s\n",
                     qPrintable(program), RunLimitMs, said.constData());
        std::exit(1);
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
        run.firstFrame < 0) {
        std::fprintf(stderr,
                     "bench_startup: %s ended with status %d without saying it drew its first "
                     "frame. Its output:\n%s\n",
                     qPrintable(program), process.exitCode(), said.constData());
        std::exit(1);
    }
    if (run.ready < 0)
        run.ready = run.firstFrame;
    return run;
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
    std::vector<double> oursFrame, oursReady, yardstick;
    for (int run = 0; run < runs; ++run) {
        const Run ours = timeRun(lumivo, environment);
        oursFrame.push_back(ours.firstFrame);
        oursReady.push_back(ours.ready);
        yardstick.push_back(timeRun(yardstickProgram, environment).firstFrame);
    }

    const double frameMs = median(oursFrame);
    const double readyMs = median(oursReady);
    const double yardstickMs = median(yardstick);
    const auto range = [](const std::vector<double>& values) {
        return std::pair(*std::min_element(values.begin(), values.end()),
                         *std::max_element(values.begin(), values.end()));
    };
    std::fprintf(stderr,
                 "bench_startup: %d runs each; lumivo first frame %.0f..%.0f ms, ready %.0f..%.0f "
                 "ms; CJK window first frame %.0f..%.0f ms\n",
                 runs, range(oursFrame).first, range(oursFrame).second, range(oursReady).first,
                 range(oursReady).second, range(yardstick).first, range(yardstick).second);
    std::printf("start-up: ours %.0f ms to the first frame, %.0f ms to ready (%.0f ms of it the "
                "designed wait before the update check) yardstick %.0f ms to its first frame (a "
                "window with one CJK label) ratio %.1f to the first frame, %.1f to ready without "
                "the designed wait | median of %d, goal within 2x\n",
                frameMs, readyMs, DesignedWaitMs, yardstickMs, frameMs / yardstickMs,
                (readyMs - DesignedWaitMs) / yardstickMs, runs);
    return 0;
}
