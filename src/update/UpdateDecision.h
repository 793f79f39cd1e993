// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

// What the version service's answer means for the running program, without any window.
namespace UpdateDecision {

// The four values the check reads, each as text ("" when absent or null).
struct Answer {
    QString result;
    QString version;
    QString sid;
    QString must;
};
// nullopt when the body is not a JSON object or has no "info" object.
std::optional<Answer> readAnswer(const QByteArray& body);

struct Outcome {
    enum Kind {
        UpToDate,   // the service names the running version
        Offer,      // a newer version the user may skip
        MustUpdate, // a newer version without which the program ends
        Failed,     // no answer, one that cannot be read, or result 0
    };
    Kind kind = Failed;
    QString version; // Offer and MustUpdate: the newer version
    QString sid;     // Offer and MustUpdate: its product id

    bool operator==(const Outcome&) const = default;
};
// `answer`: nullopt when there was none, or none that could be read.
Outcome decide(const std::optional<Answer>& answer, const QString& runningVersion);

// The product page for `sid` on the studio's web site.
QUrl productPage(const QUrl& siteUrl, const QString& sid);

} // namespace UpdateDecision
