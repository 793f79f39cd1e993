// SPDX-License-Identifier: GPL-3.0-or-later
#include "RequestHead.h"

#include "HttpLimits.h"
#include "PeerAddress.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <cctype>

namespace http = boost::beast::http;

namespace RequestHead {

namespace {

constexpr std::string_view LineEnd = "\r\n";
constexpr std::string_view HeadEnd = "\r\n\r\n";

// Only one way of telling where a body ends is believed: a single Transfer-Encoding of just
// chunked, or a Content-Length, never both; HTTP/1.1 must name its host, and only once.
Refusal framingRefusal(const Request& request)
{
    // Host is checked before coding, so a head with two Hosts and a bad coding reports TwoHosts.
    const std::size_t hosts = request.count(http::field::host);
    if (hosts > 1)
        return Refusal::TwoHosts;
    if (request.version() >= Http11 && hosts == 0)
        return Refusal::NoHost;
    const std::size_t codings = request.count(http::field::transfer_encoding);
    // Without Transfer-Encoding, the body's length is left to the parser's reading of
    // Content-Length.
    if (codings == 0)
        return Refusal::None;
    if (codings > 1)
        return Refusal::TwoCodingFields;
    if (request.count(http::field::content_length) != 0)
        return Refusal::CodingWithLength;
    // The whole value is compared case-insensitively, so "gzip, chunked" and "chunked, chunked"
    // are refused as CodingNotChunked.
    if (!boost::beast::iequals(request[http::field::transfer_encoding], "chunked"))
        return Refusal::CodingNotChunked;
    return Refusal::None;
}

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool hasFoldedLine(std::string_view head)
{
    // A CRLF followed by a space or tab starts a folded continuation line. The CRLF at the very
    // end has nothing after it and is not looked at.
    for (std::size_t at = head.find(LineEnd);
         at != std::string_view::npos && at + LineEnd.size() < head.size();
         at = head.find(LineEnd, at + LineEnd.size()))
        if (head[at + LineEnd.size()] == ' ' || head[at + LineEnd.size()] == '\t')
            return true;
    return false;
}

} // namespace

std::size_t emptyLineBefore(std::string_view buffered)
{
    // At most one empty line before the request line is skipped: 2 bytes for CRLF, 1 for a bare
    // LF, 0 otherwise.
    if (buffered.starts_with(LineEnd))
        return LineEnd.size();
    return buffered.starts_with('\n') ? 1 : 0;
}

int statusOf(Refusal refusal)
{
    // Every refusal not given its own status here falls through to 400.
    switch (refusal) {
    case Refusal::None:
        return 200;
    case Refusal::HeadTooLarge:
        return 431;
    case Refusal::BodyTooLarge:
        return 413;
    case Refusal::UnmetExpectation:
        return 417;
    case Refusal::FoldedLine:
    case Refusal::BadFieldName:
    case Refusal::Malformed:
    case Refusal::TwoHosts:
    case Refusal::NoHost:
    case Refusal::TwoCodingFields:
    case Refusal::CodingWithLength:
    case Refusal::CodingNotChunked:
        break;
    }
    return 400;
}

Refusal refusalOf(const boost::beast::error_code& error)
{
    // A body, chunk line or trailer that would not fit in what the connection may buffer.
    if (error == http::error::body_limit || error == http::error::buffer_overflow)
        return Refusal::BodyTooLarge;
    if (error == http::error::header_limit)
        return Refusal::HeadTooLarge;
    // Any other code, including no error at all (a head the parser has not finished), counts as
    // Malformed.
    return error == http::error::bad_field ? Refusal::BadFieldName : Refusal::Malformed;
}

Extent extentOf(std::string_view buffered)
{
    const std::size_t skipped = emptyLineBefore(buffered);
    // The search starts after the skipped empty line, so that line's CRLF cannot be taken as part
    // of the head's end.
    const std::size_t end = buffered.find(HeadEnd, skipped);
    if (end == std::string_view::npos)
        return {false, buffered.size() - skipped >= HttpLimits::HeaderBytes, 0};
    const std::size_t length = end + HeadEnd.size();
    // The length counts the skipped line and the terminator, so a caller can consume that many
    // bytes. The size limit counts from the request line on.
    return {true, length - skipped > HttpLimits::HeaderBytes, length};
}

std::optional<RequestLine> requestLineOf(std::string_view buffered)
{
    // Reads the request line straight from the bytes, without the parser. The views returned point
    // into `buffered` and live only as long as its storage.
    buffered.remove_prefix(emptyLineBefore(buffered));
    const std::size_t end = buffered.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string_view line = buffered.substr(0, end);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    const std::size_t firstSpace = line.find(' ');
    const std::size_t lastSpace = line.rfind(' ');
    // The method ends at the first space and the version starts after the last. "GET /a b
    // HTTP/1.1" gives the target "/a b", which the control check below refuses.
    if (firstSpace == std::string_view::npos || firstSpace == 0 || lastSpace == firstSpace)
        return std::nullopt;
    const std::string_view method = line.substr(0, firstSpace);
    const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const std::string_view version = line.substr(lastSpace + 1);
    if (!std::all_of(method.begin(), method.end(), isTokenChar) || target.empty() ||
        std::any_of(target.begin(), target.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }))
        return std::nullopt;
    // Only "HTTP/d.d" is accepted: exactly eight characters with single digits.
    if (version.size() != 8 || !version.starts_with("HTTP/") || version[6] != '.' ||
        !std::isdigit(static_cast<unsigned char>(version[5])) ||
        !std::isdigit(static_cast<unsigned char>(version[7])))
        return std::nullopt;
    return RequestLine{method, target};
}

