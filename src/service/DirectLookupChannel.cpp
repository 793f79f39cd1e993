// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectLookupChannel.h"

#include "LookupService.h"

void DirectLookupChannel::ask(const QString& number, const QString& token, Done done)
{
    m_loaded.wait(); // the data takes a few dozen milliseconds after start-up, once
    const LookupService::Reply reply = m_service.checkPhone(number.toStdString(), token.toStdString());
    done({true, QByteArray::fromStdString(reply.body)});
}
