// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoopbackClient.h"

#include <QCryptographicHash>
#include <QList>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// The port is kept so every later connection, including one after a close, goes to the same
// service.
LoopbackClient::LoopbackClient(quint16 port) : m_port(port) {}

LoopbackClient::~LoopbackClient()
{
    close();
}

void LoopbackClient::close()
{
    if (m_socket >= 0)
        ::close(m_socket);
    // Dropping the buffer with the descriptor keeps bytes left over from an old connection from
    // being read as the start of an answer on the next one.
    m_socket = -1;
    m_buffer.clear();
}

int connectLoopback(quint16 port, int waitSeconds)
{
    // SOCK_CLOEXEC keeps the descriptor out of programs the test starts with exec.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return -1;
    // With these limits a stalled peer makes recv or send fail with EAGAIN after waitSeconds, so
    // no wait on this socket blocks for longer.
    timeval limit{waitSeconds, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // errno is saved across close so the caller still sees why connect failed.
        const int error = errno;
        ::close(socket);
        errno = error;
        return -1;
    }
    return socket;
}

bool LoopbackClient::connectNow()
{
    // 15 s bounds every send and receive on this connection, the wait in closedByServer included.
    m_socket = connectLoopback(m_port, 15);
    return m_socket >= 0;
}

bool LoopbackClient::send(const QByteArray& bytes)
{
    // A connection is opened on the first send, or on the first one after a failure closed the
    // socket.
    if (m_socket < 0 && !connectNow())
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE failure, not a SIGPIPE that
        // would end the test process; short writes loop until every byte is out.
        const ssize_t sent =
            ::send(m_socket, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // A send of zero bytes also counts as failure, so the loop always makes progress or stops.
        if (sent <= 0)
            return false;
        done += sent;
    }
    return true;
}

LoopbackClient::Answer LoopbackClient::readAnswer()
{
    Answer answer;
    if (m_socket < 0) {
        answer.error = QStringLiteral("not connected");
        return answer;
    }
    qsizetype headEnd = -1;
    char chunk[16384];
    for (;;) {
        if (headEnd < 0) {
            headEnd = m_buffer.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                // The head keeps its last CRLF, so every header line, the last one included, ends
                // in \r\n and the Connection check can match it.
                answer.head = m_buffer.left(headEnd + 2);
                // The status is bytes 9 to 11: in "HTTP/1.1 404 Not Found", "HTTP/1.1 " takes 9
                // bytes and mid gives "404".
                answer.status = answer.head.mid(9, 3).toInt();
                answer.closing = answer.head.toLower().contains("\r\nconnection: close\r\n");
            }
        }
        // With the blank line at index 40 and Content-Length 5, whole is 49 and the body is the 5
        // bytes from 44; bytes past whole stay in m_buffer as the start of the next answer.
        if (const qsizetype whole = wholeAnswerLength(m_buffer); whole > 0) {
            answer.body = m_buffer.mid(headEnd + 4, whole - headEnd - 4);
            m_buffer.remove(0, whole);
            if (answer.closing)
                close();
            return answer;
        }
        const ssize_t got = ::recv(m_socket, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // 0 is the server closing before the answer was whole; below 0 includes the receive limit
        // running out. Either way the socket is closed, so the next request reconnects.
        if (got <= 0) {
            answer.error = got == 0 ? QStringLiteral("closed after %1 bytes").arg(m_buffer.size())
                                    : QStringLiteral("recv: %1").arg(qt_error_string(errno));
            close();
            return answer;
        }
        m_buffer.append(chunk, got);
    }
}

LoopbackClient::Answer LoopbackClient::request(const QByteArray& method, const QByteArray& target,
                                               const QByteArray& body)
{
    // Every request names the loopback host; only POST gets a form Content-Type and a
    // Content-Length.
    QByteArray bytes = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (method == "POST")
        bytes += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n";
    bytes += "\r\n" + body;
    if (!send(bytes)) {
        Answer failed;
        failed.error = QStringLiteral("cannot send: %1").arg(qt_error_string(errno));
        close();
        return failed;
    }
    return readAnswer();
}

bool LoopbackClient::closedByServer()
{
    if (m_socket < 0)
        return true;
    char byte;
    for (;;) {
        const ssize_t got = ::recv(m_socket, &byte, 1, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // A reset counts as a close; a byte that arrives, or any other error such as the receive
        // limit expiring, gives false.
        const bool closed = got == 0 || (got < 0 && errno == ECONNRESET);
        // The socket is closed in every case, since got is either 0 or not.
        if (got != 0 || closed)
            close();
        return closed;
    }
}

qsizetype wholeAnswerLength(const QByteArray& bytes)
{
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return 0;
    const QByteArray head = bytes.left(headEnd + 2).toLower();
    const qsizetype at = head.indexOf("\r\ncontent-length:");
    // 17 is the length of "\r\ncontent-length:", and the value runs to the next \r; without that
    // header the answer is the head alone.
    const qsizetype length =
        at < 0 ? 0 : head.mid(at + 17).split('\r').first().trimmed().toLongLong();
    const qsizetype whole = headEnd + 4 + length;
    // A whole answer is at least 4 bytes long, so 0 can only mean incomplete.
    return bytes.size() >= whole ? whole : 0;
}

QByteArray lookupTarget(const QByteArray& tel)
{
    // The token is the upper-case hex MD5 of the number followed by a fixed suffix.
    const QByteArray token =
        QCryptographicHash::hash(tel + "qelbo", QCryptographicHash::Md5).toHex().toUpper();
    return "/index.php/Index/check_phone?tel=" + tel + "&token=" + token;
}
