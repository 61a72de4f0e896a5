#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

/// Why a serial device operation failed.
enum class ESerialError {
    None,
    NotFound,   // no such device
    Busy,       // another opener holds it
    Permission, // not allowed to open it
    NotSerial,  // opened, but not a terminal device
    Gone,       // unplugged or hung up
    Timeout,    // a write did not finish in time
    Other,
};

/// Maps an errno value to the error it stands for.
ESerialError SerialErrorFromErrno(int error);

/// Line settings in the codes the serial link keeps (Windows DCB codes).
struct SSerialLine
{
    quint32 baudRate = 9600;
    quint8 byteSize = 8;
    quint8 parity = 0;   // 0 none, 1 odd, 2 even
    quint8 stopBits = 0; // 0 one, 2 two
};

/// The platform part of the serial link: one open serial device, taken exclusively, in raw mode and
/// without flow control. Reads never block; writes give up after their time limit. The settings the
/// device had are put back on Close.
class CSerialDevice
{
public:
    CSerialDevice();
    ~CSerialDevice();
    CSerialDevice(const CSerialDevice &) = delete;
    CSerialDevice &operator=(const CSerialDevice &) = delete;

    /// Opens path exclusively and applies line. On failure nothing stays open.
    ESerialError Open(const QByteArray &path, const SSerialLine &line);
    /// Restores the saved settings and closes; false when nothing was open.
    bool Close();
    /// Releases the device without touching its settings (it may be gone).
    void Release();
    bool IsOpen() const;

    /// Reads what the driver holds, up to size bytes: the count, 0 when nothing is there, or -1
    /// with the error in LastError() (Gone for a hang-up).
    qint64 Read(char *data, qint64 size);
    /// Writes all size bytes within timeout; false on error or when time runs out.
    bool Write(const char *data, qint64 size, std::chrono::milliseconds timeout);

    ESerialError LastError() const { return m_lastError; }
    /// The system's reason for the last error (its errno text, or what was seen instead); empty
    /// after a success.
    QString LastReason() const { return m_lastReason; }

private:
    ESerialError Fail(int error);
    ESerialError Fail(ESerialError kind, const char *reason);

    struct SState;
    std::unique_ptr<SState> m_state;
    ESerialError m_lastError = ESerialError::None;
    QString m_lastReason;
};
