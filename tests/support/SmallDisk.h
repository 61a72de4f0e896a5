#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <sys/statvfs.h>

// A full disk a test makes itself: a tmpfs of its own, filled by a ballast file. Mounting needs
// root; where it is refused there is no disk and the test skips.

/// The tmpfs at folder, unmounted when it goes.
struct SSmallDisk
{
    QString folder;
    ~SSmallDisk() { QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), folder}); }
};

/// Mounts a tmpfs at folder with the mount options given ("size=4m,mode=0700"); nothing when
/// mounting is not allowed.
inline std::unique_ptr<SSmallDisk> SmallDisk(const QString &folder, const QString &options)
{
    QDir().mkpath(folder);
    QProcess mount;
    mount.start(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                 QStringLiteral("tmpfs"), folder});
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit ||
        mount.exitCode() != 0)
        return {};
    return std::unique_ptr<SSmallDisk>(new SSmallDisk{folder});
}

/// Fills the file system of the ballast file to its last block; false when it cannot be opened
/// or the file system is not a small one (never a real disk).
inline bool FillDisk(QFile &ballast)
{
    struct statvfs disk = {};
    if (::statvfs(QFile::encodeName(QFileInfo(ballast).absolutePath()).constData(), &disk) != 0 ||
        qint64(disk.f_blocks) * qint64(disk.f_frsize) > 64 * 1024 * 1024 ||
        !ballast.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    for (const qsizetype chunk : {qsizetype(64 * 1024), qsizetype(4096), qsizetype(512)})
        while (ballast.write(QByteArray(chunk, 'b')) == chunk) {
        }
    return true;
}
