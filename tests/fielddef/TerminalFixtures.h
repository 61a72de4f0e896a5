#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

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

/// The ponderix-terminal program, started by the test: on loopback TCP or on a pty of its own.
class CTerminalProcess
{
public:
    ~CTerminalProcess();
    /// Empty when this build has no simulator.
    static QString Program();
    /// Starts it with args and reads the line that says where it listens.
    bool Start(const QStringList &args);
    quint16 Port() const { return m_port; }
    QString PtyPath() const { return m_ptyPath; }
    /// A command on its standard input, such as "send 3".
    void Command(const QByteArray &line);

private:
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_ptyPath;
};
