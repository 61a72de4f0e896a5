/*
 * Makes sure one program instance at a time uses a data folder, by holding an flock for as long as
 * a descriptor stays open. Take opens the lock file, tries the lock without waiting, and on
 * success records this process id in the file, where a refused instance reads it for its message.
 */
#include "config/CDataFolderLock.h"

#include "config/DataFolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CDataFolderLock::~CDataFolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // lets the lock go
}

bool CDataFolderLock::Take(const QString &folder)
{
    const QString path = folder + QLatin1String(kFileName);
    QString why;
    // Opened without O_TRUNC: until the lock is won, the text inside belongs to the holder.
    const int fd = OpenDataFile(path, O_RDWR | O_CREAT, why);
    if (fd < 0) {
        m_refusal = QStringLiteral("The lock file %1 cannot be used: %2.").arg(path, why);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because pread and close may overwrite errno.
        const int error = errno;
        char text[32] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        ::close(fd);
        // A failed read gives -1, which counts as no text and shows as "unknown".
        const QByteArray holder = QByteArray(text, int(std::max<ssize_t>(n, 0))).trimmed();
        m_refusal = error == EWOULDBLOCK
                        ? QStringLiteral("The data folder %1 is in use by another Ponderix "
                                         "(process %2).")
                              .arg(folder, holder.isEmpty() ? QStringLiteral("unknown")
                                                            : QString::fromLatin1(holder))
                        : QStringLiteral("The data folder %1 cannot be locked: %2.")
                              .arg(folder, QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    // The holder's process id, for the instance that is turned away.
    // The lock holds without it; only the name of its holder would be missing.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Emptied first, or a shorter id would leave old digits behind: "99" over "12345" would keep
    // "45".
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
        const ssize_t written = ::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    // A lock held from an earlier call is let go once the new one is secured, so a refused Take
    // keeps it.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_refusal.clear();
    return true;
}
