// SPDX-License-Identifier: GPL-3.0-or-later
#include "ZipWriter.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace {

constexpr quint32 LocalHeaderSignature = 0x04034b50;
constexpr quint32 DescriptorSignature = 0x08074b50;
constexpr quint32 CentralHeaderSignature = 0x02014b50;
constexpr quint32 EndSignature = 0x06054b50;
// Version 2.0: deflate and data descriptors; made on Unix, so unzip gives files mode 0644.
constexpr quint16 VersionNeeded = 20;
// The high byte 3 names Unix as the host and the low byte 20 is version 2.0. The Unix host byte is
// what tells unzip to read the high 16 bits of the external attributes, where finish() stores
// UnixFileMode.
constexpr quint16 VersionMadeBy = 3 << 8 | 20;
// Octal: the regular-file type bits plus permissions rw-r--r--.
constexpr quint32 UnixFileMode = 0100644;
// Flag bit 3 tells a reader that the local header's CRC and sizes are zeros and that the real ones
// follow the data.
constexpr quint16 SizesAfterData = 1 << 3;
constexpr quint16 Utf8Name = 1 << 11;
constexpr quint16 MethodStored = 0;
constexpr quint16 MethodDeflated = 8;
constexpr qsizetype MaxNameBytes = 0xFFFF;
// zlib counts in 32 bits: a larger write goes in parts.
constexpr qsizetype MaxDeflateInput = 64 * 1024 * 1024;

// One message shared by begin(), write(), deflateInto() and finish() for every 32-bit limit they
// hit.
const QString tooLarge = QStringLiteral("压缩包超过 4 GB，无法保存");

// Zip fields are little-endian, low byte first: 0x1234 appends 0x34, then 0x12.
void appendLe16(QByteArray& out, quint16 value)
{
    out.append(char(value & 0xff));
    out.append(char(value >> 8));
}

void appendLe32(QByteArray& out, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char(value >> shift & 0xff));
}

} // namespace

// The buffer is allocated once at PieceSize and left uninitialized, because only its first m_used
// bytes are ever read.
ZipWriter::ZipWriter(Sink sink, const QDateTime& modified)
    : m_sink(std::move(sink)), m_piece(PieceSize, Qt::Uninitialized)
{
    // MS-DOS time: 1980 to 2107, seconds halved.
    const QDate date = modified.date();
    const QTime time = modified.time();
    if (date.isValid() && date.year() >= 1980 && date.year() <= 2107) {
        m_dosDate = quint16((date.year() - 1980) << 9 | date.month() << 5 | date.day());
        // Seconds are halved into five bits: 13:45:31 packs as 13 << 11 | 45 << 5 | 15, and reads
        // back as 13:45:30.
        m_dosTime = quint16(time.hour() << 11 | time.minute() << 5 | time.second() / 2);
    } else {
        // m_dosTime stays 0, midnight; 1 << 5 | 1 is month 1, day 1, year offset 0.
        m_dosDate = 1 << 5 | 1; // 1980-01-01
    }
}

ZipWriter::~ZipWriter()
{
    // deflateEnd frees zlib's internal state, while the unique_ptr frees only the z_stream_s
    // itself.
    if (m_deflate)
        deflateEnd(m_deflate.get());
}

Expected<void, QString> ZipWriter::fail(const QString& reason)
{
    // Only the first reason is kept, so every later call reports the cause of the first failure,
    // not a knock-on one.
    if (m_failure.isEmpty())
        m_failure = reason;
    return Failure{m_failure};
}

Expected<void, QString> ZipWriter::flush()
{
    // With nothing waiting, the sink is never called with an empty piece.
    if (m_used == 0)
        return {};
    if (!m_sink(QByteArrayView(m_piece.constData(), m_used)))
        return fail(QStringLiteral("写入中断"));
    // m_taken counts only what the sink accepted, so written() and offset() stay exact.
    m_taken += m_used;
    m_used = 0;
    return {};
}

Expected<void, QString> ZipWriter::put(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        // A write larger than the free space spans several pieces. For example, 600 KiB into an
        // empty buffer fills 256 KiB, flushes, fills 256 KiB, flushes, and leaves 88 KiB waiting.
        const qsizetype room = std::min(bytes.size(), PieceSize - m_used);
        std::memcpy(m_piece.data() + m_used, bytes.data(), size_t(room));
        m_used += room;
        bytes = bytes.sliced(room);
        if (m_used == PieceSize)
            if (const Expected<void, QString> flushed = flush(); !flushed)
                return flushed;
    }
    return {};
}

Expected<void, QString> ZipWriter::endOpenEntry()
{
    // The failure is checked before m_finished, so a failed archive reports its own reason.
    if (!m_failure.isEmpty())
        return Failure{m_failure};
    if (m_finished)
        return fail(QStringLiteral("压缩包已写完"));
    return endEntry();
}

