// SPDX-License-Identifier: GPL-3.0-or-later
#include "HttpServer.h"

#include "ConnectionTable.h"
#include "HttpEndpoints.h"
#include "HttpLimits.h"
#include "HttpMetrics.h"
#include "PeerAddress.h"
#include "RequestLog.h"
#include "Session.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <cerrno>
#include <chrono>
#include <functional>
#include <malloc.h>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// One io_context per thread, each run by that thread alone: connections never change threads,
// so no strand or lock is needed on the way of a request.
struct HttpServer::Impl {
    static constexpr auto TrimInterval = std::chrono::seconds(1);
    // Accepting again at once after running out of descriptors would fail again at once.
    static constexpr auto AcceptPause = std::chrono::milliseconds(100);
    // Pauses closer together than this are one shortage, logged once.
    static constexpr auto ShortageGap = std::chrono::seconds(1);
    // How often a stop looks whether the requests in flight have been answered.
    static constexpr auto DrainPoll = std::chrono::milliseconds(10);
    // Each context is run by one thread: Asio may leave out its locking.
    static constexpr int OneThreadHint = 1;
    // A trim keeps no free memory at the top of the heap.
    static constexpr std::size_t TrimPadding = 0;

    bool log;
    // Before the contexts: sessions still queued in them leave this table as they are destroyed.
    ConnectionTable connections{HttpLimits::StallGraceTime, HttpLimits::SlowestRate};
    HttpMetrics metrics;
    std::atomic<bool> stopping{false};
    std::atomic<bool> ending{false};
    std::atomic<bool> trimPending{false};
    ServerState state;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::optional<asio::ssl::context> tls;
    std::string tlsError;
    std::optional<tcp::acceptor> acceptor;
    std::vector<std::unique_ptr<asio::signal_set>> signals;
    std::optional<asio::steady_timer> drainTimer;
    std::chrono::steady_clock::time_point drainDeadline;
    std::size_t next = 0;
    std::optional<asio::steady_timer> retry;
    std::optional<std::chrono::steady_clock::time_point> lastPause;
    bool acceptedSinceEviction = true;
    // Accepted at the cap with no connection stalled yet: it waits, and the listen queue behind
    // it, until one has or one leaves, so a client is kept waiting rather than turned away.
    std::optional<tcp::socket> waiting;
    std::optional<asio::steady_timer> roomTimer;
    // With nothing that can stall (every connection busy answering), how often to look again.
    static constexpr auto RoomPoll = std::chrono::milliseconds(100);
    // After the contexts, so it is gone before them; used on the first context only.
    std::optional<asio::steady_timer> trimTimer;
    std::chrono::steady_clock::time_point lastTrim;

    Impl(const HttpEndpoints& endpoints, bool l, int threads)
        : log(l),
          metrics(endpoints.names()), state{endpoints,
                                            log,
                                            connections,
                                            metrics,
                                            stopping,
                                            [this] { trimSoon(); },
                                            [this](PrometheusText& out) { writeFigures(out); }}
    {
        for (int i = 0; i < std::max(1, threads); ++i)
            contexts.push_back(std::make_unique<asio::io_context>(OneThreadHint));
        connections.setOnRoom([this] {
            if (!ending.load())
                asio::post(first(), [this] { admitWaiting(); });
        });
    }

    // Sessions the contexts still hold are destroyed with them, and must not post to them then.
    ~Impl() { ending = true; }

    asio::io_context& first() { return *contexts.front(); }

    void writeFigures(PrometheusText& out) const
    {
        const ConnectionTable::Counts counts = connections.counts();
        HttpMetrics::Gauges gauges;
        gauges.openConnections = counts.open;
        gauges.busyConnections = counts.busy;
        using State = ConnectionTable::State;
        gauges.evictedIdle = counts.evicted[std::size_t(State::Idle)];
        gauges.evictedHead = counts.evicted[std::size_t(State::Head)];
        gauges.evictedBody = counts.evicted[std::size_t(State::Body)];
        gauges.evictedAnswer = counts.evicted[std::size_t(State::Answer)];
        gauges.waitedConnections = counts.waited;
        metrics.write(out, gauges);
    }

    // Hands the buffers of a burst of connections back to the system once they have all closed;
    // at most once a second, as under Connection: close the table empties after every request.
    void trimSoon()
    {
        if (ending.load() || trimPending.exchange(true))
            return;
        asio::post(first(), [this] {
            if (!trimTimer)
                trimTimer.emplace(first());
            trimTimer->expires_at(
                std::max(std::chrono::steady_clock::now(), lastTrim + TrimInterval));
            trimTimer->async_wait([this](beast::error_code error) {
                trimPending = false;
                if (error)
                    return;
                lastTrim = std::chrono::steady_clock::now();
                if (connections.size() == 0)
                    ::malloc_trim(TrimPadding);
            });
        });
    }

