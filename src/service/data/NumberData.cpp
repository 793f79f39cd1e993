// SPDX-License-Identifier: GPL-3.0-or-later
#include "NumberData.h"

#include "BsonStrings.h"

#include "DataText.h"
#include "MobileSegments.h"
#include "PrefixFile.h"
#include "PrefixOverrides.h"
#include "ProvinceNames.h"
#include "text/GuardedFile.h"

#include <algorithm>
#include <bson/bson.h>
#include <functional>
#include <future>
#include <new>
#include <span>
#include <sys/stat.h>
#include <type_traits>

namespace {

constexpr int Digits = 11;
constexpr int IndexDigits = 7;
constexpr std::uint32_t PageSize = 10000;      // the four digits after the first three
constexpr std::uint32_t HeadCount = 1000;      // the first three digits
constexpr std::uint32_t PageBit = 0x80000000u; // a head that points at a page

constexpr std::uint32_t power10(int exponent)
{
    std::uint32_t value = 1;
    while (exponent-- > 0)
        value *= 10;
    return value;
}

bool allDigits(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Answers are JSON text: a value that is not UTF-8 would make them unreadable.
bool isUtf8(std::string_view text)
{
    return bson_utf8_validate(text.data(), text.size(), false);
}

// Seconds since 1970 of the file's last change: how old a user's own data is.
long long modified(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_mtime) : 0;
}

bool exists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// A pinned file's bytes, or why not: a byte changed in the data folder could still be well-formed
// BSON and answer wrongly without a word.
Expected<std::string, std::string> pinnedBytes(const std::string& path, const std::string& sha256)
{
    Expected<std::string, GuardedFile::Problem> bytes =
        GuardedFile::readSettled(path, DataText::MaxDataFileBytes);
    if (!bytes)
        return Failure{DataText::cannotRead(path, bytes.reason())};
    if (DataText::sha256Hex(*bytes) != sha256)
        return Failure{path + ": checksum does not match the pinned data (data/number-data.txt): "
                              "the file was changed or damaged"};
    return std::move(*bytes);
}

// A source read whole and checked: what adds it to a builder, and for overrides, why a file
// without entries is suspect.
struct SourceRead {
    std::function<Expected<void, std::string>(NumberData::Builder&)> add; // empty: no source
    std::optional<NumberData::OverridesRefused> empty = {};
};
using SourceReading = Expected<SourceRead, NumberData::OverridesRefused>;

// A source of the number data: its name, as /healthz, the metrics and the log give it; how it
// merges with the others; its file; and how that file is read.
struct SourceRow {
    const char* name;
    NumberData::Builder::Kind kind;
    std::string NumberData::Files::*file;
    SourceReading (*read)(const NumberData::Files& files, const SourceRow& row);
};

// A refusal of a file that fails the whole load.
NumberData::OverridesRefused refusal(std::string error)
{
    return {std::move(error), {}};
}

// libphonenumber's data as one source: place descriptions and carrier names by prefix.
Expected<void, std::string> addLibphonenumber(NumberData::Builder& builder, const char* name,
                                              const NumberData::Files& files,
                                              const std::string& geocodes,
                                              const std::string& carriers)
{
    const std::string& geocodesFile = files.geocodes;
    const std::string& carriersFile = files.carriers;
    const int source = builder.addSource(name, files.libphonenumberReleased);
    // Few distinct texts under many prefixes: check and split each text once.
    // Neighbouring prefixes mostly share their text, so the last one is tried first.
    std::unordered_map<std::string_view, std::uint32_t> ids;
    std::string_view lastText;
    std::uint32_t lastId = 0;
    const auto addPlaces = [&](std::string_view prefix, std::string_view description) {
        if (description != lastText || lastText.empty()) {
            auto [it, fresh] = ids.emplace(description, 0);
            if (fresh) {
                if (!isUtf8(description))
                    return false;
                const ProvinceNames::Place place = ProvinceNames::split(description);
                it->second = builder.place(source, place.province, place.city);
            }
            lastText = description;
            lastId = it->second;
        }
        builder.add(source, prefix, lastId, NumberData::Builder::Untouched);
        return true;
    };
    if (const auto places = forEachBsonString(geocodes, geocodesFile, addPlaces); !places)
        return places;
    ids.clear();
    const auto addCarriers = [&](std::string_view prefix, std::string_view name) {
        auto [it, fresh] = ids.emplace(name, 0);
        if (fresh) {
            if (!isUtf8(name))
                return false;
            it->second = builder.carrier(source, name);
        }
        builder.add(source, prefix, NumberData::Builder::Untouched, it->second);
        return true;
    };
    return forEachBsonString(carriers, carriersFile, addCarriers);
}

void addPrefixFile(NumberData::Builder& builder, const char* name, NumberData::Builder::Kind kind,
                   const PrefixFile& file)
{
    const int source = builder.addSource(name, file.released, kind);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ids;
    ids.reserve(file.places.size());
    for (const PrefixFile::Place& place : file.places) {
        ids.emplace_back(
            builder.place(source, place.province, place.city, place.areaCode, place.zip),
            builder.carrier(source, place.carrier));
        // The data set's codes of a city serve that city whichever source places a number there.
        if (!place.areaCode.empty() || !place.zip.empty())
            builder.cityCodes().addKnown(place.province, place.city, {place.areaCode, place.zip});
    }
    for (const PrefixFile::Run& run : file.runs)
        builder.addRun(source, run.first, run.count, ids[run.place].first, ids[run.place].second);
}

// The overrides, refused as a whole when any line is wrong; a file that holds none and is not
// marked as meant to is told apart.
SourceReading readOverrides(const NumberData::Files& files, const SourceRow& row)
{
    const std::string& path = files.*row.file;
    if (path.empty() || (files.overridesOptional && !exists(path)))
        return SourceRead{};
    const Expected<std::string, GuardedFile::Problem> bytes =
        GuardedFile::readSettled(path, DataText::MaxDataFileBytes);
    if (!bytes)
        return Failure{NumberData::OverridesRefused{DataText::cannotRead(path, bytes.reason()),
                                                    {.kind = OverridesProblem::Kind::Unreadable,
                                                     .value = DataText::refusalText(bytes.reason()),
                                                     .unreadable = bytes.reason()}}};
    // Read whole before any entry is added: a file with one bad line adds nothing.
    Expected<std::vector<PrefixOverride>, OverridesProblem> overrides = parseOverrides(*bytes);
    if (!overrides)
        return Failure{NumberData::OverridesRefused{path + " " + overrides.reason().english(),
                                                    overrides.reason()}};
    SourceRead read;
    if (overrides->empty() && !markedEmpty(*bytes)) {
        const OverridesProblem problem{OverridesProblem::Kind::Empty, 0, {}};
        read.empty = NumberData::OverridesRefused{path + " " + problem.english(), problem};
    }
    read.add = [&row, released = modified(path),
                entries = std::move(*overrides)](NumberData::Builder& builder) {
        const int source = builder.addSource(row.name, released, row.kind);
        for (const PrefixOverride& entry : entries)
            builder.add(
                source, entry.prefix,
                builder.place(source, entry.province, entry.city, entry.areaCode, entry.zip),
                builder.carrier(source, entry.carrier));
        return Expected<void, std::string>{};
    };
    return read;
}

// Its place file, and the carrier file beside it.
SourceReading readLibphonenumber(const NumberData::Files& files, const SourceRow& row)
{
    Expected<std::string, std::string> geocodes =
        pinnedBytes(files.*row.file, files.geocodesSha256);
    if (!geocodes)
        return Failure{refusal(geocodes.reason())};
    Expected<std::string, std::string> carriers = pinnedBytes(files.carriers, files.carriersSha256);
    if (!carriers)
        return Failure{refusal(carriers.reason())};
    return SourceRead{[&row, &files, geocodes = std::move(*geocodes),
                       carriers = std::move(*carriers)](NumberData::Builder& builder) {
        return addLibphonenumber(builder, row.name, files, geocodes, carriers);
    }};
}

// A prefix file as converted by a scripts/convert-* (PrefixFile); an empty path: no source.
SourceReading readPrefixFile(const NumberData::Files& files, const SourceRow& row)
{
    const std::string& path = files.*row.file;
    if (path.empty())
        return SourceRead{};
    Expected<PrefixFile, std::string> file = PrefixFile::read(path);
    if (!file)
        return Failure{refusal(file.reason())};
    return SourceRead{[&row, file = std::move(*file)](NumberData::Builder& builder) {
        addPrefixFile(builder, row.name, row.kind, file);
        return Expected<void, std::string>{};
    }};
}

// The sources of the number data, one row each, in the order they are added. A new source of
// prefixes is a row here and its file in NumberData::Files, written by its converter in the
// PrefixFile format.
const SourceRow Sources[] = {
    {"libphonenumber", NumberData::Builder::Data, &NumberData::Files::geocodes, readLibphonenumber},
    {"php-mobile-locator", NumberData::Builder::Data, &NumberData::Files::prefixes, readPrefixFile},
    {"phone2region", NumberData::Builder::Fill, &NumberData::Files::fill, readPrefixFile},
    {"overrides", NumberData::Builder::Overrides, &NumberData::Files::overrides, readOverrides},
};

} // namespace

