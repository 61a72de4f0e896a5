#pragma once

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

/// The processes whose command line names a LibreOffice profile folder: the LibreOffice that a
/// run started on a private profile (its launcher and the office itself).
inline QList<qint64> OfficesOnProfile(const QString &profile)
{
    QList<qint64> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (entry.toLongLong() > 0 && cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().contains(QFile::encodeName(profile)))
            pids.append(entry.toLongLong());
    }
    return pids;
}

/// The LibreOffice running on a profile folder, or 0.
inline qint64 OfficeOnProfile(const QString &profile)
{
    const QList<qint64> pids = OfficesOnProfile(profile);
    return pids.isEmpty() ? 0 : pids.first();
}
