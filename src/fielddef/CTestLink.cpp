/*
 * Carries bytes between the test window and a terminal over TCP, serial or both. Targets are set
 * first and Start opens them; TCP data is announced by the socket and fetched in TakeTcpData,
 * while a timer drives PollSerial for the serial port, and both paths end in the DataString
 * signal.
 */
#include "fielddef/CTestLink.h"

#include "links/CETermSock.h"
#include "links/CMyCommPort.h"
#include "links/CPortMap.h"

#include <QtEndian>

#include <cstring>

namespace {

constexpr int kTestConnectionIndex = 0;
const QString kSerialFailure = QStringLiteral("Cannot open serial port.");
const QString kTcpFailure = QStringLiteral("Could not open connection.");

} // namespace

CTestLink::CTestLink(QObject *parent)
    : QObject(parent)
{
    m_pollTimer.setInterval(kPollPeriod);
    connect(&m_pollTimer, &QTimer::timeout, this, &CTestLink::PollSerial);
}

CTestLink::~CTestLink()
{
    Stop();
}

// A second call is refused, so the socket is wired once and its signals do not arrive twice.
bool CTestLink::SetTcpTarget(quint32 address, quint16 port)
{
    if (m_tcp)
        return false;
    m_tcp = new CETermSock(this);
    connect(m_tcp, &CETermSock::TermData, this, &CTestLink::TakeTcpData);
    connect(m_tcp, &CETermSock::TermFailed, this, [this](int) { emit Notice(kTcpFailure); });
    // Swapped here once, as Connect is given the address in network byte order.
    m_address = qToBigEndian(address);
    m_port = port;
    return true;
}

bool CTestLink::SetSerialTarget(quint8 port, quint8 baudCode, quint8 formatCode)
{
    m_serial = std::make_unique<CMyCommPort>();
    m_serial->SetBaudCode(baudCode);
    m_serial->SetPortNumber(port);
    m_serial->SetDataFormat(formatCode);
    return true;
}

bool CTestLink::SetSerialTarget(quint8 port, quint8 baudCode, quint8 formatCode,
                                const CPortMap &map)
{
    m_serial = std::make_unique<CMyCommPort>();
    m_serial->SetBaudCode(baudCode);
    m_serial->SetPortNumber(port, map);
    m_serial->SetDataFormat(formatCode);
    return true;
}

void CTestLink::SetProtocol(const SProtocol &protocol)
{
    m_protocol = protocol;
    ApplyFraming();
}

void CTestLink::SetLineFormat(quint8 formatCode)
{
    if (m_serial)
        m_serial->SetDataFormat(formatCode);
}

// Runs from SetProtocol and again from Start, because a target set after the protocol has not been
// given its framing yet.
void CTestLink::ApplyFraming()
{
    const char end = FrameEnd(m_protocol.profile);
    if (m_tcp)
        m_tcp->SetFrameEnd(end);
    if (m_serial) {
        m_serial->SetFrameEnd(end);
        m_serial->SetRawMode(!CleansFrame(m_protocol.profile));
    }
}

bool CTestLink::IsTcpConnected() const
{
    return m_tcp && m_tcp->IsConnected();
}

bool CTestLink::IsSerialOpen() const
{
    return m_serial && m_serial->IsOpen();
}

void CTestLink::Start()
{
    ApplyFraming();
    if (m_tcp) {
        // Raw: the operator sees every byte the terminal sends, asterisks included.
        m_tcp->SetRawMode(true);
        m_tcp->SetIndex(kTestConnectionIndex);
        m_tcp->Connect(m_address, m_port);
    }
    if (m_serial) {
        // The buffer and the timer come only with an open port; PollSerial does nothing without
        // the buffer.
        if (m_serial->OpenPort()) {
            m_serialBuffer = std::make_unique<char[]>(kSerialBufferSize);
            m_pollTimer.start();
        } else {
            emit Notice(kSerialFailure);
        }
    }
}

// May run twice, from the dialog's done and then from the destructor.
void CTestLink::Stop()
{
    m_pollTimer.stop();
    if (m_tcp) {
        // Disconnected before closing, so that nothing the socket signals while it closes gets
        // through.
        disconnect(m_tcp, nullptr, this, nullptr);
        m_tcp->CloseLink();
    }
    if (m_serial && m_serial->IsOpen())
        m_serial->ClosePort();
}

void CTestLink::Send(const QByteArray &bytes)
{
    if (m_tcp)
        m_tcp->Send(bytes.constData(), qint32(bytes.size()));
    if (m_serial)
        m_serial->WriteBytes(bytes.constData(), qint32(bytes.size()));
}

bool CTestLink::PollSerial()
{
    if (!m_serial || !m_serialBuffer)
        return false;
    m_serial->ReadPending();
    // Zeroed, and offered as 65529 of its 65530 bytes, so that a zero is left to end the text
    // QByteArray measures.
    std::memset(m_serialBuffer.get(), 0, kSerialBufferSize);
    // One data string per poll; the rest wait in the link for the next ones.
    if (!m_serial->GetDataString(m_serialBuffer.get(), kSerialBufferSize - 1))
        return false;
    emit DataString(QByteArray(m_serialBuffer.get()));
    return true;
}

void CTestLink::TakeTcpData()
{
    const qint32 n = m_tcp->GetPendingLength();
    if (n < 1)
        return;
    // Left uninitialized because TakePending fills it; when that fails, the array is dropped and
    // nothing is emitted.
    QByteArray received(n, Qt::Uninitialized);
    if (m_tcp->TakePending(received.data(), n))
        emit DataString(received);
}
