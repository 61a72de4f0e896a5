/*
 * Makes one blocking HTTP exchange and splits the raw reply at the first blank line into status,
 * headers and body. The code stays 0 when the connection fails or no complete header block
 * arrives.
 */
#include "HttpGet.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

SHttpAnswer HttpRequest(const QHostAddress &address, quint16 port, const QByteArray &method,
                        const QByteArray &target, const QByteArray &host,
                        const QByteArray &extraHeaders)
{
    SHttpAnswer answer;
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(5000))
        return answer;
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\n";
    if (!host.isEmpty())
        request += "Host: " + host + "\r\n";
    // Each line in extraHeaders must bring its own CRLF, or it would run into the Connection
    // header.
    request += extraHeaders + "Connection: close\r\n\r\n";
    socket.write(request);
    QByteArray raw;
    QDeadlineTimer deadline(10000);
    // The server's close marks the end of the answer, with 10 s as the limit; Content-Length is
    // not consulted.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
        if (socket.waitForReadyRead(100))
            raw += socket.readAll();
    // Picks up bytes that arrived together with the close.
    raw += socket.readAll();
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return answer;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    // "HTTP/1.1 404 Not Found" gives 404; value() yields an empty text, hence 0, when a part is
    // absent.
    answer.code = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype k = 1; k < lines.size(); ++k) {
        const qsizetype colon = lines[k].indexOf(':');
        if (colon > 0)
            answer.headers.insert(lines[k].left(colon).trimmed().toLower(),
                                  lines[k].mid(colon + 1).trimmed());
    }
    // Kept as received: a chunked body would still hold its chunk sizes.
    answer.body = raw.mid(end + 4);
    return answer;
}
