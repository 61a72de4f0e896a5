/*
 * Builds the main window around a generated form and connects its controls to the page rules, the
 * configuration commands and the collection control. A user action runs a lambda connected here,
 * which calls m_page, m_config, m_collection or a method of the window; the page works on the
 * controls through m_view. The constructor connects the page before StartUp fills it, and the
 * destructor cuts those connections before the members they use are gone. File commands report an
 * outcome to RefreshAfter, which shows the changed slots and settings again. Closing runs through
 * done(), which stops a running collection and writes the configuration.
 */
#include "mainwnd/CGathraDlg.h"

#include "commands/CAboutDlg.h"
#include "commands/CCollectionControl.h"
#include "commands/CQtModalQuestions.h"
#include "commands/ConfigMail.h"
#include "commands/DialogUnits.h"
#include "commands/HelpFile.h"
#include "config/Windows1252.h"
#include "mainwnd/CIpAddressEdit.h"
#include "mainwnd/CQtPageView.h"
#include "mainwnd/CWindows1252Validator.h"
#include "mainwnd/PageIds.h"
#include "mainwnd/PageLists.h"
#include "mainwnd/SpreadsheetRuntime.h"
#include "mainwnd/TabOrder.h"
#include "ui_CGathraDlg.h"

#include "config/CInstallSettings.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace PageId;

namespace {

// Creates and fills the form in one expression, so the constructor's initialiser list can have the
// controls in place before m_view is built on them. The parent owns the form.
QWidget *MakeForm(Ui::CGathraDlg &ui, QWidget *parent)
{
    auto *form = new QWidget(parent);
    ui.setupUi(form);
    return form;
}

/// Runs a function when a widget loses the keyboard focus.
class CFocusOutWatcher : public QObject
{
public:
    // The watcher is a child of the widget it watches, so it needs no other owner and goes with
    // the widget.
    CFocusOutWatcher(QWidget *widget, std::function<void()> onLeft)
        : QObject(widget)
        , m_onLeft(std::move(onLeft))
    {
        // The name is what the destructor searches by: the class has no Q_OBJECT, so findChildren
        // could not pick it out by type.
        setObjectName(QLatin1String(kName));
        widget->installEventFilter(this);
    }

    static constexpr char kName[] = "focusOutWatcher";

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt also sends FocusOut when another window becomes active or a popup opens, so onLeft
        // can run many times, with nothing edited in between.
        if (event->type() == QEvent::FocusOut)
            m_onLeft();
        // False passes the event on, so the widget still does its own focus handling.
        return false;
    }

private:
    std::function<void()> m_onLeft;
};

} // namespace

// The settings are read and the ports looked up when StartUp calls the probes, not when this
// struct is made. A probe left empty is skipped: no spreadsheet check, or an empty port list.
SStartUpProbes SStartUpProbes::System()
{
    return {
        .missingSpreadsheet = [] { return SpreadsheetRuntime::Missing(CInstallSettings()); },
        .discoverPorts = [] { return PageLists::DiscoverPortsForMarks(); },
    };
}

// With a null questions the window makes and owns its question object. One that is passed in is
// kept by reference and must outlive the window.
CGathraDlg::CGathraDlg(CModalQuestions *questions, SStartUpProbes probes, QWidget *parent)
    : QDialog(parent)
    , m_ownQuestions(questions ? nullptr : std::make_unique<CQtModalQuestions>(this))
    , m_questions(questions ? *questions : *m_ownQuestions)
    , m_config(m_questions)
    , m_ui(std::make_unique<Ui::CGathraDlg>())
    , m_form(MakeForm(*m_ui, this))
    , m_menuBar(new QMenuBar(this))
    , m_view(std::make_unique<CQtPageView>(*m_form))
    , m_page(m_config, *m_view, m_questions)
{
    setWindowTitle(QStringLiteral("Ponderix - Veltmark Scales"));
    // A main window for the desktop: in the task bar, with a minimise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    for (const int id : {kOk, kCancel, kMaxConnections})
        m_view->Widget(id)->hide();
    // Enter must not press a button; only clicks and Space do.
    for (auto *button : m_form->findChildren<QPushButton *>())
        button->setAutoDefault(false);
    // The validator limits typing only; setText() from code, as when a loaded workbook file name
    // is shown, does not pass through it.
    for (const int id : {kDescription, kDelimiter, kWorkbookFile})
        m_view->As<QLineEdit>(id)->setValidator(new CWindows1252Validator(this));
    // The file keeps a description of 49 bytes and its end mark, one byte per character.
    m_view->As<QLineEdit>(kDescription)->setMaxLength(kDescriptionSize - 1);

    DialogUnits::ApplyTemplate(*m_form);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(m_menuBar);
    layout->addWidget(m_form);
    // The window takes the size the layout asks for and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    BuildMenu();
    // Connected before StartUp, so a row change during the first filling of the list can already
    // reach the page.
    ConnectPage();
    StartUp(probes);
}

