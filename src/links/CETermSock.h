#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

class QSocketNotifier;

/// One TCP link to a scale terminal: a non-blocking IPv4 client on the owner's thread. Received
/// bytes collect as pending bytes (asterisks dropped unless in raw mode); at every frame end (a
/// line feed unless set otherwise) TermData is emitted synchronously, so the owner takes the data
/// string before the next byte is stored. TermConnected, TermFailed and TermClosed are queued and
/// arrive in order; those of a socket that has since been closed are dropped. Connect the signals
/// directly.
class CETermSock : public QObject
{
    Q_OBJECT
public:
    /// How a connect attempt began.
    enum class ConnectStart { Failed, Started };
    Q_ENUM(ConnectStart)
    static constexpr qint32 kBufferSize = 65531;
    static constexpr qint32 kReceiveSize = 65530;
    /// How many of the bytes a discard throws away TermDiscarded carries.
    static constexpr qint32 kDiscardSample = 64;
    static constexpr auto kConnectTimeout = std::chrono::seconds(30);
    static constexpr auto kReconnectPause = std::chrono::milliseconds(100);
    static constexpr auto kKeepAliveIdle = std::chrono::seconds(60);
    static constexpr auto kKeepAliveInterval = std::chrono::seconds(10);

    explicit CETermSock(QObject *parent = nullptr);
    ~CETermSock() override;

    /// Starts connecting to address (IPv4, network byte order) and port (host byte order).
    /// Started when under way, the outcome following as TermConnected or TermFailed; Failed when
    /// no socket could be made.
    ConnectStart Connect(quint32 address, quint16 port);
    /// Closes and, after a pause that does not block, connects again to the last address. Does
    /// nothing while an attempt is pending.
    void Reconnect();
    /// Closes the socket and clears the pending bytes.
    void CloseLink();

    /// One send of count bytes; what send returned, -1 without a socket.
    qint64 Send(const char *bytes, qint32 count);
    /// Reads what the socket holds now, without waiting for more; data strings reach the owner
    /// as TermData, as they do when the socket becomes readable.
    void ReadAvailable();
    /// Data strings handed to the owner in one turn of the event loop at the most, so that one
    /// terminal that floods cannot keep the others unread.
    static constexpr int kMaxFramesPerTurn = 1000;
    /// Off: the socket is not read (the kernel and the terminal hold what comes) until it is on
    /// again, across reconnections too; for an owner that has too many of this link's rows
    /// waiting. On at first.
    void SetReading(bool on);
    bool IsReading() const { return m_reading; }
    qint32 GetPendingLength() const { return m_pendingCount; }
    /// Moves the first n pending bytes to destination; false, changing nothing, unless
    /// 1 <= n <= the pending count.
    bool TakePending(char *destination, qint32 n);

    /// The link becomes the owner's child and goes when the owner goes.
    void SetOwner(QObject *owner) { setParent(owner); }
    void SetIndex(int index) { m_index = index; }
    void SetRawMode(bool on) { m_rawMode = on; }
    void SetKeepAlive(bool on) { m_keepAlive = on; }
    /// The byte that ends a data string; a line feed after construction.
    void SetFrameEnd(char end) { m_frameEnd = end; }
    char FrameEnd() const { return m_frameEnd; }
    /// How long an attempt may wait for an answer before it fails.
    void SetConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }

    int Index() const { return m_index; }
    /// Why the last connection attempt failed, in words; empty before any failed.
    QString LastError() const { return m_lastError; }
    bool IsConnected() const { return m_connected; }
    bool IsConnectPending() const { return m_connectPending || m_reconnectTimer.isActive(); }
    /// The socket's descriptor, -1 without one.
    int SocketDescriptor() const { return m_socket; }

signals:
    void TermData(int index);
    void TermFailed(int index);
    void TermConnected(int index);
    void TermClosed(int index);
    /// Emitted synchronously when count pending bytes without a line feed were thrown away to
    /// make room; first holds the first kDiscardSample of them.
    void TermDiscarded(int index, qint64 count, const QByteArray &first);

private:
    void OnConnectDone(int error);
    void OnReadable();
    /// Hands on the data strings of what was received, kMaxFramesPerTurn at the most unless
    /// unbounded; what is left waits for the next turn.
    void TakeFrames(bool unbounded);
    /// Throws the pending bytes away and says so; false when the owner ended the link meanwhile.
    bool DiscardPending();
    void OnPeerClosed();
    bool EnableKeepAlive();
    void Post(void (CETermSock::*signal)(int), bool startReading = false);

    int m_socket = -1;
    bool m_connected = false;
    bool m_connectPending = false;
    QString m_lastError;
    std::unique_ptr<char[]> m_pending;
    qint32 m_pendingCount = 0;
    std::unique_ptr<char[]> m_receive;
    qint32 m_receivedBegin = 0; // what of m_receive is not handed on yet
    qint32 m_receivedEnd = 0;
    bool m_reading = true;
    bool m_moreScheduled = false;
    int m_index = -1;
    quint32 m_address = 0;
    quint16 m_port = 0;
    bool m_rawMode = false;
    bool m_keepAlive = true;
    char m_frameEnd = '\n';
    std::chrono::milliseconds m_connectTimeout = kConnectTimeout;
    // Counts sockets, so notifications queued for a closed one are recognised and dropped.
    quint64 m_generation = 0;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer m_connectTimer;
    QTimer m_reconnectTimer;
};
