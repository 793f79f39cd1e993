// SPDX-License-Identifier: GPL-3.0-or-later
// A million numbers through lumivo-service's batch API as the program's CSV, timed from the
// request's first byte to the answer's last with no other client, against the service's own
// lookup loop over the same numbers in this process. Then the same batches beside a client of
// single lookups: their p99 against as many lookups with no batch, and the service's peak memory.
#include "answers/LookupService.h"
#include "data/NumberData.h"
#include "data/NumberDataFiles.h"
#include "digest/LookupToken.h"
#include "support/LoopbackClient.h"
#include "support/ServiceProcess.h"
#include "tables/ResultSpreadsheet.h"

#include "BenchNumbers.h"
#include "BenchProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The stderr report prints indexes 0 to 2 of each series, so it depends on exactly three runs.
constexpr int Runs = 3;
// How long one read or write on the batch's connection may wait before the run counts as hung.
constexpr int SocketWaitS = 60;

// The child to stop when a check fails: std::exit skips the destructor that would stop it.
ServiceProcess* running = nullptr;

// Every failed check ends here, so a registered service child is stopped before exit.
[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "bench_web_batch: %s\n", qPrintable(why));
    if (running)
        running->stop();
    std::exit(1);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double p99(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Nearest rank is computed in integers as (99n + 99) / 100: with n = 250 this is 24849 / 100 =
    // 248, giving index 247; with n = 1 it is 1, giving index 0.
    const std::size_t rank = (values.size() * 99 + 99) / 100; // the ceiling of 0.99 n
    return values[std::max<std::size_t>(rank, 1) - 1];
}

// The CSV as it arrives, line by line: the BOM and header first, then a line per number that
// starts with its row's ID and the number itself, in list order, and nothing after.
class CsvCheck {
public:
    // Keeps a reference to the list, so the list must outlive the check.
    CsvCheck(const std::vector<std::string>& list, QByteArray head)
        : m_list(list), m_head(head.toStdString())
    {
    }

    // Cuts the bytes at each '\n' and hands every line to line() with its '\n' included. A line
    // split across calls waits in m_partial until its end arrives, so the chunk boundaries make no
    // difference.
    void take(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const std::size_t end = bytes.find('\n');
            if (end == std::string_view::npos) {
                m_partial.append(bytes);
                return;
            }
            if (m_partial.empty()) {
                line(bytes.substr(0, end + 1));
            } else {
                m_partial.append(bytes.substr(0, end + 1));
                line(m_partial);
                m_partial.clear();
            }
            bytes.remove_prefix(end + 1);
        }
    }

    // After the answer's last byte: the first fault seen, or empty.
    QString finish()
    {
        // Text left after the last '\n' counts as a fault. Otherwise there must be exactly one
        // line per number plus the header. Only the first fault found is reported.
        if (m_fault.isEmpty() && !m_partial.empty())
            m_fault = QStringLiteral("the answer ends inside a line: %1")
                          .arg(QString::fromStdString(m_partial.substr(0, 120)));
        if (m_fault.isEmpty() && m_lines != m_list.size() + 1)
            m_fault = QStringLiteral("%1 lines for %2 numbers and the header")
                          .arg(m_lines)
                          .arg(m_list.size());
        return m_fault;
    }
    std::size_t unplaced() const { return m_unplaced; }

private:
    void line(std::string_view text)
    {
        // The counter moves on for every line, even after a fault, so finish() sees the true line
        // count.
        const std::size_t row = m_lines++;
        if (!m_fault.isEmpty())
            return;
        if (row == 0) {
            // The first line has to equal the head byte for byte, its line end included.
            if (text != m_head)
                m_fault = QStringLiteral("the answer does not start with the BOM and header: %1")
                              .arg(QString::fromUtf8(text.data(), qsizetype(text.size())));
            return;
        }
        if (row > m_list.size()) {
            m_fault = QStringLiteral("a line past the last number: %1")
                          .arg(QString::fromUtf8(text.data(), qsizetype(text.size())));
            return;
        }
        // Builds the prefix "row,number," for the row's number, for example "3,N," for row 3 with
        // number N. The row takes at most 20 characters and two commas follow, which leaves 26
        // bytes of the buffer for the number.
        char start[48];
        char* at = std::to_chars(start, start + 20, row).ptr;
        *at++ = ',';
        at = std::copy(m_list[row - 1].begin(), m_list[row - 1].end(), at);
        *at++ = ',';
        const std::string_view expected(start, std::size_t(at - start));
        if (!text.starts_with(expected)) {
            m_fault = QStringLiteral("line %1 is \"%2\", not one for %3")
                          .arg(row + 1)
                          .arg(QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed(),
                               QString::fromStdString(m_list[row - 1]));
            return;
        }
        // The bool adds 0 or 1, counting the rows whose text after the ID and the number opens
        // with the failure text and a comma.
        m_unplaced += text.substr(expected.size()).starts_with("查询失败,");
    }

    const std::vector<std::string>& m_list;
    const std::string m_head;
    // Holds a line that arrived only partly in the last take().
    std::string m_partial;
    std::size_t m_lines = 0;
    std::size_t m_unplaced = 0;
    QString m_fault;
};

