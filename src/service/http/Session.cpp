// SPDX-License-Identifier: GPL-3.0-or-later
#include "Session.h"

#include "ConnectionTable.h"
#include "HttpEndpoints.h"
#include "HttpLimits.h"
#include "HttpMetrics.h"
#include "PeerAddress.h"
#include "RequestHead.h"
#include "RequestLog.h"

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The context's own executor type, not Asio's type-erased default: every operation copies its
// stream's executor, and the erased one costs an allocation-free but indirect copy each time.
using Executor = asio::io_context::executor_type;
using PlainStream = beast::basic_stream<tcp, Executor>;

// Ways a connection ends that are the client's business, not worth a line in the log.
bool expectedEnd(const beast::error_code& error)
{
    return error == http::error::end_of_stream || error == asio::error::eof ||
           error == asio::error::operation_aborted || error == beast::error::timeout ||
           error == asio::ssl::error::stream_truncated || error == asio::error::connection_reset;
}

// The parser's own complaints about a request, as opposed to trouble on the connection.
bool badRequest(const beast::error_code& error)
{
    return error.category() == http::make_error_code(http::error::bad_target).category();
}

// How the table closes a connection from any thread: on the connection's own, where its socket
// lives. A connection already gone has closed its socket, so `closed` runs all the same.
template <typename Connection>
ConnectionTable::Closer closerOf(std::weak_ptr<Connection> weak, asio::any_io_executor executor)
{
    return [weak = std::move(weak), executor](std::function<void()> closed) {
        asio::post(executor, [weak, closed = std::move(closed)] {
            if (const auto self = weak.lock())
                self->closeFromTable();
            if (closed)
                closed();
        });
    };
}

