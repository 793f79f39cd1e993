// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceOptions.h"

#include "http/PeerAddress.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <limits>
#include <optional>

namespace {

// What the readers of an upload take at most, whatever the option says.
constexpr qint64 MaxBatchBytes = 256LL * 1024 * 1024;

// "65536", "64K", "64M" or "1G": binary multiples.
std::optional<qint64> byteCount(const QString& text)
{
    // Only the last character may be a unit letter, K, M or G in either case. The number before it
    // is checked against MaxBatchBytes before scaling, so "64M" gives 64 × 1048576 = 67108864,
    // while "1G" passes here as 1073741824 and is left to the caller to refuse.
    qint64 unit = 1;
    QString digits = text.trimmed();
    if (!digits.isEmpty()) {
        switch (digits.back().toUpper().unicode()) {
        case u'K':
            unit = 1024;
            break;
        case u'M':
            unit = 1024 * 1024;
            break;
        case u'G':
            unit = 1024 * 1024 * 1024;
            break;
        default:
            break;
        }
        // The letter is cut only when it was a unit, so "64X" keeps its X and fails toLongLong
        // below. An empty or blank text fails there too.
        if (unit != 1)
            digits.chop(1);
    }
    bool ok = false;
    const qint64 count = digits.toLongLong(&ok);
    // Negative counts are refused here, but zero passes and is left to the caller to reject.
    if (!ok || count < 0 || count > MaxBatchBytes)
        return std::nullopt;
    return count * unit;
}

} // namespace

int defaultThreads()
{
    // max keeps the result at one or more, whatever idealThreadCount reports.
    return std::max(1, QThread::idealThreadCount());
}

