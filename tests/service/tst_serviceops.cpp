// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/NumberDataFiles.h"
#include "http/ConnectionTable.h"
#include "http/HttpServer.h"
#include "http/RequestHead.h"
#include "service/EmbeddedService.h"
#include "support/LoopbackClient.h"
#include "support/ServiceProcess.h"
#include "support/TestFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cmath>
#include <csignal>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The samples of one /metrics answer by name and labels as written; `problem` names the first
// line that is not in the text format, or a sample whose family has no TYPE before it.
struct Scrape {
    QHash<QByteArray, double> samples;
    QByteArray problem;

    double value(const QByteArray& key) const { return samples.value(key, 0); }

    double sumOf(const QByteArray& name) const
    {
        double sum = 0;
        for (auto sample = samples.begin(); sample != samples.end(); ++sample)
            if (sample.key().startsWith(name + '{'))
                sum += sample.value();
        return sum;
    }
};

Scrape parseMetrics(const QByteArray& text)
{
    // Capture 1 is the metric name, capture 2 is the optional label block with its braces, and
    // capture 3 is the value token up to the end of the line. Inside a label value, `\\.` lets an
    // escaped quote or backslash through without ending the value.
    static const QRegularExpression sampleLine(
        R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[a-zA-Z_][a-zA-Z0-9_]*="(?:\\.|[^"\\])*")"
        R"((?:,[a-zA-Z_][a-zA-Z0-9_]*="(?:\\.|[^"\\])*")*\})? (\S+)$)");
    // Only counter, gauge and histogram TYPE lines match. A TYPE line of any other kind is then
    // tried as a sample, and it fails there, so it is reported as the problem.
    static const QRegularExpression typeLine(
        R"(^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram)$)");
    // `types` maps each family to its declared kind. A sample is accepted only after its family's
    // TYPE line has been read.
    Scrape scrape;
    QHash<QString, QString> types;
    // Checked on the whole text before splitting. The final line end leaves an empty last piece
    // after split, and the loop skips it like any blank line.
    if (!text.endsWith('\n'))
        scrape.problem = "no line end at the end";
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith("# HELP "))
            continue;
        const QString lineText = QString::fromUtf8(line);
        const QRegularExpressionMatch type = typeLine.match(lineText);
        if (type.hasMatch()) {
            types.insert(type.captured(1), type.captured(2));
            continue;
        }
        const QRegularExpressionMatch sample = sampleLine.match(lineText);
        QString family = sample.captured(1);
        // Maps histogram series back to their base family. For example, `x_bucket{le="0.1"} 3`
        // after `# TYPE x histogram` is checked as family `x`. A counter literally named `y_count`
        // keeps its full name, because `y` is not a histogram.
        for (const QString suffix : {"_bucket", "_sum", "_count"})
            if (family.endsWith(suffix) &&
                types.value(family.chopped(suffix.size())) == "histogram")
                family.chop(suffix.size());
        bool number = false;
        const QString value = sample.captured(3);
        // "+Inf" is mapped by hand and leaves `number` false. That is why the check below lets it
        // through on its own rather than by `number`.
        const double parsed = value == "+Inf" ? INFINITY : value.toDouble(&number);
        // A line is rejected for any of three reasons: it is not a sample line, its family has no
        // TYPE yet, or its value is neither a number nor "+Inf".
        if (!sample.hasMatch() || !types.contains(family) || (!number && value != "+Inf")) {
            // Only the first bad line is kept, so the message points at where the text first went
            // wrong.
            if (scrape.problem.isEmpty())
                scrape.problem = line;
            continue;
        }
        // The key is the name and label block exactly as written, so label order and escapes must
        // match what the callers ask for. A repeated key keeps the later value.
        scrape.samples.insert((sample.captured(1) + sample.captured(2)).toUtf8(), parsed);
    }
    return scrape;
}

// Sends one GET /metrics on the caller's connection. The scrape therefore counts as a request on
// that same connection, and it makes the connection busy while it is answered.
Scrape scrape(LoopbackClient& client)
{
    const LoopbackClient::Answer answer = client.request("GET", "/metrics");
    Scrape result = parseMetrics(answer.body);
    // A status other than 200, or a head without the text-format content type, replaces any parse
    // problem. The failure message then shows the head instead.
    if (answer.status != 200 || !answer.head.contains("text/plain; version=0.0.4"))
        result.problem = "answer: " + answer.head;
    return result;
}

// The latency histogram must account for exactly the requests counted, bucket by bucket.
QByteArray histogramProblem(const Scrape& scrape)
{
    // Bucket keys read as this prefix, then the bound, then `"}`. `chopped(2)` removes the closing
    // quote and brace, so `...bucket{le="0.25"}` yields "0.25". This expects `le` to be the only
    // label on the buckets.
    const QByteArray prefix = "lumivo_http_request_duration_seconds_bucket{le=\"";
    // The map orders buckets by their numeric bound, with INFINITY last. The check below therefore
    // walks them upward whatever order the hash gave.
    std::map<double, double> buckets;
    for (auto sample = scrape.samples.begin(); sample != scrape.samples.end(); ++sample)
        if (sample.key().startsWith(prefix)) {
            const QByteArray bound = sample.key().mid(prefix.size()).chopped(2);
            buckets[bound == "+Inf" ? INFINITY : bound.toDouble()] = sample.value();
        }
    // At least one finite bucket and the +Inf bucket must be present, and the largest bound has to
    // be infinite.
    if (buckets.size() < 2 || !std::isinf(buckets.rbegin()->first))
        return "no +Inf bucket";
    // Buckets are cumulative, so each one must hold at least as many as the one below. For
    // example, 0.1→3, 0.5→5, +Inf→5 passes, while 0.1→3, 0.5→2 fails at 0.5.
    double previous = 0;
    for (const auto& [bound, count] : buckets) {
        if (count < previous)
            return "bucket le=" + QByteArray::number(bound) + " holds fewer than the one below";
        previous = count;
    }
    // After the loop, `previous` holds the +Inf count. It, the histogram's `_count` and the sum of
    // every requests_total series must all agree, for example 42, 42 and 42.
    const double count = scrape.value("lumivo_http_request_duration_seconds_count");
    const double requests = scrape.sumOf("lumivo_http_requests_total");
    if (previous != count || count != requests)
        return "+Inf " + QByteArray::number(previous) + ", _count " + QByteArray::number(count) +
               ", requests " + QByteArray::number(requests);
    return {};
}

// How long a condition on a busy service's state may take to come true.
constexpr int SettleMs = 30000;

QJsonObject json(const QByteArray& body)
{
    // A body that is not a JSON object gives an empty object. Lookups on it then return default
    // values, and the comparisons fail instead of the code crashing.
    return QJsonDocument::fromJson(body).object();
}