// A chunked body decoded as it comes, its data handed to the check.
class ChunkedBody {
public:
    // Keeps a reference to the check, which has to outlive the decoder.
    explicit ChunkedBody(CsvCheck& check) : m_check(check) {}

    // The bytes after the answer's head; false once the framing is broken.
    bool feed(std::string_view bytes)
    {
        // In the Data state, up to m_left bytes go to the check unchanged. Every other state
        // collects one framing line up to '\n', which may span several calls.
        while (!bytes.empty()) {
            if (m_state == State::Done)
                return broken(QStringLiteral("%1 bytes after the last chunk").arg(bytes.size()));
            if (m_state == State::Data) {
                const std::size_t size = std::min(m_left, bytes.size());
                m_check.take(bytes.substr(0, size));
                bytes.remove_prefix(size);
                m_left -= size;
                if (m_left == 0)
                    m_state = State::DataEnd;
                continue;
            }
            const std::size_t end = bytes.find('\n');
            const std::size_t size = end == std::string_view::npos ? bytes.size() : end + 1;
            m_line.append(bytes.substr(0, size));
            bytes.remove_prefix(size);
            if (end == std::string_view::npos) {
                if (m_line.size() > 1024)
                    return broken(QStringLiteral("a framing line over 1 KiB"));
                continue;
            }
            // The exchange hands the finished line over and leaves m_line empty for the next one.
            if (!lineDone(std::exchange(m_line, {})))
                return false;
        }
        return true;
    }
    bool done() const { return m_state == State::Done; }
    const QString& error() const { return m_error; }

private:
    // States follow the order Size, Data, DataEnd, Size and so on. A size of 0 leads to Trailer,
    // and the empty line after it leads to Done.
    enum class State { Size, Data, DataEnd, Trailer, Done };

    bool lineDone(std::string line)
    {
        // Every framing line has to end in CR LF, which is removed before it is read.
        if (!line.ends_with("\r\n"))
            return broken(QStringLiteral("a framing line without CR LF"));
        line.resize(line.size() - 2);
        switch (m_state) {
        case State::DataEnd:
            // Once a chunk's data is done, the next framing line has to be empty. Text there means
            // the chunk held more bytes than its size said.
            if (!line.empty())
                return broken(QStringLiteral("a chunk longer than its size"));
            m_state = State::Size;
            return true;
        case State::Trailer:
            // Trailer fields are skipped until the empty line that ends the body.
            if (line.empty())
                m_state = State::Done;
            return true;
        case State::Size: {
            // Only the hex digits before any ';' extension are parsed, and all of them must be
            // used: "1a3f;x=1" gives 0x1a3f = 6719 bytes.
            const std::string_view digits = std::string_view(line).substr(0, line.find(';'));
            std::size_t size = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
            if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
                return broken(
                    QStringLiteral("a chunk size \"%1\"").arg(QString::fromStdString(line)));
            m_left = size;
            m_state = size == 0 ? State::Trailer : State::Data;
            return true;
        }
        // These states never get here, because feed() handles Data and Done before it reads a
        // framing line.
        case State::Data:
        case State::Done:
            break;
        }
        return true;
    }
    bool broken(const QString& why)
    {
        m_error = why;
        return false;
    }

    CsvCheck& m_check;
    State m_state = State::Size;
    std::string m_line;
    std::size_t m_left = 0;
    QString m_error;
};