Expected<NumberData::Loaded, std::string> NumberData::load(const Files& files)
{
    // Running out of memory while building the table is a failed load like any other.
    try {
        return loadFiles(files);
    } catch (const std::bad_alloc&) {
        return Failure{"out of memory while loading the number data"};
    }
}

Expected<NumberData::Loaded, std::string> NumberData::loadFiles(const Files& files)
{
    // The city table and every source but the first are read and checked on threads of their
    // own while the first is read and added here: they are independent files, and the load is
    // what start-up and a reload wait for.
    std::future<Expected<CityCodes, std::string>> cityCodes =
        std::async(std::launch::async,
                   [&files] { return CityCodes::read(files.cityCodes, files.cityAliases); });
    std::vector<std::future<SourceReading>> reads;
    for (const SourceRow& row : std::span(Sources).subspan(1))
        reads.push_back(
            std::async(std::launch::async, [&files, &row] { return row.read(files, row); }));

    Builder builder;
    // What a source's file holds goes as soon as the source is in: the table is built in the
    // room it leaves.
    const Expected<void, std::string> added = [&]() -> Expected<void, std::string> {
        const SourceReading first = Sources[0].read(files, Sources[0]);
        return first ? first->add(builder) : Failure{first.reason().error};
    }();
    if (!added)
        return Failure{added.reason()};
    Expected<CityCodes, std::string> codes = cityCodes.get();
    if (!codes)
        return Failure{codes.reason()};
    builder.setCityCodes(std::move(*codes));
    std::optional<OverridesRefused> overridesRefused, overridesEmpty;
    for (std::size_t i = 1; i < std::size(Sources); ++i) {
        const SourceReading source = reads[i - 1].get();
        // Overrides that cannot be used are left out, and the load says why; any other source
        // that cannot be used fails the load.
        if (!source && Sources[i].kind == Builder::Overrides) {
            overridesRefused = source.reason();
            continue;
        }
        if (!source)
            return Failure{source.reason().error};
        if (!source->add)
            continue;
        if (const Expected<void, std::string> done = source->add(builder); !done)
            return Failure{done.reason()};
        if (source->empty)
            overridesEmpty = source->empty;
    }
    return Loaded{builder.build(), std::move(overridesRefused), std::move(overridesEmpty)};
}