// Writes `bytes` whole or not at all, so the service never reads half a file.
bool replace(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file, and only `commit()` puts it in place of `path`. If
    // opening or writing fails, commit is never reached and the old content stays.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// Builds one tab-separated overrides line: prefix 197, the given province, an empty column, then a
// carrier, ending with a line end. Tests use it so that 19712345678 gets its province from the
// overrides alone.
QByteArray overridesPlacing197In(const QString& province)
{
    return "197\t" + province.toUtf8() + "\t\t移动\n";
}

// Looks numbers up without pause on one keep-alive connection and remembers, for a number whose
// place only the overrides give, each place it saw in the order it first saw it.
class LookupLoop {
public:
    // The thread starts in the initializer list. `m_thread` is declared last, so the flags,
    // counters, mutex and lists already exist when `run` first touches them.
    explicit LookupLoop(quint16 port) : m_thread([this, port] { run(port); }) {}
    // Stopping and joining here means the thread never outlives the members it writes.
    ~LookupLoop() { finish(); }

    // Sets the flag, which the loop sees at the end of its current round, then joins. The
    // `joinable` check makes a second call, such as the destructor's after an explicit `finish`,
    // do nothing.
    void finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Both counters are atomics, so they can be read from the test thread while the loop runs,
    // without the mutex.
    int lookups() const { return m_lookups; }
    int failures() const { return m_failures; }
    // Returns a copy taken under the lock, so the caller gets a consistent list while the loop may
    // still be appending.
    QStringList places() const
    {
        const std::lock_guard lock(m_mutex);
        return m_places;
    }
    QString latest() const
    {
        const std::lock_guard lock(m_mutex);
        return m_places.isEmpty() ? QString() : m_places.last();
    }
    QString firstProblem() const
    {
        const std::lock_guard lock(m_mutex);
        return m_problem;
    }

private:
    // Each round looks up the number that only the overrides place, then one whose province must
    // stay the same. A place is appended only when it differs from the last one, so seeing 广东, 广东,
    // 北京 records 广东, 北京. A failed lookup returns null and records nothing.
    void run(quint16 port)
    {
        LoopbackClient client(port);
        while (!m_stop) {
            const QString place = province(client, "19712345678");
            const QString known = province(client, "13800138000");
            // Checked every round, so a reload that disturbs data outside the overrides shows up
            // as a failure while reloads run.
            if (known != QStringLiteral("北京"))
                fail("13800138000 answered " + known);
            // The lock is held only to update the list, not across the HTTP requests.
            const std::lock_guard lock(m_mutex);
            if (!place.isNull() && (m_places.isEmpty() || m_places.last() != place))
                m_places.append(place);
        }
    }

    // Null when the lookup failed.
    QString province(LoopbackClient& client, const QByteArray& tel)
    {
        // Counts every attempt, failed or not. `reloadUnderLoadLosesNoLookup` uses this count to
        // see that lookups keep flowing.
        const LoopbackClient::Answer answer = client.request("GET", lookupTarget(tel));
        ++m_lookups;
        const QJsonObject body = json(answer.body);
        // A lookup fails on a transport error, a non-200 HTTP status, or a JSON `code` other than
        // 200. A missing `code` reads as 0 and so fails as well.
        if (!answer.error.isEmpty() || answer.status != 200 || body.value("code").toInt() != 200) {
            fail(tel + ": " + answer.error + " " + QString::fromUtf8(answer.head + answer.body));
            return {};
        }
        return body.value("info").toObject().value("prov").toString();
    }

    // The failure count is atomic. The first problem text is kept under the lock so that
    // `firstProblem` reports the earliest failure.
    void fail(const QString& problem)
    {
        ++m_failures;
        const std::lock_guard lock(m_mutex);
        if (m_problem.isEmpty())
            m_problem = problem;
    }

    // The test thread writes this flag and the loop thread reads it, so it has to be atomic.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_lookups{0};
    std::atomic<int> m_failures{0};
    // Marked mutable so the const getters can lock it.
    mutable std::mutex m_mutex;
    QStringList m_places;
    QString m_problem;
    // Must stay the last member, as the constructor explains.
    std::thread m_thread;
};

} // namespace

// Most slots run against the shared service started in `initTestCase`. Slots that need fresh
// counters, their own flags, their own data folder, or to stop a process start a `ServiceProcess`
// of their own. Tests on the shared service compare counter differences, because earlier slots
// have already added to its counters.
class TestServiceOps : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void healthNamesTheDataServed();
    void healthIsUnavailableWithoutData();
    void dataLoadsOnlyWhenAsked();
    void metricsCountRequests_data();
    void metricsCountRequests();
    void metricsShowOpenAndBusyConnectionsAndTheData();
    void connectionCountsFollowEveryChange();
    void gaugesFollowClientsComingAndGoing();
    void capEvictsIdleThenStalledHeads_data();
    void capEvictsIdleThenStalledHeads();
    void slowHeadsDoNotKeepClientsOut_data();
    void slowHeadsDoNotKeepClientsOut();
    void adminReloadFromLoopback();
    void adminReloadOnlyForLoopbackPeers_data();
    void adminReloadOnlyForLoopbackPeers();
    void reloadUnderLoadLosesNoLookup();
    void stopAnswersRequestsInFlight_data();
    void stopAnswersRequestsInFlight();
    void stopDoesNotWaitForeverForAStalledClient();
    void stopDoesNotWaitForAReload();
    void secondStopSignalEndsAtOnce();
    void refusedReloadsKeepTheDataServed_data();
    void refusedReloadsKeepTheDataServed();
    void emptyOverridesReloadOnlyWhenMarked();

private:
    std::unique_ptr<ServiceProcess> m_service;
    quint16 m_port = 0;
};

void TestServiceOps::initTestCase()
{
    // Two worker threads. Counters on this process accumulate across every slot that uses it.
    m_service = std::make_unique<ServiceProcess>(QStringList{"--quiet", "--threads", "2"});
    QVERIFY2(m_service->started(), m_service->errors().constData());
    // The port is read once, and each slot that shares the service opens its own `LoopbackClient`
    // to it.
    m_port = quint16(m_service->baseUrl().port());
}

void TestServiceOps::cleanupTestCase()
{
    // The shared service must stop by itself with exit status 0 once every slot is done.
    QCOMPARE(m_service->stop(), 0);
}

// Checks each data source's release time and prefix count as reported by /healthz. QMap returns
// its keys sorted, which is why the expected name list is in alphabetical order.
void TestServiceOps::healthNamesTheDataServed()
{
    QUrl url = m_service->baseUrl();
    url.setPath("/healthz");
    const HttpResult result = httpGet(url);
    QCOMPARE(result.status, 200);
    const QJsonObject body = json(result.body);
    QCOMPARE(body.value("status").toString(), QStringLiteral("ok"));
    QMap<QString, QJsonObject> sources;
    // Sources are keyed by name, so two sources with the same name would leave only the later one.
    for (const QJsonValue source : body.value("data").toObject().value("sources").toArray())
        sources.insert(source.toObject().value("name").toString(), source.toObject());
    QCOMPARE(sources.keys(), (QStringList{"libphonenumber", "phone2region", "php-mobile-locator"}));
    QCOMPARE(sources["php-mobile-locator"].value("released").toInteger(), 1744428084);
    QCOMPARE(sources["phone2region"].value("released").toInteger(), 1738339200);
    QCOMPARE(sources["phone2region"].value("prefixes").toInteger(), 516931);
    QCOMPARE(sources["libphonenumber"].value("released").toInteger(), 1774520598);
    QCOMPARE(sources["php-mobile-locator"].value("prefixes").toInteger(), 481615);
    // Only a lower bound is checked for this source's prefix count.
    QVERIFY(sources["libphonenumber"].value("prefixes").toInteger() > 1000);
}

