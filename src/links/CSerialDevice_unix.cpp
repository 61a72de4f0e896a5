// The serial link sits on termios, not on QSerialPort: QSerialPort does not fail an open whose
// exclusive lock fails, so two programs could read one terminal, and it refuses the modem-line
// calls on a pty, which the tests and the terminal simulator use in place of a real port.

#include "links/CSerialDevice.h"

// termios2 carries any baud rate (14400 and 56000 have no B constant).
#include "links/SerialTermios.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

struct CSerialDevice::SState
{
    int fd = -1;
    struct termios2 saved = {};
};

namespace {

auto Retrying(auto call)
{
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// Devices without modem lines (a pty) refuse these requests; that is not a failure.
bool ModemLine(int fd, unsigned long request, int line)
{
    if (ioctl(fd, request, &line) == 0)
        return true;
    return errno == ENOTTY || errno == EINVAL;
}

} // namespace

void ApplySerialLine(struct termios2 &tio, const SSerialLine &line)
{
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                     IXANY | IMAXBEL);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    tio.c_cflag |= line.byteSize == 7 ? CS7 : CS8;
    if (line.parity == 1)
        tio.c_cflag |= PARENB | PARODD;
    else if (line.parity == 2)
        tio.c_cflag |= PARENB;
    if (line.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    tio.c_ispeed = line.baudRate;
    tio.c_ospeed = line.baudRate;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

ESerialError SerialErrorFromErrno(int error)
{
    switch (error) {
    case 0:
        return ESerialError::None;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return ESerialError::NotFound;
    case EBUSY:
    case EWOULDBLOCK:
        return ESerialError::Busy;
    case EACCES:
    case EPERM:
        return ESerialError::Permission;
    case ENOTTY:
        return ESerialError::NotSerial;
    case EIO:
    case EBADF:
        return ESerialError::Gone;
    case ETIMEDOUT:
        return ESerialError::Timeout;
    default:
        return ESerialError::Other;
    }
}

CSerialDevice::CSerialDevice()
    : m_state(std::make_unique<SState>())
{}

CSerialDevice::~CSerialDevice()
{
    Close();
}

ESerialError CSerialDevice::Fail(int error)
{
    m_lastReason = QString::fromLocal8Bit(strerror(error));
    return m_lastError = SerialErrorFromErrno(error);
}

ESerialError CSerialDevice::Fail(ESerialError kind, const char *reason)
{
    m_lastReason = QString::fromLatin1(reason);
    return m_lastError = kind;
}

bool CSerialDevice::IsOpen() const
{
    return m_state->fd >= 0;
}

ESerialError CSerialDevice::Open(const QByteArray &path, const SSerialLine &line)
{
    Release();
    const int fd = Retrying(
        [&] { return ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0)
        return Fail(errno);

    // A device that fails a step is released at once, so it is not blocked for later attempts.
    auto fail = [&](int error) {
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        return Fail(error);
    };
    // The lock keeps out every opener that locks too, root included, whom TIOCEXCL lets by.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(errno);
    if (ioctl(fd, TIOCEXCL) != 0)
        return fail(errno);
    struct termios2 tio = {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return fail(errno);
    m_state->saved = tio;
    ApplySerialLine(tio, line);
    if (ioctl(fd, TCSETS2, &tio) != 0)
        return fail(errno);
    if (!ModemLine(fd, TIOCMBIC, TIOCM_DTR) || !ModemLine(fd, TIOCMBIS, TIOCM_RTS))
        return fail(errno);
    // Bytes that waited in the device while no one had it open are old; taken now they would
    // be stamped as new. (tcflush, which termios.h would give, clashes with termbits.h.)
    if (ioctl(fd, TCFLSH, TCIFLUSH) != 0)
        return fail(errno);
    m_state->fd = fd;
    m_lastReason.clear();
    return m_lastError = ESerialError::None;
}

bool CSerialDevice::Close()
{
    if (m_state->fd < 0)
        return false;
    ioctl(m_state->fd, TCSETS2, &m_state->saved);
    Release();
    return true;
}

void CSerialDevice::Release()
{
    if (m_state->fd < 0)
        return;
    // Exclusive use belongs to the tty, not to this descriptor; others may still hold it open.
    ioctl(m_state->fd, TIOCNXCL);
    ::close(m_state->fd);
    m_state->fd = -1;
}

qint64 CSerialDevice::Read(char *data, qint64 size)
{
    if (m_state->fd < 0) {
        Fail(ESerialError::Gone, "not open");
        return -1;
    }
    // Asking first is much cheaper for an idle tty than a read that finds nothing.
    pollfd pfd = {m_state->fd, POLLIN, 0};
    if (Retrying([&] { return ::poll(&pfd, 1, 0); }) == 0)
        return 0;
    const ssize_t n = Retrying([&] { return ::read(m_state->fd, data, size_t(size)); });
    if (n > 0)
        return n;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    // A tty reads 0 bytes without O_NONBLOCK's EAGAIN only when it has been hung up.
    if (n == 0)
        Fail(ESerialError::Gone, "hung up");
    else
        Fail(errno);
    return -1;
}

bool CSerialDevice::Write(const char *data, qint64 size, std::chrono::milliseconds timeout)
{
    if (m_state->fd < 0) {
        Fail(ESerialError::Gone, "not open");
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    qint64 written = 0;
    while (written < size) {
        const ssize_t n = ::write(m_state->fd, data + written, size_t(size - written));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Fail(errno);
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            Fail(ESerialError::Timeout, "the write did not finish in time");
            return false;
        }
        pollfd pfd = {m_state->fd, POLLOUT, 0};
        ::poll(&pfd, 1, int(left.count()));
    }
    return true;
}
