#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class HttpClient;
class Platform;
class StatusBar;
class QWidget;

// Once per start: asks the version service for the newest version, then confirms, offers the
// update, or ends the program. Whatever the service does, `ready` runs unless the program ends.
class UpdateCheck final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* RunningVersion = "5.1";

    // The four values the check reads, each as text ("" when absent or null).
    struct Answer {
        QString result;
        QString version;
        QString sid;
        QString must;
    };
    // nullopt when the body is not a JSON object or has no "info" object.
    static std::optional<Answer> readAnswer(const QByteArray& body);
    // The product page for `sid` on the studio's web site.
    static QUrl productPage(const QUrl& siteUrl, const QString& sid);

    UpdateCheck(HttpClient& http, Platform& platform, QWidget* window, StatusBar* status,
                QUrl versionUrl, QUrl siteUrl, std::function<void()> ready,
                QObject* parent = nullptr);

    // Sends the request; the answer is handled when it arrives.
    void start();

private:
    void decide(const std::optional<Answer>& answer);

    HttpClient& m_http;
    Platform& m_platform;
    QWidget* m_window;
    StatusBar* m_status;
    QUrl m_versionUrl;
    QUrl m_siteUrl;
    std::function<void()> m_ready;
    bool m_started = false;
};
