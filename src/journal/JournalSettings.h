#pragma once

#include <QString>

class CInstallSettings;

/// How the journal of this installation is kept.
struct SJournalSettings
{
    bool enabled = true;
    int keepDays = 90;
    qint64 maxMegabytes = 2048;
    /// Room kept on the data folder's disk for the journal, the unwritten-rows file and the last
    /// save when it fills up; 0: none.
    qint64 reserveMegabytes = 64;
    static constexpr qint64 kMaxReserveMegabytes = 64 * 1024;
    /// [Journal] KeyFile; when unset, the system's key if there is one, else one in the
    /// installation settings' folder (keyOfUser), made on first use.
    QString keyFile;
    bool keyOfUser = false;

    /// The largest MaxMegabytes taken, 8 TiB: half of what SQLite allows with 4 KiB pages, and
    /// far from overflowing when counted in bytes.
    static constexpr qint64 kMaxMegabytes = qint64(8) * 1024 * 1024;

    /// The settings of [Journal]; a value out of range is said (a warning) and the default
    /// is kept.
    static SJournalSettings FromSettings(const CInstallSettings &settings);
    /// [Journal] Enabled: on unless it says false, 0, no or off.
    static bool IsEnabled(const CInstallSettings &settings);
    /// The key file the settings name (keyFile above), without a word on any other key.
    static QString KeyFileOf(const CInstallSettings &settings, bool *ofUser);
};

inline constexpr char kJournalFileName[] = "Journal.sqlite";
inline constexpr char kCollectorIdFileName[] = "CollectorId";

/// The collector's id: [Collector] Id when set, else the one kept in dataFolder, which is made
/// (random) on first use. Empty only when none is set and none can be kept.
QString CollectorId(const CInstallSettings &settings, const QString &dataFolder);
