// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Expected.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

// Reading and writing the program's text files.
namespace TextFile {

// One line of a text: where it starts and how long it is, its line end not counted.
struct LineSpan {
    qsizetype start;
    qsizetype length;
};

struct TextLines {
    QString text;          // the whole file, decoded
    QList<LineSpan> lines; // its lines, in file order
};
// A file's text and lines, or why the file cannot be used, in the user's words.
using ReadResult = Expected<TextLines, QString>;

// The largest file read: 256 MiB holds 20 million 13-byte lines, twice the 10 million a list
// must take, and bounds the memory one read costs (bytes, then the text at twice their size).
inline constexpr qint64 readSizeLimit = 256 * 1024 * 1024;
// The longest cell a table's number column may give: a number in any form people write it is
// under 40 characters, a name or a note beside it fits too; a workbook's shared string may
// expand one cell a thousandfold, so a longer one refuses the file. A text file's lines are
// bounded by its size instead and kept whole.
inline constexpr qsizetype entryLengthLimit = 256;
// The most lines a text or CSV file gives: the 22 million lines of bare 11-digit numbers that
// fit in the read limit, and a span each costs 16 bytes, so a file of empty lines is bounded too.
inline constexpr qsizetype entryCountLimit = 32 * 1024 * 1024;

// Reads the whole file at `path` (GuardedFile::readWhole), refusing what readGbkLines refuses
// before it decodes: anything but a regular file, a file over the limit, one that changes while
// read. A pipe swapped in for the file is refused too, never waited on.
Expected<QByteArray, QString> readBytes(const QString& path,
                                        const std::function<void()>& afterRead = {});

// Decodes a file's bytes by the rule readGbkLines follows, or says why they are not text.
Expected<QString, QString> decodeText(QByteArrayView bytes);

// Reads the whole file at `path` and finds its lines. A UTF-8 or UTF-16 byte order mark
// says how the text is written; without one the file is read as UTF-8 when it is valid UTF-8
// and not valid GBK, as GBK when it is valid GBK and not UTF-8, and by what each reading holds
// when it is both (readsBetterAsGbk). A line ends at CR LF, a lone CR or a lone LF; a last
// line without a line end still counts. Each line is cleaned as entryText cleans it. A file
// that holds NUL characters or bytes that are not text in its encoding is refused rather than
// read as garbage, as is anything but a regular file, a file over the limit, a file that
// changes while it is read, and more lines than entryCountLimit.
// `afterRead` runs between the read and the second look at the file; tests change the file
// there. It may block on a slow disk: call it off the GUI thread.
ReadResult readGbkLines(const QString& path, const std::function<void()>& afterRead = {});
// The lines of a text file's bytes, decoded, split and cleaned as readGbkLines reads a file; more
// than `maxLines` are refused, and `tooMany`, when given, says that was why.
ReadResult linesOf(QByteArrayView bytes, qsizetype maxLines = entryCountLimit,
                   bool* tooMany = nullptr);

// For bytes that are valid UTF-8 and valid GBK alike: whether the GBK reading looks more like
// the Chinese a number list holds. GBK Chinese read as UTF-8 gives Cyrillic, Greek or Latin
// letters and symbols; UTF-8 Chinese read as GBK gives rare characters. Each common Han
// character of a reading counts for it, each odd letter or rare character against it; the
// first 65,536 characters beyond ASCII tell.
bool readsBetterAsGbk(QByteArrayView bytes);

// An entry as every import gives it: no control character and no line end, so it cannot split
// a row of an export. Control characters are dropped as JsonText::cellText drops them from an
// answer, except that a run of line breaks and tabs becomes one blank ("138 0013\n8000" stays
// a written number). Nothing is trimmed.
QString entryText(QStringView text);
// Whether entryText changes `text`.
bool needsCleaning(QStringView text);

// What is known of a file's content without reading it, looked up at once (QFileInfo looks
// lazily, so one kept from before a read may describe the file after it).
struct Stamp {
    bool exists = false;
    qint64 size = -1;
    QDateTime modified;
    bool operator==(const Stamp&) const = default;
};
Stamp stampOf(const QString& path);

// The lines of already decoded text, by the same rule; a span per line keeps a million
// lines from costing a million strings.
QList<LineSpan> lineSpans(QStringView text);
QStringList splitLines(QStringView text);

// Writes `bytes` as the whole content of `path`, through a temporary file beside it that is
// renamed into place: on any failure an existing file keeps its old content. A symbolic link
// stays a link; the file at the end of it gets the content. In a folder that takes no new file,
// an existing writable file is overwritten in place, its old content kept in memory and written
// back should the write fail. A failure says why in the user's words.
Expected<void, QString> saveWhole(const QString& path, const QByteArray& bytes);

// Whether overwriting a file that holds `oldSize` bytes on disk in place with `newSize` bytes
// fits in `available` free bytes: the blocks the old content holds are reused, only growth takes
// more.
bool inPlaceWriteFits(qint64 available, qint64 oldSize, qint64 newSize);

// For a file written by a library that only takes a file name: `write` fills the temporary
// file at the path it is given; the file is then renamed onto `path`, or onto the file a
// symbolic link at `path` leads to. Any failure removes the temporary file and leaves `path` as
// it was. In a folder that takes no new file, `write` fills a file in the system's temporary
// folder and an existing writable file is overwritten in place with its bytes, as saveWhole does.
Expected<void, QString>
saveThrough(const QString& path,
            const std::function<Expected<void, QString>(const QString&)>& write);

} // namespace TextFile
