#pragma once

#include <QDir>
#include <QList>
#include <QSet>

#include <fcntl.h>

/// The descriptors this process has open now.
inline QSet<int> OpenDescriptors()
{
    QSet<int> open;
    for (const QString &entry :
         QDir(QStringLiteral("/proc/self/fd"))
             .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        open.insert(entry.toInt());
    return open;
}

/// The descriptors opened since before that a program started now would inherit.
inline QList<int> InheritedSince(const QSet<int> &before)
{
    QList<int> inherited;
    for (const int fd : OpenDescriptors())
        if (!before.contains(fd)) {
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0 && !(flags & FD_CLOEXEC))
                inherited.append(fd);
        }
    return inherited;
}
