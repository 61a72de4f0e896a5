#pragma once

#include "commands/CCollectionControl.h"
#include "commands/CWindowPlace.h"
#include "config/CConfiguration.h"
#include "links/SSerInfo.h"
#include "mainwnd/CConnectionPage.h"

#include <QDialog>
#include <QIcon>
#include <QList>

#include <functional>
#include <memory>

class CQtPageView;
class QAction;
class QMenuBar;

namespace Ui {
class CGathraDlg;
}

/// What start-up asks of the system, replaceable in tests.
struct SStartUpProbes
{
    /// What the spreadsheet layer misses; empty when LibreOffice and its UNO runtime are there.
    std::function<QStringList()> missingSpreadsheet;
    /// The serial ports present, for the marks of the COM list.
    std::function<QList<SSerInfo>()> discoverPorts;

    /// The real checks.
    static SStartUpProbes System();
};

/// The main window: it owns the configuration being edited, the collection engine while a
/// collection runs, the connection list and the page of the selected slot. Closing it (Escape,
/// the close box, Exit) stops a running collection and writes the configuration first.
class CGathraDlg : public QDialog
{
    Q_OBJECT

public:
    /// Menu command identifiers, kept as each action's data.
    enum Command {
        kCommandNew = 57600,
        kCommandLoad = 32776,
        kCommandSaveAs = 57603,
        kCommandExit = 32774,
        kCommandAbout = 32775,
        kCommandEmail = 32777,
        kCommandHelp = 32778,
    };

    /// Runs the start-up: the spreadsheet check, the choice lists, the last configuration and
    /// slot 1 on the page. Questions go to questions, or to real dialogs over this window.
    explicit CGathraDlg(CModalQuestions *questions = nullptr,
                        SStartUpProbes probes = SStartUpProbes::System(),
                        QWidget *parent = nullptr);
    ~CGathraDlg() override;

    CConfiguration &Configuration() { return m_config; }
    /// Where the window's questions go; the collection commands ask through it too.
    CModalQuestions &Questions() { return m_questions; }
    CConnectionPage &Page() { return m_page; }
    CQtPageView &View() { return *m_view; }
    QMenuBar *MenuBar() const { return m_menuBar; }
    /// The menu action of a command, null for a command without one.
    QAction *Action(Command command) const;

    // The operations the collection commands build on.
    void FillConnectionList() { m_page.FillConnectionList(); }
    void SelectCurrentSlot() { m_page.SelectCurrentSlot(); }
    void ShowLinkControls() { m_page.ShowLinkControls(); }
    void FillFieldCombos() { m_page.FillFieldCombos(); }
    bool SetSlotCount(int n) { return m_page.SetSlotCount(n); }
    /// Writes the configuration under its name, through the save dialog when it has none.
    bool WriteConfiguration() { return m_config.WriteConfigFile(m_config.CurrentFileName()); }

    /// Where what the window does of legal weight outside a run goes, as an event of a kind
    /// with its detail (the service reset of the number of connections used); nowhere unless
    /// set.
    using EventLog = std::function<void(const QString &kind, const QByteArray &detail)>;
    void SetEventLog(EventLog log) { m_eventLog = std::move(log); }

    /// The start and stop of collections, which the collection commands hand over.
    void SetCollectionControl(std::unique_ptr<CCollectionControl> control);
    CCollectionControl *CollectionControl() const { return m_collection.get(); }
    /// True while a run exists, a failed start included.
    bool IsCollecting() const;
    /// A request to stop the running collection (from the monitor or the engine); ignored when
    /// none runs.
    void OnStopCollecting();
    /// A request to close and reopen link i of the running collection; dropped when none runs.
    void OnTermReset(int connectionIndex);
    void OnBringBack();

    /// Ends the modal run: stops a running collection, writes the configuration, once.
    void done(int result) override;
    /// Enter and the OK command do nothing: only Escape, the close box and Exit close.
    void accept() override {}

    /// The Help menu commands.
    void ShowAbout();
    void EmailSettings();
    void OpenHelp();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    /// Tab follows the page from top to bottom, left to right, whichever controls it shows.
    bool focusNextPrevChild(bool next) override;

private:
    // The collection commands of the buttons, defined in CGathraDlgCommands.cpp.
    void ToggleCollection();
    void AnalyzeData();
    void SelectFilename();
    void WorkbookFileLeft();
    void ServiceReset();
    /// Ends a run that exists, before the window closes.
    void StopRunningCollection();
    /// Shows the state of the collection: controls, the button's caption, the window itself.
    void OnCollectionState(CCollectionControl::State state);

    void BuildMenu();
    void ConnectPage();
    void StartUp(const SStartUpProbes &probes);
    void RefreshAfter(CConfiguration::Outcome outcome);

    std::unique_ptr<CModalQuestions> m_ownQuestions;
    CModalQuestions &m_questions;
    CConfiguration m_config;
    std::unique_ptr<Ui::CGathraDlg> m_ui;
    QWidget *m_form = nullptr;
    QMenuBar *m_menuBar = nullptr;
    std::unique_ptr<CQtPageView> m_view;
    CConnectionPage m_page;
    std::unique_ptr<CCollectionControl> m_collection;
    bool m_closed = false;
    CWindowPlace m_place; // where the window stood before a run hid it
    EventLog m_eventLog;
};
