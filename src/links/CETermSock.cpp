#include "links/CETermSock.h"

#include "links/LinksLog.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kAsterisk = '*';

int SocketError(int socket)
{
    // SO_ERROR holds the result of a non-blocking connect, 0 for success, and reading it clears
    // it. If the query itself fails, its own errno stands in.
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

// For the log: the terminal's address as the configuration shows it.
QByteArray PeerText(quint32 address, quint16 port)
{
    const auto *octet = reinterpret_cast<const unsigned char *>(&address); // network order
    return QByteArray::number(octet[0]) + '.' + QByteArray::number(octet[1]) + '.' +
           QByteArray::number(octet[2]) + '.' + QByteArray::number(octet[3]) + ':' +
           QByteArray::number(port);
}

} // namespace

CETermSock::CETermSock(QObject *parent)
    : QObject(parent)
    , m_pending(std::make_unique<char[]>(kBufferSize))
    , m_receive(std::make_unique<char[]>(kBufferSize))
{
    m_connectTimer.setSingleShot(true);
    // A timeout takes the same path as an answer from the network; whichever comes first settles
    // the attempt.
    connect(&m_connectTimer, &QTimer::timeout, this, [this] { OnConnectDone(ETIMEDOUT); });
    m_reconnectTimer.setSingleShot(true);
    m_reconnectTimer.setInterval(kReconnectPause);
    connect(&m_reconnectTimer, &QTimer::timeout, this, [this] {
        if (Connect(m_address, m_port) != ConnectStart::Started)
            CloseLink();
    });
}

CETermSock::~CETermSock()
{
    CloseLink();
}

CETermSock::ConnectStart CETermSock::Connect(quint32 address, quint16 port)
{
    m_address = address;
    m_port = port;
    // Besides closing the old socket, this stops a reconnect still waiting, so it cannot later
    // replace the connection begun here.
    CloseLink();

    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (m_socket < 0) {
        qCWarning(lcLinks, "tcp %s: no socket: %s", PeerText(address, port).constData(),
                  strerror(errno));
        m_socket = -1;
        return ConnectStart::Failed;
    }
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    peer.sin_port = htons(port);
    m_connectPending = true;
    qCDebug(lcLinks, "tcp %s: connecting", PeerText(address, port).constData());

    int result;
    do {
        result = ::connect(m_socket, reinterpret_cast<const sockaddr *>(&peer), sizeof peer);
    } while (result != 0 && errno == EINTR);
    // A connect that succeeds at once takes the same way as one in progress: its socket is
    // writable, so the notifier fires.
    if (result != 0 && errno != EINPROGRESS) {
        // The outcome is known already; it still reaches the owner after Connect returns.
        const int error = errno;
        const quint64 generation = m_generation;
        QMetaObject::invokeMethod(
            this,
            [this, generation, error] {
                if (generation == m_generation)
                    OnConnectDone(error);
            },
            Qt::QueuedConnection);
        return ConnectStart::Started;
    }
    // The socket turns writable when the attempt ends, well or badly; SO_ERROR then says which.
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Write);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this,
            [this] { OnConnectDone(SocketError(m_socket)); });
    m_connectTimer.start(m_connectTimeout);
    return ConnectStart::Started;
}

void CETermSock::OnConnectDone(int error)
{
    if (!m_connectPending)
        return;
    m_connectPending = false;
    m_connectTimer.stop();
    m_writeNotifier.reset();
    // Every failed attempt is a failure, whatever its cause; only a real connection counts.
    if (error != 0) {
        qCInfo(lcLinks, "tcp %s: connect failed: %s", PeerText(m_address, m_port).constData(),
               strerror(error));
        m_lastError =
            QStringLiteral("connect failed: %1").arg(QString::fromLocal8Bit(strerror(error)));
        Post(&CETermSock::TermFailed);
        return;
    }
    m_connected = true;
    qCInfo(lcLinks, "tcp %s: connected", PeerText(m_address, m_port).constData());
    if (m_keepAlive)
        EnableKeepAlive();
    Post(&CETermSock::TermConnected, true);
}

void CETermSock::Post(void (CETermSock::*signal)(int), bool startReading)
{
    const quint64 generation = m_generation;
    const int index = m_index;
    QMetaObject::invokeMethod(
        this,
        [this, generation, index, signal, startReading] {
            if (generation != m_generation)
                return;
            QPointer<CETermSock> self(this);
            emit(this->*signal)(index);
            // Reading starts only after the owner has heard of the connection, so data never
            // overtakes it.
            if (!self || !startReading || generation != m_generation)
                return;
            m_readNotifier = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
            connect(m_readNotifier.get(), &QSocketNotifier::activated, this,
                    &CETermSock::OnReadable);
            m_readNotifier->setEnabled(m_reading);
        },
        Qt::QueuedConnection);
}

