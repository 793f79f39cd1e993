#include "UpdateCheck.h"

#include "Post.h"
#include "app/StatusBar.h"
#include "lookup/HttpClient.h"
#include "lookup/LookupAnswer.h"
#include "platform/Platform.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString promptTitle = QStringLiteral("提示");

} // namespace

std::optional<UpdateCheck::Answer> UpdateCheck::readAnswer(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    Answer answer;
    answer.result = LookupAnswer::valueText(root.value(QLatin1String("result")));
    // A failed check may come without info; the result alone decides then.
    if (answer.result == QLatin1String("0"))
        return answer;
    const QJsonValue info = root.value(QLatin1String("info"));
    if (!info.isObject())
        return std::nullopt;
    const QJsonObject fields = info.toObject();
    answer.version = LookupAnswer::valueText(fields.value(QLatin1String("version")));
    answer.sid = LookupAnswer::valueText(fields.value(QLatin1String("sid")));
    answer.must = LookupAnswer::valueText(fields.value(QLatin1String("must")));
    return answer;
}

QUrl UpdateCheck::productPage(const QUrl& siteUrl, const QString& sid)
{
    return HttpClient::join(siteUrl, "/index.php/Works/detail/sid/" + QUrl::toPercentEncoding(sid));
}

UpdateCheck::UpdateCheck(HttpClient& http, Platform& platform, QWidget* window, StatusBar* status,
                         QUrl versionUrl, QUrl siteUrl, std::function<void()> ready,
                         QObject* parent)
    : QObject(parent), m_http(http), m_platform(platform), m_window(window), m_status(status),
      m_versionUrl(std::move(versionUrl)), m_siteUrl(std::move(siteUrl)), m_ready(std::move(ready))
{
}

void UpdateCheck::start()
{
    if (m_started)
        return;
    m_started = true;
    const QByteArray body = UrlEncode(QStringLiteral("sn=qvtn")).toUtf8();
    m_http.PostBody(HttpClient::join(m_versionUrl, "/index.php/Index/soft_version"), body,
                    [this](const HttpClient::Answer& answer) {
                        decide(answer.ok ? readAnswer(answer.body) : std::nullopt);
                    });
}

void UpdateCheck::decide(const std::optional<Answer>& answer)
{
    // No answer, or none that can be read, counts as a failed check: the program goes on.
    if (!answer || answer->result == QLatin1String("0")) {
        m_platform.notify(m_window, QStringLiteral("检测失败,请先使用当前版本"), promptTitle,
                          Platform::Icon::Information);
        m_ready();
        return;
    }
    if (answer->version == QLatin1String(RunningVersion)) {
        m_status->showMessageText(QStringLiteral("当前软件为最新版本,欢迎使用Lumivo软件.."));
        m_ready();
        return;
    }
    const QString question = QStringLiteral("发现最新版本%1，是否现在更新?").arg(answer->version);
    if (m_platform.ask(m_window, question, promptTitle, Platform::Icon::Information)) {
        m_platform.openUrl(productPage(m_siteUrl, answer->sid));
        m_platform.quit();
        return;
    }
    if (answer->must == QLatin1String("0")) {
        m_status->showMessageText(QStringLiteral("欢迎使用Lumivo软件.."));
        m_ready();
        return;
    }
    m_platform.quit();
}
