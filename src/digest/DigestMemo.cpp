// SPDX-License-Identifier: GPL-3.0-or-later
#include "DigestMemo.h"

#include <cstring>

DigestMemo& DigestMemo::thisThread()
{
    thread_local DigestMemo memo;
    return memo;
}

Mymd5::Digest DigestMemo::digest(QByteArrayView bytes)
{
    const std::size_t length = std::size_t(bytes.size());
    // Empty bytes may have no address at all: memcmp and memcpy must not see it.
    if (bytes.size() == m_length &&
        (length == 0 || std::memcmp(bytes.data(), m_bytes, length) == 0)) {
        ++m_hits;
        return m_digest;
    }
    const Mymd5::Digest made = Mymd5::digest(bytes);
    if (bytes.size() <= Capacity) {
        if (length != 0)
            std::memcpy(m_bytes, bytes.data(), length);
        m_length = bytes.size();
        m_digest = made;
    }
    return made;
}