void TestServiceOps::healthIsUnavailableWithoutData()
{
    // A data directory that does not exist makes loading fail. The test waits for `dataFailed` so
    // that /healthz is asked after the failure, not while loading is still going on.
    EmbeddedService embedded(QStringLiteral("/nonexistent"));
    QSignalSpy failed(&embedded, &EmbeddedService::dataFailed);
    QUrl url = embedded.start();
    QVERIFY(failed.wait(10000));
    url.setPath("/healthz");
    const HttpResult health = httpGet(url);
    QCOMPARE(health.status, 503);
    QCOMPARE(json(health.body).value("status").toString(), QStringLiteral("unavailable"));
    url.setPath("/metrics");
    // Even without data, /metrics must still parse cleanly, and the loaded gauge reads 0.
    const Scrape metrics = parseMetrics(httpGet(url).body);
    QVERIFY2(metrics.problem.isEmpty(), metrics.problem.constData());
    QCOMPARE(metrics.value("lumivo_data_loaded"), 0.0);
}

// A service started to load when asked loads once, at the first ask; one that ends without
// being asked ends at once, without loading.
void TestServiceOps::dataLoadsOnlyWhenAsked()
{
    {
        EmbeddedService embedded(QStringLiteral("/nonexistent"));
        QSignalSpy failed(&embedded, &EmbeddedService::dataFailed);
        QUrl url = embedded.start(EmbeddedService::Load::WhenAsked);
        QVERIFY(!url.isEmpty());
        // After 200 ms with the `loaded` future not ready and no failure signal, it is clear that
        // `start` alone did not try to load.
        QVERIFY(embedded.loaded().wait_for(std::chrono::milliseconds(200)) ==
                std::future_status::timeout);
        QVERIFY(failed.isEmpty());
        // Asking twice must still produce exactly one `dataFailed`, which the count of 1 below
        // confirms.
        embedded.loadData();
        embedded.loadData();
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.size(), 1);
        url.setPath("/healthz");
        QCOMPARE(httpGet(url).status, 503);
    }
    // Held in a `unique_ptr` so its destruction happens at a chosen point, right after `start` is
    // checked and before any load is asked for.
    auto never = std::make_unique<EmbeddedService>(QStringLiteral("/nonexistent"));
    QVERIFY(!never->start(EmbeddedService::Load::WhenAsked).isEmpty());
    never.reset();
}

void TestServiceOps::metricsCountRequests_data()
{
    // Each row gives a request, the status it must get, and the label block of the requests_total
    // series that must grow by exactly three.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("labels");

    QTest::newRow("lookup") << QByteArray("GET") << lookupTarget("13800138000") << QByteArray()
                            << 200 << QByteArray("endpoint=\"check_phone\",status=\"200\"");
    // A wrong token must be answered with 403 and still be counted under the lookup endpoint.
    QTest::newRow("wrong token") << QByteArray("GET")
                                 << QByteArray(
                                        "/index.php/Index/check_phone?tel=13800138000&token=0")
                                 << QByteArray() << 403
                                 << QByteArray("endpoint=\"check_phone\",status=\"403\"");
    // One digit short of a full number, so the lookup is answered with 400.
    QTest::newRow("short number") << QByteArray("GET") << lookupTarget("1380013800") << QByteArray()
                                  << 400 << QByteArray("endpoint=\"check_phone\",status=\"400\"");
    QTest::newRow("version") << QByteArray("POST") << QByteArray("/index.php/Index/soft_version")
                             << QByteArray("sn=qvtn") << 200
                             << QByteArray("endpoint=\"soft_version\",status=\"200\"");
    QTest::newRow("health") << QByteArray("GET") << QByteArray("/healthz") << QByteArray() << 200
                            << QByteArray("endpoint=\"healthz\",status=\"200\"");
    // The reload endpoint answers GET with 405, and that answer is still counted under
    // admin_reload.
    QTest::newRow("reload by GET")
        << QByteArray("GET") << QByteArray("/admin/reload") << QByteArray() << 405
        << QByteArray("endpoint=\"admin_reload\",status=\"405\"");
    // Paths the service does not know are counted under the endpoint label "other".
    QTest::newRow("unknown path") << QByteArray("GET") << QByteArray("/index.php") << QByteArray()
                                  << 404 << QByteArray("endpoint=\"other\",status=\"404\"");
}

void TestServiceOps::metricsCountRequests()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, labels);

    // One connection: each request is counted before the next one is read.
    LoopbackClient client(m_port);
    // This scrape is itself counted, as its own healthz-style request on the same connection. That
    // is why the totals below differ by four, not three.
    const Scrape before = scrape(client);
    QVERIFY2(before.problem.isEmpty(), before.problem.constData());
    for (int i = 0; i < 3; ++i)
        QCOMPARE(client.request(method, target, body).status, status);
    const Scrape after = scrape(client);
    QVERIFY2(after.problem.isEmpty(), after.problem.constData());

    const QByteArray key = "lumivo_http_requests_total{" + labels + "}";
    // Comparing differences keeps the check independent of whatever earlier slots sent to the
    // shared service.
    QCOMPARE(after.value(key) - before.value(key), 3.0);
    // The three, and the first scrape, counted as its answer went out.
    QCOMPARE(after.sumOf("lumivo_http_requests_total") - before.sumOf("lumivo_http_requests_total"),
             4.0);
    // The histogram has to balance on both scrapes, not just the later one.
    const QByteArray beforeProblem = histogramProblem(before);
    QVERIFY2(beforeProblem.isEmpty(), beforeProblem.constData());
    const QByteArray afterProblem = histogramProblem(after);
    QVERIFY2(afterProblem.isEmpty(), afterProblem.constData());
    // The four new requests added their durations, so the histogram's `_sum` must have grown.
    QVERIFY(after.value("lumivo_http_request_duration_seconds_sum") >
            before.value("lumivo_http_request_duration_seconds_sum"));
}

