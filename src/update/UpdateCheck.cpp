// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateCheck.h"

#include "Post.h"
#include "UpdateDecision.h"
#include "config-lumivo.h"
#include "net/HttpClient.h"
#include "platform/Platform.h"

// Only references to http and platform are kept, so both must outlive this object; m_notice is
// built from the same platform.
UpdateCheck::UpdateCheck(HttpClient& http, Platform& platform, QWidget* window, QUrl versionUrl,
                         QUrl siteUrl, QObject* parent)
    : QObject(parent), m_http(http), m_platform(platform), m_notice(platform), m_window(window),
      m_versionUrl(std::move(versionUrl)), m_siteUrl(std::move(siteUrl))
{
}

void UpdateCheck::start()
{
    // The guard makes every call after the first do nothing, so at most one request goes out and
    // each outcome is handled once.
    if (m_started)
        return;
    m_started = true;
    // The text is all ASCII, which GBK writes in one byte each, so UrlEncode returns it unchanged
    // and the body is plain "sn=qvtn".
    const QByteArray body = UrlEncode(QStringLiteral("sn=qvtn")).toUtf8();
    m_http.PostBody(
        HttpClient::join(m_versionUrl, "/index.php/Index/soft_version"), body,
        [this](const HttpClient::Answer& answer) {
            using UpdateDecision::Outcome;
            // An empty answer and a body that readAnswer cannot parse both reach decide as
            // nullopt, and both end as Failed.
            const Outcome outcome = UpdateDecision::decide(
                answer ? UpdateDecision::readAnswer(answer->body) : std::nullopt,
                QStringLiteral(LUMIVO_VERSION_SHORT));
            // Failed and UpToDate finish here and emit ready; Offer and MustUpdate go on to the
            // question below.
            switch (outcome.kind) {
            case Outcome::Failed:
                m_notice.box(m_window, QStringLiteral("检测失败,请先使用当前版本"),
                             Platform::Icon::Information);
                emit ready();
                return;
            case Outcome::UpToDate:
                emit statusText(QStringLiteral("当前软件为最新版本,欢迎使用Lumivo软件.."));
                emit ready();
                return;
            case Outcome::Offer:
            case Outcome::MustUpdate:
                break;
            }
            const QString question =
                QStringLiteral("发现最新版本%1，是否现在更新?").arg(outcome.version);
            // A yes opens the product page and quits for either kind. A no lets an Offer go on
            // with ready, but quits on MustUpdate without emitting ready.
            if (m_platform.ask(m_window, question, Notice::title(), Platform::Icon::Information)) {
                m_platform.openUrlOrWarn(m_window,
                                         UpdateDecision::productPage(m_siteUrl, outcome.sid));
                m_platform.quit();
            } else if (outcome.kind == Outcome::Offer) {
                emit statusText(QStringLiteral("欢迎使用Lumivo软件.."));
                emit ready();
            } else {
                m_platform.quit();
            }
        });
}