Expected<void, QString> ZipWriter::begin(const QString& name, int level)
{
    if (const Expected<void, QString> ended = endOpenEntry(); !ended)
        return ended;
    const QByteArray utf8 = name.toUtf8();
    // The name's length must fit the 16-bit header field. The message quotes at most 64 characters
    // of it.
    if (utf8.isEmpty() || utf8.size() > MaxNameBytes)
        return fail(QStringLiteral("压缩包中的文件名无效：%1").arg(name.left(64)));
    // Duplicates are compared as QString text, not as UTF-8 bytes.
    if (m_names.contains(name))
        return fail(QStringLiteral("压缩包中已有同名文件：%1").arg(name));
    if (qsizetype(m_entries.size()) == MaxEntries)
        return fail(QStringLiteral("压缩包最多容纳 %1 个文件").arg(MaxEntries));
    // entry.offset is 32 bits, so a header starting past MaxBytes could not be recorded.
    if (offset() > MaxBytes)
        return fail(tooLarge);

    level = std::clamp(level, 0, 9);
    // The zlib stream is reused while the level stays the same: deflateReset clears it without
    // reallocating, and only a new level rebuilds it.
    if (level > 0 && level != m_deflateLevel) {
        if (m_deflate)
            deflateEnd(m_deflate.get());
        m_deflate = std::make_unique<z_stream_s>();
        // The level is set to -1 before the init, so a failed init never leaves a stream that
        // looks ready at the old level.
        m_deflateLevel = -1;
        // Raw deflate: the zip headers stand where zlib's own would.
        if (deflateInit2(m_deflate.get(), level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK) {
            m_deflate.reset();
            return fail(QStringLiteral("内存不足，无法压缩"));
        }
        m_deflateLevel = level;
    } else if (level > 0) {
        deflateReset(m_deflate.get());
    }

    Entry entry;
    entry.name = utf8;
    entry.method = level > 0 ? MethodDeflated : MethodStored;
    // Taken before the header is queued, so it is the header's own position, counting bytes still
    // waiting in m_piece.
    entry.offset = quint32(offset());
    // The CRC and sizes are not known yet: zeros here, the real ones in the descriptor.
    QByteArray header;
    // The local header has 30 fixed bytes before the name.
    header.reserve(30 + utf8.size());
    appendLe32(header, LocalHeaderSignature);
    appendLe16(header, VersionNeeded);
    appendLe16(header, SizesAfterData | Utf8Name);
    appendLe16(header, entry.method);
    appendLe16(header, m_dosTime);
    appendLe16(header, m_dosDate);
    // These three zeros are the CRC, the packed size and the size; the descriptor written by
    // endEntry() carries the real values.
    appendLe32(header, 0);
    appendLe32(header, 0);
    appendLe32(header, 0);
    appendLe16(header, quint16(utf8.size()));
    // Extra field length: none is written.
    appendLe16(header, 0);
    header += utf8;
    m_entries.push_back(std::move(entry));
    m_names.insert(name);
    m_inEntry = true;
    m_entrySize = 0;
    m_entryPacked = 0;
    // entry.crc starts at 0, which is crc32's initial value, so write() can chain onto it
    // directly.
    return put(header);
}

Expected<void, QString> ZipWriter::deflateInto(QByteArrayView bytes, int flush)
{
    z_stream_s& stream = *m_deflate;
    // zlib's next_in is not const, but deflate only reads the input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(m_piece.data() + m_used);
        // Compressed output goes straight into the free part of m_piece, so it is never copied
        // again.
        stream.avail_out = uInt(PieceSize - m_used);
        const int status = deflate(&stream, flush);
        if (status == Z_STREAM_ERROR)
            return fail(QStringLiteral("压缩出错"));
        // The bytes produced are the room given minus the room left.
        const qsizetype produced = PieceSize - m_used - qsizetype(stream.avail_out);
        m_used += produced;
        m_entryPacked += quint64(produced);
        // The packed size is checked as it grows, so an entry that deflates past 4 GB stops at
        // once.
        if (m_entryPacked > quint64(MaxBytes))
            return fail(tooLarge);
        // With the buffer full, deflate may still hold output or unread input in the stream. It is
        // flushed and called again with the same state.
        if (m_used == PieceSize) {
            if (const Expected<void, QString> flushed = this->flush(); !flushed)
                return flushed;
            continue; // deflate may have more for a full buffer
        }
        // Room was left: deflate took all it was given, and at Z_FINISH wrote its end.
        if (flush != Z_FINISH || status == Z_STREAM_END)
            return {};
    }
}

