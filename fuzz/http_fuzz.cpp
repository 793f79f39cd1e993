// One connection's bytes through Beast's parser with the server's limits, into the service.
#include "FuzzCheck.h"
#include "ServiceFixture.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <optional>
#include <sstream>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::size_t HeaderLimit = 8 * 1024; // as in HttpServer.cpp
constexpr std::size_t BodyLimit = 16 * 1024;

// The peer's bytes, handed out in pieces of a fixed size as a socket might, then end of stream.
class InputStream {
public:
    InputStream(const std::uint8_t* data, std::size_t size, std::size_t piece)
        : m_data(data), m_size(size), m_piece(piece)
    {
    }

    template <typename Buffers>
    std::size_t read_some(const Buffers& buffers, beast::error_code& error)
    {
        error = {};
        if (m_at == m_size) {
            error = asio::error::eof;
            return 0;
        }
        const std::size_t n = asio::buffer_copy(
            buffers, asio::buffer(m_data + m_at, std::min(m_piece, m_size - m_at)));
        m_at += n;
        return n;
    }

    template <typename Buffers> std::size_t read_some(const Buffers& buffers)
    {
        beast::error_code error;
        const std::size_t n = read_some(buffers, error);
        if (error)
            throw beast::system_error(error);
        return n;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_piece;
    std::size_t m_at = 0;
};

// The response the server builds for a reply, serialised; it must carry the body unchanged.
void checkResponse(const LookupService::Reply& reply, bool keepAlive)
{
    http::response<http::string_body> response;
    response.result(static_cast<http::status>(reply.status));
    response.version(11);
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.keep_alive(keepAlive);
    response.body() = reply.body;
    response.prepare_payload();
    std::ostringstream out;
    out << response;
    const std::string text = out.str();
    FUZZ_CHECK(text.size() >= reply.body.size());
    FUZZ_CHECK(text.compare(text.size() - reply.body.size(), std::string::npos, reply.body) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks how the bytes arrive: 1 to 256 at a time.
    InputStream stream(data + 1, size - 1, std::size_t(data[0]) + 1);
    beast::flat_buffer buffer;
    for (int requests = 0; requests < 32; ++requests) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(HeaderLimit);
        parser.body_limit(BodyLimit);
        beast::error_code error;
        http::read(stream, buffer, parser, error);
        if (error)
            return 0; // the server answers 400 or 413 and closes, or just closes
        FUZZ_CHECK(parser.is_done());
        const http::request<http::string_body>& request = parser.get();
        FUZZ_CHECK(request.body().size() <= BodyLimit);
        const std::string method(request.method_string());
        const std::string target(request.target());
        fuzz::checkRequest(method, target, request.body());
        checkResponse(fuzz::fixtureService().handle(method, target, request.body()),
                      request.keep_alive());
        if (!request.keep_alive())
            return 0;
    }
    return 0;
}
