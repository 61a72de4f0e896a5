/*
 * Reads from the installation settings how the journal is kept and which id the collector goes by.
 * FromSettings starts from the struct's defaults, overwrites a limit only with a value that passed
 * its range check, then takes the key file from KeyFileOf. CollectorId prefers the configured id,
 * then the one kept in the data folder, and makes and stores a new one last.
 */
#include "journal/JournalSettings.h"

#include "config/CInstallSettings.h"
#include "config/DataFolder.h"
#include "config/SettingsCheck.h"
#include "journal/JournalChain.h"
#include "journal/JournalLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

SJournalSettings SJournalSettings::FromSettings(const CInstallSettings &settings)
{
    SJournalSettings s;
    s.enabled = IsEnabled(settings);
    if (const auto days = settings.WholeNumber(QLatin1String(CInstallSettings::kJournalKeepDaysKey),
                                               1, std::numeric_limits<int>::max()))
        s.keepDays = int(*days);
    const QString megabytesKey = QLatin1String(CInstallSettings::kJournalMaxMegabytesKey);
    // A value such as 0 is refused with a warning and 2048 stays; a key that is not set keeps 2048
    // without a word.
    if (const auto megabytes = settings.WholeNumber(megabytesKey, 1, kMaxMegabytes))
        s.maxMegabytes = *megabytes;
    else if (const QVariant given = settings.Value(megabytesKey); given.isValid())
        qCWarning(lcJournal,
                  "[Journal] MaxMegabytes=%s is refused: it must be a whole number from 1 to %lld;"
                  " the journal keeps to %lld",
                  qPrintable(given.toString()), static_cast<long long>(kMaxMegabytes),
                  static_cast<long long>(s.maxMegabytes));
    // Unlike the two limits above, 0 is accepted here.
    const auto reserve = SettingsCheck::WholeNumber(settings, "Journal/ReserveMegabytes", 0,
                                                    kMaxReserveMegabytes, s.reserveMegabytes);
    if (reserve)
        s.reserveMegabytes = reserve.Value();
    else
        qCWarning(lcJournal, "%s; the reserve stays at %lld MB", qPrintable(reserve.Error()),
                  static_cast<long long>(s.reserveMegabytes));
    s.keyFile = KeyFileOf(settings, &s.keyOfUser);
    return s;
}

QString SJournalSettings::KeyFileOf(const CInstallSettings &settings, bool *ofUser)
{
    *ofUser = false;
    const QString keyFile = settings.Value(QLatin1String(kJournalKeyFileKey)).toString().trimmed();
    if (!keyFile.isEmpty())
        return keyFile;
    // Looked at only when no key file is named, so a configured path wins even where the default
    // file exists.
    if (QFileInfo::exists(QLatin1String(kDefaultJournalKeyFile)))
        return QLatin1String(kDefaultJournalKeyFile);
    *ofUser = true;
    return QFileInfo(settings.FilePath()).absoluteDir().filePath(QStringLiteral("journal.key"));
}

bool SJournalSettings::IsEnabled(const CInstallSettings &settings)
{
    const QVariant enabled = settings.Value(QLatin1String(CInstallSettings::kJournalEnabledKey));
    if (!enabled.isValid())
        return true;
    // Only these four words turn the journal off: " Off " becomes "off" and disables it, while an
    // empty or unknown text leaves it on.
    const QString text = enabled.toString().trimmed().toLower();
    return !(text == QLatin1String("false") || text == QLatin1String("0") ||
             text == QLatin1String("no") || text == QLatin1String("off"));
}

QString CollectorId(const CInstallSettings &settings, const QString &dataFolder)
{
    const QString configured =
        settings.Value(QLatin1String(CInstallSettings::kCollectorIdKey)).toString().trimmed();
    if (!configured.isEmpty())
        return configured;
    const QString path = dataFolder + QLatin1String(kCollectorIdFileName);
    // The id goes out to every output: it is never read through a link or from a file someone
    // else planted, and a refused one is not replaced, so that the operator sees why.
    QString why;
    const int fd = OpenDataFile(path, O_RDONLY, why);
    // errno has to be read before another call can change it; only ENOENT leads on to making an
    // id.
    if (fd < 0 && errno != ENOENT) {
        qCWarning(lcJournal, "%s is not read: %s; the collector has no id", qPrintable(path),
                  qPrintable(why));
        return {};
    }
    if (fd >= 0) {
        QFile file;
        // After a successful open QFile owns fd and closes it; after a failed one it does not,
        // hence the close by hand.
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return {};
        }
        const QString kept = QString::fromUtf8(file.readAll()).trimmed();
        if (!kept.isEmpty())
            return kept;
    }
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // An id that could not be stored is not handed out, since the next call would make a different
    // one.
    return WriteDataFile(path, made.toUtf8() + '\n') ? made : QString();
}
