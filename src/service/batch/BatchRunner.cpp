// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchRunner.h"

#include "BatchInput.h"
#include "InProcessAnswerer.h"
#include "PieceQueue.h"
#include "answers/LookupService.h"
#include "digest/LookupToken.h"
#include "lookup/LookupAnswer.h"
#include "tables/ResultExport.h"
#include "tables/ResultSpreadsheet.h"
#include "tables/ResultSummary.h"
#include "tables/ResultTable.h"
#include "text/MobileNumber.h"

#include <QDateTime>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Rows made between two pieces: enough that a piece is worth a write, few enough that progress
// shows every few milliseconds and a client that goes is noticed as soon.
constexpr int SliceRows = 4096;
// What may wait unsent before the batch waits for its client.
constexpr std::size_t MaxUnsent = 4 * 1024 * 1024;
// Pieces of a workbook, which is made whole before any of it goes.
constexpr qsizetype WorkbookPiece = 256 * 1024;
// Lookups for other clients go first: a batch runs this much nicer than the serving threads.
constexpr int BatchNiceness = 5;

enum class Status { Placed, Unplaced, Invalid };

// The maker's queue as the server reads it; when the server lets go (the client went), the batch
// stops.
class QueueBody final : public HttpBodyStream {
public:
    explicit QueueBody(std::shared_ptr<PieceQueue> pieces) : m_pieces(std::move(pieces)) {}
    ~QueueBody() override { m_pieces->abandon(); }
    void next(std::function<void(std::optional<std::string> piece)> ready) override
    {
        m_pieces->next(std::move(ready));
    }

private:
    std::shared_ptr<PieceQueue> m_pieces;
};

std::string_view statusName(Status status)
{
    switch (status) {
    case Status::Placed:
        return "placed";
    case Status::Unplaced:
        return "unplaced";
    case Status::Invalid:
        break;
    }
    return "invalid";
}

// The JSON names of the columns, beside the table's own order.
constexpr std::string_view JsonNames[] = {"id",       "number",     "province", "city",
                                          "cardType", "updateTime", "areaCode", "zipCode"};
static_assert(std::size(JsonNames) == std::size_t(ResultColumns::count));

// Rows as lines of JSON, the table's texts converted once each.
class JsonLines {
public:
    explicit JsonLines(const ResultTable& table) : m_table(table) {}

    void append(std::string& out, int row, QStringView entry, Status status)
    {
        for (qsizetype index = qsizetype(m_texts.size()); index < m_table.textCount(); ++index)
            m_texts.push_back(m_table.textAt(index).toStdString());
        out += "{\"id\":";
        out += m_table.cellView(row, ResultTable::Id, m_scratch).toString().toStdString();
        out += ",\"entry\":";
        appendJsonString(out, entry.toString().toStdString());
        for (int column = ResultTable::Phone; column < ResultTable::StoredColumnCount; ++column) {
            out += ",\"";
            out += JsonNames[column];
            out += "\":";
            if (ResultColumns::all[std::size_t(column)].kept == Kept::Text)
                appendJsonString(out, m_texts[m_table.textIndex(row, column)]);
            else
                appendJsonString(out,
                                 m_table.cellView(row, column, m_scratch).toString().toStdString());
        }
        out += ",\"status\":\"";
        out += statusName(status);
        out += "\"}\n";
    }

private:
    const ResultTable& m_table;
    std::vector<std::string> m_texts;
    QString m_scratch;
};

