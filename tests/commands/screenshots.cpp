// Renders each small dialog and the monitor window offscreen into PNG files, with a plain title
// bar drawn above the client area so that the caption shows too. Usage: commands_screenshots DIR
#include "CScriptedQuestions.h"
#include "TitledShot.h"
#include "commands/CCopyConnectionInfo.h"
#include "commands/CDlgConfirmRemoveFields.h"
#include "commands/CDlgGetUserData.h"
#include "commands/CDlgMonitor.h"
#include "commands/CDlgNewFieldName.h"
#include "commands/CDlgReconnectTime.h"
#include "commands/CQtConnectionMonitor.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTextStream>

namespace {

// A widget is laid out for display when it is shown, so the window is up for the shot and hidden
// again before the next one. Returns whether the picture was written; a failure is left for main
// to turn into its exit code.
bool Save(QWidget &window, const QDir &folder, const QString &name)
{
    window.show();
    const bool saved = SaveTitledShot(window, folder.filePath(name + QStringLiteral(".png")));
    window.hide();
    return saved;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: commands_screenshots DIR\n";
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral(".")))
        return 1;
    bool ok = true;

    CDlgGetUserData userData;
    userData.SetTitle(QStringLiteral("Service"));
    userData.SetMessage1(QStringLiteral("Enter the service passcode."));
    userData.ShowAnswer2(false);
    userData.ShowAnswer3(false);
    // With &= the call on the right runs whatever ok already holds, so one failed picture does not
    // keep the later ones from being made.
    ok &= Save(userData, folder, QStringLiteral("CDlgGetUserData"));

    CDlgNewFieldName fieldName;
    fieldName.SetName(QStringLiteral("Gross"));
    ok &= Save(fieldName, folder, QStringLiteral("CDlgNewFieldName"));

    CDlgReconnectTime reconnect;
    reconnect.SetChoice(3);
    ok &= Save(reconnect, folder, QStringLiteral("CDlgReconnectTime"));

    CDlgConfirmRemoveFields removeFields;
    ok &= Save(removeFields, folder, QStringLiteral("CDlgConfirmRemoveFields"));

    CCopyConnectionInfo copy;
    ok &= Save(copy, folder, QStringLiteral("CCopyConnectionInfo"));

    // Lamps in all four states: green needs a tick, which would turn grey lamps yellow.
    CScriptedQuestions questions;
    CQtConnectionMonitor monitor(questions);
    monitor.SetConnectionCount(2);
    monitor.NoteDataReceived(0);
    monitor.NoteDataReceived(1);
    monitor.Lamps().Tick();
    // Growing from 2 to 5 keeps lamps 0 and 1 green and adds 2 to 4 in grey; then 2 goes yellow, 3
    // goes red and 4 stays grey.
    monitor.SetConnectionCount(5);
    monitor.MarkConnected(2);
    monitor.MarkDisconnected(3);
    monitor.SetConnectionText(0, QStringLiteral("TCP/IP 127.0.0.1:2101"));
    monitor.CreateWindow();
    CDlgMonitor &window = *monitor.Window();
    // A tick from the window's own timer would turn lamp 4 from grey to yellow before the shot.
    window.StopTicking();
    // The text line stays empty until the pointer has been over a lamp, so a move over lamp 0
    // brings up its text.
    const QPoint overLamp0 = CMonitorLamps().LampRect(0).center();
    QMouseEvent move(QEvent::MouseMove, overLamp0, window.mapToGlobal(overLamp0), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    ok &= Save(window, folder, QStringLiteral("CDlgMonitor"));
    monitor.DestroyWindow();
    // No event loop runs in this program, so the deferred deletion of the window is carried out by
    // hand before another one is made.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A lost spreadsheet: the status row above the lamps, and Bring back.
    monitor.SetStatusLine(
        QStringLiteral("The spreadsheet is lost: rows are kept in Unwritten261218215032.csv."));
    monitor.OfferBringBack(true);
    // Lamp 0 was green from the first picture; here it shows red.
    monitor.MarkDisconnected(0);
    monitor.CreateWindow();
    monitor.Window()->StopTicking();
    ok &= Save(*monitor.Window(), folder, QStringLiteral("CDlgMonitor-lost"));
    monitor.DestroyWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    return ok ? 0 : 1;
}
