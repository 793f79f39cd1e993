// SPDX-License-Identifier: GPL-3.0-or-later
// The service's data load at start: reading both sources and merging them into the lookup
// table, against just reading the same files' bytes (the floor any load must pay), in the
// same run. Memory is the growth of the process's resident set: kept after the load, and at
// its peak during the load.
#include "BenchProcess.h"
#include "data/DataText.h"
#include "data/NumberData.h"
#include "data/NumberDataFiles.h"
#include "text/GuardedFile.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

template <typename Work> double medianMs(int runs, Work work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv); // for the program's folder, where the data lives
    const NumberData::Files files = NumberDataFiles::files(NumberDataFiles::defaultDirectory());

    // The first load, in a process that has loaded nothing yet: what start-up pays in memory.
    const long before = procStatusKiB("VmRSS");
    const auto kept = NumberData::load(files);
    if (!kept) {
        std::fprintf(stderr, "bench_data_load: %s\n", kept.reason().c_str());
        return 1;
    }
    const double keptMb = double(procStatusKiB("VmRSS") - before) / 1024;
    const double peakMb = double(procStatusKiB("VmHWM") - before) / 1024;

    constexpr int Runs = 15;
    const double ours = medianMs(Runs, [&] {
        if (!NumberData::load(files))
            std::abort();
    });
    const double yardstick = medianMs(Runs, [&] {
        for (const std::string* path : {&files.geocodes, &files.carriers, &files.prefixes,
                                        &files.fill, &files.cityCodes, &files.cityAliases})
            if (!GuardedFile::readSettled(*path, DataText::MaxDataFileBytes))
                std::abort();
    });
    std::printf("data load: ours %.1f ms, %.1f MB kept (%.1f MB at peak) yardstick %.1f ms "
                "(reading the same files) ratio %.1fx\n",
                ours, keptMb, peakMb, yardstick, ours / yardstick);
    return 0;
}
