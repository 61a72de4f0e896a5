/*
 * Gives log lines a syslog priority when standard error belongs to journald. Install checks that
 * once and keeps the answer in g_journal, which Prefix reads from then on; before Install, Prefix
 * returns an empty string.
 */
#include "service/ServiceLog.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool g_journal = false;

const char *PrefixOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "<7>";
    case QtInfoMsg:
        return "<6>";
    case QtWarningMsg:
        return "<4>";
    case QtCriticalMsg:
    case QtFatalMsg:
        return "<3>";
    }
    return "<6>";
}

void ToJournal(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The pattern stays the operator's (QT_MESSAGE_PATTERN), the category with it; every line
    // of a message gets the prefix, since journald reads each line as an entry of its own.
    const QByteArray prefix = PrefixOf(type);
    QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
    // The final newline is added only after this replacement, so no bare prefix trails the
    // message: a warning of two lines, a and b, goes out as <4>a and <4>b.
    text.replace("\n", "\n" + prefix);
    text = prefix + text + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

bool ServiceLog::StderrIsJournal()
{
    const char *stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat info = {};
    // The variable alone proves little, since it is inherited even when standard error is
    // redirected to a file; device and inode must both match.
    return ::fstat(STDERR_FILENO, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

void ServiceLog::Install()
{
    g_journal = StderrIsJournal();
    if (g_journal)
        qInstallMessageHandler(ToJournal);
}

const char *ServiceLog::Prefix(QtMsgType type)
{
    return g_journal ? PrefixOf(type) : "";
}