// The form's widgets are deleted by the base class, after m_page and m_view are destroyed. A focus
// or change signal sent that late would call into members that no longer exist.
CGathraDlg::~CGathraDlg()
{
    // Going, the window moves the focus away once more; the page must not hear of it.
    for (QObject *watcher : findChildren<QObject *>(QLatin1String(CFocusOutWatcher::kName)))
        delete watcher;
    // This also cuts the lambda connections, because ConnectPage passes the window as their
    // context object.
    for (QObject *child : m_form->findChildren<QObject *>())
        child->disconnect(this);
}

QAction *CGathraDlg::Action(Command command) const
{
    // Finds the action by the number BuildMenu stores as its data. An action without data, such as
    // a separator, reads as 0, so 0 is no usable command number. Null when no action matches.
    for (QAction *action : findChildren<QAction *>()) {
        if (action->data().toInt() == command)
            return action;
    }
    return nullptr;
}

void CGathraDlg::BuildMenu()
{
    const auto add = [this](QMenu *menu, const QString &text, Command command,
                            const QString &prompt, std::function<void()> handler) {
        QAction *action = menu->addAction(text);
        action->setData(int(command));
        action->setStatusTip(prompt);
        connect(action, &QAction::triggered, this, std::move(handler));
        return action;
    };
    QMenu *file = m_menuBar->addMenu(QStringLiteral("&File"));
    add(file, QStringLiteral("&New"), kCommandNew, QStringLiteral("Clear all settings."), [this] {
        // New reports through a callback, not a returned outcome, so nothing is refreshed unless
        // it is called. SlotsReplaced renews the list and page but leaves the keep-alive, print
        // buffer and workbook file boxes as they are.
        m_config.NewCommand([this] { RefreshAfter(CConfiguration::Outcome::SlotsReplaced); });
    });
    add(file, QStringLiteral("&Load"), kCommandLoad, QStringLiteral("Load settings from a file."),
        [this] { RefreshAfter(m_config.LoadCommand()); });
    add(file, QStringLiteral("&Save As"), kCommandSaveAs,
        QStringLiteral("Save current settings as a new file."),
        [this] { RefreshAfter(m_config.SaveAsCommand()); });
    file->addSeparator();
    QAction *exit = add(file, QStringLiteral("E&xit"), kCommandExit,
                        QStringLiteral("Exit the program."), [this] {
                            WriteConfiguration();
                            done(QDialog::Accepted);
                        });
    exit->setToolTip(QStringLiteral("Exit"));

    QMenu *help = m_menuBar->addMenu(QStringLiteral("&Help"));
    // F1 opens the manual from anywhere in the window, and the menu shows that it does.
    QAction *manual = add(help, QStringLiteral("&Operator's Manual"), kCommandHelp,
                          QStringLiteral("Open the operator's manual."), [this] { OpenHelp(); });
    manual->setShortcut(QKeySequence::HelpContents);
    manual->setShortcutContext(Qt::WindowShortcut);
    // The window holds the action besides the menu, so the shortcut does not depend on the menu
    // being open.
    addAction(manual);
    help->addSeparator();
    add(help, QStringLiteral("&Email Settings"), kCommandEmail, QString(),
        [this] { EmailSettings(); });
    add(help, QStringLiteral("&About"), kCommandAbout, QString(), [this] { ShowAbout(); });
}

