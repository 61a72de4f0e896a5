#pragma once

#include "protocols/ScaleProtocol.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

class CETermSock;
class CMyCommPort;
class CPortMap;

/// The test window's own link to one terminal, apart from any collection: a TCP link in raw
/// mode that reports each data string as it arrives, or a serial link polled every 50 ms that
/// hands over at most one data string per poll. There is no reconnection: a failed start stays
/// failed.
class CTestLink : public QObject
{
    Q_OBJECT
public:
    static constexpr auto kPollPeriod = std::chrono::milliseconds(50);
    static constexpr qint32 kSerialBufferSize = 65530;

    explicit CTestLink(QObject *parent = nullptr);
    ~CTestLink() override;

    /// Address with its first octet in the most significant byte, as a slot keeps it. False,
    /// changing nothing, when a TCP target is already set.
    bool SetTcpTarget(quint32 address, quint16 port);
    /// Replaces any serial link with one on COM port (through the installation's port map, or
    /// through map), with the link's baud and format codes. Always true.
    bool SetSerialTarget(quint8 port, quint8 baudCode, quint8 formatCode);
    bool SetSerialTarget(quint8 port, quint8 baudCode, quint8 formatCode, const CPortMap &map);
    /// The profile whose frame end cuts data strings, and whose frames keep every byte where its
    /// status bytes may be asterisks. Generic after construction; applies to the links set.
    void SetProtocol(const SProtocol &protocol);
    /// The serial link's format code (0 8N1 to 5 7N2), for a serial target already set.
    void SetLineFormat(quint8 formatCode);
    /// For tests that drive the poll themselves.
    void SetPollPeriod(std::chrono::milliseconds period) { m_pollTimer.setInterval(period); }

    bool HasTcpLink() const { return m_tcp != nullptr; }
    bool HasSerialLink() const { return m_serial != nullptr; }
    bool IsTcpConnected() const;
    bool IsSerialOpen() const;

    /// Starts whichever links are set: the TCP link connects, the serial link opens and is
    /// polled. Failures arrive as Notice.
    void Start();
    /// Stops polling and closes the links; nothing arrives afterwards.
    void Stop();

    /// Sends bytes through every link there is; failures are ignored.
    void Send(const QByteArray &bytes);
    /// One poll of the serial link: true when a data string was handed over.
    bool PollSerial();

signals:
    /// A data string exactly as received, line feed included.
    void DataString(const QByteArray &received);
    /// A failure the operator is told about, as display text.
    void Notice(const QString &text);

private:
    void TakeTcpData();
    void ApplyFraming();

    CETermSock *m_tcp = nullptr; // a child of this object
    quint32 m_address = 0;       // network byte order
    quint16 m_port = 0;
    std::unique_ptr<CMyCommPort> m_serial;
    std::unique_ptr<char[]> m_serialBuffer;
    QTimer m_pollTimer;
    SProtocol m_protocol;
};
