// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Mymd5.h"

#include <QByteArrayView>
#include <QtGlobal>

// The last short bytes digested and their digest. A lookup in-process is signed by the program
// and checked by its own service on one thread: the same bytes twice in a row, digested once.
class DigestMemo {
public:
    // The memo of the calling thread, which the token's sign and check share.
    static DigestMemo& thisThread();

    // The digest of `bytes`; from the memo when they are the bytes it holds.
    Mymd5::Digest digest(QByteArrayView bytes);
    // How many digests came from the memo instead of being made.
    quint64 hits() const { return m_hits; }

private:
    // A number and its salt fit; longer bytes are digested each time and not kept.
    static constexpr qsizetype Capacity = 64;

    char m_bytes[Capacity];
    qsizetype m_length = -1; // none held yet
    Mymd5::Digest m_digest{};
    quint64 m_hits = 0;
};
