#pragma once

#include <QApplication>

class CGathraDlg;
class CJournalOutputs;
class CQtConnectionMonitor;
class CSheetLauncher;
class CStatusPage;

/// The application object: names the program for the desktop, runs the main window and ends
/// when it closes. It stores no settings of its own.
class CGathraApp : public QApplication
{
    Q_OBJECT

public:
    CGathraApp(int &argc, char **argv);

    /// Runs the main window modally; the program's exit code.
    int Run();

    /// Gives the window its collection control on launcher and monitor, and connects the
    /// monitor's requests to the window. With keeping, each run's rows go to its journal and
    /// its outputs hear of lamp changes; with status, the status page shows each run.
    static void ConnectCollection(CGathraDlg &window, CSheetLauncher &launcher,
                                  CQtConnectionMonitor &monitor, CJournalOutputs *keeping = nullptr,
                                  CStatusPage *status = nullptr);

    /// The program's icon in every size it is drawn in.
    static QIcon ProgramIcon();
};
