// Renders the main window in its link types and modes into PNG files for docs/screenshots; run
// by scripts/screenshots-mainwnd on a virtual display, so real fonts are used.
#include "CScriptedQuestions.h"
#include "commands/CAboutDlg.h"
#include "mainwnd/CConnectionPage.h"
#include "mainwnd/CGathraApp.h"
#include "mainwnd/CGathraDlg.h"
#include "mainwnd/CQtPageView.h"
#include "mainwnd/PageIds.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Each MoveTo picks the slot that the setters after it write to, so a setter moved across one
// would change another slot. Slots 0, 1, 2 and 4 are filled; slot 3 is left as it was, for the
// picture of an entry without a link.
void Prepare(CConnectionList &list)
{
    list.MoveTo(0);
    list.SetLinkType(LINK_TCP);
    list.SetDescription("Truck scale north");
    list.MoveTo(1);
    list.SetLinkType(LINK_COM);
    list.SetSheetIndex(1);
    list.SetComPortIndex(2);
    list.SetDescription("Bench scale, packing line 2");
    list.MoveTo(2);
    list.SetLinkType(LINK_TCP);
    list.SetSheetIndex(2);
    list.SetAdvancedMode(1);
    list.SetDelimiter(',');
    list.SetDescription("Silo east (fields)");
    const char *names[] = {"Scale ID", "Gross", "Tare", "Net", "Units", "Ticket"};
    // Fields start 8 apart and go to columns counted from 1: k = 3, "Net", gets start 24, end 30
    // and column 4.
    for (int k = 0; k < 6; ++k) {
        list.SetFieldStart(k, k * 8);
        list.SetFieldEnd(k, k * 8 + 6);
        list.SetFieldColumn(k, k + 1);
        list.SetFieldName(k, names[k]);
    }
    SRecordSetting stable;
    stable.record = ERecordChoice::Stable;
    stable.weightField = 3; // Net, chosen over Gross, which a new slot takes by its name
    stable.weightFieldChosen = true;
    list.SetRecordSetting(stable);
    list.MoveTo(4);
    list.SetLinkType(LINK_TCP);
    list.SetSheetIndex(3);
    list.SetDescription("Platform scale, goods in");
    SRecordSetting weighing;
    weighing.record = ERecordChoice::Weighing;
    weighing.minimumWeight = 2;
    list.SetRecordSetting(weighing);
    list.SetProtocol({EProtocol::Continuous, 13, 'M'});
    list.SetColumn(&SColumnFields::status, 8);
}

} // namespace

int main(int argc, char **argv)
{
    CGathraApp app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // The folder is not created here; if it doesn't exist, the first save fails and the program
    // returns 1.
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    QTemporaryDir data;
    // Both variables are set before the window is built, and none.conf is never written, so the
    // pictures don't depend on a settings file of the machine.
    qputenv("PONDERIX_DATA_DIR", data.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("PONDERIX_SETTINGS", data.filePath(QStringLiteral("none.conf")).toLocal8Bit());

    CScriptedQuestions questions;
    // One fixed port stands in for a search of the machine, which keeps the pictures the same
    // everywhere.
    CGathraDlg window(&questions, {.missingSpreadsheet = {}, .discoverPorts = [] {
                                       SSerInfo port;
                                       port.friendlyName = QStringLiteral("USB Serial (COM3)");
                                       return QList<SSerInfo>{port};
                                   }});
    Prepare(window.Configuration().Slots());
    window.FillConnectionList();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    // entry is the slot index used in Prepare, not the order of the pictures.
    const struct
    {
        int entry;
        const char *name;
    } shots[] = {{3, "mainwindow-none"},
                 {0, "mainwindow-tcp"},
                 {1, "mainwindow-com"},
                 {2, "mainwindow-advanced"},
                 {4, "mainwindow-weighing"}};
    for (const auto &shot : shots) {
        window.View().SetChoice(PageId::kConnectionList, shot.entry);
        window.SelectCurrentSlot();
        // Runs the event loop for a moment, so pending layout and paint events are handled before
        // the grab.
        QTest::qWait(50);
        if (!window.grab().save(out.filePath(QLatin1String(shot.name) + QStringLiteral(".png"))))
            return 1;
    }
    // Declared after its parent window, so it is destroyed first and the parent never deletes an
    // object on the stack.
    CAboutDlg about(&window);
    about.show();
    if (!QTest::qWaitForWindowExposed(&about) ||
        !about.grab().save(out.filePath(QStringLiteral("CAboutDlg.png"))))
        return 1;
    return 0;
}
