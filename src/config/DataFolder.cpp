/*
 * Settles where the data files live and how they are opened and replaced. GetDataFolder names the
 * folder and tries to create it, CheckDataFolder judges its owner and mode, and OpenDataFile and
 * WriteDataFile then work on single files by full path, without looking at the folder again. The
 * functions share no state: a failure travels as a Result, as -1 with errno and a reason, or as a
 * plain false.
 */
#include "config/DataFolder.h"

#include "config/CInstallSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString GetDataFolder()
{
    QString folder = qEnvironmentVariable("PONDERIX_DATA_DIR");
    if (folder.isEmpty()) {
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (documents.isEmpty())
            return {};
        QDir().mkpath(documents);
        folder = documents + QStringLiteral("/Ponderix");
    }
    // Trailing slashes go first, so "/data//" ends as "/data/" on return. With a slash left on,
    // absolutePath() below would name the folder itself instead of its parent, and mkpath would
    // create it before mkdir could give it mode 0700.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    // Created private: rows and workbooks are nobody else's, and no one else can plant links.
    // A folder that exists keeps its mode. A failure shows later, when a file cannot be
    // written there.
    if (!QFileInfo::exists(folder) && QDir().mkpath(QFileInfo(folder).absolutePath()))
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return folder + QLatin1Char('/');
}

Result<void> CheckDataFolder(const QString &folder, const CInstallSettings &settings)
{
    const QString key = QLatin1String(CInstallSettings::kSharedDataFolderKey);
    // The switch is read before stat, so for a folder declared shared not even a missing one is
    // reported here.
    if (settings.Switch(key))
        return {};
    struct stat info = {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return Result<void>::Failure(
            QStringLiteral("The data folder %1 cannot be used: %2.")
                .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    const uid_t self = ::geteuid();
    // Stays empty while the folder is acceptable; root may own it as well as this user. Mode 0775
    // gives "can be written by its group (mode 0775)", while 0777 names the others, who are tested
    // first.
    QString who;
    if (info.st_uid != self && info.st_uid != 0)
        who = QStringLiteral("belongs to user %1").arg(info.st_uid);
    else if (info.st_mode & (S_IWGRP | S_IWOTH))
        who = QStringLiteral("can be written by %1 (mode %2)")
                  .arg(info.st_mode & S_IWOTH ? QStringLiteral("others")
                                              : QStringLiteral("its group"))
                  .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if (who.isEmpty())
        return {};
    return Result<void>::Failure(
        QStringLiteral("The data folder %1 %2, who could plant files in it; Ponderix does not "
                       "start. Make it private to this user (chmod go-w), or set "
                       "[Collector] SharedDataFolder=true in %3 when it is shared on purpose.")
            .arg(folder, who, settings.FilePath()));
}

int OpenDataFile(const QString &path, int flags, QString &why)
{
    // O_TRUNC would empty the file inside open, before the checks below had looked at it.
    Q_ASSERT(!(flags & O_TRUNC));
    // Not blocking on a FIFO planted under the name, nor taking a terminal as the controlling one.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        // Kept at once, because the lstat below can overwrite errno.
        int error = errno;
        struct stat found = {};
        if (error == ELOOP) {
            why = QStringLiteral("it is a symbolic link");
        } else if (error != ENOENT && ::lstat(QFile::encodeName(path).constData(), &found) == 0 &&
                   !S_ISREG(found.st_mode)) {
            // A FIFO nobody reads, a socket: the open's error would not say what is there.
            error = EINVAL;
            why = QStringLiteral("it is not a regular file");
        } else {
            why = QString::fromLocal8Bit(std::strerror(error));
        }
        errno = error;
        return -1;
    }
    // The checks ask the descriptor, not the path, so they describe the file really opened even if
    // the name is changed meanwhile. When all pass, the O_NONBLOCK added above is taken off again
    // unless the caller asked for it.
    struct stat info = {};
    int error = 0;
    if (::fstat(fd, &info) != 0) {
        error = errno;
        why = QString::fromLocal8Bit(std::strerror(error));
    } else if (!S_ISREG(info.st_mode)) {
        error = EINVAL;
        why = QStringLiteral("it is not a regular file");
    } else if (info.st_uid != ::geteuid()) {
        // Narrower than the folder's check: a file owned by root is refused too, unless the
        // process runs as root.
        error = EPERM;
        why = QStringLiteral("it belongs to user %1").arg(info.st_uid);
    } else if (info.st_nlink != 1) {
        // A hard link is another file's contents under this name.
        error = EMLINK;
        why = QStringLiteral("it has other names (hard links)");
    } else if (!(flags & O_NONBLOCK) &&
               ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        error = errno;
        why = QString::fromLocal8Bit(std::strerror(error));
    }
    if (error == 0)
        return fd;
    ::close(fd);
    // Set after close, which may change errno itself.
    errno = error;
    return -1;
}

bool WriteDataFile(const QString &path, const QByteArray &bytes)
{
    // O_EXCL follows nothing, and the rename replaces a link rather than its target.
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    // mkostemp fills in the X's in place, so temporary then holds the real name that rename and
    // unlink need. Being in the same folder keeps the rename within one file system.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = true;
    // write may take only part: of 10 bytes it takes 6, done becomes 6 and the next round offers
    // 4. Empty input skips the loop and still produces an empty file.
    for (qsizetype done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += n > 0 ? n : 0;
    }
    // The contents must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    written = written && ::fsync(fd) == 0;
    // close stands first so that it runs even when writing has failed.
    written = ::close(fd) == 0 && written;
    written = written && ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0;
    if (!written)
        ::unlink(temporary.constData());
    return written;
}
