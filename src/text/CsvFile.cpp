// SPDX-License-Identifier: GPL-3.0-or-later
#include "CsvFile.h"

namespace CsvFile {

// Reads the text once, with `at` as the read position. `record` counts line ends, including those
// inside quoted cells, so `line` holds the line a cell starts on. A false answer from the sink
// ends the walk early, without a failure.
Expected<void, QString> walkCells(QStringView text, const NumberColumn::CellSink& sink)
{
    QString cell;
    int column = 0;
    qsizetype record = 1;
    qsizetype at = 0;
    const qsizetype size = text.size();
    while (at < size) {
        cell.clear();
        const qsizetype line = record;
        if (text[at] == u'"') {
            const qsizetype openedIn = record;
            ++at;
            bool closed = false;
            while (at < size) {
                const QChar ch = text[at++];
                if (ch != u'"') {
                    // Inside quotes, LF counts one line and CR counts one only when no LF follows
                    // it, so CR LF counts once.
                    if (ch == u'\n' || (ch == u'\r' && (at == size || text[at] != u'\n')))
                        ++record;
                    cell += ch;
                } else if (at < size && text[at] == u'"') {
                    cell += u'"';
                    ++at;
                } else {
                    closed = true;
                    break;
                }
            }
            if (!closed)
                return Failure{QStringLiteral("CSV 文件第 %1 行的引号没有配对").arg(openedIn)};
        }
        // Text after a closing quote is kept, as spreadsheet programs keep it.
        while (at < size && text[at] != u',' && text[at] != u'\r' && text[at] != u'\n')
            cell += text[at++];
        if (!sink(line, column, cell))
            return {};
        if (at == size)
            break;
        if (text[at] == u',') {
            ++column;
            ++at;
            // A comma that ends the text leaves one more, empty, cell.
            if (at == size)
                sink(record, column, QStringView());
            continue;
        }
        // CR LF ends a record as two characters, while a lone CR or LF ends it as one.
        if (text[at] == u'\r' && at + 1 < size && text[at + 1] == u'\n')
            ++at;
        ++at;
        column = 0;
        ++record;
    }
    return {};
}

TextFile::ReadResult numbersOf(QByteArrayView bytes, qsizetype maxEntries, bool* tooMany)
{
    const Expected<QString, QString> text = TextFile::decodeText(bytes);
    if (!text)
        return Failure{text.reason()};
    // Each character of an entry comes from a byte of the file, so the read limit bounds them.
    return NumberColumn::take(
        [&text](const NumberColumn::CellSink& sink) { return walkCells(*text, sink); },
        {maxEntries, TextFile::readSizeLimit, tooMany});
}

TextFile::ReadResult readNumbers(const QString& path)
{
    // A failed read passes its reason through, and numbersOf then uses its default limits.
    const Expected<QByteArray, QString> bytes = TextFile::readBytes(path);
    if (!bytes)
        return Failure{bytes.reason()};
    return numbersOf(*bytes);
}

} // namespace CsvFile
