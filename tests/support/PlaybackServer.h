// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <deque>
#include <functional>

// A loopback HTTP server that plays back scripted answers, odd ones included, and records
// every request it gets.
class PlaybackServer final : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        Answer, // send the answer and close
        Hang,   // read the request and never answer
        Hold,   // answer only when release() is called
        Reset,  // drop the connection without a word
        CutOff, // status line, headers and half the body, then reset: Content-Length promises more
        Raw,    // the body as it is, with no status line or headers, then close
    };

    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json; charset=utf-8";
        Mode mode = Mode::Answer;
    };

    struct Request {
        QByteArray method;
        QByteArray target;                    // path and query as sent
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    PlaybackServer();

    QUrl baseUrl() const;
    // A loopback address where nothing listens: connections are refused.
    static QUrl refusingUrl();

    std::deque<Reply> replies; // taken in order; when empty, `responder` or `fallback` answers
    Reply fallback;
    std::function<Reply()> responder;
    QList<Request> requests;
    int maxInFlight = 0;

    // Stops listening, so connections are refused, until resume() listens on the same port.
    void pause();
    bool resume();

    // Sends the oldest held answer.
    void release();
    int heldCount() const { return int(m_held.size()); }

private:
    void onConnection();
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Reply& reply);
    void cutOff(QTcpSocket* socket, const Reply& reply);
    void finishedOne();

    // Before the server: its sockets, destroyed with it, still remove their buffers here.
    QMap<QTcpSocket*, QByteArray> m_buffers;
    std::deque<std::pair<QPointer<QTcpSocket>, Reply>> m_held;
    QTcpServer m_server;
    int m_inFlight = 0;
    quint16 m_port = 0;
};

// A base for fixtures whose window points at the server: bases are built first, so the server
// listens before the window is made.
struct ServerFirst {
    PlaybackServer server;
};
