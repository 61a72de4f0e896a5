#include "mainwnd/CGathraApp.h"

#include "commands/CCollectionControl.h"
#include "commands/CDlgMonitor.h"
#include "commands/CQtConnectionMonitor.h"
#include "commands/CQtModalQuestions.h"
#include "commands/ProductInfo.h"
#include "config/CDataFolderLock.h"
#include "config/CInstallSettings.h"
#include "config/DataFolder.h"
#include "engine/CMyGathra.h"
#include "engine/CRunRescue.h"
#include "engine/spreadsheet/CCalcLauncher.h"
#include "journal/CJournal.h"
#include "mainwnd/CGathraDlg.h"
#include "outputs/CJournalOutputs.h"
#include "status/CStatusPage.h"

#include <QGuiApplication>
#include <QIcon>

#include <csignal>
#include <cstdio>

CGathraApp::CGathraApp(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // The application name stays the executable's: it is the caption of messages without one.
    // No display name, which the desktop would append to every window title.
    setOrganizationName(QLatin1String(ProductInfo::kOrganization));
    setApplicationVersion(QLatin1String(ProductInfo::kVersion));
    setDesktopFileName(QLatin1String(ProductInfo::kDesktopName));
    setWindowIcon(ProgramIcon());
}

int CGathraApp::Run()
{
    CGathraDlg window;
    // A folder others may write to could hold planted files; refused unless the settings say so.
    if (const Result<void> folder = CheckDataFolder(GetDataFolder(), CInstallSettings()); !folder) {
        window.Questions().Message(folder.Error(), CMyGathra::ProgramName(),
                                   CModalQuestions::Buttons::Ok, CModalQuestions::Icon::Error);
        return 2;
    }
    // One instance a data folder: another would take the same save names and the journal.
    CDataFolderLock folderLock;
    if (!folderLock.Take(GetDataFolder())) {
        window.Questions().Message(folderLock.Refusal(), CMyGathra::ProgramName(),
                                   CModalQuestions::Buttons::Ok, CModalQuestions::Icon::Error);
        return 2;
    }
    CCalcLauncher launcher(SCalcOptions::FromSettings(CInstallSettings()));
    CQtModalQuestions monitorQuestions;
    CQtConnectionMonitor monitor(monitorQuestions);
    // Past a file-size limit a write fails and its writer says so, instead of the signal ending
    // the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // Made before the first run and gone after the last, which tells it of its end.
    CJournalOutputs keeping(CInstallSettings(), GetDataFolder());
    QObject::connect(&keeping, &CJournalOutputs::Line, [](const QString &line) {
        std::fprintf(stderr, "ponderix: %s\n", qPrintable(line));
    });
    keeping.Start(&window.Questions());
    // A LibreOffice that a crash of this program left running has its documents saved first.
    if (const auto orphan = CRunRescue::SaveOrphanedDocuments(launcher, GetDataFolder()))
        window.Questions().Message(orphan->Line(), CMyGathra::ProgramName(),
                                   CModalQuestions::Buttons::Ok,
                                   orphan->failure.isEmpty() ? CModalQuestions::Icon::Information
                                                             : CModalQuestions::Icon::Warning);
    // Runs that never ended (a crash, a kill) get their unsaved rows back in a workbook.
    if (keeping.Journal() && keeping.Journal()->IsWorking())
        for (const CRunRescue::SRecovered &run : CRunRescue::RecoverUnended(
                 keeping.Journal()->Options().path, GetDataFolder(), launcher))
            window.Questions().Message(run.Line(), CMyGathra::ProgramName(),
                                       CModalQuestions::Buttons::Ok,
                                       run.path.isEmpty() ? CModalQuestions::Icon::Warning
                                                          : CModalQuestions::Icon::Information);
    CStatusPage statusPage;
    if (!statusPage.Start(CInstallSettings(),
                          {keeping.CollectorId(), window.Configuration().CurrentFileName(),
                           QLatin1String(ProductInfo::kVersion)},
                          &keeping)) {
        window.Questions().Message(statusPage.Line(), CMyGathra::ProgramName(),
                                   CModalQuestions::Buttons::Ok, CModalQuestions::Icon::Error);
        return 2;
    }
    if (!statusPage.Line().isEmpty())
        std::fprintf(stderr, "ponderix: %s\n", qPrintable(statusPage.Line()));
    ConnectCollection(window, launcher, monitor, &keeping, &statusPage);
    // The journal is open from before the first run to after the last, so a reset between runs
    // goes to its installation log.
    if (CJournal *journal = keeping.Journal())
        window.SetEventLog([journal](const QString &kind, const QByteArray &detail) {
            journal->RecordEvent(kind, detail);
        });

    // The window is hidden while a collection runs, so it is not run modally (hiding a modal
    // run would end it): the program ends when the window is done.
    setQuitOnLastWindowClosed(false);
    QObject::connect(&window, &QDialog::finished, this, &QCoreApplication::quit);
    window.show();
    const int code = exec();
    window.SetCollectionControl(nullptr); // the run ends before the monitor and launcher go
    window.SetEventLog({});               // the journal goes before the window
    return code;
}

void CGathraApp::ConnectCollection(CGathraDlg &window, CSheetLauncher &launcher,
                                   CQtConnectionMonitor &monitor, CJournalOutputs *keeping,
                                   CStatusPage *status)
{
    CConnectionMonitor &lamps = keeping ? keeping->Relay(monitor) : monitor;
    auto control = std::make_unique<CCollectionControl>(window.Configuration(), launcher, lamps,
                                                        window.Questions());
    control->SetEngineHook([keeping, status](CMyGathra &engine) {
        if (status) {
            status->SetEngine(&engine);
            QObject::connect(&engine, &QObject::destroyed,
                             [status] { status->SetEngine(nullptr); });
        }
        if (keeping)
            engine.SetRowSink(keeping->Sink());
        // The operator's workbook stays the operator's: a lost spreadsheet is not replaced during
        // the run unless the operator presses the monitor's Bring back; otherwise its rows are
        // offered at the stop, from the journal.
        if (keeping && keeping->Sink() && keeping->Journal()) {
            engine.SetRowArchive(keeping->Journal());
            engine.SetBringBack(false);
        }
        engine.SetBusyIndicator([](bool busy) {
            if (busy)
                QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            else
                QGuiApplication::restoreOverrideCursor();
        });
    });
    window.SetCollectionControl(std::move(control));
    QObject::connect(&monitor, &CQtConnectionMonitor::TermReset, &window, &CGathraDlg::OnTermReset);
    QObject::connect(&monitor, &CQtConnectionMonitor::StopCollecting, &window,
                     &CGathraDlg::OnStopCollecting);
    QObject::connect(&monitor, &CQtConnectionMonitor::BringBackSpreadsheet, &window,
                     &CGathraDlg::OnBringBack);
}

QIcon CGathraApp::ProgramIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/ponderix-%1.png").arg(size), QSize(size, size));
    return icon;
}
