#pragma once

#include <QString>

class QWidget;

/// The operator's manual, an HTML book shown by the desktop's browser.
namespace HelpFile {

/// index.html of the manual for a program in programFolder: in manual/ beside it (a build), or
/// in the installed copy under share/doc/ponderix/manual; empty when neither is there.
QString ManualPath(const QString &programFolder);

/// Opens the manual of the running program in the desktop's browser; false when it is not
/// there or the desktop cannot open it. No message: the caller's choice.
bool OpenHelpFile(QWidget *owner);

} // namespace HelpFile
