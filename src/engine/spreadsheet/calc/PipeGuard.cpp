#include "engine/spreadsheet/calc/PipeGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

constexpr char kPipeNameFile[] = "ponderix-pipe";
constexpr char kInstanceFile[] = "ponderix-instance";
constexpr char kPipePrefix[] = "ponderix-";
constexpr int kYoungSocketSeconds = 10;

QString UserName(uid_t uid)
{
    passwd entry = {};
    passwd *found = nullptr;
    char buffer[1024];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(found->pw_name)).arg(uid);
    return QString::number(uid);
}

QString SocketFolder()
{
    // The same choice as LibreOffice's own pipe code.
    if (access("/tmp", W_OK) == 0)
        return QStringLiteral("/tmp");
    return QStringLiteral("/var/tmp");
}

QString SocketPrefix()
{
    return QStringLiteral("OSL_PIPE_%1_").arg(geteuid());
}

// Reads a small file of this user's, refusing a link or anything that is not a plain file.
bool ReadOwnFile(const QString &path, QByteArray &content)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info = {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
              info.st_size < 65536;
    if (ok) {
        content.resize(qsizetype(info.st_size));
        ok = read(fd, content.data(), size_t(content.size())) == ssize_t(content.size());
    }
    close(fd);
    return ok;
}

// Replaces path as a whole, so a reader never sees half of it and a planted link is not
// followed.
bool WritePrivateFile(const QString &path, const QByteArray &content, QString &error)
{
    const QString temporary =
        path + QStringLiteral(".%1.tmp").arg(QRandomGenerator::system()->generate(), 8, 16,
                                             QLatin1Char('0'));
    const QByteArray name = QFile::encodeName(temporary);
    const int fd =
        open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 &&
              write(fd, content.constData(), size_t(content.size())) == ssize_t(content.size());
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    ok = ok && rename(name.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) {
        error = QStringLiteral("%1 could not be written: %2")
                    .arg(path, QString::fromLocal8Bit(strerror(errno)));
        unlink(name.constData());
    }
    return ok;
}

// The fields of /proc/pid/stat from the state on: field n of the whole line is at n - 3.
QList<QByteArray> StatFields(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // The command name may hold spaces and brackets; the fields after it do not.
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

// Start of the process in clock ticks since boot, or -1 when it does not run.
qint64 ProcessStart(pid_t pid)
{
    const QList<QByteArray> fields = StatFields(pid);
    return fields.size() > 19 ? fields[19].toLongLong() : -1;
}

qint64 BootTime()
{
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : stat.readAll().split('\n'))
        if (line.startsWith("btime "))
            return line.mid(6).trimmed().toLongLong();
    return 0;
}

qint64 StartSeconds(qint64 ticks)
{
    return BootTime() + ticks / sysconf(_SC_CLK_TCK);
}

QString TrimmedUrl(QString url)
{
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

// A LibreOffice process of this user that runs now, and the profile it was given (empty: the
// person's own).
struct SLiveOffice
{
    QString pid;
    QString profileUrl;
};

QList<SLiveOffice> LiveOffices()
{
    QList<SLiveOffice> offices;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        bool numeric = false;
        pid.toInt(&numeric);
        struct stat info = {};
        if (!numeric ||
            stat(QFile::encodeName(QStringLiteral("/proc/") + pid).constData(), &info) != 0 ||
            info.st_uid != geteuid())
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "soffice.bin")
            continue;
        QString profile;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly))
            for (const QByteArray &arg : cmdline.readAll().split('\0'))
                if (arg.startsWith("-env:UserInstallation="))
                    profile = TrimmedUrl(QString::fromUtf8(arg.mid(22)));
        offices.append({pid, profile});
    }
    return offices;
}

// The fields of a LibreOffice lock file: a comma-separated record ended by a semicolon, with
// a backslash before a separator that is part of a field.
QStringList LockFields(const QByteArray &content)
{
    QStringList fields;
    QString field;
    const QString text = QString::fromUtf8(content);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\\' && i + 1 < text.size()) {
            field += text[++i];
        } else if (c == u',' || c == u';') {
            fields.append(field);
            field.clear();
            if (c == u';')
                break;
        } else {
            field += c;
        }
    }
    return fields;
}

QString HostName()
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return QString::fromLocal8Bit(host);
}

bool RemoveOwnFile(const QString &path, const char *what, QStringList &removed)
{
    struct stat info = {};
    const QByteArray name = QFile::encodeName(path);
    if (lstat(name.constData(), &info) != 0 || info.st_uid != geteuid())
        return false;
    if (unlink(name.constData()) != 0)
        return false;
    removed.append(QStringLiteral("%1 %2").arg(QLatin1String(what), path));
    return true;
}

} // namespace