struct BatchAnswer {
    double seconds = 0;
    std::size_t unplaced = 0;
};

int connectedSocket(quint16 port)
{
    // A failed connect ends the whole process, so every caller gets a usable socket.
    const int socket = connectLoopback(port, SocketWaitS);
    if (socket < 0)
        fail(QStringLiteral("connect to port %1: %2").arg(port).arg(qt_error_string(errno)));
    return socket;
}

bool sendAll(int socket, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a peer that has closed into an error return rather than SIGPIPE.
        // EINTR retries, and each partial send continues from where it stopped.
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // Returns false on 0 or on an error, leaving errno set for the caller.
        if (sent <= 0)
            return false;
        bytes.remove_prefix(std::size_t(sent));
    }
    return true;
}

// POSTs the list as text and reads the CSV answer whole, checking it as it comes; timed from the
// request's first byte to the answer's last.
BatchAnswer postBatch(quint16 port, const QByteArray& body, const std::vector<std::string>& list)
{
    const int socket = connectedSocket(port);
    // The request head is written by hand; its Content-Length is the body's size in bytes.
    const std::string head = "POST /api/v1/batch?format=csv HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: text/plain\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    QElapsedTimer clock;
    // The clock starts before the first byte is sent, so both sending and reading are counted.
    clock.start();
    // A refusal may come before the whole body is sent: it is read below all the same.
    const bool sent = sendAll(socket, head) &&
                      sendAll(socket, std::string_view(body.constData(), std::size_t(body.size())));
    // errno is saved right away because the recv calls below overwrite it. It only matters when
    // sent is false.
    const int sendError = errno;

    CsvCheck check(list, ResultSpreadsheet::csvHead());
    ChunkedBody chunks(check);
    std::string answer; // the head, and what came with it
    std::vector<char> buffer(256 * 1024);
    std::size_t received = 0;
    bool inBody = false;
    // Reading stops once the decoder has seen the empty trailer line, not when the connection
    // closes.
    while (!chunks.done()) {
        const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        // A close or an error before the last chunk ends the run, and the message includes the
        // bytes received and the start of the head.
        if (got <= 0) {
            const QString how = got == 0 ? QStringLiteral("closed")
                                         : QStringLiteral("recv: %1").arg(qt_error_string(errno));
            ::close(socket);
            fail(QStringLiteral("the batch's connection %1 after %2 bytes of answer%3: %4")
                     .arg(how)
                     .arg(received)
                     .arg(sent ? QString()
                               : QStringLiteral(" (sending failed: %1)")
                                     .arg(qt_error_string(sendError)),
                          QString::fromStdString(answer.substr(0, 400))));
        }
        received += std::size_t(got);
        const std::string_view bytes(buffer.data(), std::size_t(got));
        // From the point the head is known, each read goes straight to the decoder.
        if (inBody) {
            if (!chunks.feed(bytes))
                fail(QStringLiteral("the chunked answer is broken: %1").arg(chunks.error()));
            continue;
        }
        answer.append(bytes);
        const std::size_t headEnd = answer.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
            if (answer.size() > 64 * 1024)
                fail(QStringLiteral("an answer head over 64 KiB"));
            continue;
        }
        // The lowercased copy keeps the last header's CR LF, so the search can match a
        // transfer-encoding line that is the final header, whatever its case.
        std::string lower = answer.substr(0, headEnd + 2);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (!answer.starts_with("HTTP/1.1 200 ") ||
            lower.find("\r\ntransfer-encoding: chunked\r\n") == std::string::npos) {
            // The rest of a short refusal, for its message.
            const ssize_t more = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (more > 0)
                answer.append(buffer.data(), std::size_t(more));
            ::close(socket);
            fail(QStringLiteral("not a chunked 200 answer: %1")
                     .arg(QString::fromUtf8(answer.substr(0, 1000))));
        }
        inBody = true;
        // Bytes that came in the same reads as the head, after its blank line, are the start of
        // the body.
        if (!chunks.feed(std::string_view(answer).substr(headEnd + 4)))
            fail(QStringLiteral("the chunked answer is broken: %1").arg(chunks.error()));
    }
    // The time is taken when the last chunk is decoded, before the close and the final line check.
    const double seconds = clock.nsecsElapsed() / 1e9;
    ::close(socket);
    if (const QString fault = check.finish(); !fault.isEmpty())
        fail(fault);
    return {seconds, check.unplaced()};
}