void limit(Parser& parser)
{
    parser.header_limit(HttpLimits::HeaderBytes);
    parser.body_limit(HttpLimits::BodyBytes);
}

Verdict check(std::string_view head, Parser& parser)
{
    // Skips the same empty line extentOf allows, so the parser begins at the request line.
    head.remove_prefix(emptyLineBefore(head));
    if (hasFoldedLine(head))
        return {Refusal::FoldedLine};
    boost::beast::error_code error;
    // The whole head goes in one call. The parser keeps its state, so the body can be read after
    // it with the same parser.
    parser.put(boost::asio::buffer(head.data(), head.size()), error);
    if (error || !parser.is_header_done())
        return {refusalOf(error)};
    const Request& request = parser.get();
    if (const Refusal refusal = framingRefusal(request); refusal != Refusal::None)
        return {refusal, request.version()};
    const auto expect = request.find(http::field::expect);
    if (expect == request.end())
        return {Refusal::None, request.version()};
    // Any Expect other than 100-continue, or any Expect at all on HTTP/1.0, gives 417. Only on
    // this path is the last member of the Verdict true.
    if (!boost::beast::iequals(expect->value(), "100-continue") || request.version() < Http11)
        return {Refusal::UnmetExpectation, request.version()};
    return {Refusal::None, request.version(), true};
}

bool keepAlive(const Request& request)
{
    // HTTP/1.0 knows no transfer coding: where such a body ended was a guess, so nothing read
    // after it on this connection is believed.
    if (request.version() < Http11 && request.count(http::field::transfer_encoding) != 0)
        return false;
    return request.keep_alive();
}

Verdict check(std::string_view head)
{
    // Gives a fresh parser with the same limits, for callers that have none of their own.
    Parser parser;
    limit(parser);
    return check(head, parser);
}

} // namespace RequestHead

bool isLoopbackAddress(std::string_view address)
{
    // An IPv4-mapped peer comes back as its IPv4 address.
    const Expected<PeerAddress::Address, std::string> parsed = PeerAddress::parse(address);
    // Text that does not parse counts as not loopback; otherwise Asio's is_loopback decides.
    return parsed && parsed->is_loopback();
}
