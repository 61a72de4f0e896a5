/*
 * Looks for the files a collection needs on disk and words the result for the operator; the paths
 * returned by Missing are what Message lists.
 */
#include "mainwnd/SpreadsheetRuntime.h"

#include "config/CInstallSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace SpreadsheetRuntime {

QStringList Missing(const QString &programFolder, const QString &configuredProgram)
{
    QStringList missing;
    const QDir folder(programFolder);
    // A configured program replaces only the soffice.bin test; the runtime files below are looked
    // for in programFolder either way.
    if (configuredProgram.isEmpty()) {
        if (!QFileInfo(folder.filePath(QStringLiteral("soffice.bin"))).isExecutable())
            missing << folder.filePath(QStringLiteral("soffice.bin"));
    } else {
        // A name with a slash is taken as a path, while a bare name such as "soffice" is searched
        // for in PATH.
        const QString program = configuredProgram.contains(u'/')
                                    ? configuredProgram
                                    : QStandardPaths::findExecutable(configuredProgram);
        // The configured text is reported, not the path found, since that is empty when the search
        // fails.
        if (program.isEmpty() || !QFileInfo(program).isExecutable())
            missing << configuredProgram;
    }
    // The UNO runtime: its bootstrap files, the type library and the core library.
    for (const char *name : {"fundamentalrc", "unorc", "types.rdb", "libuno_cppu.so.3"}) {
        const QString path = folder.filePath(QLatin1String(name));
        if (!QFileInfo::exists(path))
            missing << path;
    }
    return missing;
}

QStringList Missing(const CInstallSettings &settings)
{
    return Missing(QStringLiteral(PONDERIX_LIBREOFFICE_PROGRAM),
                   settings.Value(QStringLiteral("Spreadsheet/Program")).toString());
}

QString Message(const QStringList &missing)
{
    return QStringLiteral("LibreOffice Calc or its UNO runtime was not found, so data cannot be "
                          "collected until it is installed.\n\nMissing:\n") +
           missing.join(u'\n');
}

} // namespace SpreadsheetRuntime