bool CETermSock::EnableKeepAlive()
{
    const int on = 1;
    const int idle = int(kKeepAliveIdle.count());
    const int interval = int(kKeepAliveInterval.count());
    // Probing starts after 60 idle seconds and repeats every 10; how many may go unanswered is
    // left to the system.
    return setsockopt(m_socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           setsockopt(m_socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
           setsockopt(m_socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0;
}

void CETermSock::OnReadable()
{
    if (!m_connected)
        return;
    // What an earlier read left is handed on first, so data strings keep their order.
    if (m_receivedBegin == m_receivedEnd) {
        ssize_t n;
        do {
            n = ::recv(m_socket, m_receive.get(), kReceiveSize, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            OnPeerClosed();
            return;
        }
        if (m_pendingCount + n > kReceiveSize) {
            // Data strings the owner has not taken yet are kept; the chunk that does not fit
            // behind them is dropped.
            if (std::memchr(m_pending.get(), m_frameEnd, size_t(m_pendingCount)) != nullptr)
                return;
            // A partial data string goes only when the chunk does not end it within the
            // buffer: it could never become a data string, and kept it would make the link
            // drop everything the terminal sends from then on.
            const void *end = std::memchr(m_receive.get(), m_frameEnd, size_t(n));
            const qint64 upToEnd =
                end ? static_cast<const char *>(end) - m_receive.get() + 1 : qint64(n);
            if ((!end || m_pendingCount + upToEnd > kReceiveSize) && !DiscardPending())
                return;
        }
        m_receivedBegin = 0;
        m_receivedEnd = qint32(n);
    }
    TakeFrames(false);
}

bool CETermSock::DiscardPending()
{
    const qint32 count = m_pendingCount;
    m_pendingCount = 0;
    QPointer<CETermSock> self(this);
    const quint64 generation = m_generation;
    emit TermDiscarded(m_index, count, QByteArray(m_pending.get(), qMin(count, kDiscardSample)));
    return self && generation == m_generation;
}

void CETermSock::TakeFrames(bool unbounded)
{
    QPointer<CETermSock> self(this);
    const quint64 generation = m_generation;
    int frames = 0;
    while (m_receivedBegin < m_receivedEnd) {
        if (!unbounded && (!m_reading || frames == kMaxFramesPerTurn)) {
            if (m_reading && !m_moreScheduled) {
                // The kernel may hold nothing more, so the notifier would not come back for it.
                m_moreScheduled = true;
                QMetaObject::invokeMethod(
                    this,
                    [this, generation] {
                        m_moreScheduled = false;
                        if (generation == m_generation && m_reading)
                            OnReadable();
                    },
                    Qt::QueuedConnection);
            }
            return;
        }
        if (m_pendingCount == kReceiveSize) {
            // Full: what the owner has not taken stays and the rest of the chunk goes; a
            // partial data string that long gives way.
            if (std::memchr(m_pending.get(), m_frameEnd, size_t(m_pendingCount)) != nullptr) {
                m_receivedBegin = m_receivedEnd;
                return;
            }
            if (!DiscardPending())
                return;
        }
        const char byte = m_receive[m_receivedBegin++];
        if (m_rawMode || byte != kAsterisk)
            m_pending[m_pendingCount++] = byte;
        if (byte != m_frameEnd)
            continue;
        ++frames;
        emit TermData(m_index);
        // The owner may have closed or deleted the link while it handled the data string.
        if (!self || generation != m_generation)
            return;
    }
}

void CETermSock::SetReading(bool on)
{
    if (m_reading == on)
        return;
    m_reading = on;
    if (m_readNotifier)
        m_readNotifier->setEnabled(on);
    if (on && m_receivedBegin < m_receivedEnd && m_connected)
        TakeFrames(false);
}

void CETermSock::ReadAvailable()
{
    // Bounded, so a terminal that sends without pause cannot hold its owner here.
    constexpr int kMaxReads = 64;
    QPointer<CETermSock> self(this);
    const quint64 generation = m_generation;
    for (int reads = 0; reads < kMaxReads; ++reads) {
        if (!self || generation != m_generation || !m_connected || !m_readNotifier)
            return;
        if (m_receivedBegin < m_receivedEnd) {
            TakeFrames(true);
            continue;
        }
        int available = 0;
        if (::ioctl(m_socket, FIONREAD, &available) != 0 || available <= 0)
            return;
        OnReadable();
        if (self && generation == m_generation)
            TakeFrames(true);
    }
}

// A socket at its end stays readable, so its notifier would fire endlessly if kept. IsConnected
// remains true until CloseLink.
void CETermSock::OnPeerClosed()
{
    // The socket stays until the owner closes or reconnects it; it is not read any more.
    m_readNotifier.reset();
    qCInfo(lcLinks, "tcp %s: closed by the terminal", PeerText(m_address, m_port).constData());
    if (!m_connectPending)
        Post(&CETermSock::TermClosed);
}

void CETermSock::CloseLink()
{
    m_reconnectTimer.stop();
    if (m_socket < 0)
        return;
    ++m_generation;
    m_readNotifier.reset();
    m_writeNotifier.reset();
    m_connectTimer.stop();
    ::shutdown(m_socket, SHUT_RDWR);
    ::close(m_socket);
    m_socket = -1;
    m_connected = false;
    m_connectPending = false;
    m_pendingCount = 0;
    m_pending[0] = '\0';
    m_receivedBegin = m_receivedEnd = 0;
}

void CETermSock::Reconnect()
{
    // This covers the pause as well as the attempt, so repeated calls do not keep restarting the
    // timer.
    if (IsConnectPending())
        return;
    CloseLink();
    qCDebug(lcLinks, "tcp %s: reconnecting", PeerText(m_address, m_port).constData());
    m_reconnectTimer.start();
}

qint64 CETermSock::Send(const char *bytes, qint32 count)
{
    // The socket is non-blocking, so send may take fewer than count bytes, or return -1 when its
    // buffer is full; the rest is not kept here.
    if (m_socket < 0)
        return -1;
    // A terminal that has gone away must not kill the program with SIGPIPE.
    return ::send(m_socket, bytes, size_t(count), MSG_NOSIGNAL);
}

bool CETermSock::TakePending(char *destination, qint32 n)
{
    if (n < 1 || n > m_pendingCount)
        return false;
    std::memcpy(destination, m_pending.get(), size_t(n));
    m_pendingCount -= n;
    // The ranges can overlap, hence memmove: taking 4 of 10 bytes moves the other 6 to the front.
    std::memmove(m_pending.get(), m_pending.get() + n, size_t(m_pendingCount));
    return true;
}