Expected<void, QString> ZipWriter::write(QByteArrayView bytes)
{
    if (!m_failure.isEmpty())
        return Failure{m_failure};
    if (!m_inEntry)
        return fail(QStringLiteral("压缩包中没有正在写入的文件"));
    // This is checked before adding, so m_entrySize never passes MaxBytes and the 32-bit casts in
    // endEntry() hold.
    if (m_entrySize + quint64(bytes.size()) > quint64(MaxBytes))
        return fail(tooLarge);
    Entry& entry = m_entries.back();
    m_entrySize += quint64(bytes.size());
    // The CRC is chained from the previous writes. crc32_z takes a size_t length, so the whole
    // write goes in one call.
    entry.crc = quint32(
        crc32_z(entry.crc, reinterpret_cast<const Bytef*>(bytes.data()), size_t(bytes.size())));
    if (entry.method == MethodStored) {
        // A stored entry's packed size equals its size.
        m_entryPacked += quint64(bytes.size());
        return put(bytes);
    }
    while (!bytes.isEmpty()) {
        // This keeps avail_in within zlib's 32-bit count. For example, a 150 MiB write goes to
        // deflate as 64, 64 and 22 MiB.
        const qsizetype part = std::min(bytes.size(), MaxDeflateInput);
        if (const Expected<void, QString> deflated = deflateInto(bytes.first(part), Z_NO_FLUSH);
            !deflated)
            return deflated;
        bytes = bytes.sliced(part);
    }
    return {};
}

Expected<void, QString> ZipWriter::endEntry()
{
    // With no entry open there is nothing to end, so endOpenEntry() works before the first entry.
    if (!m_inEntry)
        return {};
    m_inEntry = false;
    Entry& entry = m_entries.back();
    // Z_FINISH with no input drains what zlib holds and writes the final block.
    if (entry.method == MethodDeflated)
        if (const Expected<void, QString> ended = deflateInto({}, Z_FINISH); !ended)
            return ended;
    entry.size = quint32(m_entrySize);
    entry.packed = quint32(m_entryPacked);
    // The descriptor is 16 bytes: signature, CRC, packed size, size.
    QByteArray descriptor;
    appendLe32(descriptor, DescriptorSignature);
    appendLe32(descriptor, entry.crc);
    appendLe32(descriptor, entry.packed);
    appendLe32(descriptor, entry.size);
    return put(descriptor);
}

Expected<void, QString> ZipWriter::add(const QString& name, QByteArrayView bytes, int level)
{
    if (const Expected<void, QString> begun = begin(name, level); !begun)
        return begun;
    // The entry stays open after this; the next begin() or finish() ends it.
    return write(bytes);
}

Expected<void, QString> ZipWriter::finish()
{
    if (const Expected<void, QString> ended = endOpenEntry(); !ended)
        return ended;
    // The directory starts right after the last descriptor.
    const qint64 directoryStart = offset();
    QByteArray record;
    for (const Entry& entry : m_entries) {
        record.clear();
        appendLe32(record, CentralHeaderSignature);
        appendLe16(record, VersionMadeBy);
        appendLe16(record, VersionNeeded);
        appendLe16(record, SizesAfterData | Utf8Name);
        appendLe16(record, entry.method);
        appendLe16(record, m_dosTime);
        appendLe16(record, m_dosDate);
        appendLe32(record, entry.crc);
        appendLe32(record, entry.packed);
        appendLe32(record, entry.size);
        appendLe16(record, quint16(entry.name.size()));
        appendLe16(record, 0); // extra field
        appendLe16(record, 0); // comment
        appendLe16(record, 0); // disk
        appendLe16(record, 0); // internal attributes
        appendLe32(record, UnixFileMode << 16);
        // This is where a reader seeks to find the entry's local header.
        appendLe32(record, entry.offset);
        record += entry.name;
        if (const Expected<void, QString> queued = put(record); !queued)
            return queued;
    }
    const qint64 directorySize = offset() - directoryStart;
    // The end record holds both as 32 bits: the directory must start and end within them.
    if (directoryStart > MaxBytes || directoryStart + directorySize > MaxBytes)
        return fail(tooLarge);
    record.clear();
    appendLe32(record, EndSignature);
    appendLe16(record, 0); // this disk
    appendLe16(record, 0); // the directory's disk
    // The count is at most MaxEntries, so it fits 16 bits. It is written twice: once for this disk
    // and once as the total.
    appendLe16(record, quint16(m_entries.size()));
    appendLe16(record, quint16(m_entries.size()));
    appendLe32(record, quint32(directorySize));
    appendLe32(record, quint32(directoryStart));
    appendLe16(record, 0); // comment
    if (const Expected<void, QString> queued = put(record); !queued)
        return queued;
    // The last, partial piece goes to the sink. Only once it is taken is the archive marked
    // finished.
    if (const Expected<void, QString> flushed = flush(); !flushed)
        return flushed;
    // From here on, endOpenEntry() refuses any begin() or finish().
    m_finished = true;
    return {};
}
