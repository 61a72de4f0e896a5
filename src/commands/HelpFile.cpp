#include "HelpFile.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace HelpFile {

QString ManualPath(const QString &programFolder)
{
    const QDir folder(programFolder);
    for (const QString &relative :
         {QStringLiteral("manual"), QStringLiteral(PONDERIX_MANUAL_RELATIVE)}) {
        const QFileInfo index(folder.filePath(relative + QStringLiteral("/index.html")));
        if (index.isFile())
            return index.canonicalFilePath();
    }
    return {};
}

bool OpenHelpFile(QWidget *)
{
    const QString path = ManualPath(QCoreApplication::applicationDirPath());
    return !path.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace HelpFile