void CGathraDlg::ConnectPage()
{
    CQtPageView &view = *m_view;
    // The lambdas below capture this reference and run long after the method returns. That works
    // because it refers to a member, not to a local object.
    CConnectionPage &page = m_page;
    // clicked comes from the user's press and not from setChecked(), so filling the page from a
    // slot does not run the edit rules.
    const auto clicked = [&](int id, std::function<void()> rule) {
        connect(view.As<QAbstractButton>(id), &QAbstractButton::clicked, this, std::move(rule));
    };
    // textEdited likewise skips text set by code; a rule connected here runs at each change the
    // user types.
    const auto edited = [&](int id, std::function<void()> rule) {
        connect(view.As<QLineEdit>(id), &QLineEdit::textEdited, this, std::move(rule));
    };
    const auto left = [&](int id, std::function<void()> rule) {
        new CFocusOutWatcher(view.Widget(id), std::move(rule));
    };

    // Unlike the signals above, this one also comes when code changes the row.
    connect(view.As<QListWidget>(kConnectionList), &QListWidget::currentRowChanged, this,
            [&page] { page.SelectCurrentSlot(); });
    clicked(kTcp, [&page] { page.OnLinkTypeClicked(LINK_TCP); });
    clicked(kCom, [&page] { page.OnLinkTypeClicked(LINK_COM); });
    clicked(kNone, [&page] { page.OnLinkTypeClicked(LINK_NONE); });
    connect(view.As<CIpAddressEdit>(kAddress), &CIpAddressEdit::AddressEdited, this,
            [&page] { page.OnAddressEdited(); });
    // The port is stored on leaving the box and not while typing, which is why done() has to call
    // the same rule itself.
    left(kPort, [&page] { page.OnPortLeft(); });
    // All combo boxes share one rule, told apart by their controlId property; a box without it
    // would report id 0. activated is sent for a user's choice, even of the entry already shown.
    for (QComboBox *combo : m_form->findChildren<QComboBox *>()) {
        const int id = combo->property("controlId").toInt();
        connect(combo, &QComboBox::activated, this, [&page, id] { page.OnChoiceMade(id); });
    }
    edited(kDescription, [&page] { page.OnDescriptionChanged(); });
    left(kDescription, [&page] { page.OnDescriptionLeft(); });
    clicked(kAdvancedMode, [&page] { page.OnAdvancedModeClicked(); });
    clicked(kVariableLength, [&page] { page.OnVariableLengthClicked(); });
    edited(kDelimiter, [&page] { page.OnDelimiterChanged(); });
    left(kRecordValue, [&page] { page.OnRecordValueLeft(); });
    left(kMotionPosition, [&page] { page.OnMotionPositionLeft(); });
    left(kMotionLetter, [&page] { page.OnMotionLetterLeft(); });
    clicked(kSpecifyFile, [&page] { page.OnSpecifyFileClicked(); });
    clicked(kPrintBuffer, [&page] { page.OnPrintBufferClicked(); });
    clicked(kKeepAlive, [&page] { page.OnKeepAliveClicked(); });
    clicked(kCopyFrom, [&page] { page.CopyFromConnection(); });
    edited(kWorkbookFile, [&page] { page.OnWorkbookFileChanged(); });
    left(kWorkbookFile, [this] { WorkbookFileLeft(); });

    clicked(kOk, [this] { accept(); });
    clicked(kCancel, [this] { reject(); });
    clicked(kAnalyzeData, [this] { AnalyzeData(); });
    clicked(kSelectFilename, [this] { SelectFilename(); });
    clicked(kCollectData, [this] { ToggleCollection(); });
    clicked(kMaxConnections, [this] { ServiceReset(); });
}

void CGathraDlg::StartUp(const SStartUpProbes &probes)
{
    if (probes.missingSpreadsheet) {
        // Without the spreadsheet the window still edits and keeps configurations.
        const QStringList missing = probes.missingSpreadsheet();
        if (!missing.isEmpty())
            m_questions.Message(SpreadsheetRuntime::Message(missing), QString(),
                                CModalQuestions::Buttons::Ok, CModalQuestions::Icon::Warning);
    }
    // The choice lists are filled before a slot is shown, since showing it selects entries in
    // them.
    FillPageLists(*m_view, probes.discoverPorts ? probes.discoverPorts() : QList<SSerInfo>());
    // The record and protocol choices are longer than their box is wide; the open list shows them
    // whole.
    for (const int id : {kRecord, kRearmOn, kProtocol}) {
        QAbstractItemView *list = m_view->As<QComboBox>(id)->view();
        // The scroll bar's width is added so that it does not cover the text: a longest entry of
        // 220 pixels and a bar of 16 give a list at least 236 wide.
        list->setMinimumWidth(list->sizeHintForColumn(0) +
                              list->verticalScrollBar()->sizeHint().width());
    }
    m_page.ShowLinkControls();

    // The order counts: the configuration supplies the slots, the list is built from them, and the
    // selected entry decides what the page shows.
    m_config.StartUp();
    m_page.FillConnectionList();
    m_page.SelectCurrentSlot();
    m_page.SetAdvancedMode(m_view->IsChecked(kAdvancedMode));
    m_view->SetChecked(kKeepAlive, m_config.Settings().keepAlive != 0);
    m_view->SetText(kWorkbookFile, FromWindows1252(m_config.Settings().workbookFile));
}

