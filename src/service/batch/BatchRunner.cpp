// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchRunner.h"

#include "BatchInput.h"
#include "InProcessAnswerer.h"
#include "PieceQueue.h"
#include "answers/LookupService.h"
#include "digest/LookupToken.h"
#include "lookup/LookupAnswer.h"
#include "tables/ResultExport.h"
#include "tables/ResultSplit.h"
#include "tables/ResultSpreadsheet.h"
#include "tables/ResultSummary.h"
#include "tables/ResultTable.h"
#include "tables/ZipWriter.h"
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

// The rows of entries `first` to `end` (not included), each as the program's batch makes it,
// and each entry's status.
void lookUp(InProcessAnswerer& answerer, const TextFile::TextLines& read, qsizetype first,
            qsizetype end, const QDateTime& now, QVector<ResultRow>& rows,
            std::vector<Status>& statuses)
{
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
}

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
        lookUp(answerer, read, first, end, now, rows, statuses);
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
        case Format::Zip:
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

ResultSplit::By splitBy(BatchApi::Group group)
{
    switch (group) {
    case BatchApi::Group::Province:
        return ResultSplit::By::Province;
    case BatchApi::Group::City:
        return ResultSplit::By::City;
    case BatchApi::Group::Carrier:
        break;
    }
    return ResultSplit::By::Carrier;
}

// One group's file as the program's export of `part` writes it, into the zip's entry `name`.
Expected<void, QString> addFile(ZipWriter& zip, const QString& name, BatchApi::Format files,
                                const ResultTable& part)
{
    if (files == BatchApi::Format::Xlsx) {
        const Expected<QByteArray, QString> workbook = ResultSpreadsheet::xlsxBytes(part);
        if (!workbook)
            return Failure{workbook.reason()};
        return zip.add(name, *workbook, ZipWriter::Stored); // a workbook is a zip already
    }
    if (const Expected<void, QString> begun = zip.begin(name, ZipWriter::Fastest); !begun)
        return begun;
    QByteArray bytes;
    std::optional<ResultSpreadsheet::CsvWriter> csv;
    std::optional<ResultExport::LineWriter> text;
    if (files == BatchApi::Format::Csv) {
        bytes = ResultSpreadsheet::csvHead();
        csv.emplace(part);
    } else {
        text.emplace(part);
    }
    for (int first = 0; first < part.rowCount(); first += SliceRows) {
        const int end = std::min(part.rowCount(), first + SliceRows);
        if (csv)
            csv->append(bytes, first, end);
        else
            text->append(bytes, first, end);
        if (const Expected<void, QString> written = zip.write(bytes); !written)
            return written;
        bytes.truncate(0);
    }
    return {};
}

// Looks every entry up, then answers a zip of one file a group, cut and named as the program's
// split exports cut and name them. Nothing of the answer goes before every group is known, so
// a group one sheet cannot hold is refused rather than cut short.
void pack(const LookupService& service, const BatchApi::Output& output,
          const TextFile::TextLines& read, const std::function<void(BatchApi::Start)>& started)
{
    InProcessAnswerer answerer(service);
    const QDateTime now = QDateTime::currentDateTime();
    const qsizetype total = read.lines.size();
    ResultTable table;
    table.reserve(total);
    QVector<ResultRow> rows;
    std::vector<Status> statuses;
    for (qsizetype first = 0; first < total; first += SliceRows) {
        lookUp(answerer, read, first, std::min(total, first + SliceRows), now, rows, statuses);
        table.appendRows(rows);
    }
    const QString extension = output.files == BatchApi::Format::Xlsx   ? QStringLiteral(".xlsx")
                              : output.files == BatchApi::Format::Text ? QStringLiteral(".txt")
                                                                       : QStringLiteral(".csv");
    const QVector<ResultSplit::Group> groups =
        ResultSplit::groups(table, splitBy(output.group), extension);
    if (output.files == BatchApi::Format::Xlsx)
        for (const ResultSplit::Group& group : groups)
            if (group.rows.size() > ResultSpreadsheet::MaxSheetRows)
                return started(Failure{BatchApi::Refused{
                    BatchApi::Refusal::TooLarge,
                    QStringLiteral("“%1”有 %2 行，超过 Excel 工作表最多容纳的 %3 行")
                        .arg(group.name)
                        .arg(group.rows.size())
                        .arg(ResultSpreadsheet::MaxSheetRows)}});

    const auto pieces = std::make_shared<PieceQueue>(MaxUnsent);
    started(std::shared_ptr<HttpBodyStream>(std::make_shared<QueueBody>(pieces)));
    ZipWriter zip([&pieces](QByteArrayView piece) {
        return pieces->put(std::string(piece.data(), std::size_t(piece.size())));
    });
    for (const ResultSplit::Group& group : groups) {
        if (pieces->abandoned())
            return;
        // The answer's status is out already: a cut answer is the one way left to tell.
        if (!addFile(zip, group.fileName, output.files, table.subset(group.rows)))
            return pieces->cut();
    }
    if (!zip.finish())
        return pieces->cut();
    pieces->close();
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

void BatchRunner::run(Output output, std::string contentType, std::string body,
                      std::function<void(Start)> started)
{
    int running = m_running.load();
    do {
        if (running >= m_settings.maxBatches)
            return started(Failure{Refused{
                Refusal::Busy,
                QStringLiteral("已有 %1 批号码在查询，请稍后再试").arg(m_settings.maxBatches)}});
    } while (!m_running.compare_exchange_weak(running, running + 1));

    std::thread([this, output, contentType = std::move(contentType), body = std::move(body),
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
        } else if (output.format == Format::Xlsx &&
                   read->lines.size() > ResultSpreadsheet::MaxSheetRows) {
            started(Failure{Refused{Refusal::TooLarge,
                                    ResultSpreadsheet::tooManyRows(int(read->lines.size()))}});
        } else if (output.format == Format::Zip) {
            pack(m_service, output, *read, started);
        } else {
            const auto pieces = std::make_shared<PieceQueue>(MaxUnsent);
            started(std::shared_ptr<HttpBodyStream>(std::make_shared<QueueBody>(pieces)));
            produce(m_service, output.format, *read, *pieces);
        }
        // What holds the connection goes before the slot does: a runner that waits for its
        // batches outlives every reference they had.
        started = nullptr;
        release();
    }).detach();
}
