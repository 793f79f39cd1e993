// SPDX-License-Identifier: GPL-3.0-or-later
// The checks on a request head, over any bytes as the server buffers them. A head they accept is
// read again line by line, without Beast, and must be one with a single reading: no folded line,
// field names of token characters, one Host (none allowed in HTTP/1.0), and a body framed by a
// lone "chunked" coding or by lengths alone. A head they refuse for its framing must show why.
#include "FuzzCheck.h"
#include "http/HttpLimits.h"
#include "http/RequestHead.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using RequestHead::Refusal;

namespace {

bool isTokenChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool sameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The head as plain text: its request line's version and its fields, each line as it stands.
struct Lines {
    bool folded = false;
    bool badName = false;
    unsigned version = 0; // as Beast numbers it; 0 when the request line ends otherwise
    std::vector<std::pair<std::string_view, std::string_view>> fields;

    std::vector<std::string_view> values(std::string_view name) const
    {
        std::vector<std::string_view> found;
        for (const auto& [fieldName, value] : fields)
            if (sameLetters(fieldName, name))
                found.push_back(value);
        return found;
    }
};

Lines linesOf(std::string_view head)
{
    Lines lines;
    head.remove_suffix(4); // the blank line
    std::vector<std::string_view> all;
    for (std::size_t at = 0;;) {
        const std::size_t end = head.find("\r\n", at);
        all.push_back(head.substr(at, end == std::string_view::npos ? end : end - at));
        if (end == std::string_view::npos)
            break;
        at = end + 2;
    }
    const std::string_view requestLine = all.front();
    if (requestLine.size() >= 8 && requestLine.substr(requestLine.size() - 8, 5) == "HTTP/" &&
        requestLine[requestLine.size() - 2] == '.')
        lines.version = unsigned(requestLine[requestLine.size() - 3] - '0') * 10 +
                        unsigned(requestLine.back() - '0');
    for (std::size_t i = 1; i < all.size(); ++i) {
        const std::string_view line = all[i];
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            lines.folded = true;
        const std::size_t colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        bool token = colon != std::string_view::npos && !name.empty();
        for (const char c : name)
            token = token && isTokenChar(c);
        lines.badName = lines.badName || !token;
        if (colon != std::string_view::npos)
            lines.fields.emplace_back(name, trimmed(line.substr(colon + 1)));
    }
    return lines;
}

void checkAccepted(std::string_view head, const RequestHead::Verdict& verdict)
{
    const Lines lines = linesOf(head);
    FUZZ_CHECK(!lines.folded);
    FUZZ_CHECK(!lines.badName);
    FUZZ_CHECK(lines.version == verdict.version);
    const std::size_t hosts = lines.values("Host").size();
    FUZZ_CHECK(hosts == 1 || (hosts == 0 && verdict.version < RequestHead::Http11));
    const std::vector<std::string_view> codings = lines.values("Transfer-Encoding");
    FUZZ_CHECK(codings.size() <= 1);
    if (codings.size() == 1) {
        FUZZ_CHECK(sameLetters(codings.front(), "chunked"));
        FUZZ_CHECK(lines.values("Content-Length").empty());
    }
    // The first Expect is the one believed.
    const std::vector<std::string_view> expectations = lines.values("Expect");
    FUZZ_CHECK(verdict.continueFirst == !expectations.empty());
    if (verdict.continueFirst)
        FUZZ_CHECK(verdict.version >= RequestHead::Http11 &&
                   sameLetters(expectations.front(), "100-continue"));
}

void checkRefused(std::string_view head, const RequestHead::Verdict& verdict)
{
    const int status = RequestHead::statusOf(verdict.refusal);
    FUZZ_CHECK(status == 400 || status == 413 || status == 417 || status == 431);
    // A head of the allowed size is never refused for its size, whoever counts it.
    FUZZ_CHECK(verdict.refusal != Refusal::HeadTooLarge);
    const Lines lines = linesOf(head);
    switch (verdict.refusal) {
    case Refusal::FoldedLine:
        FUZZ_CHECK(lines.folded);
        [[fallthrough]];
    case Refusal::BadFieldName:
    case Refusal::Malformed:
    case Refusal::BodyTooLarge:
        // Refused before a version was believed, or for a length the body may never reach.
        FUZZ_CHECK(verdict.version == RequestHead::Http11);
        return;
    default:
        break;
    }
    // Refused for what the fields say: the head was read, so the refusal goes out in its version.
    FUZZ_CHECK(!lines.folded && !lines.badName);
    FUZZ_CHECK(lines.version == verdict.version);
    const std::size_t hosts = lines.values("Host").size();
    const std::vector<std::string_view> codings = lines.values("Transfer-Encoding");
    switch (verdict.refusal) {
    case Refusal::TwoHosts:
        FUZZ_CHECK(hosts > 1);
        break;
    case Refusal::NoHost:
        FUZZ_CHECK(hosts == 0 && verdict.version >= RequestHead::Http11);
        break;
    case Refusal::TwoCodingFields:
        FUZZ_CHECK(hosts <= 1 && codings.size() > 1);
        break;
    case Refusal::CodingWithLength:
        FUZZ_CHECK(codings.size() == 1 && !lines.values("Content-Length").empty());
        break;
    case Refusal::CodingNotChunked:
        FUZZ_CHECK(codings.size() == 1 && !sameLetters(codings.front(), "chunked"));
        break;
    case Refusal::UnmetExpectation:
        FUZZ_CHECK(!lines.values("Expect").empty() &&
                   (!sameLetters(lines.values("Expect").front(), "100-continue") ||
                    verdict.version < RequestHead::Http11));
        break;
    default:
        FUZZ_CHECK(false);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view buffered(reinterpret_cast<const char*>(data), size);
    const RequestHead::Extent extent = RequestHead::extentOf(buffered);
    // Bytes that come in pieces are judged as they would be whole: a head found, or found too
    // large, in the first half stays so when the rest arrives.
    const RequestHead::Extent half = RequestHead::extentOf(buffered.substr(0, size / 2));
    if (half.complete)
        FUZZ_CHECK(extent.complete && extent.length == half.length &&
                   extent.tooLarge == half.tooLarge);
    if (half.tooLarge)
        FUZZ_CHECK(extent.tooLarge);
    if (!extent.complete || extent.tooLarge)
        return 0;
    const std::string_view head = buffered.substr(0, extent.length);
    // An empty line let go before the request line is not part of the head's size.
    FUZZ_CHECK(head.size() - RequestHead::emptyLineBefore(head) <= HttpLimits::HeaderBytes &&
               head.ends_with("\r\n\r\n"));

    const RequestHead::Verdict verdict = RequestHead::check(head);
    // The line checks read the head from its request line.
    const std::string_view fromRequestLine = head.substr(RequestHead::emptyLineBefore(head));
    if (verdict.refusal == Refusal::None)
        checkAccepted(fromRequestLine, verdict);
    else
        checkRefused(fromRequestLine, verdict);
    return 0;
}
