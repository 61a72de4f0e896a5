/*
 * Keeps a file of allocated blocks that can be deleted to free disk space. Make records path,
 * size, device and whether the reserve is held in globals guarded by one mutex; Release and
 * ReleaseIfLow act on that record and do nothing until a Make has succeeded. A release is final
 * until Make is called again.
 */
#include "config/DiskReserve.h"

#include "config/DataFolder.h"

#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcReserve, "ponderix.journal", QtInfoMsg)

constexpr qint64 kMegabyte = 1024 * 1024;
// A save of a large workbook needs a few megabytes at least, however small the reserve.
constexpr qint64 kLowRoom = 16 * kMegabyte;

std::mutex g_mutex;
QString g_path;
qint64 g_bytes = 0;
dev_t g_device = 0;
bool g_held = false;

} // namespace

bool DiskReserve::Make(const QString &path, qint64 megabytes)
{
    const std::lock_guard lock(g_mutex);
    // Cleared first, so each early return below leaves no reserve held.
    g_held = false;
    g_path = path;
    g_bytes = megabytes * kMegabyte;
    const QByteArray file = QFile::encodeName(path);
    if (megabytes <= 0) {
        struct stat found = {};
        if (::lstat(file.constData(), &found) == 0 && S_ISREG(found.st_mode))
            ::unlink(file.constData());
        return false;
    }
    QString why;
    const int fd = OpenDataFile(path, O_RDWR | O_CREAT, why);
    if (fd < 0) {
        qCWarning(lcReserve, "no disk reserve is kept: %s cannot be used, as %s", qPrintable(path),
                  qPrintable(why));
        return false;
    }
    struct stat info = {};
    ::fstat(fd, &info);
    // Blocks, not the length: a sparse file of that length would hold no room at all.
    int error = 0;
    // A file that is too long is cut; otherwise missing blocks are filled in. st_blocks counts
    // units of 512 bytes, so 64 MB needs 131072 of them. posix_fallocate returns its error instead
    // of setting errno.
    if (info.st_size > g_bytes && ::ftruncate(fd, off_t(g_bytes)) != 0)
        error = errno;
    else if (qint64(info.st_blocks) * 512 < g_bytes)
        error = ::posix_fallocate(fd, 0, off_t(g_bytes));
    g_device = info.st_dev;
    ::close(fd);
    if (error != 0) {
        // Whatever was taken before the disk ran out is given back.
        ::unlink(file.constData());
        qCWarning(lcReserve,
                  "no disk reserve of %lld MB is kept at %s: %s; it is tried again at "
                  "the next start",
                  static_cast<long long>(megabytes), qPrintable(path), std::strerror(error));
        return false;
    }
    g_held = true;
    return true;
}

bool DiskReserve::Release(const QString &writer)
{
    const std::lock_guard lock(g_mutex);
    if (!g_held)
        return false;
    // Cleared before the unlink is tried, so a reserve is given back at most once and later
    // callers get false even if the removal fails.
    g_held = false;
    const QByteArray file = QFile::encodeName(g_path);
    struct stat found = {};
    // Only the file made here: a link planted in its place is removed, not followed.
    if (::lstat(file.constData(), &found) != 0 || !S_ISREG(found.st_mode) ||
        found.st_dev != g_device || ::unlink(file.constData()) != 0)
        return false;
    qCWarning(lcReserve,
              "the disk is full: the reserve %s (%lld MB) is given back so that %s can be "
              "written; it is made again at the next start with room",
              qPrintable(g_path), static_cast<long long>(g_bytes / kMegabyte), qPrintable(writer));
    return true;
}

bool DiskReserve::ReleaseIfLow(const QString &folder, const QString &writer)
{
    {
        // The lock covers this inner block only: Release takes the same mutex, which is not
        // recursive, and would deadlock if it were still held.
        const std::lock_guard lock(g_mutex);
        if (!g_held)
            return false;
        struct stat info = {};
        struct statvfs room = {};
        const QByteArray path = QFile::encodeName(folder);
        if (::stat(path.constData(), &info) != 0 || info.st_dev != g_device ||
            ::statvfs(path.constData(), &room) != 0)
            return false;
        // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
        const qint64 left = qint64(room.f_bavail) * qint64(room.f_frsize);
        // With an 8 MB reserve the limit is 16 MB, so 12 MB left releases it; with a 64 MB
        // reserve, 40 MB left does.
        if (left >= std::max(g_bytes, kLowRoom))
            return false;
    }
    return Release(writer);
}

bool DiskReserve::Held()
{
    const std::lock_guard lock(g_mutex);
    return g_held;
}
