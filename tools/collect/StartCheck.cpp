/*
 * Collects, as lines of text, the reasons why a collection would not start or would run without a
 * part it was set up for. StartProblems calls the checks in turn and each appends to the same
 * list, so one call can report several independent faults. An empty list is the only sign of
 * success. The checks read settings and files, and the data folder's lock is taken just for the
 * moment of the test.
 */
#include "StartCheck.h"

#include "config/CConnectionList.h"
#include "config/CDataFolderLock.h"
#include "config/CInstallSettings.h"
#include "config/ConfigFile.h"
#include "config/DataFolder.h"
#include "config/SettingsCheck.h"
#include "config/SlotLimits.h"
#include "engine/EngineSetup.h"
#include "engine/spreadsheet/CCalcLauncher.h"
#include "journal/JournalChain.h"
#include "journal/JournalSettings.h"
#include "outputs/OutputSettings.h"
#include "status/StatusSettings.h"

#include <QFileInfo>

#include <limits>
#include <unistd.h>

namespace {

// A file that cannot be read ends this check with one line, since the list would not hold the
// whole configuration. Conflicts, unusable values and a missing link are independent of each other
// and may all be reported.
void CheckConfiguration(const QString &path, QStringList &problems)
{
    CConnectionList list;
    SConfigSettings settings;
    const SConfigParseResult read = LoadConfigFile(path, list, settings);
    if (!read.ok()) {
        problems << QStringLiteral("%1: %2").arg(path, read.why);
        return;
    }
    if (!CheckConnectionConflicts(list))
        problems << QStringLiteral("%1: two or more connections are the same").arg(path);
    if (const auto unusable = FindUnusableValue(list))
        problems << QStringLiteral("%1: %2").arg(path, UnusableValueMessage(*unusable));
    // One TCP or serial connection is enough; an empty list, or one with links of neither kind, is
    // reported.
    bool anyLink = false;
    for (int s = 0; s < list.GetCount(); ++s)
        anyLink = anyLink || list.At(s).linkType == LINK_TCP || list.At(s).linkType == LINK_COM;
    if (!anyLink)
        problems << QStringLiteral("no connection of %1 has a link").arg(path);
}

// Only the error matters here: a number from low to high, both included, adds nothing, and the
// value itself is dropped.
void CheckNumber(const CInstallSettings &settings, const char *key, qint64 low, qint64 high,
                 QStringList &problems)
{
    if (const Result<qint64> value = SettingsCheck::WholeNumber(settings, key, low, high, low);
        !value)
        problems << value.Error();
}

void CheckSpreadsheet(const CInstallSettings &settings, QStringList &problems)
{
    const QString program = SCalcOptions::FromSettings(settings).ProgramPath();
    // access asks the system whether this user may execute the file. When no program was found the
    // path is empty, so the message shows the configured value instead.
    if (program.isEmpty() || ::access(QFile::encodeName(program).constData(), X_OK) != 0)
        problems << QStringLiteral("the spreadsheet program %1 cannot be run ([Spreadsheet] "
                                   "Program): is LibreOffice Calc installed?")
                        .arg(program.isEmpty()
                                 ? settings.Value(QStringLiteral("Spreadsheet/Program")).toString()
                                 : program);
    CheckNumber(settings, "Spreadsheet/SaveSeconds", 1, std::numeric_limits<int>::max(), problems);
}

// Outputs forward the journal, so each one that is set needs the journal switched on. The tests do
// not exclude each other: with the journal off and an unreadable password file, MQTT gets two
// lines.
void CheckOutputs(const CInstallSettings &settings, QStringList &problems)
{
    const bool journal = SJournalSettings::IsEnabled(settings);
    CheckNumber(settings, CInstallSettings::kJournalKeepDaysKey, 1, std::numeric_limits<int>::max(),
                problems);
    CheckNumber(settings, CInstallSettings::kJournalMaxMegabytesKey, 1,
                SJournalSettings::kMaxMegabytes, problems);

    const SPostgresSettings postgres = SPostgresSettings::FromSettings(settings);
    const SMqttSettings mqtt = SMqttSettings::FromSettings(settings);
    const QString off = QStringLiteral("%1 output off: it forwards the journal, and the journal "
                                       "is off ([Journal] Enabled=false)");
    if (postgres.IsSet() && !journal)
        problems << off.arg(QStringLiteral("PostgreSQL"));
    if (mqtt.IsSet() && !journal)
        problems << off.arg(QStringLiteral("MQTT"));
    if (postgres.IsSet())
        if (const SPasswordRead read = ReadPasswordFile(postgres.passwordFile); !read.ok)
            problems << QStringLiteral("PostgreSQL output off: %1").arg(read.why);
    // Everything below concerns MQTT alone, so an output that is not set ends the check here.
    if (!mqtt.IsSet())
        return;
    if (!mqtt.refused.isEmpty())
        problems << QStringLiteral("MQTT output off: %1").arg(mqtt.refused);
    if (const SPasswordRead read = ReadPasswordFile(mqtt.passwordFile); !read.ok)
        problems << QStringLiteral("MQTT output off: %1").arg(read.why);
    // The CA file is optional: an empty setting is no problem, a named file must be readable.
    if (!mqtt.caFile.isEmpty() && !QFileInfo(mqtt.caFile).isReadable())
        problems << QStringLiteral("MQTT output off: the CA file %1 ([MQTT] CaFile) cannot be read")
                        .arg(mqtt.caFile);
    // Without a configured id the prefix takes the kept one, a UUID, which MQTT always takes.
    const QString id =
        settings.Value(QLatin1String(CInstallSettings::kCollectorIdKey)).toString().trimmed();
    if (const QString fault = MqttPrefixFault(mqtt, id); !fault.isEmpty())
        problems << fault;
}

// A key the start would refuse leaves the journal without anchors: better refused here.
void CheckJournalKey(const CInstallSettings &settings, QStringList &problems)
{
    if (!SJournalSettings::IsEnabled(settings))
        return;
    bool ofUser = false;
    const QString keyFile = SJournalSettings::KeyFileOf(settings, &ofUser);
    // Only a missing file with ofUser set is excused. Any other key file is read, and a failure is
    // reported.
    if (ofUser && !QFileInfo::exists(keyFile))
        return; // made at the start, beside the settings
    if (const auto key = ReadJournalKey(keyFile); !key)
        problems
            << QStringLiteral("%1; the journal would be kept without anchors").arg(key.Error());
}

} // namespace

// No check stops the ones after it, so faults in the configuration, the folder and the settings
// appear together, in the order of the calls.
QStringList StartProblems(const QString &configPath, const CInstallSettings &settings,
                          const QString &dataFolder)
{
    QStringList problems;
    CheckConfiguration(configPath, problems);
    if (const Result<void> folder = CheckDataFolder(dataFolder, settings); !folder) {
        problems << folder.Error();
    } else {
        // Tried only in a folder that passed its check. The lock is local to this branch, so it is
        // let go before the spreadsheet is checked.
        CDataFolderLock lock;
        if (!lock.Take(dataFolder))
            problems << lock.Refusal();
    }
    CheckSpreadsheet(settings, problems);
    CheckOutputs(settings, problems);
    CheckJournalKey(settings, problems);
    // Two levels: an empty optional adds nothing, and neither does one holding a good value; only
    // a held error becomes a line.
    if (const auto status = SStatusSettings::FromSettings(settings); status && !*status)
        problems << status->Error();
    return problems;
}