qint64 ProcessCpuTicks(pid_t pid)
{
    const QList<QByteArray> fields = StatFields(pid);
    // A zombie's times stay; only a process that can still run counts.
    if (fields.size() <= 12 || fields[0] == "Z" || fields[0] == "X")
        return -1;
    return fields[11].toLongLong() + fields[12].toLongLong();
}

QString PipeSocketPath(const QString &name)
{
    return SocketFolder() + u'/' + SocketPrefix() + name;
}

SPipeCheck CheckPipeSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info = {};
    if (lstat(name.constData(), &info) != 0)
        return {};
    if (!S_ISSOCK(info.st_mode))
        return {true, QStringLiteral("%1 is not a socket").arg(path)};
    if (info.st_uid != geteuid())
        return {true, QStringLiteral("%1 belongs to user %2").arg(path, UserName(info.st_uid))};
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof address.sun_path)
        return {true, QStringLiteral("%1 is too long a socket name").arg(path)};
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return {};
    SPipeCheck check;
    if (connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        ucred peer = {};
        socklen_t size = sizeof peer;
        if (getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
            check = {true, QStringLiteral("%1 does not tell who listens on it").arg(path)};
        else if (peer.uid != geteuid())
            check = {true, QStringLiteral("%1 is listened on by user %2, process %3")
                               .arg(path, UserName(peer.uid))
                               .arg(peer.pid)};
        else
            check.listener = peer.pid;
    } else if (errno == EAGAIN) {
        check = {true, QStringLiteral("%1 takes no connection").arg(path)};
    }
    // Refused: nobody listens, and the LibreOffice started next replaces the socket.
    close(probe);
    return check;
}

QString StateFolder(const QString &profile, QString &error)
{
    const QString folder =
        profile.isEmpty()
            ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  QStringLiteral("/ponderix")
            : QFileInfo(profile).absoluteFilePath();
    QDir().mkpath(QFileInfo(folder).absolutePath());
    const QByteArray name = QFile::encodeName(folder);
    mkdir(name.constData(), 0700);
    struct stat info = {};
    if (lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = QStringLiteral("The LibreOffice profile folder %1 could not be made").arg(folder);
        return {};
    }
    if (info.st_uid != geteuid()) {
        error = QStringLiteral("The LibreOffice profile folder %1 belongs to user %2")
                    .arg(folder, UserName(info.st_uid));
        return {};
    }
    if ((info.st_mode & 077) != 0)
        chmod(name.constData(), 0700);
    return folder;
}

QString KeptPipeName(const QString &folder, bool renew, QString &error)
{
    const QString path = folder + u'/' + QLatin1String(kPipeNameFile);
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    QByteArray kept;
    if (!renew && ReadOwnFile(path, kept)) {
        const QString name = QString::fromLatin1(kept.trimmed());
        if (valid.match(name).hasMatch())
            return name;
    }
    // The random part keeps the name from being guessed before LibreOffice makes the socket.
    QByteArray random(16, '\0');
    QRandomGenerator::system()->generate(random.begin(), random.end());
    const QString name = QLatin1String(kPipePrefix) + QString::fromLatin1(random.toHex());
    if (!WritePrivateFile(path, name.toLatin1() + '\n', error))
        return {};
    return name;
}

void RecordInstance(const QString &folder, pid_t pid, const QString &profileUrl,
                    const QString &pipeName)
{
    // The instance of this program that started it, so that the next one can tell whether it
    // was left behind by a crash.
    const QByteArray record =
        QByteArray::number(pid) + '\n' + QByteArray::number(ProcessStart(pid)) + '\n' +
        TrimmedUrl(profileUrl).toUtf8() + '\n' + pipeName.toLatin1() + '\n' +
        QByteArray::number(getpid()) + '\n' + QByteArray::number(ProcessStart(getpid())) + '\n';
    QString ignored; // without the record only the leftovers of a crash stay behind
    WritePrivateFile(folder + u'/' + QLatin1String(kInstanceFile), record, ignored);
}

void SetInstanceOwner(const QString &folder, pid_t office, bool self)
{
    const QString path = folder + u'/' + QLatin1String(kInstanceFile);
    QByteArray record;
    if (!ReadOwnFile(path, record))
        return;
    QList<QByteArray> lines = record.split('\n');
    if (lines.size() < 4 || pid_t(lines[0].toInt()) != office)
        return;
    lines = lines.mid(0, 4);
    lines << QByteArray::number(self ? getpid() : 0)
          << QByteArray::number(self ? ProcessStart(getpid()) : 0) << QByteArray();
    QString ignored;
    WritePrivateFile(path, lines.join('\n'), ignored);
}

