// SPDX-License-Identifier: GPL-3.0-or-later
// Number data files: any bytes through readBson, and what it accepts through lookups and answers.
#include "FuzzCheck.h"
#include "NaiveLookup.h"
#include "ServiceFixture.h"
#include "digest/LookupToken.h"

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// An in-memory file, so no run touches the disk; readBson opens it by its /proc path.
const std::string& memoryFile(int& descriptor)
{
    static int fd = memfd_create("lumivo-fuzz-bson", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    FUZZ_CHECK(fd >= 0);
    descriptor = fd;
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    int fd = -1;
    const std::string& path = memoryFile(fd);
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, data, size, 0) == ssize_t(size));

    const Expected<fuzz::PrefixMap, std::string> map = fuzz::readBson(path);
    if (!map) {
        FUZZ_CHECK(!map.reason().empty());
        return 0;
    }
    FUZZ_CHECK(!map->empty());
    // A document of at least the 5 bytes of an empty one, each entry needing 7 more.
    FUZZ_CHECK(size >= 5 + 7 * map->size());

    // The same map as geocodes and carriers: lookups must follow the longest listed prefix.
    const auto numberData = std::make_shared<const NumberData>(fuzz::numberData(*map, *map));
    const fuzz::PrefixMap usable = fuzz::usable(*map);
    // Whatever the data holds, the service's answers from it stay JSON.
    const LookupService service(numberData, fuzz::fixtureSettings());
    std::vector<std::string> numbers = {"00000000000"};
    for (const auto& entry : usable)
        for (const std::string& number : fuzz::numbersAround(entry.first))
            numbers.push_back(number);
    for (const std::string& number : numbers) {
        fuzz::checkLookup(*numberData, usable, usable, number);
        const LookupService::Reply reply = service.checkPhone(number, LookupToken::sign(number));
        FUZZ_CHECK(reply.status == 200);
        fuzz::checkReply(reply);
    }
    return 0;
}
