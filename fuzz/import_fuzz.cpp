// SPDX-License-Identifier: GPL-3.0-or-later
// The number file import: GBK check and decoding, lines, byte forms, and numbers in lines.
#include "FuzzCheck.h"
#include "text/Gbk.h"
#include "text/Numeric.h"
#include "text/TextFile.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

bool isLineEnd(QChar ch)
{
    return ch == u'\r' || ch == u'\n';
}

// Lines the text must split into: one per CR LF, lone CR or lone LF, plus an unended last one.
qsizetype expectedLineCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n' && i > 0 && text[i - 1] == u'\r')
            continue;
        if (isLineEnd(text[i]))
            ++count;
    }
    if (!text.isEmpty() && !isLineEnd(text.back()))
        ++count;
    return count;
}

void checkLines(const QString& text)
{
    const QStringList lines = TextFile::splitLines(text);
    const QList<TextFile::LineSpan> spans = TextFile::lineSpans(text);
    FUZZ_CHECK(lines.size() == expectedLineCount(text));
    FUZZ_CHECK(spans.size() == lines.size());
    qsizetype characters = 0;
    qsizetype end = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        FUZZ_CHECK(!lines[i].contains(u'\r') && !lines[i].contains(u'\n'));
        characters += lines[i].size();
        // Spans follow each other in order, inside the text, and hold exactly the line.
        const TextFile::LineSpan span = spans[i];
        FUZZ_CHECK(span.start >= end && span.length >= 0 &&
                   span.start + span.length <= text.size());
        FUZZ_CHECK(QStringView(text).sliced(span.start, span.length) == lines[i]);
        end = span.start + span.length;
    }
    FUZZ_CHECK(characters <= text.size());
    QString withoutEnds = text;
    withoutEnds.remove(u'\r').remove(u'\n');
    FUZZ_CHECK(lines.join(QString()) == withoutEnds);

    for (qsizetype i = 0; i < lines.size() && i < 64; ++i) {
        const double value = Numeric::valueOf(lines[i]);
        FUZZ_CHECK(std::isfinite(value));
        if (!Numeric::isNumeric(lines[i]))
            continue;
        // A numeric line reads the same as Qt's own parser reads it, wherever that one succeeds.
        bool ok = false;
        const double reference = lines[i].toDouble(&ok);
        if (ok)
            FUZZ_CHECK(value == reference);
    }
}

// Written text is byteWidth() bytes; both byte forms agree for ASCII and double-byte characters.
void checkByteForms(QStringView text)
{
    const QByteArray form = Gbk::byteForm(text);
    FUZZ_CHECK(form.size() == Gbk::byteWidth(text));
    FUZZ_CHECK(Gbk::encode(text).size() == form.size());
    QString plain;
    for (QChar ch : text)
        if (ch.unicode() < 0x80 || Gbk::byteWidth(QStringView(&ch, 1)) == 2)
            plain += ch;
    FUZZ_CHECK(Gbk::encode(plain) == Gbk::byteForm(plain));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    const QString text = Gbk::decode(bytes);
    FUZZ_CHECK(text.size() <= bytes.size());
    for (QChar ch : text)
        FUZZ_CHECK(!ch.isSurrogate()); // GBK has nothing outside the BMP

    // The import's check and the decoder agree on what is GBK; accepted bytes round-trip.
    const bool replaced = text.contains(QChar::ReplacementCharacter);
    if (Gbk::isWellFormed(bytes)) {
        FUZZ_CHECK(!replaced);
        FUZZ_CHECK(Gbk::encode(text) == bytes);
    } else if (std::find(data, data + size, 0x00) == data + size &&
               std::find(data, data + size, 0xFF) == data + size) {
        FUZZ_CHECK(replaced);
    }

    checkLines(text);
    checkByteForms(text);
    // The same bytes read as UTF-16, for units GBK text never decodes to (surrogates among them).
    checkByteForms(QStringView(reinterpret_cast<const char16_t*>(data), qsizetype(size / 2)));
    return 0;
}
