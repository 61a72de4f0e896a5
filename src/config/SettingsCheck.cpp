/*
 * Validates single settings and reads secret files, giving back either the value or an error text
 * ready to show. WholeNumber leaves parsing and range to the settings object and words the
 * refusal. ReadSecretFile opens the file once and makes each check and read on that descriptor, so
 * what was checked is what is read.
 */
#include "config/SettingsCheck.h"

#include "config/CInstallSettings.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace SettingsCheck {

Result<qint64> WholeNumber(const CInstallSettings &settings, const char *key, qint64 low,
                           qint64 high, qint64 fallback)
{
    const QString name = QLatin1String(key);
    const QString given = settings.Value(name).toString().trimmed();
    // The fallback is returned as it is, without being held against low and high.
    if (given.isEmpty())
        return fallback;
    if (const auto number = settings.WholeNumber(name, low, high))
        return *number;
    // For "MQTT/Port" slash is 4, which gives "MQTT" as the section and "Port" as the key.
    const qsizetype slash = name.indexOf(QLatin1Char('/'));
    return Result<qint64>::Failure(
        QStringLiteral("[%1] %2=%3 is refused: it must be a whole number from %4 to %5")
            .arg(name.left(slash), name.mid(slash + 1), given)
            .arg(low)
            .arg(high));
}

namespace {

bool IsOwnGroup(gid_t group)
{
    // Asked separately, because POSIX leaves open whether getgroups lists the effective group.
    if (group == ::getegid())
        return true;
    // The call with size 0 only counts. Its -1 on failure is raised to 0, as size_t(-1) would ask
    // for an enormous vector.
    std::vector<gid_t> groups(size_t(std::max(::getgroups(0, nullptr), 0)));
    const int n = ::getgroups(int(groups.size()), groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, group) != groups.begin() + n;
}

} // namespace

Result<QByteArray> ReadSecretFile(const QString &path, const QString &what, qint64 maxBytes,
                                  SecretReaders readers)
{
    const auto fail = [&](const QString &why) {
        return Result<QByteArray>::Failure(QStringLiteral("%1 %2 %3").arg(what, path, why));
    };
    // No link is followed: one the file's owner did not make could point anywhere. Non-blocking,
    // so that a FIFO put in its place cannot hold the open.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(errno == ELOOP ? QStringLiteral("is refused: it is a symbolic link")
                                   : QStringLiteral("cannot be read (%1)")
                                         .arg(QString::fromLocal8Bit(std::strerror(errno))));
    // Closes the descriptor on every return from here on, the refusals included.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        return fail(QStringLiteral("cannot be read (%1)")
                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("is refused: it is not a regular file"));
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return fail(QStringLiteral("is refused: it belongs to user %1, not to this user (%2)"
                                   " or root")
                        .arg(st.st_uid)
                        .arg(::geteuid()));
    // Root reads the key it keeps for a service's group, whichever group that is.
    const bool groupMayRead = readers == SecretReaders::RootsGroup && st.st_uid == 0 &&
                              (::geteuid() == 0 || IsOwnGroup(st.st_gid));
    // The group's read bit counts unless groupMayRead. Mode 0640 is refused for OwnerOnly, as 0640
    // & 0044 leaves 0040, but passes for a root-owned file of this process's group under
    // RootsGroup, where only 0004 is tested.
    if (st.st_mode & (S_IROTH | (groupMayRead ? 0 : S_IRGRP)))
        return fail(QStringLiteral("is refused: its mode %1 lets %2 read it; chmod 600 it")
                        .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
                        .arg(st.st_mode & S_IROTH ? QStringLiteral("others")
                                                  : QStringLiteral("its group")));
    // Tested before the buffer is allocated, so maxBytes also bounds the memory taken.
    if (st.st_size > maxBytes)
        return fail(QStringLiteral("is refused: it holds more than %1 bytes").arg(maxBytes));
    QByteArray contents(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < contents.size()) {
        const ssize_t n = ::read(fd, contents.data() + got, size_t(contents.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(QStringLiteral("cannot be read (%1)")
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
        // The file became shorter after fstat; what was read so far is kept. Bytes added since
        // then are not read, as the buffer has the earlier size.
        if (n == 0)
            break;
        got += n;
    }
    // Cuts off the tail that no read filled, which is uninitialized memory.
    contents.truncate(got);
    return contents;
}

} // namespace SettingsCheck
