// SPDX-License-Identifier: GPL-3.0-or-later
// One connection's bytes to the service's own HTTP server on loopback. Beast's parser with the
// server's limits reads the same bytes as a model of the requests; every answer that comes back
// must be the service's reply to the next of them, or a refusal that ends the connection.
#include "FuzzCheck.h"
#include "ServiceFixture.h"
#include "http/HttpLimits.h"
#include "http/HttpServer.h"
#include "http/RequestHead.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Bytes handed out in pieces of a fixed size as a socket might, then end of stream.
class InputStream {
public:
    InputStream(const char* data, std::size_t size, std::size_t piece)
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

    // What is left unread.
    std::string_view rest() const { return {m_data + m_at, m_size - m_at}; }

private:
    const char* m_data;
    std::size_t m_size;
    std::size_t m_piece;
    std::size_t m_at = 0;
};

// The real server on a loopback port, one serving thread, for the life of the process.
int serverPort()
{
    static const int port = [] {
        auto* server = new HttpServer(fuzz::fixtureEndpoints(), HttpServer::Logging::Off,
                                      HttpServer::Threads{1});
        const Expected<int, std::string> port = server->listen("127.0.0.1", 0);
        FUZZ_CHECK(port.ok());
        std::thread([server] { server->run(); }).detach();
        return *port;
    }();
    return port;
}

struct Exchange {
    std::string received;
    bool reset = false; // the server closed with our bytes unread: what it sent may be cut short
};

// Sends `data` in pieces of `piece` bytes, then half-closes, and reads until the server closes.
Exchange exchange(const char* data, std::size_t size, std::size_t piece)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(serverPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    FUZZ_CHECK(connected == 0 || errno == EINPROGRESS);

    Exchange result;
    std::size_t sent = 0;
    bool halfClosed = false;
    char buffer[16384];
    for (;;) {
        pollfd events{fd, short(POLLIN | (halfClosed ? 0 : POLLOUT)), 0};
        // libFuzzer's own timers may interrupt a wait on a slow answer.
        int ready = 0;
        do
            ready = ::poll(&events, 1, -1);
        while (ready < 0 && errno == EINTR);
        FUZZ_CHECK(ready == 1);
        if (!halfClosed && (events.revents & POLLOUT)) {
            const ssize_t n = ::send(fd, data + sent, std::min(piece, size - sent), MSG_NOSIGNAL);
            if (n > 0)
                sent += std::size_t(n);
            else if (errno != EAGAIN)
                halfClosed = true; // the server is gone; what it sent is still to be read
            if (sent == size && !halfClosed) {
                ::shutdown(fd, SHUT_WR);
                halfClosed = true;
            }
        }
        if (events.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                result.received.append(buffer, std::size_t(n));
                continue;
            }
            if (n == 0)
                break;
            if (errno == EAGAIN)
                continue;
            FUZZ_CHECK(errno == ECONNRESET || errno == EPIPE);
            result.reset = true;
            break;
        }
    }
    ::close(fd);
    return result;
}

struct Request {
    std::string method;
    std::string target;
    std::string body;
    unsigned version = 11;
    bool keepAlive = false;
    bool expectsContinue = false;
};

Request requestOf(const http::request<http::string_body>& request)
{
    const auto expect = request.find(http::field::expect);
    return {std::string(request.method_string()),
            std::string(request.target()),
            request.body(),
            request.version(),
            RequestHead::keepAlive(request), // HTTP/1.0 with a transfer coding closes
            expect != request.end() && beast::iequals(expect->value(), "100-continue")};
}

// The requests as Beast reads them with the server's limits, up to the first that fails.
struct Model {
    std::vector<Request> requests;
    bool failed = false;                 // the bytes after the last request are not a whole request
    std::optional<Request> brokenHeader; // the header of that one, where it was read
    bool brokenHead = false; // that one starts "HEAD ", whether or not its header was read
};

Model modelOf(const char* data, std::size_t size)
{
    Model model;
    InputStream stream(data, size, size);
    // As much as a connection may hold unread: past it the server refuses, as the model fails.
    beast::flat_buffer buffer(HttpLimits::BufferBytes);
    for (;;) {
        // One empty line before a request line is let go, as the server does.
        while (buffer.size() < 2 && !stream.rest().empty()) {
            beast::error_code ignored;
            buffer.commit(stream.read_some(buffer.prepare(2 - buffer.size()), ignored));
        }
        buffer.consume(RequestHead::emptyLineBefore(
            std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size())));
        http::request_parser<http::string_body> parser;
        parser.header_limit(HttpLimits::HeaderBytes);
        parser.body_limit(HttpLimits::BodyBytes);
        const std::string pending =
            std::string(static_cast<const char*>(buffer.data().data()), buffer.size()) +
            std::string(stream.rest());
        beast::error_code error;
        http::read(stream, buffer, parser, error);
        if (error == http::error::end_of_stream)
            return model;
        if (error) {
            model.failed = true;
            model.brokenHead = pending.starts_with("HEAD ");
            if (parser.is_header_done())
                model.brokenHeader = requestOf(parser.get());
            return model;
        }
        FUZZ_CHECK(parser.get().body().size() <= HttpLimits::BodyBytes);
        model.requests.push_back(requestOf(parser.get()));
        if (!model.requests.back().keepAlive)
            return model;
    }
}

