// SPDX-License-Identifier: GPL-3.0-or-later
// Looks up the same 100,000 mobile numbers with NumberData::lookup and with libphonenumber's
// offline geocoder, and prints how many times faster ours is, measured in the same run.
// Timed: ours = lookup(11 digits) per number; yardstick = GetDescriptionForNumber(parsed
// number, zh_CN) per number. Parsing with PhoneNumberUtil happens once, before any timing.
// A second line says how many of those numbers each data places (all sources, without the older
// data that fills gaps, libphonenumber's alone), which source placed them, how many carry a
// well-formed area code and zip code, and how often our province agrees with the geocoder's
// where the geocoder places a number. Each segment's share before and after the filling data
// goes to stderr.
#include "data/NumberData.h"
#include "data/NumberDataFiles.h"
#include "data/PlaceCodes.h"
#include "data/PrefixFile.h"
#include "data/ProvinceNames.h"
#include "fuzz/PrefixMaps.h"

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <phonenumbers/geocoding/phonenumber_offline_geocoder.h>
#include <phonenumbers/phonenumberutil.h>
#include <random>
#include <set>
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

// Random numbers, evenly over the live segments from 130 to 199: the three-digit segments
// that either source lists.
std::vector<std::string> randomNumbers(const fuzz::PrefixMap& carriers, const PrefixFile& open)
{
    std::set<int> live;
    for (const auto& entry : carriers)
        if (entry.first.size() >= 3)
            live.insert(std::stoi(entry.first.substr(0, 3)));
    for (const PrefixFile::Run& run : open.runs)
        live.insert(int(run.first / 10000));
    const std::vector<int> segments(live.lower_bound(130), live.upper_bound(199));
    std::mt19937_64 random(20240607); // fixed seed: the same numbers every run
    std::uniform_int_distribution<long> rest(0, 99999999);
    std::uniform_int_distribution<std::size_t> segment(0, segments.size() - 1);
    std::vector<std::string> numbers;
    numbers.reserve(Count);
    char digits[12];
    for (int i = 0; i < Count; ++i) {
        std::snprintf(digits, sizeof digits, "%d%08ld", segments[segment(random)], rest(random));
        numbers.emplace_back(digits);
    }
    std::fprintf(stderr, "bench_data_lookup: %zu live segments\n", segments.size());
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
            benchmark::DoNotOptimize(
                inputs->geocoder.GetDescriptionForNumber(number, inputs->locale));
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
    const NumberData::Files files = NumberDataFiles::files(NumberDataFiles::defaultDirectory());
    auto loaded = NumberData::load(files);
    const auto geocodes = fuzz::readBson(files.geocodes);
    const auto carriers = fuzz::readBson(files.carriers);
    const auto open = PrefixFile::read(files.prefixes);
    for (const std::string* failed :
         {loaded ? nullptr : &loaded.reason(), geocodes ? nullptr : &geocodes.reason(),
          carriers ? nullptr : &carriers.reason(), open ? nullptr : &open.reason()})
        if (failed) {
            std::fprintf(stderr, "bench_data_lookup: %s\n", failed->c_str());
            return 1;
        }
    in.data = std::move(loaded->data);
    in.numbers = randomNumbers(*carriers, *open);
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    in.parsed.resize(Count);
    for (int i = 0; i < Count; ++i)
        if (util.Parse("+86" + in.numbers[i], "ZZ", &in.parsed[i]) !=
            PhoneNumberUtil::NO_PARSING_ERROR) {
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

    // Before: libphonenumber's data alone, as the service loaded it until the open data came;
    // and both data sets without the older one that fills their gaps.
    const NumberData before = fuzz::numberData(*geocodes, *carriers, files.libphonenumberReleased);
    NumberData::Files withoutFillFiles = files;
    withoutFillFiles.fill.clear();
    const auto withoutFillLoaded = NumberData::load(withoutFillFiles);
    if (!withoutFillLoaded) {
        std::fprintf(stderr, "bench_data_lookup: %s\n", withoutFillLoaded.reason().c_str());
        return 1;
    }
    const NumberData* withoutFill = &withoutFillLoaded->data;
    long placed = 0, placedBefore = 0, placedWithoutFill = 0, coded = 0, geocoderPlaced = 0,
         agree = 0;
    std::map<long long, long> bySource;                  // placed numbers by the answer's release
    std::map<std::string, std::array<long, 3>> segments; // numbers, placed without fill, placed
    for (int i = 0; i < Count; ++i) {
        const NumberData::Answer answer = in.data->lookup(in.numbers[i]);
        const bool isPlaced = !answer.province.empty();
        const bool wasPlaced = !withoutFill->lookup(in.numbers[i]).province.empty();
        placed += isPlaced;
        placedWithoutFill += wasPlaced;
        std::array<long, 3>& segment = segments[in.numbers[i].substr(0, 3)];
        ++segment[0];
        segment[1] += wasPlaced;
        segment[2] += isPlaced;
        if (isPlaced) {
            ++bySource[answer.updateTime];
            coded += PlaceCodes::isAreaCode(answer.areaCode) && PlaceCodes::isZip(answer.zip);
        }
        placedBefore += !before.lookup(in.numbers[i]).province.empty();
        const ProvinceNames::Place theirs =
            ProvinceNames::split(in.geocoder.GetDescriptionForNumber(in.parsed[i], in.locale));
        if (!theirs.province.empty() && isPlaced) {
            ++geocoderPlaced;
            agree += theirs.province == answer.province;
        }
    }
    auto share = [](long part, long whole) {
        return 100.0 * double(part) / double(std::max(whole, 1L));
    };
    std::string sources;
    for (const NumberData::Source& source : in.data->sources())
        sources += (sources.empty() ? "" : ", ") + source.name + " " +
                   std::to_string(bySource[source.released]);
    for (const auto& [name, counts] : segments)
        std::fprintf(stderr,
                     "bench_data_lookup: segment %s: %5.1f%% placed before the filling data, "
                     "%5.1f%% after\n",
                     name.c_str(), share(counts[1], counts[0]), share(counts[2], counts[0]));
    auto ofSegment = [&](const char* name) {
        const std::array<long, 3>& counts = segments[name];
        return share(counts[2], counts[0]);
    };
    std::printf("data coverage: ours places %.1f%% of %d random numbers over %zu live segments "
                "(without the filling data %.1f%%, libphonenumber's data alone %.1f%%); 192 "
                "%.1f%%, 190 %.1f%%, 197 %.1f%%; placed by %s; %.1f%% of placed carry an area "
                "code and a zip code; province agrees with libphonenumber's geocoder on %.1f%% of "
                "the %ld both place\n",
                share(placed, Count), Count, segments.size(), share(placedWithoutFill, Count),
                share(placedBefore, Count), ofSegment("192"), ofSegment("190"), ofSegment("197"),
                sources.c_str(), share(coded, placed), share(agree, geocoderPlaced),
                geocoderPlaced);
    return 0;
}
