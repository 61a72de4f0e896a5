/*
 * Plays a number of terminals that send time-stamped lines over loopback TCP at a fixed total
 * rate. All sockets and the timer live in a worker object on its own thread; the outer class
 * reaches it by blocking queued calls, so each call has taken effect when it returns. The clock
 * decides how many lines are due, Pace deals them out in turn, and the sent and connected counts
 * come back through atomics.
 */
#include "CPacedTerminals.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

class CPacedTerminals::CWorker : public QObject
{
public:
    CWorker(CPacedTerminals &owner, int count)
        : m_owner(owner)
        , m_terminals(size_t(count))
    {}

    std::vector<quint16> Listen()
    {
        std::vector<quint16> ports;
        // Port i belongs to terminal i; one failed listen gives an empty list rather than a
        // shorter one.
        for (size_t i = 0; i < m_terminals.size(); ++i) {
            auto *server = new QTcpServer(this);
            if (!server->listen(QHostAddress::LocalHost))
                return {};
            ports.push_back(server->serverPort());
            QObject::connect(server, &QTcpServer::newConnection, this,
                             [this, server, i] { Accept(i, server->nextPendingConnection()); });
        }
        return ports;
    }

    void Start(int perSecond)
    {
        // The clock and m_due start from zero together, because Pace compares the two.
        m_perSecond = perSecond;
        m_due = 0;
        m_clock.start();
        m_timer = new QTimer(this);
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setInterval(1);
        QObject::connect(m_timer, &QTimer::timeout, this, [this] { Pace(); });
        m_timer->start();
    }
    void Stop()
    {
        delete m_timer;
        m_timer = nullptr;
    }

private:
    struct STerminal
    {
        QTcpSocket *peer = nullptr;
        QByteArray held;
    };

    void Accept(size_t i, QTcpSocket *socket)
    {
        STerminal &t = m_terminals[i];
        if (t.peer) { // a reader that connects again replaces its old link
            // Cut off first, so that the old socket's disconnected signal cannot run the handler
            // below any more.
            QObject::disconnect(t.peer, nullptr, this, nullptr);
            t.peer->deleteLater();
        }
        t.peer = socket;
        // Counted anew instead of raised by one, since a replaced link adds no terminal: with 3
        // connected, a reconnect leaves 3.
        m_owner.m_connected = int(std::count_if(m_terminals.begin(), m_terminals.end(),
                                                [](const STerminal &x) { return x.peer; }));
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, i, socket] {
            if (m_terminals[i].peer == socket) {
                m_terminals[i].peer = nullptr;
                --m_owner.m_connected;
            }
            socket->deleteLater();
        });
        // Pace runs on this same thread, so the held lines go out ahead of any newer one.
        if (!t.held.isEmpty()) {
            socket->write(t.held);
            t.held.clear();
        }
    }

    void Pace()
    {
        // The total comes from the clock, not from the ticks, so a late tick catches up and the
        // rate does not drift: at 250 a second, 2 lines are due after 10 ms and 3 after 12 ms.
        // Lines sent in one tick share one time.
        const qint64 due = m_clock.elapsed() * m_perSecond / 1000;
        if (due <= m_due)
            return;
        const QByteArray line =
            QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + QByteArrayLiteral(" kg\r\n");
        for (; m_due < due; ++m_due) {
            STerminal &t = m_terminals[size_t(m_due % qint64(m_terminals.size()))];
            // What the kernel does not take waits in the socket object; it still counts as sent
            // at this moment, since a reader that does not read is what is measured.
            if (t.peer)
                t.peer->write(line);
            else
                t.held += line;
        }
        m_owner.m_sent = m_due;
    }

    CPacedTerminals &m_owner;
    std::vector<STerminal> m_terminals;
    QTimer *m_timer = nullptr;
    QElapsedTimer m_clock;
    int m_perSecond = 0;
    qint64 m_due = 0;
};

CPacedTerminals::CPacedTerminals(int count)
{
    m_worker = new CWorker(*this, count);
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    // Listen runs on the worker's thread, so that the servers belong to it; blocking also makes
    // m_ports complete before the constructor returns.
    QMetaObject::invokeMethod(
        m_worker, [this] { m_ports = m_worker->Listen(); }, Qt::BlockingQueuedConnection);
}

CPacedTerminals::~CPacedTerminals()
{
    // Deleted on its own thread, where its timer and sockets must be stopped, and before quit,
    // while the event loop still runs the call.
    QMetaObject::invokeMethod(
        m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void CPacedTerminals::Start(int perSecond)
{
    QMetaObject::invokeMethod(
        m_worker, [this, perSecond] { m_worker->Start(perSecond); }, Qt::BlockingQueuedConnection);
}

void CPacedTerminals::Stop()
{
    QMetaObject::invokeMethod(
        m_worker, [this] { m_worker->Stop(); }, Qt::BlockingQueuedConnection);
}