void TestServiceOps::metricsShowOpenAndBusyConnectionsAndTheData()
{
    // A service of its own, so the only connections it has are the ones opened here.
    ServiceProcess service({"--quiet"});
    QVERIFY2(service.started(), service.errors().constData());
    const quint16 port = quint16(service.baseUrl().port());
    LoopbackClient watcher(port);
    // The scrape's own connection is open and busy while it is answered.
    Scrape now = scrape(watcher);
    QCOMPARE(now.value("lumivo_http_open_connections"), 1.0);
    QCOMPARE(now.value("lumivo_http_busy_connections"), 1.0);
    QCOMPARE(now.value("lumivo_data_loaded"), 1.0);
    QCOMPARE(now.value("lumivo_data_source_release_time_seconds{source=\"php-mobile-locator\"}"),
             1744428084.0);
    QCOMPARE(now.value("lumivo_data_source_release_time_seconds{source=\"libphonenumber\"}"),
             1774520598.0);
    QVERIFY(now.samples.contains("lumivo_log_lines_dropped_total"));

    // Three more connections, each left open and idle once its request has been answered.
    std::vector<std::unique_ptr<LoopbackClient>> others;
    for (int i = 0; i < 3; ++i) {
        others.push_back(std::make_unique<LoopbackClient>(port));
        QCOMPARE(others.back()->request("GET", "/healthz").status, 200);
    }
    now = scrape(watcher);
    // Four open connections: the watcher plus the three others.
    QCOMPARE(now.value("lumivo_http_open_connections"), 4.0);
    // A connection turns idle just after its answer is written, which the client may see first.
    QVERIFY(QTest::qWaitFor(
        [&] { return scrape(watcher).value("lumivo_http_busy_connections") == 1; }, SettleMs));

    // Half a head line makes this connection busy again. The busy count is then the watcher plus
    // this one.
    QVERIFY(others.front()->send("GET /healthz HTTP/1.1\r\nHo"));
    QVERIFY(QTest::qWaitFor(
        [&] { return scrape(watcher).value("lumivo_http_busy_connections") == 2; }, SettleMs));

    // Destroying the clients closes their sockets. The service notices asynchronously, so the test
    // polls until only the watcher is left.
    others.clear();
    QVERIFY(QTest::qWaitFor(
        [&] { return scrape(watcher).value("lumivo_http_open_connections") == 1; }, SettleMs));
}

void TestServiceOps::connectionCountsFollowEveryChange()
{
    using State = ConnectionTable::State;
    // A fixed base time with no sockets, so every state change and eviction below happens at a
    // known instant.
    const auto t0 = ConnectionTable::Clock::now();
    // The one-second argument is the time a head is given before it may be evicted, as the rows of
    // `capEvictsIdleThenStalledHeads` show. The cap of 6 is set so the table fills up on the
    // seventh connection.
    ConnectionTable table(std::chrono::seconds(1));
    table.setCap(6);
    int closed = 0;
    std::vector<std::uint64_t> ids;
    // Each close callback only counts, so `closed` shows how many closes the table asked for.
    for (int i = 0; i < 6; ++i)
        ids.push_back(table.add([&closed](auto) { ++closed; }, t0));
    // New ones are in their handshake or head: open and busy.
    QCOMPARE(table.counts().open, std::size_t(6));
    QCOMPARE(table.counts().busy, std::size_t(6));

    // After this, ids 0–3 are idle, id 4 is busy and id 5 is still in its first state, so busy
    // equals 2.
    for (int i = 0; i < 4; ++i)
        table.setState(ids[std::size_t(i)], State::Idle, t0);
    table.setState(ids[4], State::Busy, t0);
    table.setState(ids[4], State::Busy, t0); // no change: counted once
    QCOMPARE(table.counts().open, std::size_t(6));
    QCOMPARE(table.counts().busy, std::size_t(2));

    // Idle to head makes id 0 busy, and busy to idle frees id 4, so the count stays at 2.
    table.setState(ids[0], State::Head, t0);
    table.setState(ids[4], State::Idle, t0);
    QCOMPARE(table.counts().busy, std::size_t(2)); // ids[0] and ids[5]

    QVERIFY(!table.remove(ids[1]));
    QVERIFY(!table.remove(ids[1])); // already gone: nothing changes
    QCOMPARE(table.counts().open, std::size_t(5));
    QCOMPARE(table.counts().busy, std::size_t(2));
    QCOMPARE(closed, 0);

    // The cap is reached with room to spare after one more; past it the oldest idle goes.
    QVERIFY(table.makeRoom(t0));
    // The seventh entry brings the table to 6 open, which is the cap, with ids 0, 5 and 6 busy.
    ids.push_back(table.add([&closed](auto) { ++closed; }, t0));
    // At the cap, the oldest idle entry is closed. Its open count drops at once, so a later
    // `remove` of it changes nothing.
    QVERIFY(table.makeRoom(t0));
    QCOMPARE(closed, 1);
    QCOMPARE(table.counts().open, std::size_t(5));
    QCOMPARE(table.counts().busy, std::size_t(3));
    QCOMPARE(table.counts().evicted[std::size_t(State::Idle)], std::uint64_t(1));
    QVERIFY(!table.remove(ids[2])); // the one evicted: ids[2] went idle before ids[3] and ids[4]
    QCOMPARE(table.counts().open, std::size_t(5));

    // A stop's sweep closes the idle ones only, and once; each counts as open until it is gone,
    // so the stop waits for a TLS client's close_notify.
    table.closeIdle();
    table.closeIdle();
    QCOMPARE(closed, 3);
    QCOMPARE(table.counts().open, std::size_t(5));
    QVERIFY(!table.remove(ids[3]));
    QVERIFY(!table.remove(ids[4]));
    QCOMPARE(table.counts().open, std::size_t(3));
    QCOMPARE(table.counts().busy, std::size_t(3));
    // Removing the heads ids 0 and 5 leaves only id 6 busy.
    QVERIFY(!table.remove(ids[0]));
    QVERIFY(!table.remove(ids[5]));
    QCOMPARE(table.counts().busy, std::size_t(1));
    QVERIFY(table.remove(ids[6])); // the last one
    QCOMPARE(table.counts().open, std::size_t(0));
    QCOMPARE(table.counts().busy, std::size_t(0));
    // Neither evictions nor closes touch `waited`.
    QCOMPARE(table.counts().waited, std::uint64_t(0));
}

void TestServiceOps::gaugesFollowClientsComingAndGoing()
{
    ServiceProcess service({"--quiet", "--threads", "2"});
    QVERIFY2(service.started(), service.errors().constData());
    const quint16 port = quint16(service.baseUrl().port());
    LoopbackClient watcher(port);
    // Polls until both gauges match at once. The watcher's own connection is always one of the
    // open ones and one of the busy ones.
    const auto gauges = [&watcher](int open, int busy) {
        return QTest::qWaitFor(
            [&] {
                const Scrape now = scrape(watcher);
                return now.value("lumivo_http_open_connections") == open &&
                       now.value("lumivo_http_busy_connections") == busy;
            },
            SettleMs);
    };
    std::vector<std::unique_ptr<LoopbackClient>> idle;
    std::vector<std::unique_ptr<LoopbackClient>> halfway;
    // Twelve idle connections, each left open after an answered request.
    for (int i = 0; i < 12; ++i) {
        idle.push_back(std::make_unique<LoopbackClient>(port));
        QCOMPARE(idle.back()->request("GET", "/healthz").status, 200);
    }
    for (int i = 0; i < 3; ++i) {
        halfway.push_back(std::make_unique<LoopbackClient>(port));
        // Three connections, each left halfway through a head.
        QVERIFY(halfway.back()->send("GET /healthz HTTP/1.1\r\nHo"));
    }
    // The watcher counts too, busy while its scrape is answered.
    QVERIFY(gauges(16, 4));

    // `resize(7)` destroys five idle clients, and `pop_back` drops one halfway client. That leaves
    // 10 open (7 + 2 + 1) and 3 busy (2 + 1).
    idle.resize(7);
    halfway.pop_back();
    QVERIFY(gauges(10, 3));

    // Together with the earlier "Ho", this completes "Host: x" and adds the blank line that ends
    // the head. The answered connection then goes idle, so busy drops to 2.
    QVERIFY(halfway.front()->send("st: x\r\n\r\n"));
    QCOMPARE(halfway.front()->readAnswer().status, 200);
    QVERIFY(gauges(10, 2));

    idle.clear();
    halfway.clear();
    QVERIFY(gauges(1, 1));
    QCOMPARE(service.stop(), 0);
}

