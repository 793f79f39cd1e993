// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "text/Expected.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

struct z_stream_s;

// A zip archive written front to back into a sink that cannot seek: a file, or an answer sent in
// pieces. Each entry's CRC-32 and sizes follow its data in a data descriptor (flag bit 3), names
// are UTF-8 (flag bit 11), and the central directory comes last. Classic zip only: what would
// pass its limits is refused, never written wrong.
//
//     ZipWriter zip([&](QByteArrayView piece) {
//         return file.write(piece.data(), piece.size()) == piece.size();
//     });
//     zip.add(QStringLiteral("广东.csv"), bytes);       // an entry whole
//     zip.begin(QStringLiteral("深圳.csv"));            // or one written as it is made
//     zip.write(part); zip.write(more);
//     zip.finish();                                     // the directory
//
// After any failure the archive stays unfinished and every later call fails with the same reason:
// the owner throws away what the sink took (removes the file, cuts the answer short).
class ZipWriter {
public:
    // Takes the archive's bytes in order, in pieces of at most PieceSize; false when it cannot
    // (the disk is full, the client went), which ends the archive.
    using Sink = std::function<bool(QByteArrayView piece)>;
    static constexpr qsizetype PieceSize = 256 * 1024;

    // Deflate levels: Stored keeps the bytes as they are (for what is compressed already). Levels
    // 1 to 3 take about as long on the program's CSV and XML, which shrink sevenfold or more even
    // so (a million rows' CSV: 77 MB to 10 MB in 0.3 s); from 4 on deflate searches harder and
    // takes two to three times as long for 10 to 20 % fewer bytes.
    static constexpr int Stored = 0;
    static constexpr int Fastest = 1;
    static constexpr int Default = 6;

    // The classic format's limits, below the values that tell a reader to look for ZIP64 fields.
    static constexpr qsizetype MaxEntries = 0xFFFE;
    static constexpr qint64 MaxBytes = 0xFFFFFFFE; // an entry, packed or not, and the archive

    // Every entry is dated `modified`, in local time as zip keeps it, to two seconds.
    explicit ZipWriter(Sink sink, const QDateTime& modified = QDateTime::currentDateTime());
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Ends the entry being written, if any, and starts one named `name` ('/' between folders),
    // deflated at `level` (0 to 9). An empty name, one of over 65,535 UTF-8 bytes, or one already
    // in the archive is refused.
    Expected<void, QString> begin(const QString& name, int level = Default);
    // More bytes of the entry begun last.
    Expected<void, QString> write(QByteArrayView bytes);
    // An entry whole: begin() and write().
    Expected<void, QString> add(const QString& name, QByteArrayView bytes, int level = Default);
    // Ends the last entry and writes the central directory; nothing may follow.
    Expected<void, QString> finish();

    // The bytes the sink has taken so far.
    qint64 written() const { return m_taken; }

private:
    struct Entry {
        QByteArray name; // UTF-8
        quint16 method = 0;
        quint32 crc = 0;
        quint32 packed = 0;
        quint32 size = 0;
        quint32 offset = 0; // of its local header
    };

    Expected<void, QString> endEntry();
    // What begin() and finish() do first: refuse after a failure or the end, end the open entry.
    Expected<void, QString> endOpenEntry();
    Expected<void, QString> deflateInto(QByteArrayView bytes, int flush);
    // Queues bytes for the sink, handing it full pieces as they fill.
    Expected<void, QString> put(QByteArrayView bytes);
    Expected<void, QString> flush();
    Expected<void, QString> fail(const QString& reason);
    qint64 offset() const { return m_taken + m_used; }

    Sink m_sink;
    quint16 m_dosTime = 0;
    quint16 m_dosDate = 0;
    std::vector<Entry> m_entries;
    QSet<QString> m_names;
    QByteArray m_piece; // PieceSize bytes, the first m_used of them waiting for the sink
    qsizetype m_used = 0;
    qint64 m_taken = 0;
    std::unique_ptr<z_stream_s> m_deflate; // the current entry's, while one is deflated
    int m_deflateLevel = -1;               // the level m_deflate was set up for
    bool m_inEntry = false;
    quint64 m_entrySize = 0;
    quint64 m_entryPacked = 0;
    bool m_finished = false;
    QString m_failure;
};
