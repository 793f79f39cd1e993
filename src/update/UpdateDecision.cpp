// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateDecision.h"

#include "net/HttpClient.h"
#include "text/JsonText.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace UpdateDecision {

// Anything but a JSON object is nullopt. A result of "0" returns at once with the other three
// fields empty. Any other result needs an "info" object, from which version, sid and must are read
// as text.
std::optional<Answer> readAnswer(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    Answer answer;
    answer.result = JsonText::valueText(root.value(QLatin1String("result")));
    // A failed check may come without info; the result alone decides then.
    if (answer.result == QLatin1String("0"))
        return answer;
    const QJsonValue info = root.value(QLatin1String("info"));
    if (!info.isObject())
        return std::nullopt;
    const QJsonObject fields = info.toObject();
    answer.version = JsonText::valueText(fields.value(QLatin1String("version")));
    answer.sid = JsonText::valueText(fields.value(QLatin1String("sid")));
    answer.must = JsonText::valueText(fields.value(QLatin1String("must")));
    return answer;
}

// Failed is checked first, so a result of "0" wins even when a version is given. Only equality is
// tested, so any other version text counts as newer, an older one included.
Outcome decide(const std::optional<Answer>& answer, const QString& runningVersion)
{
    if (!answer || answer->result == QLatin1String("0"))
        return {Outcome::Failed, {}, {}};
    if (answer->version == runningVersion)
        return {Outcome::UpToDate, {}, {}};
    // Only "0" lets the user go on without the update.
    const Outcome::Kind kind =
        answer->must == QLatin1String("0") ? Outcome::Offer : Outcome::MustUpdate;
    return {kind, answer->version, answer->sid};
}

QUrl productPage(const QUrl& siteUrl, const QString& sid)
{
    // The sid is percent-encoded, so a "/" or "?" in it stays inside the one path segment; a sid
    // of "7" gives ".../sid/7".
    return HttpClient::join(siteUrl, "/index.php/Works/detail/sid/" + QUrl::toPercentEncoding(sid));
}

} // namespace UpdateDecision