void TestServiceOps::capEvictsIdleThenStalledHeads_data()
{
    QTest::addColumn<QList<int>>("states");  // 0 idle, 1 part of a head, 3 busy; one per connection
    QTest::addColumn<QList<int>>("entered"); // ms at which each took its state, in order
    QTest::addColumn<int>("now");
    QTest::addColumn<int>("evicted"); // index, or -1 when the new one has to wait

    // At 5000 both heads are well past the second, yet the idle entry at index 1 is the one taken.
    QTest::newRow("idle before a head past the grace")
        << QList<int>{1, 0, 1} << QList<int>{0, 100, 200} << 5000 << 1;
    // Both idle entries qualify. Index 1 went idle at 100, before index 2 at 300, so index 1 goes.
    QTest::newRow("oldest idle") << QList<int>{3, 0, 0} << QList<int>{0, 100, 300} << 400 << 1;
    // At 2000 the heads are 1900 and 1800 ms old, both past the second. The one that began first,
    // index 1, goes.
    QTest::newRow("oldest head past the grace")
        << QList<int>{3, 1, 1} << QList<int>{0, 100, 200} << 2000 << 1;
    // At 999 the oldest head has had 999 ms, still inside the second. The busy entry is never
    // taken, so nothing is evicted.
    QTest::newRow("heads within the grace")
        << QList<int>{1, 1, 3} << QList<int>{0, 100, 200} << 999 << -1;
    // The head began at 10 and the time is now 1010. Exactly 1000 ms already counts as past the
    // grace.
    QTest::newRow("head just at the grace") << QList<int>{3, 1} << QList<int>{0, 10} << 1010 << 1;
    // Busy entries are never evicted, however old they are.
    QTest::newRow("busy ones never") << QList<int>{3, 3} << QList<int>{0, 10} << 100000 << -1;
}

void TestServiceOps::capEvictsIdleThenStalledHeads()
{
    QFETCH(QList<int>, states);
    QFETCH(QList<int>, entered);
    QFETCH(int, now);
    QFETCH(int, evicted);

    // Every entered time is an offset from this base, so the rows are deterministic.
    const auto t0 = ConnectionTable::Clock::now();
    const auto at = [t0](int ms) { return t0 + std::chrono::milliseconds(ms); };
    ConnectionTable table(std::chrono::seconds(1));
    // The cap equals the number of entries, so the table is full and `makeRoom` must either evict
    // one entry or report that there is no room.
    table.setCap(std::size_t(states.size()));
    std::vector<int> closes(std::size_t(states.size()), 0);
    std::vector<std::uint64_t> ids;
    for (qsizetype i = 0; i < states.size(); ++i) {
        // A head's time starts when it began: the connection goes idle first, as a session does.
        ids.push_back(table.add([&closes, i](auto) { ++closes[std::size_t(i)]; }, at(entered[i])));
        table.setState(ids.back(), ConnectionTable::State::Idle, at(entered[i]));
        table.setState(ids.back(), ConnectionTable::State(states[i]), at(entered[i]));
    }
    const ConnectionTable::Counts before = table.counts();
    // `makeRoom` returns true exactly when an entry was evicted.
    QCOMPARE(table.makeRoom(at(now)), evicted >= 0);
    const ConnectionTable::Counts after = table.counts();
    for (int i = 0; i < int(closes.size()); ++i)
        QCOMPARE(closes[std::size_t(i)], i == evicted ? 1 : 0);
    QCOMPARE(after.open, before.open - std::size_t(evicted >= 0 ? 1 : 0));
    const int state = evicted >= 0 ? states[evicted] : -1;
    // Only an evicted head lowers the busy count, since idle entries are not busy. For example, in
    // "oldest head past the grace" busy goes from 3 to 2.
    QCOMPARE(after.busy, before.busy - std::size_t(state == 1 ? 1 : 0));
    using State = ConnectionTable::State;
    QCOMPARE(after.evicted[std::size_t(State::Idle)], std::uint64_t(state == 0 ? 1 : 0));
    QCOMPARE(after.evicted[std::size_t(State::Head)], std::uint64_t(state == 1 ? 1 : 0));
    QCOMPARE(after.waited, std::uint64_t(0)); // the server counts a wait, not the table
    // The evicted entry is already gone, and the others remain, so `remove` returns false.
    if (evicted >= 0)
        QVERIFY(!table.remove(ids[std::size_t(evicted)]));
}

void TestServiceOps::slowHeadsDoNotKeepClientsOut_data()
{
    QTest::addColumn<int>("idle");
    QTest::addColumn<int>("slow");
    QTest::addColumn<QByteArray>("evicted");

    // Twenty stalled heads fill the cap of 20, so the service has to evict a head to let anyone
    // in.
    QTest::newRow("all slow") << 0 << 20 << QByteArray("head");
    // With one idle connection in the cap, that idle one must go before any head.
    QTest::newRow("an idle one goes first") << 1 << 19 << QByteArray("idle");
}

void TestServiceOps::slowHeadsDoNotKeepClientsOut()
{
    QFETCH(int, idle);
    QFETCH(int, slow);
    QFETCH(QByteArray, evicted);

    // The cap is exactly `idle + slow`, so the clients below fill it completely.
    ServiceProcess service(
        {"--quiet", "--threads", "2", "--max-connections", QString::number(idle + slow)});
    QVERIFY2(service.started(), service.errors().constData());
    const quint16 port = quint16(service.baseUrl().port());
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < idle; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(port));
        QCOMPARE(clients.back()->request("GET", "/healthz").status, 200);
    }
    // One byte of a request each, then nothing: the cap is full of heads that never end.
    for (int i = 0; i < slow; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(port));
        QVERIFY(clients.back()->send("G"));
    }
    // Waits 1.5 s after the last one-byte head is sent, so every stalled head has sat that long
    // before the newcomer arrives.
    QElapsedTimer sinceLast;
    sinceLast.start();
    QVERIFY(QTest::qWaitFor([&] { return sinceLast.elapsed() > 1500; }, SettleMs));

    // Until the grace is over a newcomer may be closed at once; then it must be served, and by
    // making room, not by the stalled ones running out of read time.
    std::unique_ptr<LoopbackClient> newcomer;
    QString problem;
    // Each poll makes a new connection, because one that was closed at once cannot be reused.
    // `problem` keeps the last failure for the message.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     newcomer = std::make_unique<LoopbackClient>(port);
                     const LoopbackClient::Answer answer =
                         newcomer->request("GET", lookupTarget("13800138000"));
                     problem = answer.error + " " + QString::fromUtf8(answer.head);
                     return answer.status == 200 && answer.body.contains("北京");
                 },
                 SettleMs),
             qPrintable(problem));
    const Scrape after = scrape(*newcomer);
    QVERIFY2(after.problem.isEmpty(), after.problem.constData());
    // Exactly one eviction, of the expected state. The sum confirms that no other state was
    // evicted.
    QCOMPARE(after.value("lumivo_http_connections_evicted_total{state=\"" + evicted + "\"}"), 1.0);
    QCOMPARE(after.sumOf("lumivo_http_connections_evicted_total"), 1.0);
    QVERIFY(after.value("lumivo_http_open_connections") <= idle + slow);
    if (idle > 0)
        QVERIFY(clients.front()->closedByServer());
    QCOMPARE(service.stop(), 0);
}