struct Lookups {
    std::vector<double> ms;
    QString fault;
};

// Single lookups of the list's numbers from `from` on, one after another on one keep-alive
// connection, while `going` holds and until `count` are done (0: no such bound).
void lookUp(quint16 port, const std::vector<std::string>& list, std::size_t from,
            const std::atomic<bool>& going, std::size_t count, Lookups& out)
{
    LoopbackClient client(port);
    // The index wraps with i % list.size(). The going flag is checked only before each lookup, so
    // a lookup already in flight finishes. A count of 0 leaves only going to stop the loop.
    for (std::size_t i = from; going.load() && (count == 0 || out.ms.size() < count); ++i) {
        const QByteArray target = lookupTarget(QByteArray::fromStdString(list[i % list.size()]));
        const auto start = std::chrono::steady_clock::now();
        const LoopbackClient::Answer answer = client.request("GET", target);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        // A lookup counts as successful only with no client error, HTTP 200 and a body that opens
        // with code 200. The first one that fails records the fault and ends the loop.
        if (!answer.error.isEmpty() || answer.status != 200 ||
            !answer.body.startsWith("{\"code\":200,")) {
            out.fault = QStringLiteral("lookup %1: status %2, %3 %4")
                            .arg(QString::fromLatin1(target))
                            .arg(answer.status)
                            .arg(answer.error, QString::fromUtf8(answer.body.left(200)));
            return;
        }
        out.ms.push_back(took.count());
    }
}