bool isRefusal(unsigned status)
{
    return status == 400 || status == 413 || status == 417 || status == 431;
}

// Reads one response from `stream`: end_of_stream when no byte of one is left.
beast::error_code readResponse(InputStream& stream, beast::flat_buffer& buffer, bool head,
                               http::response<http::string_body>& response)
{
    http::response_parser<http::string_body> parser;
    parser.skip(head);
    parser.body_limit(1 << 20);
    beast::error_code error;
    http::read(stream, buffer, parser, error);
    if (!error)
        response = parser.release();
    return error;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks how the bytes go out: 1 to 256 at a time.
    const char* data = reinterpret_cast<const char*>(bytes) + 1;
    --size;
    const std::size_t piece = std::size_t(bytes[0]) + 1;
    const Model model = modelOf(data, size);
    for (const Request& request : model.requests)
        fuzz::checkRequest(request.method, request.target, request.body);

    const Exchange exchange = ::exchange(data, size, piece);
    InputStream answers(exchange.received.data(), exchange.received.size(),
                        exchange.received.size());
    beast::flat_buffer buffer;
    for (std::size_t i = 0;; ++i) {
        const Request* request = i < model.requests.size() ? &model.requests[i]
                                 : model.brokenHeader      ? &*model.brokenHeader
                                                           : nullptr;
        const bool head = request ? request->method == "HEAD" : model.brokenHead;
        http::response<http::string_body> response;
        beast::error_code error = readResponse(answers, buffer, head, response);
        if (!error && response.result_int() == 100) {
            // The interim answer comes only to a request that waits for it, in HTTP/1.1.
            FUZZ_CHECK(request && request->expectsContinue && response.version() == 11);
            error = readResponse(answers, buffer, head, response);
        }
        if (error) {
            // Cut short only when the server closed on our unread bytes; silent only where the
            // model found no whole request.
            if (exchange.reset)
                return 0;
            FUZZ_CHECK(error == http::error::end_of_stream);
            FUZZ_CHECK(i == model.requests.size());
            return 0;
        }
        const unsigned status = response.result_int();
        if (i < model.requests.size()) {
            // The service's own reply to the model's request, in the request's HTTP version.
            const HttpReply reply =
                fuzz::fixtureEndpoints().answer(request->method, request->target, request->body);
            // /metrics is the server's own, outside the service's routes.
            const std::string path = request->target.substr(0, request->target.find('?'));
            const bool scrape = request->method == "GET" || request->method == "HEAD";
            const bool metrics =
                path == "/metrics" &&
                (scrape ? status == 200 && response[http::field::content_type].starts_with(
                                               "text/plain; version=0.0.4")
                        : status == 405);
            const bool same =
                metrics ||
                (int(status) == reply.status &&
                 (head ? response[http::field::content_length] == std::to_string(reply.body.size())
                       : response.body() == reply.body));
            if (same) {
                FUZZ_CHECK(response.version() == request->version);
                FUZZ_CHECK(response.keep_alive() == request->keepAlive);
                if (!request->keepAlive) {
                    FUZZ_CHECK(exchange.reset || (buffer.size() == 0 && answers.rest().empty()));
                    return 0;
                }
                continue;
            }
        }
        // Otherwise the server refused the request, and that is its last answer; a refused HEAD
        // request gets no body, even one whose header the model could not read (its request line
        // still says HEAD).
        FUZZ_CHECK(isRefusal(status));
        FUZZ_CHECK(!response.keep_alive());
        FUZZ_CHECK(status != 431 || size >= HttpLimits::HeaderBytes);
        // A body too big is one the model could not read either (a length or chunk size may
        // announce it long before the bytes would come).
        FUZZ_CHECK(status != 413 || (i == model.requests.size() && model.failed));
        const std::string body = "{\"code\":" + std::to_string(status) + "}";
        const std::string rest =
            std::string(static_cast<const char*>(buffer.data().data()), buffer.size()) +
            std::string(answers.rest());
        FUZZ_CHECK(head || response.body() == body);
        FUZZ_CHECK(exchange.reset || rest.empty());
        return 0;
    }
}
