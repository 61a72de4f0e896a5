#include "links/CMyCommPort.h"

#include "links/CPortMap.h"
#include "links/LinksLog.h"

#include <chrono>
#include <cstring>

namespace {

constexpr char kAsterisk = '*';
constexpr auto kWriteTimeConstant = std::chrono::milliseconds(100);
constexpr auto kWriteTimePerByte = std::chrono::milliseconds(20);

constexpr quint32 kBaudRates[] = {300,   1200,  2400,  4800,  9600,  14400,
                                  19200, 38400, 56000, 57600, 115200};

struct SFormat
{
    quint8 byteSize;
    quint8 parity;
    quint8 stopBits;
};
constexpr SFormat kFormats[] = {{8, 0, 0}, {8, 2, 0}, {7, 2, 0}, {7, 1, 0}, {7, 0, 0}, {7, 0, 2}};

} // namespace

CMyCommPort::CMyCommPort()
    : m_readBuffer(std::make_unique<char[]>(kBufferSize))
    , m_pending(std::make_unique<char[]>(kBufferSize))
{}

CMyCommPort::~CMyCommPort()
{
    ClosePort();
}

bool CMyCommPort::SetPortNumber(quint8 n)
{
    if (n == 0)
        return false;
    return SetPortNumber(n, CPortMap::Installed());
}

bool CMyCommPort::SetPortNumber(quint8 n, const CPortMap &map)
{
    if (n == 0)
        return false;
    // A number without a device must not leave the previous device chosen.
    m_devicePath = map.DevicePath(n);
    return !m_devicePath.isEmpty();
}

bool CMyCommPort::SetBaudCode(quint8 code)
{
    m_line.baudRate = code < std::size(kBaudRates) ? kBaudRates[code] : 9600;
    return true;
}

bool CMyCommPort::SetDataFormat(quint8 code)
{
    const SFormat format = code < std::size(kFormats) ? kFormats[code] : kFormats[0];
    m_line.byteSize = format.byteSize;
    m_line.parity = format.parity;
    m_line.stopBits = format.stopBits;
    return true;
}

bool CMyCommPort::OpenPort()
{
    if (m_open) {
        // Put the device's own settings back first, so they are what is saved again.
        m_device.Close();
        m_open = false;
    }
    if (m_devicePath.isEmpty())
        return false;
    m_open = m_device.Open(m_devicePath.toLocal8Bit(), m_line) == ESerialError::None;
    if (m_open)
        qCInfo(lcLinks, "serial %s: open at %u baud", qPrintable(m_devicePath), m_line.baudRate);
    else
        qCInfo(lcLinks, "serial %s: cannot open: %s (%s)", qPrintable(m_devicePath),
               SerialErrorText(m_device.LastError()), qPrintable(m_device.LastReason()));
    return m_open;
}

bool CMyCommPort::ClosePort()
{
    if (!m_open)
        return false;
    m_device.Close();
    m_open = false;
    return true;
}

bool CMyCommPort::WriteBytes(const char *bytes, qint32 count)
{
    if (count <= 0 || !m_open)
        return false;
    return m_device.Write(bytes, count, kWriteTimeConstant + kWriteTimePerByte * count);
}

qint32 CMyCommPort::ReadChunk(qint32 size)
{
    if (!m_open) {
        // Tried at every poll while closed: only getting it back is news.
        m_open = !m_devicePath.isEmpty() &&
                 m_device.Open(m_devicePath.toLocal8Bit(), m_line) == ESerialError::None;
        if (m_open)
            qCInfo(lcLinks, "serial %s: open again", qPrintable(m_devicePath));
        else
            qCDebug(lcLinks, "serial %s: still closed: %s (%s)", qPrintable(m_devicePath),
                    SerialErrorText(m_device.LastError()), qPrintable(m_device.LastReason()));
        return 0;
    }
    const qint64 n = m_device.Read(m_readBuffer.get(), size);
    if (n < 0) {
        // Unplugged or hung up: let go now, so the next poll can find it plugged in again.
        qCInfo(lcLinks, "serial %s: lost (%s: %s); trying again at every poll",
               qPrintable(m_devicePath), SerialErrorText(m_device.LastError()),
               qPrintable(m_device.LastReason()));
        m_device.Release();
        m_open = false;
        return 0;
    }
    return qint32(n);
}

bool CMyCommPort::ReadPending()
{
    const qint32 n = ReadChunk(kBufferSize - m_pendingCount);
    if (n <= 0)
        return false;
    if (m_pendingCount + n >= kBufferSize) {
        Discard(n);
        return false;
    }
    const qint32 before = m_pendingCount;
    // A pty or an adapter that hands over the parity bit must not make a 0xB1 out of a "1".
    const char mask = m_line.byteSize == 7 ? 0x7F : char(0xFF);
    for (qint32 i = 0; i < n; ++i) {
        const char byte = char(m_readBuffer[i] & mask);
        if (m_rawMode || byte != kAsterisk)
            m_pending[m_pendingCount++] = byte;
    }
    return m_pendingCount > before;
}

// Drops the pending bytes and the first chunk bytes of the read buffer.
void CMyCommPort::Discard(qint32 chunk)
{
    if (m_onDiscard) {
        QByteArray first(m_pending.get(), qMin(m_pendingCount, kDiscardSample));
        first.append(m_readBuffer.get(), qMin(chunk, kDiscardSample - qint32(first.size())));
        m_onDiscard(qint64(m_pendingCount) + chunk, first);
    }
    m_pendingCount = 0;
}

bool CMyCommPort::GetDataString(char *destination, qint32 size)
{
    if (m_pendingCount <= 0)
        return false;
    const char *end =
        static_cast<const char *>(std::memchr(m_pending.get(), m_frameEnd, size_t(m_pendingCount)));
    const qint32 scanned = end ? qint32(end - m_pending.get()) + 1 : m_pendingCount;
    // The scan gives up on the first byte that would leave no room for the NUL.
    if (scanned + 1 > size) {
        Discard(0);
        return false;
    }
    if (!end)
        return false;
    std::memcpy(destination, m_pending.get(), size_t(scanned));
    destination[scanned] = '\0';
    m_pendingCount -= scanned;
    std::memmove(m_pending.get(), m_pending.get() + scanned, size_t(m_pendingCount));
    return true;
}
