// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "lookup/LookupChannel.h"

#include <QHash>
#include <QString>
#include <memory>
#include <string_view>

class LookupService;
class NumberData;

// Answers straight from the service on one thread, typed as the program's channel hands them
// over, with the data's texts as QStrings converted once per distinct text of the data.
class InProcessAnswerer final : public LookupChannel::Answerer {
public:
    explicit InProcessAnswerer(const LookupService& service) : m_service(service) {}
    LookupChannel::Answer answer(const QString& number, const QString& token) override;

private:
    QString text(std::string_view data);

    const LookupService& m_service;
    // The data whose texts m_texts holds: a reload starts them afresh.
    std::weak_ptr<const NumberData> m_textsOf;
    QHash<std::pair<const char*, qsizetype>, QString> m_texts;
};
