#pragma once

#include <QString>
#include <QStringList>

// Reading the program's GBK text files.
namespace TextFile {

// One line of a text: where it starts and how long it is, its line end not counted.
struct LineSpan {
    qsizetype start;
    qsizetype length;
};

struct ReadResult {
    QString text;          // the whole file, decoded
    QList<LineSpan> lines; // its lines, in file order
    QString error; // why the file cannot be used, in the user's words; null when it was read
};

// Reads the whole file at `path` as GBK and finds its lines. A line ends at CR LF, a
// lone CR or a lone LF; a last line without a line end still counts. A file that holds NUL
// bytes or byte sequences that are not GBK is refused rather than read as garbage.
ReadResult readGbkLines(const QString& path);

// The lines of already decoded text, by the same rule; a span per line keeps a million
// lines from costing a million strings.
QList<LineSpan> lineSpans(QStringView text);
QStringList splitLines(QStringView text);

// Writes `bytes` as the whole content of `path`, through a temporary file beside it that is
// renamed into place: on any failure an existing file keeps its old content. Returns why it
// failed, in the user's words, or an empty text on success.
QString saveWhole(const QString& path, const QByteArray& bytes);

} // namespace TextFile