void TestServiceOps::adminReloadFromLoopback()
{
    LoopbackClient client(m_port);
    // Read before the reload, so reloads from earlier slots on the shared service do not matter.
    const double before = scrape(client).value("lumivo_data_reloads_total{result=\"ok\"}");
    const LoopbackClient::Answer answer = client.request("POST", "/admin/reload");
    QCOMPARE(answer.status, 200);
    QCOMPARE(json(answer.body).value("reloaded").toBool(), true);
    QVERIFY2(answer.body.contains("php-mobile-locator released 1744428084"),
             answer.body.constData());
    // The ok counter grows by exactly one for this reload.
    QCOMPARE(scrape(client).value("lumivo_data_reloads_total{result=\"ok\"}"), before + 1);
    // The connection goes on serving lookups after the reload.
    QVERIFY(client.request("GET", lookupTarget("13800138000")).body.contains("北京"));
}

void TestServiceOps::adminReloadOnlyForLoopbackPeers_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("allowed");

    // Any 127/8 address, ::1, and IPv4-mapped 127 addresses are allowed. Everything else is
    // refused, including the unspecified address and an unparsable "-".
    QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
    QTest::newRow("elsewhere in 127/8") << "127.31.0.9" << true;
    QTest::newRow("IPv6 loopback") << "::1" << true;
    QTest::newRow("IPv4-mapped loopback") << "::ffff:127.0.0.1" << true;
    QTest::newRow("private network") << "10.0.0.1" << false;
    QTest::newRow("LAN") << "192.168.1.20" << false;
    QTest::newRow("any address") << "0.0.0.0" << false;
    QTest::newRow("IPv4-mapped LAN") << "::ffff:192.168.1.20" << false;
    QTest::newRow("IPv6 global") << "2001:db8::1" << false;
    QTest::newRow("unknown peer") << "-" << false;
}

void TestServiceOps::adminReloadOnlyForLoopbackPeers()
{
    QFETCH(QString, peer);
    QFETCH(bool, allowed);
    // Calls the check directly, with no connection involved.
    QCOMPARE(isLoopbackAddress(peer.toStdString()), allowed);
}

void TestServiceOps::reloadUnderLoadLosesNoLookup()
{
    // A data folder of its own, whose overrides alone place 197.
    TestFiles folder;
    // The data is copied into a private folder so its files can be rewritten without touching the
    // data the other slots use.
    const QString data = NumberDataFiles::defaultDirectory();
    for (const QString& file : NumberDataFiles::dataFiles(data))
        QVERIFY(QFile::copy(file, folder.path(QFileInfo(file).fileName())));
    const QString prefixes = folder.path("mobile-prefixes.tsv");
    const QString overrides = folder.path("overrides.tsv");
    QFile original(prefixes);
    QVERIFY(original.open(QIODevice::ReadOnly));
    // The untouched prefix bytes are kept, both for restoring the file and for cutting it in half
    // at step 2.
    const QByteArray prefixBytes = original.readAll();
    QVERIFY(replace(overrides, overridesPlacing197In("广东")));

    ServiceProcess service({"--quiet", "--threads", "2", "--data-dir", folder.path(QString())});
    QVERIFY2(service.started(), service.errors().constData());
    const quint16 port = quint16(service.baseUrl().port());
    LoopbackClient watcher(port);

    // Two loops, each on its own keep-alive connection, look numbers up without pause while the
    // reloads happen.
    std::vector<std::unique_ptr<LookupLoop>> loops;
    for (int i = 0; i < 2; ++i)
        loops.push_back(std::make_unique<LookupLoop>(port));
    // True when every loop's most recently recorded place is the given one.
    auto allSee = [&](const QString& place) {
        return std::all_of(loops.begin(), loops.end(),
                           [&](const auto& loop) { return loop->latest() == place; });
    };
    QVERIFY(QTest::qWaitFor([&] { return allSee("广东"); }, SettleMs));

    // Five reloads; the third finds a truncated prefix file and must change nothing.
    const QStringList places = {"北京", "上海", "天津", "重庆", "河北"};
    int loaded = 0, refused = 0;
    for (int step = 0; step < places.size(); ++step) {
        const bool broken = step == 2;
        // At step 2 the prefix file is cut to its first half. The overrides are still rewritten,
        // to 天津 this time, so a wrongly taken reload would show up as that place. Every other step
        // restores the whole prefix file.
        QVERIFY(replace(prefixes, broken ? prefixBytes.left(prefixBytes.size() / 2) : prefixBytes));
        QVERIFY(replace(overrides, overridesPlacing197In(places[step])));
        // SIGHUP asks the service for a reload.
        QCOMPARE(::kill(pid_t(service.pid()), SIGHUP), 0);
        (broken ? refused : loaded) += 1;
        // Waits until the ok and failed counters have both reached the tallies, so the next step
        // never overlaps this reload.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const Scrape now = scrape(watcher);
                         return now.value("lumivo_data_reloads_total{result=\"ok\"}") == loaded &&
                                now.value("lumivo_data_reloads_total{result=\"failed\"}") ==
                                    refused;
                     },
                     SettleMs),
                 qPrintable(QString("reload %1 not done").arg(step + 1)));
        if (!broken) {
            QVERIFY2(QTest::qWaitFor([&] { return allSee(places[step]); }, SettleMs),
                     qPrintable(places[step] + " never answered"));
            continue;
        }
        // After the refused reload, the log must name the prefix file and health must stay 200.
        // The first loop must then make 100 more lookups, which shows lookups kept flowing while
        // the place stayed at step 1's 上海.
        QVERIFY(service.waitForLog("reload refused, still serving the data loaded before: "));
        QVERIFY2(service.errors().contains("mobile-prefixes.tsv"), service.errors().constData());
        QCOMPARE(watcher.request("GET", "/healthz").status, 200);
        const int done = loops.front()->lookups();
        QVERIFY(QTest::qWaitFor([&] { return loops.front()->lookups() > done + 100; }, SettleMs));
        QVERIFY(allSee("上海"));
    }
    // The loops are stopped first, so the lists and counters checked below are final.
    for (const auto& loop : loops)
        loop->finish();

    int lookups = 0;
    for (const auto& loop : loops) {
        QVERIFY2(loop->failures() == 0, qPrintable(loop->firstProblem()));
        // 天津 never appears because the refused reload's overrides were never served. Each place
        // appears once because a loop records only changes.
        QCOMPARE(loop->places(), (QStringList{"广东", "北京", "上海", "重庆", "河北"}));
        lookups += loop->lookups();
    }
    qInfo("%d lookups across five reloads, none failed", lookups);
}

