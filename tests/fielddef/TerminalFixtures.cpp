/*
 * Gives the tests a far end for a serial or TCP link, on a pseudo-terminal or a loopback socket.
 * Bytes from the link pile up in m_received: the pty is read when Received is called, the socket
 * whenever the event loop runs.
 */
#include "TerminalFixtures.h"

#include <QTest>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

CPtyPeer::CPtyPeer()
{
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        // Makes IsValid false and leaves the destructor nothing to close.
        m_master = m_slave = -1;
        return;
    }
    termios tio = {};
    tcgetattr(m_slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(m_slave, TCSANOW, &tio);
    // Without O_NONBLOCK the read loop in Received would hang once the pty is empty.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = QString::fromLocal8Bit(name);
}

CPtyPeer::~CPtyPeer()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

void CPtyPeer::Write(const QByteArray &bytes)
{
    [[maybe_unused]] const ssize_t n = ::write(m_master, bytes.constData(), size_t(bytes.size()));
}

QByteArray CPtyPeer::Received()
{
    char chunk[256];
    for (ssize_t n; (n = ::read(m_master, chunk, sizeof chunk)) > 0;)
        m_received.append(chunk, n);
    return m_received;
}

CTcpPeer::CTcpPeer()
{
    // Port 0 lets the system pick a free port, which Port() then reports.
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        m_client = m_server.nextPendingConnection();
        QObject::connect(m_client, &QTcpSocket::readyRead, m_client,
                         [this] { m_received += m_client->readAll(); });
    });
}

void CTcpPeer::Write(const QByteArray &bytes)
{
    if (m_client)
        m_client->write(bytes);
}
