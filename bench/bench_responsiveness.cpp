// SPDX-License-Identifier: GPL-3.0-or-later
// Longest GUI stall while the real window runs a batch against a service slowed to 3 s per answer.
#include "app/Form1.h"
#include "data/NumberDataFiles.h"
#include "numbers/NumberListBox.h"
#include "numbers/ResultTableView.h"
#include "service/EmbeddedService.h"
#include "support/ScriptedPlatform.h"
#include "tables/ResultTableModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Period of the meter's tick in milliseconds; each tick's lateness is measured against it, so a
// tick that arrives 12 ms after the one before reads as 7 ms late.
constexpr int TickMs = 5;
// Each request the relay holds is answered this many milliseconds after it arrives.
constexpr int AnswerDelayMs = 3000;
// Size of the batch; in the whole-batch mode it also caps the wait at Numbers * 6000 = 300000 ms.
constexpr int Numbers = 50;

// Ticks a fine timer and keeps the largest lateness of a tick: how long the loop was stuck.
class StallMeter {
public:
    // A precise timer is used so that a late tick shows the loop was blocked, rather than the
    // timer's own coarse scheduling; the lambda captures this, so a meter must not be copied or
    // moved.
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(TickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            // Lateness is the gap since the last tick minus the period: a tick 25 ms after the
            // previous one gives 25 - 5 = 20 ms, which also counts as over 16 ms.
            const double late = (now - m_last) / 1e6 - TickMs;
            if (late > m_longest) {
                m_longest = late;
                // Kept in seconds since start(), which is the time the summary line prints for the
                // longest stall.
                m_longestAt = now / 1e9;
            }
            // m_overFrame counts ticks that are more than 16 ms late, whatever their size.
            if (late > 16)
                ++m_overFrame;
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        // m_last is reset together with the clock, so the first tick is measured from start();
        // m_longest and m_overFrame are not reset, which is why each phase builds a new meter.
        m_last = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longestMs() const { return m_longest; }
    double longestAtS() const { return m_longestAt; }
    int overFrame() const { return m_overFrame; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_longest = 0;
    double m_longestAt = 0;
    int m_overFrame = 0;
};

// Relays each request to the real service after 3 s, on its own threads so the GUI carries none.
class SlowRelay {
public:
    // The address is value-initialised, so sin_port is 0 and the system picks a free loopback
    // port; getsockname then reads that port back into address. If any step fails the whole
    // process exits with status 1.
    explicit SlowRelay(int servicePort) : m_servicePort(servicePort)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::fprintf(stderr, "bench_responsiveness: the relay cannot listen\n");
            std::exit(1);
        }
        m_port = ntohs(address.sin_port);
        // The acceptor is started last, once m_listener and m_port are set, because it uses the
        // listener at once.
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    // m_stopping is set under the mutex before notify_all, so a serving thread in its 3 s wait
    // cannot miss the wake-up. The acceptor is joined before m_connections is walked, because only
    // the acceptor appends to that vector.
    ~SlowRelay()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_acceptor.join();
        for (std::thread& connection : m_connections)
            connection.join();
        ::close(m_listener);
    }
    int port() const { return m_port; }
    int answered() const { return m_answered; }

private:
    // poll times out after 100 ms, so the stopping flag is read at least that often even when no
    // client connects. Each accepted client gets its own thread, which is joined only by the
    // destructor.
    void acceptLoop()
    {
        while (!stopping()) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0)
                continue;
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client >= 0)
                m_connections.emplace_back([this, client] { serve(client); });
        }
    }

    bool stopping()
    {
        std::lock_guard lock(m_mutex);
        return m_stopping;
    }

    // With a 5 s limit on receiving and sending, a peer that goes silent makes recv or send fail
    // instead of holding the thread, and with it the destructor's join.
    static void setTimeouts(int socket)
    {
        timeval limit{5, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }

    // Loops until every byte has gone, because send may take only part of the buffer. MSG_NOSIGNAL
    // turns a closed peer into a failed return instead of SIGPIPE. An empty string returns true
    // without sending anything.
    static bool sendAll(int socket, const std::string& bytes)
    {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n =
                ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += std::size_t(n);
        }
        return true;
    }

    // Reads until the blank line that ends the HTTP headers; a closed or timed-out client is
    // dropped before any delay. The target is the text between the first two spaces: "GET /q?n=1
    // HTTP/1.1" gives "/q?n=1".
    void serve(int client)
    {
        setTimeouts(client);
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(client);
                return;
            }
            request.append(buffer, std::size_t(n));
        }
        const std::size_t targetStart = request.find(' ') + 1;
        const std::string target =
            request.substr(targetStart, request.find(' ', targetStart) - targetStart);

        // Held 3 s, or less when the bench ends.
        {
            std::unique_lock lock(m_mutex);
            // The predicate makes the wait return early only when m_stopping is set; a spurious
            // wake-up just waits again for the rest of the time.
            m_wake.wait_for(lock, std::chrono::milliseconds(AnswerDelayMs),
                            [this] { return m_stopping; });
            if (m_stopping) {
                ::close(client);
                return;
            }
        }

        // A new connection to the service is opened for each request. Connection: close makes the
        // service end its answer by closing, and that is what ends the recv loop.
        std::string answer;
        const int service = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(m_servicePort));
        setTimeouts(service);
        if (::connect(service, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            sendAll(service,
                    "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
            for (ssize_t n; (n = ::recv(service, buffer, sizeof buffer, 0)) > 0;)
                answer.append(buffer, std::size_t(n));
        ::close(service);
        // If the connect or the send to the service failed, answer is empty and sendAll returns
        // true, so m_answered counts that request as well.
        if (sendAll(client, answer))
            ++m_answered;
        ::shutdown(client, SHUT_WR);
        ::close(client);
    }

    int m_servicePort;
    int m_listener = -1;
    int m_port = 0;
    // Atomic because the serving threads increment it while the main thread reads it through
    // answered().
    std::atomic<int> m_answered = 0;
    // Guards m_stopping; m_wake is notified on this mutex when the relay stops.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_acceptor;
    std::vector<std::thread> m_connections; // touched by the acceptor only until it is joined
};

// Runs a nested event loop for ms milliseconds, so timers, clicks and network replies keep being
// handled while main waits.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    // Must be set before QApplication is built so that the offscreen platform plugin is picked and
    // no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Seconds to watch; 0 watches the whole batch (about 50 x 4.5 s, the idle loop then 15 s).
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 15;

    // An empty URL from start() is the failure signal checked just below.
    EmbeddedService service(NumberDataFiles::defaultDirectory());
    const QUrl serviceUrl = service.start();
    if (serviceUrl.isEmpty()) {
        std::fprintf(stderr, "bench_responsiveness: the embedded service did not start\n");
        return 1;
    }
    // Lookups go through the slow relay, while the version URL set below points straight at the
    // service.
    SlowRelay relay(serviceUrl.port());
    const QUrl relayUrl(QStringLiteral("http://127.0.0.1:%1").arg(relay.port()));

    QStringList numbers;
    const char* const prefixes[] = {"130", "135", "138", "139", "150", "186", "189", "177"};
    // Cycles the eight prefixes and appends eight zero-padded digits. For i = 0 this gives "130" +
    // "01234567"; for i = 1 it gives "135" + "01339296", since 1234567 + 104729 = 1339296.
    for (int i = 0; i < Numbers; ++i)
        numbers.append(QString::fromLatin1(prefixes[i % std::size(prefixes)]) +
                       QStringLiteral("%1").arg(1234567 + i * 104729, 8, 10, QChar(u'0')));

    ScriptedPlatform platform;
    AppOptions options;
    options.lookupUrl = relayUrl;
    options.versionUrl = serviceUrl;
    Form1 window(platform, options);
    window.findChild<QTimer*>(QStringLiteral("Timer2"))->stop(); // no update check: init below
    window.show();
    window.init();
    // The widgets are found by object name and used without a null check, so the window must
    // contain children with these names.
    auto* list = window.findChild<NumberListBox*>(QStringLiteral("List1"));
    auto* command8 = window.findChild<QPushButton*>(QStringLiteral("Command8"));
    const ResultTableModel* results = window.findChild<ResultTableView*>()->results();
    list->setEntries(numbers);
    runFor(500); // the window settles before anything is measured

    // The yardstick first: the same loop with nothing to do.
    const int watchMs = seconds > 0 ? seconds * 1000 : 0;
    // The idle yardstick runs for the same length of time as the busy watch, or for 15 s in the
    // whole-batch mode.
    StallMeter idle;
    idle.start();
    runFor(watchMs > 0 ? watchMs : 15000);
    idle.stop();

    // The click comes from the loop, as a user's would, so its own cost is seen as a stall.
    StallMeter busy;
    busy.start();
    QTimer::singleShot(100, command8, &QPushButton::click);
    QElapsedTimer elapsed;
    elapsed.start();
    if (watchMs > 0) {
        runFor(watchMs);
    } else {
        // The first second lets the click, due at 100 ms, start the batch; if polling began at
        // once, its first look could see no batch running and quit straight away.
        runFor(1000);
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Stops when the batch ends, or after 300 s so that a batch that never ends cannot
            // hang the bench.
            if (!window.BatchRunning() || elapsed.elapsed() > Numbers * 6000)
                loop.quit();
        });
        poll.start(100);
        loop.exec();
    }
    busy.stop();
    const double watchedS = elapsed.elapsed() / 1000.0;
    if (window.BatchRunning())
        command8->click(); // stops the batch; the relay drops what it still holds

    // A row counts as answered when column 2 is neither empty nor the failure text.
    const int rows = results->rowCount();
    int answeredRows = 0;
    for (int row = 0; row < rows; ++row)
        if (!results->cell(row, 2).isEmpty() && results->cell(row, 2) != QStringLiteral("查询失败"))
            ++answeredRows; // the province came back, so the real service answered
    std::fprintf(stderr,
                 "bench_responsiveness: watched %.1f s; %d rows in the table (first: %s), relay "
                 "answered %d, %d rows with a province; longest stall at %.2f s; ticks later than "
                 "16 ms: %d busy, %d idle\n",
                 watchedS, rows, rows ? qPrintable(results->row(0).join(QLatin1Char('|'))) : "none",
                 relay.answered(), answeredRows, busy.longestAtS(), busy.overFrame(),
                 idle.overFrame());
    if (answeredRows == 0) {
        std::fprintf(stderr, "bench_responsiveness: no lookup was answered while watched\n");
        return 1;
    }
    // The ratio divides by at least 0.1 ms, so an idle reading of zero cannot cause a division by
    // zero. The trailing count prints rows, not answeredRows.
    std::printf("responsiveness: ours longest stall %.1f ms yardstick %.1f ms (idle event loop) "
                "ratio %.1f; goal < 50 ms | %.0f s of a %d-number batch at 3 s per answer, "
                "%d lookups done\n",
                busy.longestMs(), idle.longestMs(),
                busy.longestMs() / std::max(idle.longestMs(), 0.1), watchedS, Numbers, rows);
    return 0;
}