void TestServiceOps::stopAnswersRequestsInFlight_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<QByteArray>("expected");

    // The head lacks only its final blank line, which `rest` then sends.
    QTest::newRow("head half sent")
        << "GET " + lookupTarget("13800138000") + " HTTP/1.1\r\nHost: x\r\n"
        << QByteArray("\r\n") << QByteArray("\"prov\":\"北京\"");
    // Content-Length is 7: "sn=q" sends 4 bytes before the stop, and "vtn" sends the other 3 after
    // it.
    QTest::newRow("body half sent")
        << QByteArray("POST /index.php/Index/soft_version HTTP/1.1\r\nHost: x\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n"
                      "\r\nsn=q")
        << QByteArray("vtn") << QByteArray("{\"result\":1,");
}

void TestServiceOps::stopAnswersRequestsInFlight()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, rest);
    QFETCH(QByteArray, expected);

    ServiceProcess service({"--quiet", "--threads", "2"});
    QVERIFY2(service.started(), service.errors().constData());
    const quint16 port = quint16(service.baseUrl().port());
    // This connection has had its answer and is idle, so the stop must close it.
    LoopbackClient idle(port);
    QCOMPARE(idle.request("GET", "/healthz").status, 200);
    std::vector<std::unique_ptr<LoopbackClient>> inFlight;
    // Four connections are each partway through a request when the stop begins.
    for (int i = 0; i < 4; ++i) {
        inFlight.push_back(std::make_unique<LoopbackClient>(port));
        QVERIFY(inFlight.back()->send(first));
    }
    {
        // The service has read part of all four: they and this scrape are busy.
        LoopbackClient watcher(port);
        // 5 busy is the four partial requests plus the watcher's own scrape.
        QVERIFY(QTest::qWaitFor(
            [&] { return scrape(watcher).value("lumivo_http_busy_connections") == 5; }, SettleMs));
    }

    QCOMPARE(::kill(pid_t(service.pid()), SIGTERM), 0);
    QVERIFY(service.waitForLog("stopping: no new connections"));
    // The stop closes the idle connection.
    QVERIFY(idle.closedByServer());
    LoopbackClient late(port);
    // Once the service is stopping, a new connection cannot deliver a request, so `send` fails.
    QVERIFY(!late.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));

    // Each request already begun must get its full 200 answer after the stop started, marked as
    // closing the connection.
    for (const auto& client : inFlight) {
        QVERIFY(client->send(rest));
        const LoopbackClient::Answer answer = client->readAnswer();
        QVERIFY2(answer.error.isEmpty(), qPrintable(answer.error));
        QCOMPARE(answer.status, 200);
        QVERIFY2(answer.body.contains(expected), answer.body.constData());
        QVERIFY(answer.closing);
    }
    // The process ends with status 0 once it has answered all of them.
    QCOMPARE(service.waitForExit(), 0);
    QVERIFY(service.errors().contains("lumivo-service: stopped"));
}

void TestServiceOps::stopDoesNotWaitForeverForAStalledClient()
{
    ServiceProcess service({"--quiet"});
    QVERIFY2(service.started(), service.errors().constData());
    const quint16 port = quint16(service.baseUrl().port());
    LoopbackClient stalled(port);
    QVERIFY(stalled.send("GET /healthz HTTP/1.1\r\nHo"));
    {
        LoopbackClient watcher(port);
        // 2 busy is the stalled head plus the watcher.
        QVERIFY(QTest::qWaitFor(
            [&] { return scrape(watcher).value("lumivo_http_busy_connections") == 2; }, SettleMs));
    }
    QCOMPARE(::kill(pid_t(service.pid()), SIGTERM), 0);
    // The stalled head never completes, yet the stop must end on its own within the 30 s wait and
    // close the stalled connection.
    QCOMPARE(service.waitForExit(30000), 0);
    QVERIFY(stalled.closedByServer());
}

void TestServiceOps::stopDoesNotWaitForAReload()
{
    // Overrides for every seven-digit prefix: their reload takes most of a second, the stop none.
    TestFiles folder;
    for (const QString& data : NumberDataFiles::dataFiles(NumberDataFiles::defaultDirectory()))
        QVERIFY(QFile::copy(data, folder.path(QFileInfo(data).fileName())));
    QByteArray overrides;
    // 700000 lines, covering prefixes 1300000 through 1999999, so that reading the overrides takes
    // long enough for a stop to arrive mid-reload.
    for (int prefix = 1300000; prefix < 2000000; ++prefix)
        overrides += QByteArray::number(prefix) + "\t广东\t深圳\t中国移动\t0755\t518000\n";
    QVERIFY(replace(folder.path("overrides.tsv"), overrides));
    ServiceProcess service({"--quiet", "--data-dir", folder.path(QString())});
    QVERIFY2(service.started(), service.errors().constData());

    // The test waits for the reload's log line before SIGTERM, so the stop arrives while the
    // reload is under way.
    QCOMPARE(::kill(pid_t(service.pid()), SIGHUP), 0);
    QVERIFY(service.waitForLog("reloading the number data"));
    QCOMPARE(::kill(pid_t(service.pid()), SIGTERM), 0);
    QCOMPARE(service.waitForExit(), 0);
    QVERIFY2(
        service.errors().contains("lumivo-service: stopped; the reload under way is abandoned"),
        service.errors().constData());
    // The abandoned reload never reports having reloaded.
    QVERIFY(!service.errors().contains("reloaded"));
}

void TestServiceOps::secondStopSignalEndsAtOnce()
{
    ServiceProcess service({"--quiet"});
    QVERIFY2(service.started(), service.errors().constData());
    const quint16 port = quint16(service.baseUrl().port());
    LoopbackClient stalled(port);
    // A stalled head keeps the first stop from finishing by itself.
    QVERIFY(stalled.send("GET /healthz HTTP/1.1\r\nHo"));
    QCOMPARE(::kill(pid_t(service.pid()), SIGTERM), 0);
    QVERIFY(service.waitForLog("stopping: no new connections"));
    // The operator will not wait for the stalled client: the second signal ends it.
    QCOMPARE(::kill(pid_t(service.pid()), SIGTERM), 0);
    QCOMPARE(service.waitForExit(), 0);
    // The second signal ends the process without it waiting for, or reporting, the still-busy
    // connection.
    QVERIFY2(!service.errors().contains("still busy"), service.errors().constData());
}

