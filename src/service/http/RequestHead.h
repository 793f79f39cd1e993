// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

// The checks a request head passes before the server believes it: its size, its lines, and one
// reading of where its body ends. They see only the bytes of the head, so they are the same
// whichever connection the bytes came on.
namespace RequestHead {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Beast numbers a version ten times its major plus its minor. Refusals made before the request
// line is read go out in this one.
inline constexpr unsigned Http11 = 11;

// Why a request is refused; each has one status.
enum class Refusal {
    None,
    HeadTooLarge,     // 431
    FoldedLine,       // 400: obsolete line folding lets two parsers disagree on a field's end
    BadFieldName,     // 400
    Malformed,        // 400: anything else the parser will not read
    BodyTooLarge,     // 413
    TwoHosts,         // 400
    NoHost,           // 400: HTTP/1.1 must name its host
    TwoCodingFields,  // 400
    CodingWithLength, // 400: two ways of telling where the body ends
    CodingNotChunked, // 400: any other coding another parser may read differently
    UnmetExpectation, // 417
};

int statusOf(Refusal refusal);

// What the parser's complaint about a head or body is refused as.
Refusal refusalOf(const boost::beast::error_code& error);

// 2 for a leading CR LF, 1 for a lone LF, else 0: one such line is let go before a request line.
std::size_t emptyLineBefore(std::string_view buffered);

// How much of the buffered bytes is a whole head, blank line included. One empty line before the
// request line (the CR LF some clients send after a body) is part of it, but not of its size.
struct Extent {
    bool complete = false;
    bool tooLarge = false; // ended or not, past HttpLimits::HeaderBytes
    std::size_t length = 0;
};
Extent extentOf(std::string_view buffered);

// The method and target of a whole, well-formed request line at the start of the buffered bytes,
// so a request refused for what follows is still logged by name. Views into `buffered`.
struct RequestLine {
    std::string_view method;
    std::string_view target;
};
std::optional<RequestLine> requestLineOf(std::string_view buffered);

struct Verdict {
    Refusal refusal = Refusal::None;
    unsigned version = Http11; // the version to answer in
    // Accepted with "Expect: 100-continue": the client holds its body back until it hears so.
    bool continueFirst = false;
};

// Checks a whole head (as extentOf() delimits it) and reads it into `parser`, which has been
// given the server's limits and nothing else. Refused: `parser` holds whatever it got to.
Verdict check(std::string_view head, Parser& parser);
// The same with a parser of its own.
Verdict check(std::string_view head);

// A fresh parser with the server's limits.
void limit(Parser& parser);

// Whether the connection may carry another request after this one's answer.
bool keepAlive(const Request& request);

} // namespace RequestHead

// True for 127.0.0.0/8, ::1 and IPv4-mapped loopback, as PeerAddress reads a peer: the peers
// whose requests may reach the service's administration.
bool isLoopbackAddress(std::string_view address);
