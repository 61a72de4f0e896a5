#pragma once

#include <QString>

#include <sys/types.h>

/// Where LibreOffice's pipe acceptor for this user puts the socket of the pipe called name.
QString PipeSocketPath(const QString &name);

/// Whether the socket at a pipe's path may be connected to.
struct SPipeCheck
{
    bool foreign = false; // something there that is not this user's: never connected to
    QString message;      // with foreign: names the path and what is wrong with it
    pid_t listener = 0;   // the process of this user listening there, when one does
};

/// Looks at path without following it: nothing there, or a socket of this user whose listener
/// (asked on a probe connection) runs as this user, is fine; anything else is foreign.
SPipeCheck CheckPipeSocket(const QString &path);

/// The CPU time, user and system, that process pid has used so far in clock ticks; -1 when it
/// does not run.
qint64 ProcessCpuTicks(pid_t pid);

/// The folder that keeps the pipe name and the record of the started instance: the private
/// profile, or a folder of this program's for the person's own profile. Made mode 0700 when
/// missing; empty with error when it cannot be made or belongs to someone else.
QString StateFolder(const QString &profile, QString &error);

/// The pipe name kept in folder, made with a random part when none is kept or renew is set.
/// Empty with error when it cannot be kept.
QString KeptPipeName(const QString &folder, bool renew, QString &error);

/// Notes in folder that this program started LibreOffice as pid on the pipe name.
void RecordInstance(const QString &folder, pid_t pid, const QString &profileUrl,
                    const QString &pipeName);

/// Notes in folder's record of the LibreOffice office who holds it now: this process (self), or
/// nobody, once this process lets it go on purpose (left to the operator). Nothing when the
/// record is of another LibreOffice.
void SetInstanceOwner(const QString &folder, pid_t office, bool self);

/// Whether process pid runs (one that ended and waits to be reaped does not).
bool ProcessAlive(pid_t pid);

/// The LibreOffice recorded in folder when it still runs but the instance of this program that
/// started it has ended (killed, crashed): its process id, else 0.
pid_t OrphanedInstance(const QString &folder);

/// Removes what a LibreOffice recorded in folder left behind when it no longer runs: its lock
/// files and temporary files in dataFolder, and sockets of this program's pipes that nobody
/// listens on. Returns one line per file removed.
QStringList RemoveLeftovers(const QString &folder, const QString &dataFolder);