// Looks up every entry, as the program's batch does each, and puts the rows in `format` as
// they are made. Returns early when the reader has gone.
void produce(const LookupService& service, BatchApi::Format format, const TextFile::TextLines& read,
             PieceQueue& out)
{
    using Format = BatchApi::Format;
    InProcessAnswerer answerer(service);
    const QDateTime now = QDateTime::currentDateTime(); // stands in for an answer's missing time
    const qsizetype total = read.lines.size();
    ResultTable table;
    table.reserve(total);
    ResultExport::LineWriter textLines(table);
    ResultSpreadsheet::CsvWriter csvLines(table);
    JsonLines jsonLines(table);
    qsizetype counts[3] = {};

    std::string piece;
    if (format == Format::Ndjson)
        piece = "{\"total\":" + std::to_string(total) + "}\n";
    else if (format == Format::Csv)
        piece = ResultSpreadsheet::csvHead().toStdString();

    QVector<ResultRow> rows;
    std::vector<Status> statuses;
    QByteArray bytes; // a slice's lines from the program's writers, its room kept
    for (qsizetype first = 0; first < total; first += SliceRows) {
        const qsizetype end = std::min(total, first + SliceRows);
        rows.clear();
        statuses.clear();
        for (qsizetype line = first; line < end; ++line) {
            const QString entry = read.text.mid(read.lines[line].start, read.lines[line].length);
            // As the program's batch: the service is asked the 11 digits a written number holds,
            // and an entry that holds none is not asked at all.
            const std::optional<QString> digits = MobileNumber::digits(entry);
            if (!digits) {
                rows.append(LookupAnswer::failedRow(entry));
                statuses.push_back(Status::Invalid);
                continue;
            }
            rows.append(LookupAnswer::rowFor(
                *digits, answerer.answer(*digits, LookupToken::sign(*digits)), now));
            statuses.push_back(rows.back().province == ResultSummary::failedLabel ? Status::Unplaced
                                                                                  : Status::Placed);
        }
        const int at = table.appendRows(rows);
        const int stop = at + int(rows.size());
        for (const Status status : statuses)
            ++counts[int(status)];
        switch (format) {
        case Format::Ndjson:
            for (int row = at; row < stop; ++row) {
                const TextFile::LineSpan span = read.lines[first + (row - at)];
                jsonLines.append(piece, row, QStringView(read.text).sliced(span.start, span.length),
                                 statuses[std::size_t(row - at)]);
            }
            break;
        case Format::Csv:
            csvLines.append(bytes, at, stop);
            break;
        case Format::Text:
            textLines.append(bytes, at, stop);
            break;
        case Format::Xlsx:
            break;
        }
        piece.append(bytes.constData(), std::size_t(bytes.size()));
        bytes.truncate(0);
        if (!piece.empty() && !out.put(std::exchange(piece, {})))
            return;
        if (out.abandoned())
            return;
    }
    if (format == Format::Ndjson)
        piece += "{\"done\":" + std::to_string(total) +
                 ",\"placed\":" + std::to_string(counts[int(Status::Placed)]) +
                 ",\"unplaced\":" + std::to_string(counts[int(Status::Unplaced)]) +
                 ",\"invalid\":" + std::to_string(counts[int(Status::Invalid)]) + "}\n";
    if (format == Format::Xlsx) {
        // Its row count was checked before the batch began, and it is made in memory, so only the
        // zip's own limits could fail it here: the answer's status is out already, and a cut
        // answer is the one way left to say so.
        const Expected<QByteArray, QString> workbook = ResultSpreadsheet::xlsxBytes(table);
        if (!workbook)
            return out.cut();
        for (qsizetype at = 0; at < workbook->size(); at += WorkbookPiece)
            if (!out.put(workbook->mid(at, WorkbookPiece).toStdString()))
                return;
    }
    if (!piece.empty() && !out.put(std::move(piece)))
        return;
    out.close();
}

} // namespace

BatchRunner::BatchRunner(const LookupService& service, Settings settings)
    : m_service(service), m_settings(settings)
{
}

BatchRunner::~BatchRunner()
{
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [this] { return m_running.load() == 0; });
}

bool BatchRunner::full() const
{
    return m_running.load() >= m_settings.maxBatches;
}

void BatchRunner::release()
{
    {
        const std::lock_guard lock(m_mutex);
        m_running.fetch_sub(1);
    }
    m_ended.notify_all();
}

void BatchRunner::run(Format format, std::string contentType, std::string body,
                      std::function<void(Start)> started)
{
    int running = m_running.load();
    do {
        if (running >= m_settings.maxBatches)
            return started(Failure{Refused{
                Refusal::Busy,
                QStringLiteral("已有 %1 批号码在查询，请稍后再试").arg(m_settings.maxBatches)}});
    } while (!m_running.compare_exchange_weak(running, running + 1));

    std::thread([this, format, contentType = std::move(contentType), body = std::move(body),
                 started = std::move(started)]() mutable {
        ::setpriority(PRIO_PROCESS, ::gettid(), BatchNiceness);
        auto read = BatchInput::entriesOf(
            contentType, QByteArray::fromRawData(body.data(), qsizetype(body.size())), MaxEntries);
        std::string().swap(body); // the upload goes as soon as its entries are read
        if (!read) {
            const BatchInput::Unread& unread = read.reason();
            started(Failure{
                Refused{unread.tooMany ? Refusal::TooLarge : Refusal::Unreadable,
                        unread.tooMany
                            ? QStringLiteral("列表超过 %1 个号码，一批最多 %1 个").arg(MaxEntries)
                            : unread.reason}});
        } else if (format == Format::Xlsx && read->lines.size() > ResultSpreadsheet::MaxSheetRows) {
            started(Failure{Refused{Refusal::TooLarge,
                                    ResultSpreadsheet::tooManyRows(int(read->lines.size()))}});
        } else {
            const auto pieces = std::make_shared<PieceQueue>(MaxUnsent);
            started(std::shared_ptr<HttpBodyStream>(std::make_shared<QueueBody>(pieces)));
            produce(m_service, format, *read, *pieces);
        }
        // What holds the connection goes before the slot does: a runner that waits for its
        // batches outlives every reference they had.
        started = nullptr;
        release();
    }).detach();
}
