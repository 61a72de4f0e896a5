#pragma once

#include <QString>

#include <functional>

class QObject;

/// The operator's manual, an HTML book shown by the desktop's browser.
namespace HelpFile {

/// index.html of the manual for a program in programFolder: in manual/ beside it (a build), or
/// in the installed copy under share/doc/ponderix/manual; empty when neither is there.
QString ManualPath(const QString &programFolder);

/// Opens the manual of the running program in the desktop's browser through xdg-open, without
/// waiting for it. failed(text) tells, from the event loop, what the operator must hear when
/// the manual is not there or no browser could show it (with the manual's path); nothing
/// when it opened, and nothing once context went.
void OpenHelpFile(QObject *context, std::function<void(const QString &)> failed);
/// The same for a program in programFolder.
void OpenHelpFile(const QString &programFolder, QObject *context,
                  std::function<void(const QString &)> failed);

} // namespace HelpFile
