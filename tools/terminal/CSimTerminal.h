#pragma once

#include "CSimScale.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

/// The simulated terminal's links: a TCP listener or a pty, the line timer, and the operator's
/// control commands read from standard input.
class CSimTerminal : public QObject
{
    Q_OBJECT
public:
    CSimTerminal(CSimScale &scale, std::chrono::milliseconds interval);
    ~CSimTerminal() override;

    /// Listens on address and port (0: any free port); prints "tcp ADDRESS:PORT".
    bool ListenTcp(const QHostAddress &address, quint16 port);
    /// Opens a pty pair; prints "pty SLAVE-PATH".
    bool OpenPty();
    /// Reads control commands from standard input.
    void WatchInput();
    /// On: prints "heard BYTES" for whatever a peer sends, CR, LF, backslash and bytes outside
    /// printable ASCII escaped as in "raw".
    void SetTellPeerBytes(bool on) { m_tellPeerBytes = on; }

private:
    void Broadcast(const QByteArray &bytes);
    void OnTick();
    void OnControl(const QByteArray &line);
    void OnClientData(QTcpSocket *client);
    void OnPtyData();
    void DropClients();
    QByteArray Answer(QByteArrayView bytes);
    static void Say(const QByteArray &text);

    CSimScale &m_scale;
    QTimer m_timer;
    QTcpServer *m_server = nullptr;
    QHostAddress m_address;
    quint16 m_port = 0;
    QList<QTcpSocket *> m_clients;
    int m_ptyMaster = -1;
    int m_ptySlave = -1;
    std::unique_ptr<QSocketNotifier> m_ptyNotifier;
    std::unique_ptr<QSocketNotifier> m_inputNotifier;
    QByteArray m_input;
    bool m_tellPeerBytes = false;
};
