#pragma once

#include <QString>
#include <QStringList>

class CInstallSettings;

/// The check the spreadsheet layer needs before a collection can start: LibreOffice itself and
/// the UNO runtime the program talks to it through. It starts nothing.
namespace SpreadsheetRuntime {

/// What is missing in LibreOffice's program folder, or in the program the installation settings
/// name instead (empty: the one in the folder); nothing when all is there.
QStringList Missing(const QString &programFolder, const QString &configuredProgram);
/// The same for the folder this build was made against and the installation settings.
QStringList Missing(const CInstallSettings &settings);

/// The message for the operator, naming what is missing.
QString Message(const QStringList &missing);

} // namespace SpreadsheetRuntime