// One connection: reads requests, answers each with a single write, until either side stops.
template <typename Stream> class Session : public std::enable_shared_from_this<Session<Stream>> {
public:
    Session(Stream stream, const ServerState& state)
        : m_stream(std::move(stream)), m_state(state), m_log(state.log),
          m_connections(state.connections)
    {
    }

    ~Session()
    {
        if (m_connections.remove(m_id) && m_state.allClosed)
            m_state.allClosed();
    }

    void start()
    {
        m_id = m_connections.add(closer(), ConnectionTable::Clock::now());
        begin();
    }

    // Takes over a connection already in the table (a TLS one that has just begun to speak).
    void adopt(std::uint64_t id)
    {
        m_id = id;
        if (!m_connections.setClose(id, closer()))
            return closeSocket(); // evicted on its way here
        begin();
    }

    void closeSocket()
    {
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(m_stream).socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    // Evicted, or swept by a stop. An eviction needs the descriptor now; a stop has the time for
    // a close_notify to an idle TLS client.
    void closeFromTable()
    {
        if (Tls && m_state.stopping.load() && m_tableState == ConnectionTable::State::Idle)
            return endIdleInGoodOrder();
        closeSocket();
    }

private:
    static constexpr bool Tls = !std::is_same_v<Stream, PlainStream>;
    // A read's room in the buffer: a typical request head, whole.
    static constexpr std::size_t ReadSize =
        HttpLimits::BufferBytes - HttpLimits::HeaderBytes - HttpLimits::BodyBytes;

    ConnectionTable::Closer closer()
    {
        return closerOf(this->weak_from_this(), m_stream.get_executor());
    }

    void begin()
    {
        if constexpr (std::is_same_v<Stream, PlainStream>) {
            read();
        } else {
            beast::get_lowest_layer(m_stream).expires_after(HttpLimits::ReadTime);
            m_stream.async_handshake(asio::ssl::stream_base::server,
                                     [self = this->shared_from_this()](beast::error_code error) {
                                         if (!error)
                                             return self->read();
                                         self->fail(error, "handshake");
                                         self->closeSocket();
                                     });
        }
    }

    void read()
    {
        m_parser.emplace();
        RequestHead::limit(*m_parser);
        if constexpr (Tls)
            startHeadDeadline();
        else
            beast::get_lowest_layer(m_stream).expires_after(HttpLimits::ReadTime);
        readHead();
    }

    // Over TLS the stream's own deadline would close the socket under the session, with no word
    // to a client that merely went quiet; this one cancels the read, so it can get a close_notify.
    void startHeadDeadline()
    {
        beast::get_lowest_layer(m_stream).expires_never();
        if (!m_headDeadline)
            m_headDeadline.emplace(m_stream.get_executor());
        m_headDeadline->expires_after(HttpLimits::ReadTime);
        m_headDeadline->async_wait([weak = this->weak_from_this()](beast::error_code error) {
            const auto self = weak.lock();
            if (!self || error ||
                (self->m_tableState != ConnectionTable::State::Idle &&
                 self->m_tableState != ConnectionTable::State::Head))
                return;
            if (self->m_tableState == ConnectionTable::State::Idle)
                return self->endIdleInGoodOrder();
            self->closeSocket(); // part of a head, too slow: nothing to say to it
        });
    }

    // The read waiting for the next request ends, and its handler says close_notify.
    void endIdleInGoodOrder()
    {
        m_endWhenIdle = true;
        beast::error_code ignored;
        beast::get_lowest_layer(m_stream).socket().cancel(ignored);
    }

    // Gathers the whole header in the buffer first, so its raw lines can be checked for what the
    // parser would quietly accept (folded lines) before the parser sees them.
    // `bytes`: what the read before this one brought.
    void readHead(std::size_t bytes = 0)
    {
        const std::string_view buffered(static_cast<const char*>(m_buffer.data().data()),
                                        m_buffer.size());
        const RequestHead::Extent extent = RequestHead::extentOf(buffered);
        // Known before any parsing, so a HEAD refused for its header still gets no body.
        m_headMethod = buffered.starts_with("HEAD ");
        if (extent.tooLarge)
            return refuse(RequestHead::Refusal::HeadTooLarge, RequestHead::Http11);
        if (extent.complete) {
            // A pipelined request: its time starts now, not with the answer before it.
            if (m_tableState == ConnectionTable::State::Answer &&
                !enter(ConnectionTable::State::Head))
                return;
            return parseHead(buffered.substr(0, extent.length));
        }
        // Before its first answer a connection's time counts from its arrival: it is not idle.
        if (m_buffer.size() == 0 && m_answered) {
            if (!enter(ConnectionTable::State::Idle))
                return;
            // Checked after going idle, so a stop's sweep of idle connections cannot miss this one.
            if (m_state.stopping.load())
                return close();
        } else if (m_tableState == ConnectionTable::State::Idle) {
            if (!enter(ConnectionTable::State::Head))
                return;
        } else if (bytes != 0 && !m_connections.progress(m_id, bytes)) {
            return closeSocket(); // closed for room while its head trickled in
        }
        m_stream.async_read_some(
            m_buffer.prepare(ReadSize),
            [self = this->shared_from_this()](beast::error_code error, std::size_t bytes) {
                self->m_buffer.commit(bytes);
                if (self->m_endWhenIdle)
                    return self->m_buffer.size() == 0 ? self->close() : self->closeSocket();
                if (error == asio::error::eof && self->m_buffer.size() == 0)
                    return self->close(); // the client is done: for TLS, answer its close_notify
                if (error) {
                    self->fail(error, "read");
                    return self->closeSocket();
                }
                self->readHead(bytes);
            });
    }

    // The table hears of a change only, so a read that changes nothing takes no lock. False when
    // the table has closed the connection for room: nothing more may be done on it.
    bool enter(ConnectionTable::State state)
    {
        if (state == m_tableState)
            return true;
        m_tableState = state;
        if constexpr (Tls)
            if (m_headDeadline && state != ConnectionTable::State::Idle &&
                state != ConnectionTable::State::Head)
                m_headDeadline->cancel(); // the body and the answer keep deadlines of their own
        if (m_connections.setState(m_id, state, ConnectionTable::Clock::now()))
            return true;
        closeSocket();
        return false;
    }

    void parseHead(std::string_view head)
    {
        m_started = std::chrono::steady_clock::now();
        // An endpoint that takes uploads allows more body than a lookup: known by the target,
        // before the parser weighs a Content-Length against it.
        m_bodyLimit = HttpLimits::BodyBytes;
        if (const auto line = RequestHead::requestLineOf(head))
            m_bodyLimit = m_state.endpoints.bodyLimit(m_state.endpoints.endpointOf(line->target));
        m_parser->body_limit(m_bodyLimit);
        const RequestHead::Verdict verdict = RequestHead::check(head, *m_parser);
        if (verdict.refusal != RequestHead::Refusal::None)
            return refuse(verdict.refusal, verdict.version);
        m_buffer.consume(head.size());
        if (m_parser->is_done()) // no body: answered at once
            return onRead({});
        if (refusedByHead(verdict.version))
            return;
        if (!enter(ConnectionTable::State::Body))
            return;
        beast::get_lowest_layer(m_stream).expires_after(HttpLimits::ReadTime);
        if (verdict.continueFirst) {
            // The client holds its body back until it hears this.
            asio::async_write(
                m_stream, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")),
                [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                    if (error)
                        return self->closeSocket();
                    self->readBody();
                });
            return;
        }
        readBody();
    }

    // Refused before its body is read, the endpoint says so from the head alone: answered, then
    // closed, since the body's end is never read. True when it was.
    bool refusedByHead(unsigned version)
    {
        const http::request<http::string_body>& request = m_parser->get();
        const std::string_view target(request.target().data(), request.target().size());
        const auto type = request[http::field::content_type];
        static const std::function<void(PrometheusText&)> noFigures = [](PrometheusText&) {};
        std::optional<HttpReply> refusal = m_state.endpoints.refuseHead(
            m_state.endpoints.endpointOf(target),
            {std::string_view(request.method_string().data(), request.method_string().size()),
             target,
             {},
             remoteAddress(),
             std::string_view(type.data(), type.size()),
             noFigures});
        if (!refusal)
            return false;
        m_endpoint = m_state.endpoints.endpointOf(target);
        answer(std::move(*refusal), version, false, std::string(request.method_string()),
               std::string(target));
        return true;
    }

    // A read at a time, so that each one's bytes buy the body its time at the connection cap. A
    // lookup's body keeps the one deadline set when it began; an upload, which may take longer
    // than that on a slow line, gets the deadline afresh with each read.
    void readBody()
    {
        if (m_bodyLimit > HttpLimits::BodyBytes)
            beast::get_lowest_layer(m_stream).expires_after(HttpLimits::ReadTime);
        http::async_read_some(
            m_stream, m_buffer, *m_parser,
            [self = this->shared_from_this()](beast::error_code error, std::size_t bytes) {
                if (error || self->m_parser->is_done())
                    return self->onRead(error);
                if (!self->m_connections.progress(self->m_id, bytes))
                    return self->closeSocket(); // closed for room while its body trickled in
                self->readBody();
            });
    }

    // Malformed, oversized or ambiguous: say so once, in the request's version, then close.
    // A HEAD request gets no body, however far its header was read.
    void refuse(RequestHead::Refusal refusal, unsigned version)
    {
        const int status = RequestHead::statusOf(refusal);
        // Logged by name when its request line was read: by the parser, or else still buffered.
        std::string method = m_headMethod ? "HEAD" : "-";
        std::string target = "-";
        if (m_parser && m_parser->is_header_done()) {
            method = std::string(m_parser->get().method_string());
            target = std::string(m_parser->get().target());
        } else if (const auto line = RequestHead::requestLineOf(std::string_view(
                       static_cast<const char*>(m_buffer.data().data()), m_buffer.size()))) {
            method = line->method;
            target = line->target;
        }
        if (m_started == std::chrono::steady_clock::time_point())
            m_started = std::chrono::steady_clock::now();
        m_endpoint = m_state.endpoints.names().size() - 1;
        // Worded by the endpoint the target names, when it names one: an upload refused for its
        // size says the limit.
        const std::string body = m_state.endpoints.refusalBody(
            target == "-" ? m_endpoint : m_state.endpoints.endpointOf(target), status);
        answer({status, body}, version, false, method, target);
    }

    void onRead(beast::error_code error)
    {
        if (error && !badRequest(error)) {
            // Transport or TLS trouble: nothing can be answered on this connection.
            fail(error, "read");
            return closeSocket();
        }
        if (error)
            return refuse(RequestHead::refusalOf(error), m_parser->get().version());
        const http::request<http::string_body>& request = m_parser->get();
        // Into the members the answer keeps them in, whose room every request reuses.
        const auto methodText = request.method_string();
        const auto targetText = request.target();
        m_answerMethod.assign(methodText.data(), methodText.size());
        m_answerTarget.assign(targetText.data(), targetText.size());
        const std::string& method = m_answerMethod;
        const std::string& target = m_answerTarget;
        const unsigned version = request.version();
        const bool keepAlive = RequestHead::keepAlive(request);
        m_endpoint = m_state.endpoints.endpointOf(target);
        // Busy in its own count as it is answered: a scrape of the metrics counts itself.
        if (!enter(ConnectionTable::State::Answer))
            return unanswered(method, target, "closed to make room at the connection cap");
        const auto type = request[http::field::content_type];
        HttpReply reply = m_state.endpoints.answer(
            m_endpoint, {method, target, request.body(), remoteAddress(),
                         std::string_view(type.data(), type.size()), m_state.serverFigures});
        // An upload's bytes are the endpoint's now, copied as it needed them: the connection
        // does not hold tens of megabytes while the answer is made.
        if (m_parser->get().body().capacity() > HttpLimits::BodyBytes)
            std::string().swap(m_parser->get().body());
        if (!reply.later)
            return answer(std::move(reply), version, keepAlive, method, target);
        // Work for another thread: the answer comes back to this connection's thread, so the
        // lookups this thread serves never wait for it.
        if (!enter(ConnectionTable::State::Busy)) // it may take a while: never closed for room
            return unanswered(method, target, "closed to make room at the connection cap");
        reply.later(
            [self = this->shared_from_this(), version, keepAlive, method, target](HttpReply done) {
                asio::post(self->m_stream.get_executor(), [self, done = std::move(done), version,
                                                           keepAlive, method, target]() mutable {
                    self->answer(std::move(done), version, keepAlive, method, target);
                });
            });
    }

    void answer(HttpReply reply, unsigned version, bool keepAlive, const std::string& method,
                const std::string& target)
    {
        const int status = reply.status;
        // Past this the answer is being written: it stalls like a head if the client stops reading.
        if (!enter(ConnectionTable::State::Answer))
            return unanswered(method, target, "closed to make room at the connection cap");
        // A stop under way answers what it has read, then closes.
        keepAlive = keepAlive && !m_state.stopping.load();
        if (reply.stream)
            return answerInPieces(std::move(reply), version, keepAlive, method, target);
        writeHead(status, version, reply.contentType, reply.fields, keepAlive, reply.body.size());
        m_answerBody = std::move(reply.body);
        if (method == "HEAD")
            m_answerBody.clear(); // the Content-Length stays the one GET would have
        // Kept for the line logged once the answer is out; the members' room is reused.
        m_answerMethod = method;
        m_answerTarget = target;
        // Counted as the answer goes out, so a client that has its answer finds it counted.
        m_state.metrics.countRequest(m_endpoint, status,
                                     std::chrono::steady_clock::now() - m_started);
        m_started = {};
        // A time of its own: the read may have used up most of its deadline already.
        beast::get_lowest_layer(m_stream).expires_after(HttpLimits::WriteTime);
        const std::array<asio::const_buffer, 2> answer{asio::buffer(m_answerHead),
                                                       asio::buffer(m_answerBody)};
        asio::async_write(
            m_stream, answer,
            [self = this->shared_from_this(), keepAlive, status,
             bodySize = m_answerBody.size()](beast::error_code error, std::size_t) {
                // Logged once written, so the log says whether the client got it.
                if (error) {
                    self->unanswered(self->m_answerMethod, self->m_answerTarget,
                                     "the answer could not be written (" + error.message() + ")",
                                     status);
                    return self->closeSocket();
                }
                if (self->m_log)
                    self->logRequest(self->m_answerMethod, self->m_answerTarget,
                                     std::to_string(status), std::to_string(bodySize));
                self->m_answered = true;
                if (!keepAlive)
                    return self->close();
                self->read();
            });
    }

    // A body made as it goes: chunked in HTTP/1.1; in HTTP/1.0, which knows no chunks, it ends
    // where the connection does. Each piece is a write of its own with a deadline of its own, so
    // a long answer takes as long as it must while the client reads; between pieces the
    // connection waits on the maker, which is the server's own work and never closed for room.
    void answerInPieces(HttpReply reply, unsigned version, bool keepAlive,
                        const std::string& method, const std::string& target)
    {
        m_chunked = version >= RequestHead::Http11;
        keepAlive = keepAlive && m_chunked;
        m_keepAliveAfterPieces = keepAlive;
        m_pieces = std::move(reply.stream);
        m_piecesSent = 0;
        m_piecesStatus = reply.status;
        writeHead(reply.status, version, reply.contentType, reply.fields, keepAlive, std::nullopt);
        m_answerMethod = method;
        m_answerTarget = target;
        m_state.metrics.countRequest(m_endpoint, reply.status,
                                     std::chrono::steady_clock::now() - m_started);
        m_started = {};
        beast::get_lowest_layer(m_stream).expires_after(HttpLimits::WriteTime);
        asio::async_write(m_stream, asio::buffer(m_answerHead),
                          [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                              if (error)
                                  return self->piecesFailed(error);
                              self->askForPiece();
                          });
    }

    void askForPiece()
    {
        if (!enter(ConnectionTable::State::Busy))
            return;
        beast::get_lowest_layer(m_stream).expires_never();
        watchForLeaving();
        m_pieces->next([self = this->shared_from_this()](std::optional<std::string> piece) {
            asio::post(self->m_stream.get_executor(), [self, piece = std::move(piece)]() mutable {
                if (!piece)
                    return self->piecesFailed(beast::error_code(asio::error::operation_aborted),
                                              "its maker failed");
                self->writePiece(std::move(*piece));
            });
        });
    }

    // While the maker works nothing is written, so a client that leaves would go unseen until
    // the next piece; its end of the connection says so at once, and the maker is let go.
    void watchForLeaving()
    {
        if (m_watching)
            return;
        m_watching = true;
        beast::get_lowest_layer(m_stream).socket().async_wait(
            tcp::socket::wait_read, [self = this->shared_from_this()](beast::error_code error) {
                self->m_watching = false;
                if (error || !self->m_pieces)
                    return;
                auto& socket = beast::get_lowest_layer(self->m_stream).socket();
                char byte = 0;
                const ssize_t peeked =
                    ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                // Bytes of a next request are the client's own business, read after the answer.
                if (peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
                    return;
                self->piecesFailed(peeked == 0
                                       ? beast::error_code(asio::error::eof)
                                       : beast::error_code(errno, beast::system_category()));
            });
    }

    void writePiece(std::string piece)
    {
        if (!m_pieces)
            return; // the client left while the piece was on its way
        if (!enter(ConnectionTable::State::Answer)) {
            m_pieces.reset();
            return;
        }
        beast::get_lowest_layer(m_stream).expires_after(HttpLimits::WriteTime);
        const bool last = piece.empty();
        m_piecesSent += piece.size();
        m_answerBody = std::move(piece);
        m_chunkHead.clear();
        if (m_chunked) {
            char size[20];
            const int length = std::snprintf(size, sizeof size, "%zx\r\n", m_answerBody.size());
            m_chunkHead.assign(size, std::size_t(length));
        }
        static constexpr std::string_view ChunkEnd = "\r\n";
        static constexpr std::string_view LastChunk = "0\r\n\r\n";
        std::array<asio::const_buffer, 3> buffers{};
        if (!last)
            buffers = {asio::buffer(m_chunkHead), asio::buffer(m_answerBody),
                       m_chunked ? asio::buffer(ChunkEnd) : asio::const_buffer()};
        else if (m_chunked)
            buffers[0] = asio::buffer(LastChunk);
        asio::async_write(
            m_stream, buffers,
            [self = this->shared_from_this(), last](beast::error_code error, std::size_t) {
                if (error)
                    return self->piecesFailed(error);
                if (!last)
                    return self->askForPiece();
                self->m_pieces.reset();
                if (self->m_log)
                    self->logRequest(self->m_answerMethod, self->m_answerTarget,
                                     std::to_string(self->m_piecesStatus),
                                     std::to_string(self->m_piecesSent));
                self->m_answered = true;
                if (!self->m_keepAliveAfterPieces)
                    return self->close();
                self->read();
            });
    }

    // The client went, or stopped reading, mid-answer: its maker is let go at once. Or the
    // maker failed: the client gets no last chunk, so it cannot take the answer for whole.
    void piecesFailed(const beast::error_code& error, std::string_view why = {})
    {
        if (!m_pieces)
            return;
        m_pieces.reset();
        if (m_log)
            logRequest(m_answerMethod, m_answerTarget, std::to_string(m_piecesStatus),
                       std::to_string(m_piecesSent),
                       "cut short: " + (why.empty() ? error.message() : std::string(why)));
        closeSocket();
    }

    // The answer's head as Beast would write it (Content-Type, Connection where the version's
    // default does not hold, Content-Length), made in a string whose room every answer reuses.
    // Without a length the body comes in pieces: chunked in HTTP/1.1, else to the close.
    void writeHead(int status, unsigned version, std::string_view contentType,
                   std::string_view fields, bool keepAlive, std::optional<std::size_t> length)
    {
        std::string& head = m_answerHead;
        head.assign("HTTP/");
        head += char('0' + version / 10);
        head += '.';
        head += char('0' + version % 10);
        head += ' ';
        head += std::to_string(status);
        head += ' ';
        const auto reason = http::obsolete_reason(http::status(status));
        head.append(reason.data(), reason.size());
        head += "\r\nContent-Type: ";
        head += contentType;
        if (version >= RequestHead::Http11 && !keepAlive)
            head += "\r\nConnection: close";
        else if (version < RequestHead::Http11 && keepAlive)
            head += "\r\nConnection: keep-alive";
        head += "\r\n";
        head += fields;
        if (length) {
            head += "Content-Length: ";
            head += std::to_string(*length);
            head += "\r\n";
        } else if (version >= RequestHead::Http11) {
            head += "Transfer-Encoding: chunked\r\n";
        }
        head += "\r\n";
    }

    void logRequest(const std::string& method, const std::string& target, const std::string& status,
                    const std::string& size, const std::string& note = {})
    {
        // One allocation for the line, on the serving thread's way.
        std::string line = loggedClient();
        line.reserve(line.size() + method.size() + target.size() + status.size() + size.size() +
                     note.size() + 8);
        line += " \"";
        line += method;
        line += ' ';
        line += escapedForLog(target);
        line += "\" ";
        line += status;
        line += ' ';
        line += size;
        if (!note.empty()) {
            line += ' ';
            line += note;
        }
        RequestLog::instance().write(std::move(line));
    }

    // A request read whose answer never reached the client: counted and logged as that, with
    // the status it would have had when it had one (an answer that failed on its way out was
    // counted under that status too, as it went out).
    void unanswered(const std::string& method, const std::string& target, const std::string& why,
                    int status = 0)
    {
        m_state.metrics.countUnanswered(m_endpoint);
        if (m_log)
            logRequest(method, target, status == 0 ? "-" : std::to_string(status), "0",
                       "not answered: " + why);
    }

    // The client as the log names it. Behind a trusted proxy it is the last address in
    // X-Forwarded-For, the one that proxy saw; from anyone else that header could be forged. With
    // the field given twice, the first may be the client's own: the last field counts.
    std::string loggedClient()
    {
        const std::string& peer = remoteAddress();
        if (m_state.trustedProxies.empty() || !m_parser || !m_parser->is_header_done())
            return peer;
        const auto from = PeerAddress::parse(peer);
        if (!from || std::find(m_state.trustedProxies.begin(), m_state.trustedProxies.end(),
                               *from) == m_state.trustedProxies.end())
            return peer;
        std::string_view last;
        for (const auto& field : m_parser->get())
            if (beast::iequals(field.name_string(), "X-Forwarded-For"))
                last = std::string_view(field.value().data(), field.value().size());
        if (const std::size_t comma = last.rfind(','); comma != std::string_view::npos)
            last.remove_prefix(comma + 1);
        while (!last.empty() && (last.front() == ' ' || last.front() == '\t'))
            last.remove_prefix(1);
        while (!last.empty() && (last.back() == ' ' || last.back() == '\t'))
            last.remove_suffix(1);
        const auto client = PeerAddress::parse(last);
        return client ? client->to_string() : peer;
    }

    // Asked of the socket once per connection, not once per logged line.
    const std::string& remoteAddress()
    {
        if (m_remote.empty()) {
            beast::error_code error;
            const auto endpoint = beast::get_lowest_layer(m_stream).socket().remote_endpoint(error);
            m_remote = error ? std::string("-") : endpoint.address().to_string();
        }
        return m_remote;
    }

    void fail(const beast::error_code& error, const char* what)
    {
        if (m_log && !expectedEnd(error))
            RequestLog::instance().write(remoteAddress() + " " + what +
                                         " failed: " + error.message());
    }

    // Ends the connection in good order: over TLS, close_notify first, waited for only so long.
    void close()
    {
        if constexpr (std::is_same_v<Stream, PlainStream>) {
            closeSocket();
        } else {
            beast::get_lowest_layer(m_stream).expires_after(HttpLimits::ShutdownTime);
            m_stream.async_shutdown(
                [self = this->shared_from_this()](beast::error_code) { self->closeSocket(); });
        }
    }

    Stream m_stream;
    const ServerState& m_state;
    bool m_log;
    ConnectionTable& m_connections;
    std::uint64_t m_id = 0;
    bool m_headMethod = false; // the request under way starts "HEAD "
    ConnectionTable::State m_tableState = ConnectionTable::State::Head; // as add() puts it
    std::optional<asio::steady_timer> m_headDeadline;                   // TLS only
    bool m_endWhenIdle = false;
    bool m_answered = false; // a request answered: an empty buffer now means an idle client
    std::string m_remote;
    beast::flat_buffer m_buffer{HttpLimits::BufferBytes};
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::size_t m_bodyLimit = HttpLimits::BodyBytes; // of the request under way
    std::string m_answerHead;
    std::string m_answerBody;
    // An answer in pieces: where they come from, how they go, and what went.
    std::shared_ptr<HttpBodyStream> m_pieces;
    bool m_chunked = false;
    bool m_keepAliveAfterPieces = false;
    std::string m_chunkHead;
    std::size_t m_piecesSent = 0;
    bool m_watching = false; // for the client leaving while the maker works
    int m_piecesStatus = 0;
    std::string m_answerMethod;
    std::string m_answerTarget;
    std::chrono::steady_clock::time_point m_started;
    std::size_t m_endpoint = 0; // of m_state.endpoints
};

using TlsSession = Session<beast::ssl_stream<PlainStream>>;

// A TLS connection before its first byte. Its SSL stream, tens of kilobytes, is made only once
// the client speaks, so clients that connect and say nothing cost the server next to nothing.
class TlsGreeting : public std::enable_shared_from_this<TlsGreeting> {
public:
    TlsGreeting(PlainStream stream, const ServerState& state, asio::ssl::context& tls)
        : m_stream(std::move(stream)), m_state(state), m_tls(tls), m_timer(m_stream.get_executor())
    {
    }

    ~TlsGreeting()
    {
        if (m_id != 0 && m_state.connections.remove(m_id) && m_state.allClosed)
            m_state.allClosed();
    }

    void start()
    {
        const std::weak_ptr<TlsGreeting> weak = weak_from_this();
        m_id = m_state.connections.add(closerOf(weak, m_stream.get_executor()),
                                       ConnectionTable::Clock::now());
        m_timer.expires_after(HttpLimits::ReadTime);
        m_timer.async_wait([weak](beast::error_code error) {
            if (const auto self = weak.lock(); self && !error)
                self->closeSocket();
        });
        m_stream.socket().async_wait(
            tcp::socket::wait_read, [self = shared_from_this()](beast::error_code error) {
                self->m_timer.cancel();
                if (error)
                    return; // closed: evicted, out of time or stopping
                std::make_shared<TlsSession>(
                    beast::ssl_stream<PlainStream>(std::move(self->m_stream), self->m_tls),
                    self->m_state)
                    ->adopt(std::exchange(self->m_id, 0));
            });
    }

    void closeSocket()
    {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.socket().close(ignored);
    }
    // No TLS spoken yet: nothing to say close_notify on.
    void closeFromTable() { closeSocket(); }

private:
    PlainStream m_stream;
    const ServerState& m_state;
    asio::ssl::context& m_tls;
    asio::steady_timer m_timer;
    std::uint64_t m_id = 0;
};

} // namespace

void startSession(tcp::socket socket, const ServerState& state, asio::ssl::context* tls)
{
    // Accepted into a context's own executor: the socket moves to that type, on that context.
    const asio::any_io_executor accepted = socket.get_executor();
    const Executor* executor = accepted.target<Executor>();
    beast::error_code error;
    const tcp protocol = socket.local_endpoint(error).protocol();
    if (!executor || error)
        return; // gone already, or not from a server's context: closed as it goes
    const auto descriptor = socket.release(error);
    if (error)
        return;
    PlainStream stream(asio::basic_stream_socket<tcp, Executor>(*executor, protocol, descriptor));
    if (tls)
        std::make_shared<TlsGreeting>(std::move(stream), state, *tls)->start();
    else
        std::make_shared<Session<PlainStream>>(std::move(stream), state)->start();
}
