// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// A blocking HTTP/1.1 client on one keep-alive connection to 127.0.0.1, for threads that make
// requests without pause while the test does something else (it needs no event loop). Every
// wait on the socket is bounded.
class LoopbackClient {
public:
    struct Answer {
        int status = 0;
        QByteArray head;
        QByteArray body;
        QString error;        // empty when a whole answer arrived
        bool closing = false; // the server said Connection: close
    };

    explicit LoopbackClient(quint16 port);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // One request and its answer; connects first when there is no open connection, but never
    // sends again after a failure.
    Answer request(const QByteArray& method, const QByteArray& target, const QByteArray& body = {});
    // Raw bytes on the connection, connecting first if need be.
    bool send(const QByteArray& bytes);
    Answer readAnswer();
    // True when the server closes the connection (within 15 s) before sending anything more.
    bool closedByServer();
    void close();

private:
    bool connectNow();

    quint16 m_port;
    int m_socket = -1;
    QByteArray m_buffer;
};

// A blocking TCP connection to 127.0.0.1:`port` without Nagle's delay, each send and receive
// bounded by `waitSeconds`; its descriptor, or -1 with errno set.
int connectLoopback(quint16 port, int waitSeconds);

// The length of the first whole answer at the start of `bytes`, its head and Content-Length
// bytes of body; 0 while part of it is still to come.
qsizetype wholeAnswerLength(const QByteArray& bytes);

// Calls `more` (which adds what arrived to the bytes it is given, false when nothing more comes)
// until one whole answer is in, for connections other than a LoopbackClient's. Returns what
// came, whole or not.
template <typename More> QByteArray readWholeAnswer(More more)
{
    QByteArray answer;
    while (wholeAnswerLength(answer) == 0 && more(answer)) {
    }
    return answer;
}

// The target of a lookup of `tel` with its right token.
QByteArray lookupTarget(const QByteArray& tel);
