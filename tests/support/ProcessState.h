#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

/// The state letter of a process in /proc ('R', 'S', 'T' once stopped, ...), or 0 without one.
/// A signal is taken asynchronously: a process sent SIGSTOP may still answer a call until this
/// says 'T'.
inline char ProcessState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() ? line[close + 2] : 0;
}
