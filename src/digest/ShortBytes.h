// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <algorithm>
#include <string_view>

// A short text's bytes, kept on the stack when it is ASCII, which UTF-8 and GBK both write as it
// is; other text takes the bytes `encode` makes of it. Numbers, their salt and their tokens are
// short ASCII: a million lookups need not allocate millions of byte arrays.
class ShortBytes {
public:
    template <typename Encode> ShortBytes(QStringView text, Encode encode)
    {
        const bool ascii =
            text.size() <= qsizetype(sizeof m_ascii) &&
            std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
        if (!ascii) {
            m_other = encode(text);
            m_view = QByteArrayView(m_other);
            return;
        }
        std::transform(text.begin(), text.end(), m_ascii,
                       [](QChar c) { return char(c.unicode()); });
        m_view = QByteArrayView(m_ascii, text.size());
    }
    ShortBytes(const ShortBytes&) = delete;
    ShortBytes& operator=(const ShortBytes&) = delete;

    QByteArrayView view() const { return m_view; }
    std::string_view stdView() const
    {
        return std::string_view(m_view.data(), std::size_t(m_view.size()));
    }

private:
    char m_ascii[64];
    QByteArray m_other;
    QByteArrayView m_view;
};
