// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlaybackServer.h"

#include <QHostAddress>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

PlaybackServer::PlaybackServer()
{
    // Port 0 lets the system pick a free port; m_port keeps it so resume() can listen on the same
    // one and baseUrl() stays valid.
    m_server.listen(QHostAddress::LocalHost, 0);
    m_port = m_server.serverPort();
    connect(&m_server, &QTcpServer::newConnection, this, &PlaybackServer::onConnection);
}

QUrl PlaybackServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

void PlaybackServer::pause()
{
    // Only listening stops; connections already accepted carry on.
    m_server.close();
}

bool PlaybackServer::resume()
{
    // False when the port could not be taken again.
    return m_server.isListening() || m_server.listen(QHostAddress::LocalHost, m_port);
}

QUrl PlaybackServer::refusingUrl()
{
    QTcpServer probe;
    // Listening on port 0 finds a free port, and closing at once leaves nothing listening there.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

void PlaybackServer::onConnection()
{
    // One newConnection signal can stand for several connections, so all pending ones are taken.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The pointer serves only as a key here; the socket is already being destroyed.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
    }
}

void PlaybackServer::onReadable(QTcpSocket* socket)
{
    // Bytes gather per socket across readyRead signals until the request is whole.
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    Request request;
    // Lines are split at \n and trimmed, which drops each \r: "GET /a?b=1 HTTP/1.1" gives method
    // GET and target /a?b=1.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // With the blank line at 60 and Content-Length 12, the request needs 76 bytes before it is
    // handled.
    if (buffer.size() < headerEnd + 4 + length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.clear();
    requests.append(request);

    // The in-flight count rises here and falls in finishedOne.
    maxInFlight = std::max(maxInFlight, ++m_inFlight);
    // responder is called for every request, even when a queued reply then takes its place; queued
    // replies come first.
    Reply reply = responder ? responder() : fallback;
    if (!replies.empty()) {
        reply = replies.front();
        replies.pop_front();
    }
    switch (reply.mode) {
    case Mode::Answer:
        answer(socket, reply);
        break;
    case Mode::Hang:
        // A hung request stays in flight until the client gives up and disconnects.
        connect(socket, &QTcpSocket::disconnected, this, &PlaybackServer::finishedOne);
        break;
    case Mode::Hold:
        // The QPointer lets release() see whether the socket was destroyed while held.
        m_held.emplace_back(socket, reply);
        break;
    case Mode::Reset:
        finishedOne();
        socket->abort();
        break;
    case Mode::CutOff:
        cutOff(socket, reply);
        break;
    case Mode::Raw:
        socket->write(reply.body);
        socket->disconnectFromHost();
        finishedOne();
        break;
    }
}

void PlaybackServer::answer(QTcpSocket* socket, const Reply& reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Playback\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    socket->write(reply.body);
    // disconnectFromHost closes only after the pending writes go out, so the client gets the whole
    // answer.
    socket->disconnectFromHost();
    finishedOne();
}

void PlaybackServer::cutOff(QTcpSocket* socket, const Reply& reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Playback\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    socket->write(head);
    // A 10-byte body sends 5 while Content-Length says 10.
    socket->write(reply.body.left(reply.body.size() / 2));
    socket->flush();
#ifdef Q_OS_UNIX
    // Linger 0: the close is a reset, as when the server's process dies.
    const linger reset{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
#endif
    finishedOne();
    // The client sees the half body before the reset, as it would from a real server.
    QTimer::singleShot(50, socket, [socket] { socket->abort(); });
}

void PlaybackServer::finishedOne()
{
    // Clamped so extra calls never take the count below 0.
    m_inFlight = std::max(0, m_inFlight - 1);
}

void PlaybackServer::release()
{
    if (m_held.empty())
        return;
    auto [socket, reply] = m_held.front();
    m_held.pop_front();
    // A socket gone while held only lowers the in-flight count.
    if (socket)
        answer(socket, reply);
    else
        finishedOne();
}
