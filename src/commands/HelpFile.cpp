/*
 * Locates the manual's index page relative to a program folder and passes it to xdg-open as a file
 * URL. A missing manual is reported from here and a failed launch through StartWatched, but both
 * reach the caller through the same callback and are tied to the life of context.
 */
#include "commands/HelpFile.h"

#include "commands/WatchedProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace HelpFile {

QString ManualPath(const QString &programFolder)
{
    const QDir folder(programFolder);
    // The order matters: a manual folder beside the program wins over the installed copy.
    for (const QString &relative :
         {QStringLiteral("manual"), QStringLiteral(PONDERIX_MANUAL_RELATIVE)}) {
        const QFileInfo index(folder.filePath(relative + QStringLiteral("/index.html")));
        if (index.isFile())
            return index.canonicalFilePath();
    }
    return {};
}

void OpenHelpFile(QObject *context, std::function<void(const QString &)> failed)
{
    OpenHelpFile(QCoreApplication::applicationDirPath(), context, std::move(failed));
}

void OpenHelpFile(const QString &folder, QObject *context,
                  std::function<void(const QString &)> failed)
{
    const QString path = ManualPath(folder);
    if (path.isEmpty()) {
        const QString text =
            QStringLiteral("The operator's manual is not installed: there is no manual/index.html "
                           "in %1 and none in %2.")
                .arg(QDir::toNativeSeparators(folder),
                     QDir::toNativeSeparators(QDir::cleanPath(
                         QDir(folder).filePath(QStringLiteral(PONDERIX_MANUAL_RELATIVE)))));
        // Queued so that failed never runs before this function has returned, just as on the
        // StartWatched path; Qt drops the call if context is destroyed first.
        QMetaObject::invokeMethod(
            context, [failed, text] { failed(text); }, Qt::QueuedConnection);
        return;
    }
    // xdg-open fails when the desktop has no browser for the file; it may also wait for the
    // browser it started, so it is never waited for.
    StartWatched(QStringLiteral("xdg-open"), {QUrl::fromLocalFile(path).toString()}, context,
                 [failed, path](bool opened) {
                     // The lambda holds its own copies of failed and path, since it runs long
                     // after this call's locals are gone.
                     if (!opened)
                         failed(QStringLiteral("No browser could be started to show the "
                                               "operator's manual. Open this file in a browser "
                                               "yourself:\n\n%1")
                                    .arg(QDir::toNativeSeparators(path)));
                 });
}

} // namespace HelpFile