// The service's own loop over the list in this process, token check included, as bench_bulk's
// yardstick: the best a batch could do without HTTP, rows or CSV.
double lookupLoopSeconds(const LookupService& service, const std::vector<std::string>& list)
{
    QElapsedTimer clock;
    clock.start();
    std::size_t answered = 0;
    for (const std::string& number : list)
        answered += service.checkPhone(number, LookupToken::sign(number)).status == 200;
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (answered != list.size())
        fail(QStringLiteral("the service's loop answered %1 of %2").arg(answered).arg(list.size()));
    return seconds;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
    // atoi gives 0 for text it cannot read, so a bad argument ends up here. The default is
    // positive, so argv[1] exists whenever this fails.
    if (count < 1)
        fail(QStringLiteral("the count must be a positive number, not %1")
                 .arg(QString::fromLocal8Bit(argv[1])));

    const std::vector<std::string> list = benchNumbers(count);
    QByteArray body;
    body.reserve(qsizetype(count) * 13);
    for (const std::string& number : list)
        body += QByteArray::fromStdString(number) + "\r\n";

    // The child goes with this process, however it ends.
    ServiceProcess service({QStringLiteral("--quiet")}, [] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Registered so that fail() stops the child before it exits.
    running = &service;
    if (!service.started())
        fail(QStringLiteral("lumivo-service did not start: %1")
                 .arg(QString::fromUtf8(service.errors())));
    const auto port = quint16(service.baseUrl().port());
    // The resident size is read before any batch, to compare with the size after the batches.
    const long startedKiB = procStatusKiB("VmRSS", service.pid());

    // Alone first: the batch's own time, with no other client on the two cores.
    std::vector<double> batchS;
    std::size_t unplaced = 0;
    for (int run = 0; run < Runs; ++run) {
        const BatchAnswer answer = postBatch(port, body, list);
        batchS.push_back(answer.seconds);
        // The unplaced count comes from the last run; every run sends the same list.
        unplaced = answer.unplaced;
    }
    // Then beside a client that looks numbers up one after another, as the program does: what
    // the batch costs its lookups, and they the batch.
    std::vector<double> besideS;
    Lookups during;
    for (int run = 0; run < Runs; ++run) {
        // Each run gets its own flag and results, so the thread only touches this run's variables.
        std::atomic<bool> going{true};
        Lookups these;
        std::thread lookups(
            [&] { lookUp(port, list, std::size_t(run) * 100003, going, 0, these); });
        const BatchAnswer answer = postBatch(port, body, list);
        // The flag is cleared only after the whole answer has been read and checked, and join
        // waits for the lookup in flight.
        going = false;
        lookups.join();
        if (!these.fault.isEmpty())
            fail(QStringLiteral("during batch %1: %2").arg(run + 1).arg(these.fault));
        std::fprintf(stderr, "bench_web_batch: batch beside lookups: %.2f s, %zu lookups\n",
                     answer.seconds, these.ms.size());
        besideS.push_back(answer.seconds);
        during.ms.insert(during.ms.end(), these.ms.begin(), these.ms.end());
    }
    // The service is fresh: its high-water mark is the data load's or a batch's.
    const long peakKiB = procStatusKiB("VmHWM", service.pid());
    const long afterKiB = procStatusKiB("VmRSS", service.pid());
    // p99, median and max_element below all need at least one time.
    if (during.ms.empty())
        fail(QStringLiteral("no lookup finished while the batches ran"));

    Lookups quiet;
    {
        const std::atomic<bool> always{true};
        // The flag is always true, so the count alone ends the loop. It gives as many quiet
        // lookups as ran during the batches, starting at index 7.
        std::thread lookups([&] { lookUp(port, list, 7, always, during.ms.size(), quiet); });
        lookups.join();
    }
    if (!quiet.fault.isEmpty())
        fail(QStringLiteral("with no batch: %1").arg(quiet.fault));
    // Cleared first so that a failure below does not stop the service a second time.
    running = nullptr;
    if (const int code = service.stop(); code != 0)
        fail(QStringLiteral("lumivo-service ended with %1: %2")
                 .arg(code)
                 .arg(QString::fromUtf8(service.errors().right(1000))));

    // The in-process yardstick loads its own copy of the data only after the service has stopped,
    // so the two never compete.
    auto loaded = NumberData::load(NumberDataFiles::files(NumberDataFiles::defaultDirectory()));
    if (!loaded)
        fail(QString::fromStdString(loaded.reason()));
    const LookupService lookupService(std::make_shared<const NumberData>(std::move(loaded->data)),
                                      {});
    std::vector<double> yardstickS;
    for (int run = 0; run < Runs; ++run)
        yardstickS.push_back(lookupLoopSeconds(lookupService, list));

    // The goals and the ratio use the batch time alone, not the time beside the lookups.
    const double oursS = median(batchS);
    const double yardstick = median(yardstickS);
    const double peakMb = peakKiB / 1024.0;
    const double duringMs = p99(during.ms);
    const double quietMs = p99(quiet.ms);
    std::fprintf(
        stderr,
        "bench_web_batch: batches alone %.2f %.2f %.2f s, beside lookups %.2f %.2f %.2f s, "
        "loops %.2f %.2f %.2f s; %zu of %d rows unplaced; service RSS %.0f MB started, "
        "%.0f MB after the batches\n",
        batchS[0], batchS[1], batchS[2], besideS[0], besideS[1], besideS[2], yardstickS[0],
        yardstickS[1], yardstickS[2], unplaced, count, startedKiB / 1024.0, afterKiB / 1024.0);
    std::fprintf(stderr,
                 "bench_web_batch: %zu lookups each way; median %.3f ms during, %.3f ms without; "
                 "longest %.1f ms during, %.1f ms without\n",
                 during.ms.size(), median(during.ms), median(quiet.ms),
                 *std::max_element(during.ms.begin(), during.ms.end()),
                 *std::max_element(quiet.ms.begin(), quiet.ms.end()));
    // Each goal below prints "met" or "MISSED" next to its measured value.
    const auto met = [](bool ok) { return ok ? "met" : "MISSED"; };
    std::fprintf(stderr,
                 "bench_web_batch: goals: batch <= 3 s (%.2f s, %s), ratio <= 3 (%.1f, %s), peak "
                 "RSS <= 600 MB (%.0f MB, %s)\n",
                 oursS, met(oursS <= 3), oursS / yardstick, met(oursS / yardstick <= 3), peakMb,
                 met(peakMb <= 600));
    // Only this line goes to stdout; all the details above go to stderr.
    std::printf("web batch: ours %.2f s for %d numbers yardstick %.2f s (the service's lookup loop "
                "over the same numbers) ratio %.1f | peak RSS %.0f MB, lookup p99 %.2f ms during "
                "the batch, %.2f ms without (ratio %.1f)\n",
                oursS, count, yardstick, oursS / yardstick, peakMb, duringMs, quietMs,
                duringMs / quietMs);
    return 0;
}