    // Each connection is accepted straight into the next thread's context; the session is
    // started there, so everything it does runs on that thread.
    void accept()
    {
        asio::io_context& context = *contexts[next++ % contexts.size()];
        acceptor->async_accept(context, [this](beast::error_code error, tcp::socket socket) {
            if (error == asio::error::operation_aborted || !acceptor->is_open())
                return;
            if (outOfResources(error))
                return retryLater();
            if (error)
                return accept();
            acceptedSinceEviction = true;
            if (!connections.makeRoom(ConnectionTable::Clock::now())) {
                connections.countWait();
                waiting.emplace(std::move(socket));
                return waitForRoom();
            }
            start(std::move(socket));
            accept();
        });
    }

    // On the first context, as the acceptor. Looks again when the next connection stalls, or
    // when one leaves (admitWaiting is posted then).
    void waitForRoom()
    {
        if (!roomTimer)
            roomTimer.emplace(first());
        const auto now = ConnectionTable::Clock::now();
        const std::optional<ConnectionTable::Clock::time_point> stall = connections.nextStall();
        roomTimer->expires_at(stall ? std::max(*stall, now) : now + RoomPoll);
        roomTimer->async_wait([this](beast::error_code error) {
            if (!error)
                admitWaiting();
        });
    }

    void admitWaiting()
    {
        if (!waiting || !acceptor->is_open())
            return;
        if (!connections.makeRoom(ConnectionTable::Clock::now()))
            return waitForRoom();
        roomTimer->cancel();
        start(std::move(*waiting));
        waiting.reset();
        accept();
    }

    static bool outOfResources(const beast::error_code& error)
    {
        return error == asio::error::no_descriptors || error == asio::error::no_memory ||
               (error.category() == asio::error::get_system_category() && error.value() == ENFILE);
    }

    // Accepting again at once would fail again at once: pause, and say so once per shortage.
    // Pauses less than a second apart are one shortage, though an accept got through between
    // them on the descriptor the last eviction freed.
    void retryLater()
    {
        const auto now = std::chrono::steady_clock::now();
        if (log && (!lastPause || now - *lastPause > ShortageGap))
            RequestLog::instance().write(
                "lumivo-service: accept paused: out of file descriptors or memory");
        lastPause = now;
        // An eviction frees a descriptor for the client that is waiting. When the last one freed
        // went to a client, accept again as soon as this one is free, so clients are not let in
        // ten a second; when it did not (another process took it), pause, or every idle
        // connection would go at once.
        const bool atOnce = acceptedSinceEviction;
        acceptedSinceEviction = false;
        std::function<void()> acceptAgain;
        if (atOnce)
            acceptAgain = [this] {
                asio::post(first(), [this] {
                    if (acceptor->is_open())
                        accept();
                });
            };
        if (connections.evictOne(ConnectionTable::Clock::now(), std::move(acceptAgain)) && atOnce)
            return;
        if (!retry)
            retry.emplace(first());
        retry->expires_after(AcceptPause);
        retry->async_wait([this](beast::error_code error) {
            if (!error && acceptor->is_open())
                accept();
        });
    }

    void start(tcp::socket socket)
    {
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        const auto executor = socket.get_executor();
        asio::post(executor, [this, socket = std::move(socket)]() mutable {
            startSession(std::move(socket), state, tls ? &*tls : nullptr);
        });
    }

    static void waitForSignal(asio::signal_set& signal, std::function<void()> handler)
    {
        signal.async_wait(
            [&signal, handler = std::move(handler)](beast::error_code error, int) mutable {
                if (error)
                    return;
                handler();
                waitForSignal(signal, std::move(handler));
            });
    }

    void stopAll()
    {
        for (const auto& context : contexts)
            context->stop();
    }

    // Runs on the first context, the acceptor's own.
    void drain()
    {
        if (stopping.exchange(true))
            return stopAll(); // asked twice: stop at once
        beast::error_code ignored;
        acceptor->close(ignored);
        if (retry)
            retry->cancel();
        if (roomTimer)
            roomTimer->cancel();
        waiting.reset(); // never read: nothing of it to answer
        RequestLog::instance().write("lumivo-service: stopping: no new connections; answering the "
                                     "requests in flight on " +
                                     std::to_string(connections.busy()) + " of " +
                                     std::to_string(connections.size()) + " open connections");
        connections.closeIdle();
        drainDeadline = std::chrono::steady_clock::now() + HttpLimits::DrainTime;
        drainTimer.emplace(first());
        waitDrained();
    }