ParsedServiceOptions parseServiceOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The LumivoNorvale lookup and version service, answering from its built-in number data "
        "(the open prefix data and libphonenumber's, plus your own overrides)."));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Numeric address to listen on (default 127.0.0.1:8080); an IPv6 one in "
                       "brackets, as [::1]:8080."),
        QStringLiteral("HOST:PORT"));
    const QCommandLineOption cert(QStringLiteral("tls-cert"),
                                  QStringLiteral("Serve HTTPS with this certificate chain."),
                                  QStringLiteral("PEM"));
    const QCommandLineOption key(QStringLiteral("tls-key"),
                                 QStringLiteral("The private key of --tls-cert."),
                                 QStringLiteral("PEM"));
    const QCommandLineOption latest(
        QStringLiteral("latest-version"),
        QStringLiteral("Version the version service names (default " LUMIVO_VERSION_SHORT ")."),
        QStringLiteral("TEXT"));
    const QCommandLineOption sid(QStringLiteral("sid"),
                                 QStringLiteral("Product id for the update page (default lumivo)."),
                                 QStringLiteral("TEXT"));
    const QCommandLineOption must(QStringLiteral("must"),
                                  QStringLiteral("1 when the update is mandatory (default 0)."),
                                  QStringLiteral("0|1"));
    const QCommandLineOption threads(QStringLiteral("threads"),
                                     QStringLiteral("Serving threads (default: one per core)."),
                                     QStringLiteral("N"));
    const QCommandLineOption maxConnections(
        QStringLiteral("max-connections"),
        QStringLiteral("Open connections at most; past it the longest idle one is closed, or "
                       "else the one stalled longest (over a second in its head, body or "
                       "answer), and a new client waits until one has (default: a little below "
                       "the file descriptor limit)."),
        QStringLiteral("N"));
    const QCommandLineOption data(QStringLiteral("data-dir"),
                                  QStringLiteral("Folder of the number data files."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption overrides(
        QStringLiteral("overrides"),
        QStringLiteral("Your own prefixes, a TSV file (default: overrides.tsv in the data folder). "
                       "Data and overrides files must be regular files of at most 64 MiB."),
        QStringLiteral("FILE"));
    const QCommandLineOption trustedProxy(
        QStringLiteral("trusted-proxy"),
        QStringLiteral("A proxy in front (repeatable): its requests are logged with the last "
                       "address of their X-Forwarded-For."),
        QStringLiteral("ADDR"));
    const QCommandLineOption webAllow(
        QStringLiteral("web-allow"),
        QStringLiteral("Peers in this address block (as 10.0.0.0/8; repeatable) may use the web "
                       "page and the batch API, judged by the connection's address, not "
                       "X-Forwarded-For; others get 403. Given at all, it replaces the default "
                       "127.0.0.0/8 and ::1."),
        QStringLiteral("CIDR"));
    const QCommandLineOption noWeb(
        QStringLiteral("no-web"),
        QStringLiteral("Serve neither the web page nor the batch API (both answer 404)."));
    const QCommandLineOption maxBatchBytes(
        QStringLiteral("max-batch-bytes"),
        QStringLiteral("Largest list a batch may upload, in bytes, or with K, M or G (default "
                       "64M, at most 256M); past it the answer is 413."),
        QStringLiteral("N"));
    const QCommandLineOption maxBatches(
        QStringLiteral("max-batches"),
        QStringLiteral("Batches looked up at once, 1 to 1024 (default: as many as --threads); "
                       "past it the answer is 503 with Retry-After: 5."),
        QStringLiteral("N"));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("No line per request on stderr."));
    parser.addOptions({listen, cert, key, latest, sid, must, threads, maxConnections, data,
                       overrides, trustedProxy, webAllow, noWeb, maxBatchBytes, maxBatches, quiet});

    ParsedServiceOptions parsed;
    // fail stores the message as the exit result and returns parsed with that exit set, so each
    // error path below ends in return fail(...).
    auto fail = [&parsed](const QString& message) {
        parsed.exit = CommandLine::failure(QStringLiteral("lumivo-service"), message);
        return parsed;
    };
    // When CommandLine::parse returns false, it has already filled parsed.exit, and parsing stops
    // there.
    if (!CommandLine::parse(parser, QStringLiteral("lumivo-service"), arguments, parsed.exit))
        return parsed;

    ServiceOptions& options = parsed.options;
    // Each proxy is stored as the parsed address's to_string text, not as typed. The first proxy
    // that does not parse ends the whole parse.
    for (const QString& address : parser.values(trustedProxy)) {
        const Expected<PeerAddress::Address, std::string> parsed =
            PeerAddress::parse(address.toStdString());
        if (!parsed)
            return fail(
                QStringLiteral("--trusted-proxy: %1").arg(QString::fromStdString(parsed.reason())));
        options.trustedProxies.push_back(parsed->to_string());
    }
    // The webAllowed defaults are cleared only when --web-allow is given, so the given blocks
    // replace the defaults instead of adding to them.
    if (parser.isSet(webAllow)) {
        options.webAllowed.clear();
        for (const QString& block : parser.values(webAllow)) {
            const Expected<PeerAddress::Network, std::string> network =
                PeerAddress::Network::parse(block.toStdString());
            if (!network)
                return fail(QStringLiteral("--web-allow: %1")
                                .arg(QString::fromStdString(network.reason())));
            options.webAllowed.push_back(network->text());
        }
    }
    options.web = !parser.isSet(noWeb);
    if (parser.isSet(maxBatchBytes)) {
        const std::optional<qint64> bytes = byteCount(parser.value(maxBatchBytes));
        // The size is checked again after scaling, because byteCount bounds only the digits. "1G"
        // is 1073741824 and too big, "0" is too small, and "256M" is 268435456 and just fits.
        if (!bytes || *bytes < 1 || *bytes > MaxBatchBytes)
            return fail(QStringLiteral("--max-batch-bytes: '%1' is not a size from 1 byte to 256M")
                            .arg(parser.value(maxBatchBytes)));
        options.maxBatchBytes = *bytes;
    }
    if (parser.isSet(maxBatches)) {
        // CommandLine::number bounds the count to 1..1024, the same range as --threads.
        const std::optional<int> count = CommandLine::number(parser.value(maxBatches), 1, 1024);
        if (!count)
            return fail(QStringLiteral("--max-batches: '%1' is not a number from 1 to 1024")
                            .arg(parser.value(maxBatches)));
        options.maxBatches = *count;
    }
    if (parser.isSet(listen)) {
        const QString text = parser.value(listen);
        // The port is whatever follows the last colon, so "[::1]:8080" splits at index 5 into
        // "[::1]" and 8080. The colon > 0 test refuses a text with no colon, or with nothing
        // before the colon, such as ":8080".
        const qsizetype colon = text.lastIndexOf(u':');
        bool portOk = false;
        const int port = colon > 0 ? text.mid(colon + 1).toInt(&portOk) : -1;
        // Port 0 is accepted. Non-digits, an empty port as in "host:", and values above 65535
        // fail.
        if (!portOk || port < 0 || port > 65535)
            return fail(QStringLiteral("--listen: '%1' is not HOST:PORT").arg(text));
        // left(colon) keeps everything before the last colon, brackets included. The brackets are
        // removed below only as a pair, so "[::1]" becomes "::1".
        QString host = text.left(colon);
        const bool bracketed = host.startsWith(u'[') && host.endsWith(u']');
        if (bracketed)
            host = host.mid(1, host.size() - 2);
        // Unbracketed, "2001:db8::1:8080" could as well be an address with no port.
        else if (host.contains(u':'))
            return fail(QStringLiteral("--listen: '%1': an IPv6 host goes in brackets, as [::1]:%2")
                            .arg(text)
                            .arg(port));
        // The host must pass PeerAddress::parse and is stored in its to_string form. Host and port
        // are both stored only when both parts pass.
        const Expected<PeerAddress::Address, std::string> address =
            PeerAddress::parse(host.toStdString());
        if (!address)
            return fail(
                QStringLiteral("--listen: %1").arg(QString::fromStdString(address.reason())));
        options.host = QString::fromStdString(address->to_string());
        options.port = port;
    }
    // Giving either file without the other fails, whichever one it is.
    if (parser.isSet(cert) != parser.isSet(key))
        return fail(QStringLiteral("--tls-cert and --tls-key go together"));
    if (parser.isSet(cert)) {
        options.tlsCert = parser.value(cert);
        options.tlsKey = parser.value(key);
        // Only readability is checked here; the contents of the PEM files are not opened.
        for (const QString& file : {options.tlsCert, options.tlsKey})
            if (!QFileInfo(file).isReadable())
                return fail(QStringLiteral("cannot read '%1'").arg(file));
    }
    if (parser.isSet(latest))
        options.settings.latestVersion = parser.value(latest).toStdString();
    if (parser.isSet(sid))
        options.settings.sid = parser.value(sid).toStdString();
    if (parser.isSet(must)) {
        const QString value = parser.value(must);
        // Only the exact texts "0" and "1" pass, so " 1" and "true" fail. The value is kept as a
        // string.
        if (value != QLatin1String("0") && value != QLatin1String("1"))
            return fail(QStringLiteral("--must: '%1' is neither 0 nor 1").arg(value));
        options.settings.must = value.toStdString();
    }
    if (parser.isSet(threads)) {
        const std::optional<int> count = CommandLine::number(parser.value(threads), 1, 1024);
        if (!count)
            return fail(QStringLiteral("--threads: '%1' is not a number from 1 to 1024")
                            .arg(parser.value(threads)));
        options.threads = *count;
    }
    if (parser.isSet(maxConnections)) {
        // The only bounds are 1 and INT_MAX; when the option is not given, options.maxConnections
        // keeps whatever ServiceOptions starts it with.
        const std::optional<int> count =
            CommandLine::number(parser.value(maxConnections), 1, std::numeric_limits<int>::max());
        if (!count)
            return fail(QStringLiteral("--max-connections: '%1' is not a number from 1 up")
                            .arg(parser.value(maxConnections)));
        options.maxConnections = *count;
    }
    // The data folder and the overrides file are taken as given and are not checked here.
    if (parser.isSet(data))
        options.dataDirectory = parser.value(data);
    if (parser.isSet(overrides))
        options.overridesFile = parser.value(overrides);
    // quiet is assigned in both cases, so it always reflects whether --quiet was given.
    options.settings.quiet = parser.isSet(quiet);
    return parsed;
}