NumberData::Answer NumberData::lookup(std::string_view number) const
{
    if (number.size() != Digits || m_heads.empty())
        return {};
    std::uint32_t head = 0, rest = 0;
    for (int i = 0; i < Digits; ++i) {
        const unsigned digit = static_cast<unsigned char>(number[std::size_t(i)]) - unsigned('0');
        if (digit > 9)
            return {};
        if (i < 3)
            head = head * 10 + digit;
        else if (i < IndexDigits)
            rest = rest * 10 + digit;
    }
    std::uint32_t index = m_heads[head];
    if (index & PageBit)
        index = m_pages[std::size_t(index & ~PageBit) * PageSize + rest];
    const Stored& answer = m_answers[index];
    return {text(answer.province), text(answer.city), text(answer.carrier),
            text(answer.areaCode), text(answer.zip),  answer.updateTime};
}

std::uint32_t NumberData::Builder::Values::intern(Value value)
{
    std::string key = value.province + '\t' + value.city + '\t' + value.areaCode + '\t' +
                      value.zip + '\t' + std::to_string(value.released);
    auto [it, fresh] = indexOf.emplace(std::move(key), std::uint32_t(list.size()));
    if (fresh)
        list.push_back(std::move(value));
    return it->second;
}

int NumberData::Builder::addSource(std::string name, long long released, Kind kind)
{
    SourceEntries entries;
    entries.source = {std::move(name), released, 0};
    entries.kind = kind;
    m_sources.push_back(std::move(entries));
    return int(m_sources.size()) - 1;
}

std::uint32_t NumberData::Builder::place(int source, std::string_view province,
                                         std::string_view city, std::string_view areaCode,
                                         std::string_view zip)
{
    if (province.empty())
        city = areaCode = zip = {};
    return m_places.intern({std::string(province), std::string(city), std::string(areaCode),
                            std::string(zip), m_sources[std::size_t(source)].source.released});
}