void TestServiceOps::refusedReloadsKeepTheDataServed_data()
{
    QTest::addColumn<QString>("file"); // what breaks: the prefix file or the overrides
    QTest::addColumn<QString>("kind"); // how
    QTest::addColumn<QString>("why");  // in the answer and the log

    QTest::newRow("prefix file: named pipe") << "mobile-prefixes.tsv"
                                             << "fifo"
                                             << "not a regular file";
    QTest::newRow("prefix file: link to /dev/zero") << "mobile-prefixes.tsv"
                                                    << "zero"
                                                    << "not a regular file";
    // Just past the 64 MiB limit named in `why`.
    QTest::newRow("prefix file: 65 MiB") << "mobile-prefixes.tsv"
                                         << "large"
                                         << "larger than 64 MiB";
    QTest::newRow("overrides: a bad line") << "overrides.tsv"
                                           << "bad line"
                                           << "overrides refused: ";
    QTest::newRow("overrides: cut short") << "overrides.tsv"
                                          << "cut"
                                          << "does not end with a line end";
    QTest::newRow("overrides: named pipe") << "overrides.tsv"
                                           << "fifo"
                                           << "not a regular file";
    QTest::newRow("city aliases: cut at a line end") << "city-aliases.tsv"
                                                     << "last line dropped"
                                                     << "city-aliases.tsv: truncated: ";
    // The answer is JSON, so the quotes inside the message arrive as \" in the raw body, which is
    // why they are escaped twice here.
    QTest::newRow("city aliases: emptied")
        << "city-aliases.tsv"
        << "emptied"
        << "city-aliases.tsv: not a city alias list (no \\\"lumivo-city-aliases 1\\\" header)";
    // One carrier name is swapped for another of the same byte length, so only the content, not
    // the file's size, differs from the pinned data.
    QTest::newRow("carrier names: a byte changed")
        << "carrier-zh-86.bson"
        << "byte changed"
        << "carrier-zh-86.bson: checksum does not match the pinned data";
}

void TestServiceOps::refusedReloadsKeepTheDataServed()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(QString, why);

    // A data folder of its own, whose overrides alone place 197.
    TestFiles folder;
    for (const QString& data : NumberDataFiles::dataFiles(NumberDataFiles::defaultDirectory()))
        QVERIFY(QFile::copy(data, folder.path(QFileInfo(data).fileName())));
    QVERIFY(replace(folder.path("overrides.tsv"), overridesPlacing197In("广东")));
    ServiceProcess service({"--quiet", "--data-dir", folder.path(QString())});
    QVERIFY2(service.started(), service.errors().constData());
    LoopbackClient client(quint16(service.baseUrl().port()));

    const QString path = folder.path(file);
    // The good file is moved aside so that a broken one can take its name and the good one can be
    // put back afterwards.
    const QString kept = folder.path("kept");
    QVERIFY(QFile::rename(path, kept));
    // `encodeName` gives the local 8-bit path that the POSIX calls need.
    const QByteArray name = QFile::encodeName(path);
    if (kind == "fifo")
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    else if (kind == "zero")
        QVERIFY(QFile::link("/dev/zero", path));
    else if (kind == "large")
        QCOMPARE(::truncate(QFile::encodeName(folder.write(file, "x")).constData(), 65 << 20), 0);
    else if (kind == "bad line")
        QVERIFY(replace(path, overridesPlacing197In("北平")));
    else if (kind == "cut")
        QVERIFY(replace(path, overridesPlacing197In("北京").chopped(1)));
    else if (kind == "emptied")
        QVERIFY(replace(path, {}));
    QFile keptFile(kept);
    QVERIFY(keptFile.open(QIODevice::ReadOnly));
    const QByteArray keptBytes = keptFile.readAll();
    // Searching backward from the second-to-last byte finds the line end before the final one. For
    // "a\nb\n" it finds index 1, and `left(2)` keeps "a\n": the last line is dropped, but the file
    // still ends with a line end.
    if (kind == "last line dropped")
        QVERIFY(replace(path, keptBytes.left(keptBytes.lastIndexOf('\n', -2) + 1)));
    else if (kind == "byte changed")
        QVERIFY(replace(path, QByteArray(keptBytes).replace("中国移动", "中国联通")));

    // Refused at once, whatever the file is: the old data goes on serving.
    const LoopbackClient::Answer refused = client.request("POST", "/admin/reload");
    QCOMPARE(refused.status, 500);
    QVERIFY2(refused.body.contains(why.toUtf8()), refused.body.constData());
    // A default of true means a missing `reloaded` key fails the comparison.
    QCOMPARE(json(refused.body).value("reloaded").toBool(true), false);
    // This service is fresh, so this refusal is its first.
    QCOMPARE(scrape(client).value("lumivo_data_reloads_total{result=\"failed\"}"), 1.0);
    // The old overrides still answer 197.
    QVERIFY(client.request("GET", lookupTarget("19712345678")).body.contains("广东"));

    // Mended, the next reload takes it.
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::rename(kept, path));
    QCOMPARE(client.request("POST", "/admin/reload").status, 200);
    // The mended data counts as the service's first successful reload.
    QCOMPARE(scrape(client).value("lumivo_data_reloads_total{result=\"ok\"}"), 1.0);
    QCOMPARE(service.stop(), 0);
    // Every refused reload is also written to the log.
    QVERIFY2(service.errors().contains("reload refused, still serving the data loaded before: "),
             service.errors().constData());
}

void TestServiceOps::emptyOverridesReloadOnlyWhenMarked()
{
    TestFiles folder;
    for (const QString& data : NumberDataFiles::dataFiles(NumberDataFiles::defaultDirectory()))
        QVERIFY(QFile::copy(data, folder.path(QFileInfo(data).fileName())));
    const QString overrides = folder.path("overrides.tsv");
    // The overrides file is empty before the service even starts.
    QVERIFY(replace(overrides, {}));
    // At start an empty file is served as it is, with a word in the log.
    ServiceProcess service({"--quiet", "--data-dir", folder.path(QString())});
    QVERIFY2(service.started(), service.errors().constData());
    // At start, an empty overrides file is accepted and noted in the log.
    QVERIFY2(service.errors().contains("lumivo-service: serving without overrides: " +
                                       QFile::encodeName(overrides) + " holds no overrides"),
             service.errors().constData());
    LoopbackClient client(quint16(service.baseUrl().port()));
    QVERIFY(replace(overrides, overridesPlacing197In("广东")));
    QCOMPARE(client.request("POST", "/admin/reload").status, 200);
    QVERIFY(client.request("GET", lookupTarget("19712345678")).body.contains("广东"));

    // Emptied, as if caught between being emptied and written: the overrides stay.
    QVERIFY(replace(overrides, {}));
    const LoopbackClient::Answer refused = client.request("POST", "/admin/reload");
    QCOMPARE(refused.status, 500);
    QCOMPARE(json(refused.body).value("reloaded").toBool(true), false);
    // The message names the path and says how to mark a file that is meant to be empty.
    QCOMPARE(json(refused.body).value("msg").toString(),
             "overrides refused: " + overrides +
                 " holds no overrides: it may be being rewritten (write a new file and rename it "
                 "over the old one); a file meant to be empty holds the line \"# empty\"");
    QVERIFY(client.request("GET", lookupTarget("19712345678")).body.contains("广东"));

    // Said to be empty: taken, and 197 is answered from the data again.
    QVERIFY(replace(overrides, "# empty\n"));
    const LoopbackClient::Answer taken = client.request("POST", "/admin/reload");
    QCOMPARE(taken.status, 200);
    QVERIFY2(taken.body.contains("(0 prefixes)"), taken.body.constData());
    QVERIFY(!client.request("GET", lookupTarget("19712345678")).body.contains("广东"));
    QCOMPARE(service.stop(), 0);
}

// Creates a QCoreApplication with no GUI. Its event loop runs `qWaitFor` polls and
// `QSignalSpy::wait`.
QTEST_GUILESS_MAIN(TestServiceOps)
#include "tst_serviceops.moc"
