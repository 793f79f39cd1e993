// Looks up the same 100,000 mobile numbers with NumberData::lookup and with libphonenumber's
// offline geocoder, and prints how many times faster ours is, measured in the same run.
// Timed: ours = lookup(11 digits) per number; yardstick = GetDescriptionForNumber(parsed
// number, zh_CN) per number. Parsing with PhoneNumberUtil happens once, before any timing.
#include "NumberData.h"
#include "NumberDataFiles.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <iostream>
#include <optional>
#include <phonenumbers/geocoding/phonenumber_offline_geocoder.h>
#include <phonenumbers/phonenumberutil.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberOfflineGeocoder;
using i18n::phonenumbers::PhoneNumberUtil;

constexpr int Count = 100000;

struct Inputs {
    std::optional<NumberData> data;
    std::vector<std::string> numbers; // 11 digits
    std::vector<PhoneNumber> parsed;  // the same numbers, parsed as +86
    PhoneNumberOfflineGeocoder geocoder;
    const icu::Locale locale{"zh", "CN"};
};
Inputs* inputs = nullptr;

// Real mobile prefixes, so nearly every number is known to both sides.
std::vector<std::string> randomNumbers()
{
    static const char* const prefixes[] = {
        "130", "131", "132", "133", "134", "135", "136", "137", "138", "139", "147", "150",
        "151", "152", "153", "155", "156", "157", "158", "159", "180", "181", "182", "183",
        "185", "186", "187", "188", "189"};
    std::mt19937_64 random(20240607); // fixed seed: the same numbers every run
    std::uniform_int_distribution<int> prefix(0, std::size(prefixes) - 1);
    std::uniform_int_distribution<long> rest(0, 99999999);
    std::vector<std::string> numbers;
    numbers.reserve(Count);
    char digits[12];
    for (int i = 0; i < Count; ++i) {
        std::snprintf(digits, sizeof digits, "%s%08ld", prefixes[prefix(random)], rest(random));
        numbers.emplace_back(digits);
    }
    return numbers;
}

void ours(benchmark::State& state)
{
    long known = 0;
    for (const std::string& number : inputs->numbers)
        known += !inputs->data->lookup(number).province.empty();
    for (auto _ : state)
        for (const std::string& number : inputs->numbers)
            benchmark::DoNotOptimize(inputs->data->lookup(number));
    state.SetItemsProcessed(state.iterations() * Count);
    state.counters["known"] = double(known) / Count;
}

void yardstick(benchmark::State& state)
{
    long known = 0;
    for (const PhoneNumber& number : inputs->parsed) {
        // Without a place the geocoder falls back to the country's name.
        const std::string place = inputs->geocoder.GetDescriptionForNumber(number, inputs->locale);
        known += !place.empty() && place != "中国";
    }
    for (auto _ : state)
        for (const PhoneNumber& number : inputs->parsed)
            benchmark::DoNotOptimize(inputs->geocoder.GetDescriptionForNumber(number, inputs->locale));
    state.SetItemsProcessed(state.iterations() * Count);
    state.counters["known"] = double(known) / Count;
}

// Prints the usual table on stderr, so stdout holds only the summary line, and keeps
// nanoseconds per number of each case for that line.
class Reporter : public benchmark::ConsoleReporter {
public:
    double oursNs = 0, yardstickNs = 0;
    Reporter() : ConsoleReporter(isatty(STDERR_FILENO) ? OO_ColorTabular : OO_Tabular)
    {
        SetOutputStream(&std::cerr);
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const double ns = run.real_accumulated_time * 1e9 / double(run.iterations) / Count;
            (run.run_name.function_name == "ours" ? oursNs : yardstickNs) = ns;
        }
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv); // for the program's folder, where the data lives
    benchmark::Initialize(&argc, argv);

    Inputs in;
    inputs = &in;
    const QString directory = NumberDataFiles::defaultDirectory();
    std::string error;
    in.data = NumberData::load(NumberDataFiles::geocodes(directory).toStdString(),
                               NumberDataFiles::carrier(directory).toStdString(), error);
    if (!in.data) {
        std::fprintf(stderr, "bench_data_lookup: %s\n", error.c_str());
        return 1;
    }
    in.numbers = randomNumbers();
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    in.parsed.resize(Count);
    for (int i = 0; i < Count; ++i)
        if (util.Parse("+86" + in.numbers[i], "ZZ", &in.parsed[i]) != PhoneNumberUtil::NO_PARSING_ERROR) {
            std::fprintf(stderr, "bench_data_lookup: cannot parse %s\n", in.numbers[i].c_str());
            return 1;
        }

    benchmark::RegisterBenchmark("ours", ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("yardstick", yardstick)->Unit(benchmark::kMillisecond);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.oursNs <= 0 || reporter.yardstickNs <= 0) {
        std::fprintf(stderr, "bench_data_lookup: both cases must run for the ratio\n");
        return 1;
    }
    std::printf("data lookup: ours %.1f ns/number yardstick %.1f ns/number (libphonenumber "
                "geocoder) ratio %.1fx faster\n",
                reporter.oursNs, reporter.yardstickNs, reporter.yardstickNs / reporter.oursNs);
    return 0;
}