    void waitDrained()
    {
        if (connections.size() == 0)
            return stopAll();
        if (std::chrono::steady_clock::now() >= drainDeadline) {
            RequestLog::instance().write("lumivo-service: stopping with " +
                                         std::to_string(connections.size()) +
                                         " connections still busy");
            return stopAll();
        }
        drainTimer->expires_after(DrainPoll);
        drainTimer->async_wait([this](beast::error_code error) {
            if (!error)
                waitDrained();
        });
    }
};

namespace {

// A handler that throws (out of memory, say) ends the connection it served, whose session goes
// with the handler, never the thread or the process: the context runs on where it stopped.
void runGuarded(asio::io_context& context)
{
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& error) {
            try {
                RequestLog::instance().write(
                    std::string("lumivo-service: a connection ended on an error: ") + error.what());
            } catch (...) {
            }
        }
    }
}

} // namespace

HttpServer::HttpServer(const HttpEndpoints& endpoints, Logging logging, Threads threads,
                       std::optional<Tls> tls)
    : m_impl(std::make_unique<Impl>(endpoints, logging == Logging::PerRequest, threads.count))
{
    if (!tls)
        return;
    try {
        asio::ssl::context context(asio::ssl::context::tls_server);
        context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1);
        context.use_certificate_chain_file(tls->certificateFile);
        context.use_private_key_file(tls->keyFile, asio::ssl::context::pem);
        m_impl->tls.emplace(std::move(context));
    } catch (const boost::system::system_error& error) {
        m_impl->tlsError = error.what();
    }
}

HttpServer::~HttpServer()
{
    stop();
}

Expected<void, std::string> HttpServer::tlsReady() const
{
    if (!m_impl->tlsError.empty())
        return Failure{m_impl->tlsError};
    return {};
}

Expected<int, std::string> HttpServer::listen(const std::string& host, int port)
{
    const Expected<PeerAddress::Address, std::string> address = PeerAddress::parse(host);
    if (!address)
        return Failure{address.reason()};
    const tcp::endpoint endpoint(*address, static_cast<unsigned short>(port));
    beast::error_code code;
    // Each thread's poller takes descriptors of its own. Made on first use, with the first
    // connection that thread gets, it would throw and end the process under a shortage.
    try {
        for (const auto& context : m_impl->contexts)
            asio::steady_timer{*context};
    } catch (const boost::system::system_error& failure) {
        return Failure{failure.code().message()};
    }
    m_impl->acceptor.emplace(m_impl->first());
    auto& acceptor = *m_impl->acceptor;
    acceptor.open(endpoint.protocol(), code);
    if (!code)
        acceptor.set_option(asio::socket_base::reuse_address(true), code);
    if (!code)
        acceptor.bind(endpoint, code);
    if (!code)
        acceptor.listen(asio::socket_base::max_listen_connections, code);
    if (code)
        return Failure{code.message()};
    m_impl->accept();
    return int(acceptor.local_endpoint().port());
}

void HttpServer::run()
{
    std::vector<std::thread> workers;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
    for (std::size_t i = 1; i < m_impl->contexts.size(); ++i) {
        busy.push_back(asio::make_work_guard(*m_impl->contexts[i]));
        workers.emplace_back([context = m_impl->contexts[i].get()] { runGuarded(*context); });
    }
    runGuarded(m_impl->first());
    stop();
    for (std::thread& worker : workers)
        worker.join();
}

void HttpServer::stop()
{
    m_impl->stopAll();
}

Expected<void, std::string> HttpServer::setTrustedProxies(const std::vector<std::string>& addresses)
{
    std::vector<asio::ip::address> proxies;
    for (const std::string& address : addresses) {
        const Expected<PeerAddress::Address, std::string> parsed = PeerAddress::parse(address);
        if (!parsed)
            return Failure{parsed.reason()};
        proxies.push_back(*parsed);
    }
    m_impl->state.trustedProxies = std::move(proxies);
    return {};
}

void HttpServer::setMaxConnections(std::size_t count)
{
    m_impl->connections.setCap(count);
}

void HttpServer::stopOnSignals()
{
    for (const int number : {SIGINT, SIGTERM})
        onSignal(number, [impl = m_impl.get()] { impl->drain(); });
}

void HttpServer::onSignal(int number, std::function<void()> handler)
{
    auto& signal =
        m_impl->signals.emplace_back(std::make_unique<asio::signal_set>(m_impl->first(), number));
    Impl::waitForSignal(*signal, std::move(handler));
}
