#pragma once

#include "CTerminalProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

/// A pty pair the test holds the master of: what the link writes is read here, and what is
/// written here arrives at the link. Both ends start raw.
class CPtyPeer
{
public:
    CPtyPeer();
    ~CPtyPeer();
    CPtyPeer(const CPtyPeer &) = delete;
    CPtyPeer &operator=(const CPtyPeer &) = delete;

    bool IsValid() const { return m_master >= 0; }
    QString SlavePath() const { return m_slavePath; }
    void Write(const QByteArray &bytes);
    /// Everything the link has written so far.
    QByteArray Received();

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QByteArray m_received;
};

/// A loopback TCP peer that records the bytes of its one client.
class CTcpPeer
{
public:
    CTcpPeer();
    quint16 Port() const { return m_server.serverPort(); }
    bool HasClient() const { return m_client != nullptr; }
    void Write(const QByteArray &bytes);
    QByteArray Received() const { return m_received; }

private:
    QTcpServer m_server;
    QTcpSocket *m_client = nullptr;
    QByteArray m_received;
};
