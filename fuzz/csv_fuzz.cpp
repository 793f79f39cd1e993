// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV import: any bytes as a CSV file, and the quoting rule against its own output.
#include "FuzzCheck.h"
#include "text/CsvFile.h"
#include "text/NumberColumn.h"

#include <QList>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace {

// The records of `text` as the reader splits them; nothing when it refuses the text.
std::optional<QList<QStringList>> recordsOf(const QString& text)
{
    QList<QStringList> records;
    const Expected<void, QString> walked =
        CsvFile::walkCells(text, [&](qsizetype, int column, QStringView cell) {
            FUZZ_CHECK(column == 0 || (!records.isEmpty() && column == records.last().size()));
            if (column == 0)
                records.append(QStringList());
            records.last().append(cell.toString());
            return true;
        });
    if (!walked)
        return std::nullopt;
    return records;
}

// Every field quoted, quotes doubled, records ended by CR LF: what a writer following the
// rule makes of the records.
QString quoted(const QList<QStringList>& records)
{
    QString text;
    for (const QStringList& record : records) {
        QStringList fields;
        for (QString field : record)
            fields.append(u'"' + field.replace(u'"', QStringLiteral("\"\"")) + u'"');
        text += fields.join(u',') + QStringLiteral("\r\n");
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    const TextFile::ReadResult result = CsvFile::numbersOf(bytes);
    if (!result) {
        FUZZ_CHECK(!result.reason().isEmpty());
    } else {
        FUZZ_CHECK(!result->lines.isEmpty());
        const TextFile::LineSpan first = result->lines.constFirst();
        FUZZ_CHECK(
            NumberColumn::isNumber(QStringView(result->text).sliced(first.start, first.length)));
        for (const TextFile::LineSpan& line : result->lines) {
            FUZZ_CHECK(line.length > 0 && line.length <= TextFile::entryLengthLimit &&
                       line.start + line.length <= result->text.size());
            // A quoted line end or control character would split the entry's row in an export.
            FUZZ_CHECK(!TextFile::needsCleaning(
                QStringView(result->text).sliced(line.start, line.length)));
        }
    }

    // Whatever the reader splits a text into, it reads back the same once written quoted.
    const QString text = QString::fromUtf8(bytes);
    if (const std::optional<QList<QStringList>> records = recordsOf(text)) {
        const std::optional<QList<QStringList>> again = recordsOf(quoted(*records));
        FUZZ_CHECK(again && *again == *records);
    }
    return 0;
}
