/*
 * Turns the install settings into start options and the options into a running application:
 * FromSettings fills SCalcOptions, and Create starts a session with them and wraps it in a
 * CCalcApplication, passing a failed start on unchanged.
 */
#include "engine/spreadsheet/CCalcLauncher.h"

#include "config/CInstallSettings.h"
#include "config/DataFolder.h"
#include "engine/spreadsheet/CCalcApplication.h"
#include "engine/spreadsheet/calc/CalcSession.h"
#include "engine/spreadsheet/calc/PipeGuard.h"

#include <QFileInfo>

SCalcOptions SCalcOptions::FromSettings(const CInstallSettings &settings)
{
    SCalcOptions options;
    options.program = settings.Value(QStringLiteral("Spreadsheet/Program")).toString();
    options.profile = settings.Value(QStringLiteral("Spreadsheet/Profile")).toString();
    options.headless = settings.Value(QStringLiteral("Spreadsheet/Headless"), false).toBool();
    options.dataFolder = GetDataFolder();
    bool ok = false;
    // Read as text and then converted, so a missing key, a word, zero or a negative number leaves
    // the default of 20 seconds; "45" gives 45000 milliseconds.
    const int saveSeconds =
        settings.Value(QStringLiteral("Spreadsheet/SaveSeconds")).toString().toInt(&ok);
    if (ok && saveSeconds > 0)
        options.progressTimeout = std::chrono::seconds(saveSeconds);
    return options;
}

CCalcLauncher::CCalcLauncher(SCalcOptions options)
    : m_options(std::move(options))
{}

SSheetResult<std::shared_ptr<CSheetApplication>> CCalcLauncher::Create()
{
    auto session = CCalcSession::Start(m_options);
    if (!session.Ok())
        return session.status;
    return std::shared_ptr<CSheetApplication>(
        std::make_shared<CCalcApplication>(std::move(session.value)));
}

bool CCalcLauncher::OrphanLeft() const
{
    // Without a private profile, or before its folder exists, there is no state folder to look in.
    if (m_options.profile.isEmpty() || !QFileInfo::exists(m_options.profile))
        return false;
    QString error;
    const QString folder = StateFolder(m_options.profile, error);
    return !folder.isEmpty() && OrphanedInstance(folder) > 0;
}
