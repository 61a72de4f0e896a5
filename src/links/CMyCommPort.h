#pragma once

#include "links/CSerialDevice.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class CPortMap;

/// One serial link to a scale terminal. It never waits for the port: the owner polls it with
/// ReadPending and takes data strings (every byte up to and including the frame end, a line feed
/// unless set otherwise, asterisks removed unless in raw mode) with GetDataString. With 7 data
/// bits the high bit of every byte is cleared before anything else looks at it. A port that
/// fails a read is closed and tried again at the next poll, so an unplugged adapter comes back
/// by itself.
class CMyCommPort
{
public:
    static constexpr qint32 kBufferSize = 65530;
    /// How many of the bytes a discard throws away are handed to the discard handler.
    static constexpr qint32 kDiscardSample = 64;
    /// Told of every discard: how many bytes went, and the first kDiscardSample of them.
    using DiscardHandler = std::function<void(qint64 count, const QByteArray &first)>;

    CMyCommPort();
    ~CMyCommPort();
    CMyCommPort(const CMyCommPort &) = delete;
    CMyCommPort &operator=(const CMyCommPort &) = delete;

    /// Chooses COM n through the installation's port map. False, with the path unchanged, when
    /// n is 0; false, with no device chosen, when the map gives COM n no device.
    bool SetPortNumber(quint8 n);
    bool SetPortNumber(quint8 n, const CPortMap &map);
    /// Chooses a device by its path.
    void SetDevicePath(const QString &path) { m_devicePath = path; }
    QString DevicePath() const { return m_devicePath; }

    /// 0 300, 1 1200, 2 2400, 3 4800, 5 14400, 6 19200, 7 38400, 8 56000, 9 57600, 10 115200;
    /// any other code 9600. Always true.
    bool SetBaudCode(quint8 code);
    /// 0 8N1, 1 8E1, 2 7E1, 3 7O1, 4 7N1, 5 7N2; any other code 8N1. Always true.
    bool SetDataFormat(quint8 code);
    quint32 BaudRate() const { return m_line.baudRate; }
    /// The byte that ends a data string; a line feed after construction.
    void SetFrameEnd(char end) { m_frameEnd = end; }
    char FrameEnd() const { return m_frameEnd; }
    /// On: asterisks are kept like any other byte. Off after construction.
    void SetRawMode(bool on) { m_rawMode = on; }
    SSerialLine Line() const { return m_line; }

    /// Opens the device exclusively with the line settings; reopens an open link. True when
    /// every step succeeded; on failure the device is released at once.
    bool OpenPort();
    /// Restores the device's settings and closes it; false when the link was not open.
    bool ClosePort();
    bool IsOpen() const { return m_open; }

    /// One write, bounded by 100 ms + 20 ms per byte; true when all count bytes went out.
    bool WriteBytes(const char *bytes, qint32 count);
    /// Polls the port once and appends what arrived, asterisks dropped unless in raw mode; true
    /// when at least one byte was appended. A link that is closed is opened instead.
    bool ReadPending();
    /// Moves the next data string, NUL-terminated, into destination of size bytes; false when no
    /// complete one is pending. A run without a frame end in its first size - 1 bytes, with size
    /// or more pending, is discarded whole.
    bool GetDataString(char *destination, qint32 size);

    qint32 PendingCount() const { return m_pendingCount; }
    void SetDiscardHandler(DiscardHandler handler) { m_onDiscard = std::move(handler); }
    ESerialError LastError() const { return m_device.LastError(); }
    /// The system's reason for LastError(), as its errno text.
    QString LastReason() const { return m_device.LastReason(); }

private:
    qint32 ReadChunk(qint32 size);
    void Discard(qint32 chunk);

    QString m_devicePath;
    SSerialLine m_line;
    CSerialDevice m_device;
    bool m_open = false;
    char m_frameEnd = '\n';
    bool m_rawMode = false;
    std::unique_ptr<char[]> m_readBuffer;
    std::unique_ptr<char[]> m_pending;
    qint32 m_pendingCount = 0;
    DiscardHandler m_onDiscard;
};
