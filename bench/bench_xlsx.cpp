// SPDX-License-Identifier: GPL-3.0-or-later
// ResultSpreadsheet::exportXlsx of a million rows against the GBK text export of the same table.
#include "BenchRows.h"
#include "tables/ResultExport.h"
#include "tables/ResultSpreadsheet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // An open failure gives an empty array, which then fails the workbook check below.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool fails(const ResultExport::Outcome& outcome, const char* what)
{
    // The outcome converts to bool. On failure a message naming the export is printed and true
    // comes back, so main can return 1.
    if (outcome)
        return false;
    std::fprintf(stderr, "bench_xlsx: the %s export failed: %s\n", what,
                 qPrintable(outcome.reason()));
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The first argument sets the rows; anything atoi cannot read becomes 0.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;

    ResultTable table;
    fillBenchRows(table, rows);
    // The temporary directory removes its files when main ends, except for a workbook path given
    // as an argument.
    QTemporaryDir dir;
    // A second argument keeps the workbook there, to open it in a spreadsheet program.
    const QString xlsx =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : dir.filePath(QStringLiteral("results.xlsx"));
    const QString text = dir.filePath(QStringLiteral("results.txt"));
    const QString csv = dir.filePath(QStringLiteral("results.csv"));

    QElapsedTimer timer;
    // Each export gets its own restart of the timer, in the order xlsx, text, csv. Only the first
    // two make up the ratio.
    timer.start();
    if (fails(ResultSpreadsheet::exportXlsx(table, xlsx), "xlsx"))
        return 1;
    const double oursS = timer.nsecsElapsed() / 1e9;
    timer.restart();
    if (fails(ResultExport::ExportListViewContent(table, text), "text"))
        return 1;
    const double yardstickS = timer.nsecsElapsed() / 1e9;
    timer.restart();
    if (fails(ResultSpreadsheet::exportCsv(table, csv), "csv"))
        return 1;
    const double csvS = timer.nsecsElapsed() / 1e9;

    // A zip whose directory names the sheet; the tests read its cells back.
    const QByteArray workbook = readAll(xlsx);
    // "PK\x03\x04" is a zip local file header, and the sheet's entry name has to appear somewhere
    // in the archive.
    if (!workbook.startsWith("PK\x03\x04") || !workbook.contains("xl/worksheets/sheet1.xml")) {
        std::fprintf(stderr, "bench_xlsx: %s is not a workbook\n", qPrintable(xlsx));
        return 1;
    }
    // The csv time and size go to stderr only.
    std::fprintf(stderr, "bench_xlsx: csv export %.2f s, %.1f MB\n", csvS, QFile(csv).size() / 1e6);
    // A ratio above 1 means the workbook took longer than the text export.
    std::printf("xlsx export: ours %.2f s for %d rows yardstick %.2f s (GBK text export) "
                "ratio %.2f; goal <= 3 s and ratio <= 8 | %.1f MB workbook\n",
                oursS, rows, yardstickS, oursS / yardstickS, workbook.size() / 1e6);
    return 0;
}