bool ProcessAlive(pid_t pid)
{
    const QList<QByteArray> fields = StatFields(pid);
    return !fields.isEmpty() && fields[0] != "Z" && fields[0] != "X";
}

pid_t OrphanedInstance(const QString &folder)
{
    QByteArray record;
    if (!ReadOwnFile(folder + u'/' + QLatin1String(kInstanceFile), record))
        return 0;
    const QList<QByteArray> lines = record.split('\n');
    if (lines.size() < 6)
        return 0;
    const pid_t pid = pid_t(lines[0].toInt());
    const pid_t owner = pid_t(lines[4].toInt());
    const qint64 start = lines[1].toLongLong();
    const qint64 ownerStart = lines[5].toLongLong();
    // A process id given again since is another process: the start times tell.
    if (pid <= 0 || owner <= 0 || start < 0 || ProcessStart(pid) != start || !ProcessAlive(pid))
        return 0;
    if (ProcessStart(owner) == ownerStart && ProcessAlive(owner))
        return 0;
    return pid;
}

QStringList RemoveLeftovers(const QString &folder, const QString &dataFolder)
{
    QStringList removed;
    // Sockets of this program's pipes that nobody listens on: their LibreOffice has ended.
    const QString sockets = SocketFolder();
    const QString prefix = SocketPrefix() + QLatin1String(kPipePrefix);
    for (const QString &entry :
         QDir(sockets).entryList({prefix + u'*'}, QDir::System | QDir::Hidden)) {
        const QString path = sockets + u'/' + entry;
        struct stat info = {};
        // A young one may be of a LibreOffice between binding and listening.
        if (lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
            info.st_uid != geteuid() || info.st_mtime > std::time(nullptr) - kYoungSocketSeconds)
            continue;
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (size_t(name.size()) >= sizeof address.sun_path)
            continue;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (probe < 0)
            continue;
        const bool refused =
            connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 &&
            errno == ECONNREFUSED;
        close(probe);
        if (refused)
            RemoveOwnFile(path, "pipe socket", removed);
    }

    QByteArray record;
    const QString recordPath = folder + u'/' + QLatin1String(kInstanceFile);
    if (!ReadOwnFile(recordPath, record))
        return removed;
    const QList<QByteArray> lines = record.split('\n');
    if (lines.size() < 4)
        return removed;
    const pid_t pid = pid_t(lines[0].toInt());
    const qint64 start = lines[1].toLongLong();
    if (start < 0 || ProcessStart(pid) == start)
        return removed; // still runs
    const QString profileUrl = QString::fromUtf8(lines[2]);
    const qint64 startedAt = StartSeconds(start);
    const QList<SLiveOffice> live = LiveOffices();
    for (const SLiveOffice &office : live)
        if (office.profileUrl == profileUrl)
            return removed; // another LibreOffice uses that profile now and holds its locks
    if (dataFolder.isEmpty()) {
        unlink(QFile::encodeName(recordPath).constData());
        return removed;
    }

    const QDir data(dataFolder);
    // Lock files name the profile of the instance that holds them. The person's own profile
    // is never taken for a dead one's, since a LibreOffice of theirs may share it.
    if (!profileUrl.isEmpty()) {
        const QString host = HostName();
        for (const QString &entry :
             data.entryList({QStringLiteral(".~lock.*#")}, QDir::Files | QDir::Hidden)) {
            QByteArray content;
            const QString path = data.filePath(entry);
            if (!ReadOwnFile(path, content))
                continue;
            const QStringList fields = LockFields(content);
            if (fields.size() >= 5 && fields[2] == host && TrimmedUrl(fields[4]) == profileUrl)
                RemoveOwnFile(path, "lock file", removed);
        }
    }
    // LibreOffice saves through a temporary file beside the document, named "lu", its process
    // id and a random part. A running one whose id the name also begins with may own it.
    const QString tempPrefix = QStringLiteral("lu%1").arg(pid);
    for (const QString &entry :
         data.entryList({tempPrefix + QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden)) {
        bool mayBeLive = false;
        for (const SLiveOffice &office : live)
            mayBeLive = mayBeLive || entry.startsWith(QStringLiteral("lu") + office.pid);
        const QString path = data.filePath(entry);
        struct stat info = {};
        if (!mayBeLive && lstat(QFile::encodeName(path).constData(), &info) == 0 &&
            S_ISREG(info.st_mode) && info.st_mtime + 1 >= startedAt)
            RemoveOwnFile(path, "temporary file", removed);
    }
    unlink(QFile::encodeName(recordPath).constData());
    return removed;
}
