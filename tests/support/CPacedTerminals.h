#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;

/// Scale terminals on loopback TCP that send a steady stream, each line carrying its own send
/// time: "<ms since the epoch> kg" CR LF. Like terminals in continuous output they send on
/// whether or not they are read, from a thread of their own, so a reader's stall shows as lines
/// that wait. A line that falls due before its terminal has a peer is held, as a print buffer
/// holds it, and goes out when the peer comes, still carrying the time it fell due: a reader that
/// opens its links late shows that it did.
class CPacedTerminals
{
public:
    explicit CPacedTerminals(int count);
    ~CPacedTerminals();
    CPacedTerminals(const CPacedTerminals &) = delete;
    CPacedTerminals &operator=(const CPacedTerminals &) = delete;

    /// The ports they listen on, on 127.0.0.1; empty when one could not listen.
    std::vector<quint16> Ports() const { return m_ports; }
    /// From now on, perSecond lines a second in all, taken round the terminals.
    void Start(int perSecond);
    void Stop();
    qint64 Sent() const { return m_sent; }
    int Connected() const { return m_connected; }

private:
    class CWorker;
    QThread m_thread;
    CWorker *m_worker = nullptr;
    std::vector<quint16> m_ports;
    std::atomic<qint64> m_sent{0};
    std::atomic<int> m_connected{0};
};