std::uint32_t NumberData::Builder::carrier(int source, std::string_view name)
{
    if (name.empty())
        return 0;
    return m_carriers.intern(
        {{}, std::string(name), {}, {}, m_sources[std::size_t(source)].source.released});
}

bool NumberData::Builder::add(int source, std::string_view prefix, std::uint32_t place,
                              std::uint32_t carrier)
{
    if (prefix.size() > std::size_t(IndexDigits) || !allDigits(prefix))
        return false;
    std::uint32_t value = 0;
    for (char c : prefix)
        value = value * 10 + std::uint32_t(c - '0');
    const std::uint32_t width = power10(IndexDigits - int(prefix.size()));
    SourceEntries& entries = m_sources[std::size_t(source)];
    entries.byLength[prefix.size()].push_back({value * width, width, place, carrier});
    ++entries.source.prefixes;
    return true;
}

void NumberData::Builder::addRun(int source, std::uint32_t first, std::uint32_t count,
                                 std::uint32_t place, std::uint32_t carrier)
{
    const std::uint32_t space = power10(IndexDigits);
    if (first >= space || count == 0)
        return;
    count = std::min(count, space - first);
    SourceEntries& entries = m_sources[std::size_t(source)];
    entries.byLength[IndexDigits].push_back({first, count, place, carrier});
    entries.source.prefixes += count;
}

