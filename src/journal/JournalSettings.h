#pragma once

#include <QString>

class CInstallSettings;

/// How the journal of this installation is kept.
struct SJournalSettings
{
    bool enabled = true;
    int keepDays = 90;
    qint64 maxMegabytes = 2048;

    static SJournalSettings FromSettings(const CInstallSettings &settings);
};

inline constexpr char kJournalFileName[] = "Journal.sqlite";
inline constexpr char kCollectorIdFileName[] = "CollectorId";

/// The collector's id: [Collector] Id when set, else the one kept in dataFolder, which is made
/// (random) on first use. Empty only when none is set and none can be kept.
QString CollectorId(const CInstallSettings &settings, const QString &dataFolder);