// Unchanged leaves the window alone, any other outcome rebuilds the list and page, and Loaded also
// shows the settings that belong to no slot.
void CGathraDlg::RefreshAfter(CConfiguration::Outcome outcome)
{
    if (outcome == CConfiguration::Outcome::Unchanged)
        return;
    m_page.FillConnectionList();
    // FillConnectionList selects the first entry, so after a refresh the page is back at the first
    // slot, whichever was shown before.
    m_page.SelectCurrentSlot();
    if (outcome == CConfiguration::Outcome::Loaded) {
        const SConfigSettings &settings = m_config.Settings();
        m_view->SetChecked(kKeepAlive, settings.keepAlive != 0);
        m_view->SetChecked(kPrintBuffer, settings.printBufferMode != 0);
        m_view->SetText(kWorkbookFile, FromWindows1252(settings.workbookFile));
    }
}

void CGathraDlg::SetCollectionControl(std::unique_ptr<CCollectionControl> control)
{
    // The previous control is destroyed here, and its connection goes with it. CGathraApp::Run
    // passes null after the event loop, while the launcher and monitor still exist.
    m_collection = std::move(control);
    if (m_collection)
        connect(m_collection.get(), &CCollectionControl::StateChanged, this,
                &CGathraDlg::OnCollectionState);
}

bool CGathraDlg::IsCollecting() const
{
    // A window without a control counts as not collecting; every state but Idle counts as
    // collecting.
    return m_collection && m_collection->GetState() != CCollectionControl::State::Idle;
}

void CGathraDlg::StopRunningCollection()
{
    if (IsCollecting())
        m_collection->ToggleCollection(); // a run that exists is stopped, never started
}

// The monitor can outlive the control, so this request and the two below do nothing once the
// control has been taken away.
void CGathraDlg::OnStopCollecting()
{
    if (m_collection)
        m_collection->OnStopCollecting();
}

void CGathraDlg::OnTermReset(int connectionIndex)
{
    if (m_collection)
        m_collection->OnTermReset(connectionIndex);
}

void CGathraDlg::OnBringBack()
{
    if (m_collection)
        m_collection->OnBringBack();
}

void CGathraDlg::done(int result)
{
    if (!m_closed) {
        // Set before the work, so that a second done(), even one made while the collection is
        // being stopped, does not stop or write again.
        m_closed = true;
        // The port is taken when its box is left, which closing the window does only after the
        // configuration has been written.
        if (m_view->Widget(kPort)->hasFocus())
            m_page.OnPortLeft();
        StopRunningCollection();
        // Written after OnPortLeft, so a port still being typed gets into the file.
        WriteConfiguration();
    }
    QDialog::done(result);
}

void CGathraDlg::keyPressEvent(QKeyEvent *event)
{
    // QDialog would answer these keys by clicking its default button. Escape still goes to
    // QDialog, whose reject() ends in done().
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CGathraDlg::focusNextPrevChild(bool next)
{
    // A fixed order could not follow the Analyze Data button, which moves to the row of the
    // link kind chosen.
    QWidget *to = TabOrder::Neighbour(*m_form, QApplication::focusWidget(), next);
    // With no neighbour found, Qt's own focus chain decides.
    if (!to)
        return QDialog::focusNextPrevChild(next);
    // Moving the focus sends FocusOut to the box being left, so tabbing away runs its rule too.
    to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void CGathraDlg::ShowAbout()
{
    CAboutDlg about(this);
    about.exec();
}

void CGathraDlg::EmailSettings()
{
    // The file is what gets mailed, so it is written first to hold the current settings.
    WriteConfiguration();
    const QString path = m_config.CurrentFileName();
    // path is captured by value because the mail callback may run after this method has returned.
    const auto failed = [this, path] {
        m_questions.DetailedMessage(
            QStringLiteral("Unable to open email program."),
            ConfigMail::HandSendingText(path, CInstallSettings().SupportEmail()),
            QStringLiteral("Error Creating Email"), CModalQuestions::Buttons::Ok,
            CModalQuestions::Icon::Warning);
    };
    // Failure can show as a false return or later as taken being false; reported both ways at
    // once, it would give the operator the message twice.
    if (!SendConfigByMail(this, path, QLatin1String(ConfigMail::kSubject), [failed](bool taken) {
            if (!taken)
                failed();
        }))
        failed();
}

void CGathraDlg::OpenHelp()
{
    // Text handed back by the help opener is shown through m_questions, so a question object
    // passed to the constructor receives it as well.
    HelpFile::OpenHelpFile(this, [this](const QString &text) {
        m_questions.Message(text, QStringLiteral("Operator's Manual"), CModalQuestions::Buttons::Ok,
                            CModalQuestions::Icon::Information);
    });
}