NumberData NumberData::Builder::build() const
{
    // Two layers, place and carrier, each painted from the weakest entries to the strongest:
    // shorter prefixes first, then at one length the older source first, overrides last. A
    // filling source comes between the data and the overrides, and paints only what is open.
    struct Layer {
        std::vector<std::uint32_t> heads = std::vector<std::uint32_t>(HeadCount, 0);
        std::vector<std::uint32_t> pages;
    };
    Layer places, carriers;
    std::vector<std::int32_t> pageOf(HeadCount, -1);
    std::int32_t pageCount = 0;
    // Address space only: a page becomes resident when it is painted.
    places.pages.reserve(std::size_t(HeadCount) * PageSize);
    carriers.pages.reserve(std::size_t(HeadCount) * PageSize);

    // Open: no place, or a place that is not one ("known, but not placed"); no carrier.
    const auto placeOpen = [this](std::uint32_t value) {
        return m_places.list[value].province.empty();
    };
    const auto carrierOpen = [](std::uint32_t value) { return value == 0; };

    // Paints `value` over the entry's prefixes; with `open`, only over those it calls open.
    auto paint = [&](Layer& layer, const Entry& entry, std::uint32_t value, auto open) {
        // Numbers outside the mobile segments are never placed: their prefixes are not painted.
        const std::uint32_t mobileFirst = std::uint32_t(MobileSegments::First) * PageSize;
        const std::uint32_t mobileEnd = std::uint32_t(MobileSegments::Last + 1) * PageSize;
        const std::uint32_t end = std::min(entry.first + entry.count, mobileEnd);
        for (std::uint32_t at = std::max(entry.first, mobileFirst); at < end;) {
            const std::uint32_t head = at / PageSize;
            const std::uint32_t pageEnd = std::min(end, (head + 1) * PageSize);
            const bool whole = at % PageSize == 0 && pageEnd - at == PageSize;
            if constexpr (std::is_same_v<decltype(open), std::nullptr_t>) {
                if (whole)
                    layer.heads[head] = value;
            } else {
                // Nothing open under a head without a page, or all of it.
                if (pageOf[head] < 0 && !open(layer.heads[head])) {
                    at = pageEnd;
                    continue;
                }
                if (whole && pageOf[head] < 0) {
                    layer.heads[head] = value;
                    at = pageEnd;
                    continue;
                }
            }
            if (!whole && pageOf[head] < 0) {
                // A page takes the heads' values of both layers before it is painted in part.
                pageOf[head] = pageCount++;
                for (Layer* each : {&places, &carriers})
                    each->pages.resize(std::size_t(pageCount) * PageSize, each->heads[head]);
            }
            if (pageOf[head] >= 0) {
                std::uint32_t* page = layer.pages.data() + std::size_t(pageOf[head]) * PageSize;
                std::uint32_t* from = page + at % PageSize;
                std::uint32_t* to = page + (pageEnd - head * PageSize);
                if constexpr (std::is_same_v<decltype(open), std::nullptr_t>)
                    std::fill(from, to, value);
                else
                    for (std::uint32_t* cell = from; cell != to; ++cell)
                        if (open(*cell))
                            *cell = value;
            }
            at = pageEnd;
        }
    };

    std::vector<const SourceEntries*> order;
    for (const SourceEntries& source : m_sources)
        order.push_back(&source);
    std::stable_sort(order.begin(), order.end(),
                     [](const SourceEntries* a, const SourceEntries* b) {
                         return a->source.released < b->source.released;
                     });
    for (int length = 0; length <= IndexDigits; ++length)
        for (const SourceEntries* source : order)
            if (source->kind == Data)
                for (const Entry& entry : source->byLength[length]) {
                    if (entry.place != Untouched)
                        paint(places, entry, entry.place, nullptr);
                    if (entry.carrier != Untouched)
                        paint(carriers, entry, entry.carrier, nullptr);
                }
    // Filling, the strongest first: what it paints is no longer open to the weaker ones.
    for (int length = IndexDigits; length >= 0; --length)
        for (auto source = order.rbegin(); source != order.rend(); ++source)
            if ((*source)->kind == Fill)
                for (const Entry& entry : (*source)->byLength[length]) {
                    if (entry.place != Untouched)
                        paint(places, entry, entry.place, placeOpen);
                    if (entry.carrier != Untouched)
                        paint(carriers, entry, entry.carrier, carrierOpen);
                }
    for (int length = 0; length <= IndexDigits; ++length)
        for (const SourceEntries* source : order)
            if (source->kind == Overrides)
                for (const Entry& entry : source->byLength[length]) {
                    if (entry.place != Untouched)
                        paint(places, entry, entry.place, nullptr);
                    if (entry.carrier != Untouched)
                        paint(carriers, entry, entry.carrier, nullptr);
                }

    NumberData data;
    // A number no source knows is as old as the newest data; a local file's edits do not count.
    long long newestData = 0;
    for (const SourceEntries& source : m_sources) {
        data.m_sources.push_back(source.source);
        if (source.kind != Overrides)
            newestData = std::max(newestData, source.source.released);
    }
    std::unordered_map<std::string, Text> textOf;
    auto keep = [&](const std::string& value) {
        const auto [it, fresh] = textOf.emplace(value, Text{});
        if (fresh) {
            it->second = {std::uint32_t(data.m_texts.size()), std::uint32_t(value.size())};
            data.m_texts += value;
        }
        return it->second;
    };
    // One answer per place and carrier that occur together.
    std::unordered_map<std::uint64_t, std::uint32_t> answerOf;
    auto answer = [&](std::uint32_t place, std::uint32_t carrier) {
        const std::uint64_t key = (std::uint64_t(place) << 32) | carrier;
        const auto [it, fresh] = answerOf.emplace(key, std::uint32_t(data.m_answers.size()));
        if (fresh) {
            const Value& where = m_places.list[place];
            const Value& who = m_carriers.list[carrier];
            // As old as the source that placed the number, or named its carrier, or knew it.
            const long long time = !where.province.empty() ? where.released
                                   : carrier != 0          ? who.released
                                   : place != 0            ? where.released
                                                           : newestData;
            // The place's own codes first; the city table gives what they lack.
            CityCodes::Codes codes{where.areaCode, where.zip};
            if (!where.province.empty() && !codes.complete()) {
                CityCodes::Codes found = m_cityCodes.find(where.province, where.city);
                if (codes.areaCode.empty())
                    codes.areaCode = std::move(found.areaCode);
                if (codes.zip.empty())
                    codes.zip = std::move(found.zip);
            }
            data.m_answers.push_back({keep(where.province), keep(where.city), keep(who.city),
                                      keep(codes.areaCode), keep(codes.zip), time});
        }
        return it->second;
    };
    data.m_heads.resize(HeadCount);
    data.m_pages.resize(std::size_t(pageCount) * PageSize);
    for (std::uint32_t head = 0; head < HeadCount; ++head) {
        if (pageOf[head] < 0) {
            data.m_heads[head] = answer(places.heads[head], carriers.heads[head]);
            continue;
        }
        const std::size_t start = std::size_t(pageOf[head]) * PageSize;
        data.m_heads[head] = PageBit | std::uint32_t(pageOf[head]);
        std::uint64_t lastKey = ~std::uint64_t(0);
        std::uint32_t lastAnswer = 0;
        for (std::size_t i = start; i < start + PageSize; ++i) {
            const std::uint64_t key = (std::uint64_t(places.pages[i]) << 32) | carriers.pages[i];
            if (key != lastKey) {
                lastKey = key;
                lastAnswer = answer(places.pages[i], carriers.pages[i]);
            }
            data.m_pages[i] = lastAnswer;
        }
    }
    return data;
}
