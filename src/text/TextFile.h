#pragma once

#include <QString>
#include <QStringList>

// Reading the program's GBK text files.
namespace TextFile {

struct ReadResult {
    QStringList lines;
    QString error; // why the file cannot be used, in the user's words; null when it was read
};

// Reads the whole file at `path` as GBK and splits it into lines. A line ends at CR LF, a
// lone CR or a lone LF; a last line without a line end still counts. A file that holds NUL
// bytes or byte sequences that are not GBK is refused rather than read as garbage.
ReadResult readGbkLines(const QString& path);

// Splits already decoded text the same way.
QStringList splitLines(QStringView text);

// Writes `bytes` as the whole content of `path`, through a temporary file beside it that is
// renamed into place: on any failure an existing file keeps its old content. Returns why it
// failed, in the user's words, or an empty text on success.
QString saveWhole(const QString& path, const QByteArray& bytes);

} // namespace TextFile
