// SPDX-License-Identifier: GPL-3.0-or-later
#include "Mymd5.h"

#include "text/Gbk.h"

#include <QCryptographicHash>

namespace {

// Qt's MD5 does the block transform; this module keeps the program's forms of the digest.
QByteArray upperHex(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper();
}

} // namespace

namespace Mymd5 {

QString digestHex(QByteArrayView bytes)
{
    return QString::fromLatin1(upperHex(bytes));
}

std::string digestHexStd(std::string_view bytes)
{
    return upperHex(QByteArrayView(bytes.data(), qsizetype(bytes.size()))).toStdString();
}

} // namespace Mymd5

QString MD5(const QString& text, int form)
{
    const QString full = Mymd5::digestHex(Gbk::byteForm(text));
    return form == 32 ? full : full.mid(8, 16);
}
