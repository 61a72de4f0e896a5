/*
 * Drives the main window, its controls, the mail and manual launchers and the about box as an
 * operator would, and compares what they show with what the connection slots and written files
 * hold. Before each test, init points the program at a fresh temporary folder and an empty script
 * of dialog answers; cleanup then checks that the script was used up and restores the environment.
 * Most tests queue their answers in m_questions, build a window through MakeWindow, send it key
 * presses or mouse clicks, and read back the page view and the configuration. Answers have to be
 * queued before the step that asks for them, because that step takes its answer while it runs.
 * Outside programs are replaced by shell scripts on PATH, which record their arguments in the
 * temporary folder and end once a file named "go" exists there.
 */
#include "CScriptedQuestions.h"
#include "commands/CAboutDlg.h"
#include "commands/ConfigMail.h"
#include "commands/HelpFile.h"
#include "config/DataFolder.h"
#include "config/Windows1252.h"
#include "mainwnd/CGathraDlg.h"
#include "mainwnd/CIpAddressEdit.h"
#include "mainwnd/CQtPageView.h"
#include "mainwnd/PageIds.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include <memory>

using namespace PageId;

namespace {

// Both probes are replaced, so what the window learns at start-up comes from the test and not from
// the machine it runs on.
SStartUpProbes Probes(QStringList missing = {})
{
    // The list is captured by value because the probe may run after this function's parameter is
    // gone.
    return {.missingSpreadsheet = [missing] { return missing; },
            .discoverPorts =
                [] {
                    return QList<SSerInfo>();
                }};
}

/// Types text as key presses; QTest's own typing knows only ASCII.
void Type(QWidget *widget, const QString &text)
{
    // The character travels in the event's text, with Key_unknown as the key code, so a character
    // without a key of its own can be typed too. The events go straight to the given widget,
    // whichever has the focus, and sendEvent handles them before it returns, so the result can be
    // checked at once.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

} // namespace

// Qt Test calls each private slot as a test, except init and cleanup, which it runs around every
// test and around every row of its table. A slot whose name ends in _data fills the table for the
// test of the same name, so the two names must be changed together.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStart();
    void missingSpreadsheetIsNamed();
    void startsWithLastConfiguration();
    void menu_data();
    void menu();
    void fileCommandsRefreshTheWindow_data();
    void fileCommandsRefreshTheWindow();
    void enterDoesNothing();
    void escapeSavesAndCloses();
    void closingUnnamedCancelled();
    void typingReachesTheSlot();
    void recordRowInTheWindow();
    void protocolRowInTheWindow();
    void addressEntry();
    void addressTyping_data();
    void addressTyping();
    void addressPasted();
    void octetAboveRangeIsRefusedAloud_data();
    void octetAboveRangeIsRefusedAloud();
    void descriptionTakesWhatTheFileKeeps();
    void listSelectionShowsSlot();
    void linkKindsAreRadioButtons();
    void tabFollowsThePage_data();
    void tabFollowsThePage();
    void choicesShowWhole();
    void longFieldNameIsElided();
    void dropDownListsScroll();
    void emailWithoutNameStartsNothing();
    void emailHandsFileToMailProgram_data();
    void emailHandsFileToMailProgram();
    void aboutBox();
    void manualFound();
    void manualOpens_data();
    void manualOpens();
    void manualFromTheWindow();

private:
    std::unique_ptr<CGathraDlg> MakeWindow(QStringList missing = {});
    /// A stand-in xdg-email on PATH that records its arguments and exits with code.
    void FakeMailProgram(int code);
    /// A stand-in name on PATH that records its arguments in argsFile, waits for
    /// LetProgramsGo and exits with code.
    void FakeDesktopProgram(const QString &name, const QString &argsFile, int code);
    void LetProgramsGo();
    // Joins the name to the temporary folder's path and creates nothing, so it serves equally for
    // files that must not exist.
    QString Path(const QString &name) const { return m_dir->filePath(name); }
    QStringList MailArguments() const;

    // Holds everything a test writes. Replacing it in init deletes the previous folder with its
    // contents, so no file is carried into the next test or row.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Windows get a pointer to this object, so it has to outlive them. They do not outlast it,
    // being locals of the test functions.
    CScriptedQuestions m_questions;
    QByteArray m_path;
};

// The folder comes first because both variables are built from its path. They must be set before a
// window or a configuration is made, so that the program's data and settings are looked for in the
// temporary folder.
void TestMainWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("PONDERIX_DATA_DIR", Path(QStringLiteral("data")).toLocal8Bit());
    qputenv("PONDERIX_SETTINGS", Path(QStringLiteral("ponderix.conf")).toLocal8Bit());
    // A new object drops the answers, messages and file requests recorded by the test before, so
    // the counts the tests compare start from zero.
    m_questions = CScriptedQuestions();
    m_path = qgetenv("PATH");
}

// Runs after the test function has returned and its local window is gone, so a question asked
// while closing has been counted too.
void TestMainWindow::cleanup()
{
    // An answer left over means that a dialog the test counted on never appeared. Tests can
    // therefore queue an answer without checking separately that it was asked for.
    QVERIFY2(m_questions.Exhausted(), "a scripted answer was not asked for");
    qputenv("PATH", m_path);
    qunsetenv("PONDERIX_DATA_DIR");
    qunsetenv("PONDERIX_SETTINGS");
}

// The window is shown as well as built, because visibility checks and focus need a shown window.
// Answers to questions asked at start-up must be queued before the call.
std::unique_ptr<CGathraDlg> TestMainWindow::MakeWindow(QStringList missing)
{
    auto window = std::make_unique<CGathraDlg>(&m_questions, Probes(missing));
    window->show();
    // Focus changes, which some edit rules follow, reach only the active window.
    window->activateWindow();
    // Some platforms never activate a window, so this warns and goes on. Tests that cannot work
    // without focus look for it themselves and skip.
    if (!QTest::qWaitForWindowActive(window.get()))
        qWarning("the main window did not become active");
    return window;
}

void TestMainWindow::FakeMailProgram(int code)
{
    FakeDesktopProgram(QStringLiteral("xdg-email"), QStringLiteral("mail-args"), code);
}

// Each call adds one script to the same bin folder. The script gives up waiting after 200 sleeps
// of 0.05 seconds, about 10 seconds, so a test that fails before LetProgramsGo leaves no process
// behind for good. It sets a PATH of its own because the one it inherits holds nothing but the bin
// folder, where sleep would not be found.
void TestMainWindow::FakeDesktopProgram(const QString &name, const QString &argsFile, int code)
{
    const QString bin = Path(QStringLiteral("bin"));
    QDir().mkpath(bin);
    QFile script(bin + u'/' + name);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // It records its arguments, then waits until the test lets it go ("go" appears), as a mail
    // program with its compose window open does.
    script.write(QStringLiteral("#!/bin/sh\nPATH=/usr/bin:/bin\n"
                                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"%1\"\n"
                                "n=0; while [ ! -e \"%3\" ] && [ $n -lt 200 ]; do sleep 0.05; "
                                "n=$((n+1)); done\nexit %2\n")
                     .arg(Path(argsFile))
                     .arg(code)
                     .arg(Path(QStringLiteral("go")))
                     .toLocal8Bit());
    // Closing flushes the text to disk; the script has to be complete before it can be started.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // PATH is replaced, not extended, so a real program of the same name on the machine cannot be
    // started by mistake. A test that wants the program to be absent must change PATH after this
    // call.
    qputenv("PATH", bin.toLocal8Bit());
}

void TestMainWindow::LetProgramsGo()
{
    QFile go(Path(QStringLiteral("go")));
    QVERIFY(go.open(QIODevice::WriteOnly));
}

QStringList TestMainWindow::MailArguments() const
{
    QFile file(Path(QStringLiteral("mail-args")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The script ends each argument with a newline, which would leave an empty last part; skipping
    // empty parts removes it. An empty argument would vanish in the same way.
    return QString::fromLocal8Bit(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// With an empty data folder there is no earlier configuration to load, so this pins down the
// defaults: 100 slots without a link, the first one on the page, keep-alive on and no file name.
void TestMainWindow::firstStart()
{
    const auto window = MakeWindow();
    QCOMPARE(window->windowTitle(), QStringLiteral("Ponderix - Veltmark Scales"));
    // No answer was queued and none was needed: a first start with no missing spreadsheet program
    // asks the operator nothing.
    QVERIFY(m_questions.messages.isEmpty());
    CQtPageView &view = window->View();
    QCOMPARE(view.Entries(kConnectionList), QStringList(100, QStringLiteral("None")));
    QCOMPARE(view.Choice(kConnectionList), 0);
    QCOMPARE(window->Page().PageSlot(), 0);
    QVERIFY(view.IsChecked(kNone) && !view.IsChecked(kTcp) && !view.IsChecked(kCom));
    QVERIFY(window->Configuration().CurrentFileName().isEmpty());
    QCOMPARE(window->Configuration().Settings().keepAlive, quint8(1));
    QVERIFY(view.IsChecked(kKeepAlive));
    // The button belongs to slots with a link. typingReachesTheSlot sees it appear once TCP is
    // chosen.
    QVERIFY(!view.IsShown(kAnalyzeData));
    for (const int id : {kOk, kCancel, kMaxConnections})
        QVERIFY(!view.IsShown(id));
    // The fixed lists and their first choices.
    QCOMPARE(view.Entries(kWeight).size(), 235);
    QCOMPARE(view.As<QComboBox>(kWeight)->currentText(), QStringLiteral("C"));
    QCOMPARE(view.As<QComboBox>(kDate)->currentText(), QStringLiteral("G"));
    QCOMPARE(view.As<QComboBox>(kBaud)->currentText(), QStringLiteral("9600"));
    // The text at index 999 is "999", so an entry's index equals its number and the list counts
    // from 0, unlike the sheet numbers in the connection list, which count from 1.
    QCOMPARE(view.As<QComboBox>(kRow)->itemText(999), QStringLiteral("999"));
    QCOMPARE(view.As<QComboBox>(kAutoSave)->currentText(), QStringLiteral("None"));
    QCOMPARE(view.As<QComboBox>(kComPort)->count(), 255);
    // Fixed size, and the page fits in the window.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    // A widget's geometry is relative to its parent, so it is moved by the parent's position
    // before it is compared with the window's own rectangle.
    QVERIFY(
        window->rect().contains(view.Widget(kCollectData)
                                    ->geometry()
                                    .translated(view.Widget(kCollectData)->parentWidget()->pos())));
}

void TestMainWindow::missingSpreadsheetIsNamed()
{
    // The message comes while the window is starting, so its answer has to be waiting before
    // MakeWindow is called.
    m_questions.AnswerMessage(CModalQuestions::Answer::Ok);
    const auto window = MakeWindow({QStringLiteral("/opt/lo/program/soffice.bin")});
    QCOMPARE(m_questions.messages.size(), 1);
    QVERIFY(m_questions.messages[0].text.contains(QLatin1String("/opt/lo/program/soffice.bin")));
    QVERIFY(m_questions.messages[0].text.contains(QLatin1String("LibreOffice")));
    QVERIFY(!m_questions.messages[0].text.contains(QLatin1String("IDP_")));
    QCOMPARE(window->View().Entries(kConnectionList).size(), 100); // start-up went on
}

// Writing a configuration also records it as the last one used. The window is given no path here
// and still finds the file through that record in the data folder.
void TestMainWindow::startsWithLastConfiguration()
{
    const QString path = Path(QStringLiteral("Site.bin"));
    {
        // The first configuration has its own questions object and ends with this block, so the
        // window can only know these values from disk.
        CScriptedQuestions questions;
        CConfiguration config(questions);
        config.ResetSlots();
        // The setters act on the current slot, so each MoveTo decides where the next values go:
        // link, sheet and description into slot 1, advanced mode into slot 0, which the page shows
        // first.
        config.Slots().MoveTo(1);
        config.Slots().SetLinkType(LINK_COM);
        config.Slots().SetSheetIndex(11);
        config.Slots().SetDescription("Silo");
        config.Slots().MoveTo(0);
        config.Slots().SetAdvancedMode(1);
        config.Settings().keepAlive = 0;
        config.Settings().workbookFile = "/srv/book.ods";
        QVERIFY(config.WriteConfigFile(path));
    }
    const auto window = MakeWindow();
    CQtPageView &view = window->View();
    QCOMPARE(window->Configuration().CurrentFileName(), path);
    // The number in front is the sheet index plus one, in two digits, so index 11 reads "12". The
    // entry stands at position 1 because that is the slot's place in the list.
    QCOMPARE(view.Entries(kConnectionList).at(1), QStringLiteral("12:  Silo"));
    QVERIFY(view.IsChecked(kAdvancedMode));
    QVERIFY(window->Page().AdvancedMode());
    QVERIFY(!view.IsChecked(kKeepAlive));
    QCOMPARE(view.Text(kWorkbookFile), QStringLiteral("/srv/book.ods"));
}

void TestMainWindow::menu_data()
{
    // The command travels as a plain int and is turned back into CGathraDlg::Command in the test,
    // so the enumeration needs no registration with Qt's type system.
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prompt");
    QTest::newRow("New") << int(CGathraDlg::kCommandNew) << "&File"
                         << "&New"
                         << "Clear all settings.";
    QTest::newRow("Load") << int(CGathraDlg::kCommandLoad) << "&File"
                          << "&Load"
                          << "Load settings from a file.";
    QTest::newRow("Save As") << int(CGathraDlg::kCommandSaveAs) << "&File"
                             << "&Save As"
                             << "Save current settings as a new file.";
    QTest::newRow("Exit") << int(CGathraDlg::kCommandExit) << "&File"
                          << "E&xit"
                          << "Exit the program.";
    QTest::newRow("Manual") << int(CGathraDlg::kCommandHelp) << "&Help"
                            << "&Operator's Manual"
                            << "Open the operator's manual.";
    QTest::newRow("Email") << int(CGathraDlg::kCommandEmail) << "&Help"
                           << "&Email Settings"
                           << "";
    QTest::newRow("About") << int(CGathraDlg::kCommandAbout) << "&Help"
                           << "&About"
                           << "";
}

void TestMainWindow::menu()
{
    QFETCH(int, command);
    QFETCH(QString, menu);
    const auto window = MakeWindow();
    QAction *action = window->Action(CGathraDlg::Command(command));
    QVERIFY(action);
    // QTEST compares with the named column of the current row, so "text" and "prompt" need no
    // QFETCH of their own.
    QTEST(action->text(), "text");
    QTEST(action->statusTip(), "prompt");
    QVERIFY(action->isEnabled());
    QStringList menus;
    for (QAction *top : window->MenuBar()->actions())
        menus << top->text();
    QCOMPARE(menus, (QStringList{QStringLiteral("&File"), QStringLiteral("&Help")}));
    // An action lists the objects it was added to. A menu among them with the expected title
    // proves that the command sits in that menu, not merely that the action exists.
    const auto owners = action->associatedObjects();
    QVERIFY(std::any_of(owners.begin(), owners.end(), [&](QObject *owner) {
        const auto *m = qobject_cast<QMenu *>(owner);
        return m && m->title() == menu;
    }));
}

void TestMainWindow::fileCommandsRefreshTheWindow_data()
{
    QTest::addColumn<int>("command");
    // An empty name stands for a dialog that was cancelled.
    QTest::addColumn<QString>("file"); // what the file dialog answers
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("keepAlive");
    // The loaded slot has sheet index 4, shown as "05". Its file has keep-alive off, while a first
    // start has it on, so both columns tell loaded values from defaults.
    QTest::newRow("load") << int(CGathraDlg::kCommandLoad) << "Site.bin"
                          << "05:  Dock" << false;
    // A file that is refused leaves the typed slot as it was, whereas the next row, with a file
    // that does not exist, expects the slots to be cleared.
    QTest::newRow("load a refused file") << int(CGathraDlg::kCommandLoad) << "short.bin"
                                         << "01:  Here" << true;
    QTest::newRow("load a vanished file") << int(CGathraDlg::kCommandLoad) << "gone.bin"
                                          << "None" << true;
    QTest::newRow("new, cancelled") << int(CGathraDlg::kCommandNew) << ""
                                    << "None" << true;
}

// Each row starts from the same half-filled window, a TCP slot described as "Here", and answers
// one file dialog. The entry afterwards shows whether the command kept the typed slot, replaced it
// or cleared it.
void TestMainWindow::fileCommandsRefreshTheWindow()
{
    QFETCH(int, command);
    QFETCH(QString, file);
    {
        CScriptedQuestions questions;
        CConfiguration config(questions);
        config.ResetSlots();
        config.Slots().MoveFirst();
        config.Slots().SetLinkType(LINK_TCP);
        config.Slots().SetSheetIndex(4);
        config.Slots().SetDescription("Dock");
        config.Settings().printBufferMode = 1;
        config.Settings().keepAlive = 0;
        QVERIFY(config.WriteConfigFile(Path(QStringLiteral("Site.bin"))));
    }
    // Writing Site.bin has just recorded it as the last configuration. Without this removal the
    // window would open with that file already loaded, and the rows could not tell a successful
    // load from the start-up state.
    QFile::remove(GetDataFolder() + QLatin1String(kLastConfigFileName)); // a first start
    QFile refused(Path(QStringLiteral("short.bin")));
    QVERIFY(refused.open(QIODevice::WriteOnly));
    // Fifty bytes of "x" are no configuration, so the file can be opened but not accepted.
    refused.write(QByteArray(50, 'x'));
    refused.close();

    const auto window = MakeWindow();
    CQtPageView &view = window->View();
    // The link kind is chosen first because the connection list shows a slot without a link as
    // "None"; the description would not be seen there.
    QTest::mouseClick(view.Widget(kTcp), Qt::LeftButton);
    QTest::keyClicks(view.Widget(kDescription), QStringLiteral("Here"));
    // Path of an empty name would still yield the folder itself, so a cancelled dialog has to be
    // passed as an empty string.
    m_questions.AnswerFile(file.isEmpty() ? QString() : Path(file));
    window->Action(CGathraDlg::Command(command))->trigger();
    QTEST(view.Entries(kConnectionList).at(0), "entry");
    QTEST(view.IsChecked(kKeepAlive), "keepAlive");
    // Print buffer mode was switched on in Site.bin alone, so the check box is a second sign that
    // the file's settings have reached the window, and not just its slots.
    QCOMPARE(view.IsChecked(kPrintBuffer), file == QLatin1String("Site.bin"));
    QCOMPARE(window->Configuration().CurrentFileName(),
             file == QLatin1String("Site.bin") ? Path(file) : QString());
}

// In a Qt dialog Enter can press a default button or accept the dialog from whatever control has
// the focus. The keys therefore go to the window, to a button and to a text box in turn.
void TestMainWindow::enterDoesNothing()
{
    const auto window = MakeWindow();
    window->View().Widget(kCollectData)->setFocus();
    for (QWidget *target : std::initializer_list<QWidget *>{
             window.get(), window->View().Widget(kCollectData), window->View().Widget(kPort)}) {
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
    }
    QVERIFY(window->isVisible());
    // Ending the run with an unnamed configuration asks for a file name, as escapeSavesAndCloses
    // shows, so an empty list means that no closing was begun.
    QVERIFY(m_questions.fileRequests.isEmpty());
    QCOMPARE(window->result(), 0);
}

// Escape ends the run: the unnamed configuration is saved under the answered name, and that path
// becomes the last configuration for the next start.
void TestMainWindow::escapeSavesAndCloses()
{
    const auto window = MakeWindow();
    const QString path = Path(QStringLiteral("Config.bin"));
    m_questions.AnswerFile(path);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QVERIFY(!window->isVisible());
    QCOMPARE(m_questions.fileRequests.size(), 1);
    QCOMPARE(m_questions.fileRequests[0].title, QStringLiteral("Select File to Save"));
    QCOMPARE(m_questions.fileRequests[0].proposedName, QStringLiteral("Config"));
    QVERIFY(QFile::exists(path));
    QFile last(GetDataFolder() + QLatin1String(kLastConfigFileName));
    QVERIFY(last.open(QIODevice::ReadOnly));
    // The record holds the bare path in the local encoding, with no line end after it.
    QCOMPARE(QString::fromLocal8Bit(last.readAll()), path);
    // One answer was queued and is used up, so a second save dialog would show as a second file
    // request.
    window->reject(); // a second end of the run writes nothing more
    QCOMPARE(m_questions.fileRequests.size(), 1);
}

void TestMainWindow::closingUnnamedCancelled()
{
    const auto window = MakeWindow();
    m_questions.AnswerFile(QString());
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    // Neither a configuration nor a record of the last one may appear, so the next start is a
    // first start again.
    QVERIFY(QDir(GetDataFolder()).entryList(QDir::Files).isEmpty());
}

// Follows input from control to slot. The description, the sheet and the delimiter are stored as
// they are entered; the port waits until its box is left.
void TestMainWindow::typingReachesTheSlot()
{
    const auto window = MakeWindow();
    CQtPageView &view = window->View();
    QTest::mouseClick(view.Widget(kTcp), Qt::LeftButton);
    CConnectionList &slots_ = window->Configuration().Slots();
    QCOMPARE(slots_.At(0).linkType, LINK_TCP);
    QVERIFY(view.IsShown(kAnalyzeData));
    QCOMPARE(view.Widget(kAnalyzeData)->y(), view.Widget(kTcp)->y());

    auto *description = view.As<QLineEdit>(kDescription);
    description->setFocus();
    Type(description, QStringLiteral("Bay 3 €"));
    // The slot keeps text in Windows-1252, where the euro sign is the single byte 0x80.
    QCOMPARE(slots_.At(0).description.data(), "Bay 3 \x80");
    QCOMPARE(view.Entries(kConnectionList).at(0), QStringLiteral("01:  Bay 3 €"));
    Type(description, QStringLiteral("Ж")); // not in the code page: refused
    QCOMPARE(description->text(), QStringLiteral("Bay 3 €"));

    auto *sheet = view.As<QComboBox>(kSheet);
    sheet->setFocus();
    // One step down the sheet list takes the index from 0 to 1, and the entry in the connection
    // list changes with it from "01" to "02".
    QTest::keyClick(sheet, Qt::Key_Down);
    QCOMPARE(slots_.At(0).sheetIndex, 1);
    QCOMPARE(view.Entries(kConnectionList).at(0), QStringLiteral("02:  Bay 3 €"));

    auto *port = view.As<QLineEdit>(kPort);
    port->setFocus();
    port->selectAll();
    // The letter has no effect: the number stored afterwards is 3001.
    QTest::keyClicks(port, QStringLiteral("3001x"));
    QCOMPARE(slots_.At(0).tcpPort, 2101); // stored only when the box is left
    description->setFocus();
    QCOMPARE(slots_.At(0).tcpPort, 3001);

    // The delimiter box can be used only with both of these on, so the clicks must come before the
    // typing.
    QTest::mouseClick(view.Widget(kAdvancedMode), Qt::LeftButton);
    QTest::mouseClick(view.Widget(kVariableLength), Qt::LeftButton);
    auto *delimiter = view.As<QLineEdit>(kDelimiter);
    QVERIFY(delimiter->isEnabled());
    // The box holds one character, so the comma is dropped. The focus does not move before the
    // slot is read, which shows that the delimiter is stored with the key press.
    QTest::keyClicks(delimiter, QStringLiteral(";,"));
    QCOMPARE(delimiter->text(), QStringLiteral(";"));
    QCOMPARE(slots_.At(0).delimiter, ';');
}

// The record row decides where the protocol row lies. While no minimum weight or re-arm choice is
// needed the protocol row moves up into the free place, and it moves down again when they appear.
void TestMainWindow::recordRowInTheWindow()
{
    const auto window = MakeWindow();
    CQtPageView &view = window->View();
    QTest::mouseClick(view.Widget(kTcp), Qt::LeftButton);
    CConnectionList &slots_ = window->Configuration().Slots();

    // One row of its own, below the mode controls and above the column boxes.
    const QWidget *record = view.Widget(kRecord);
    QVERIFY(record->isVisible());
    QVERIFY(record->y() >= view.Widget(kDelimiter)->geometry().bottom());
    QVERIFY(record->geometry().bottom() < view.Widget(kWeightLabel)->y());
    QVERIFY(!view.Widget(kRecordValue)->isVisible());
    // The row below it (weight field, re-arm) is empty: the protocol row takes its place.
    const QWidget *protocol = view.Widget(kProtocol);
    QCOMPARE(protocol->y(), view.Widget(kRearmOn)->y());

    auto *choice = view.As<QComboBox>(kRecord);
    choice->setFocus();
    // Two steps down lead from the first choice to index 2, one row per weighing, which brings up
    // the minimum weight and the re-arm choice.
    QTest::keyClick(choice, Qt::Key_Down);
    QTest::keyClick(choice, Qt::Key_Down);
    QCOMPARE(slots_.At(0).recording.record, ERecordChoice::Weighing);
    QVERIFY(view.Widget(kRecordValue)->isVisible());
    QVERIFY(view.Widget(kRearmOn)->isVisible());
    for (const int id : {kRecordValue, kRearmOn})
        QVERIFY(view.Widget(id)->geometry().intersects(record->geometry()) == false);
    // The re-arm choice now takes the row that the protocol had, so the protocol must have moved
    // below it and still end above the column labels.
    QVERIFY(protocol->y() > view.Widget(kRearmOn)->geometry().bottom());
    QVERIFY(protocol->geometry().bottom() < view.Widget(kWeightLabel)->y());

    auto *value = view.As<QLineEdit>(kRecordValue);
    value->setFocus();
    value->selectAll();
    QTest::keyClicks(value, QStringLiteral("7.5"));
    QCOMPARE(slots_.At(0).recording.minimumWeight, 0.5); // stored only when the box is left
    choice->setFocus();
    QCOMPARE(slots_.At(0).recording.minimumWeight, 7.5);
}

void TestMainWindow::protocolRowInTheWindow()
{
    const auto window = MakeWindow();
    CQtPageView &view = window->View();
    QTest::mouseClick(view.Widget(kCom), Qt::LeftButton);
    CConnectionList &slots_ = window->Configuration().Slots();

    // The line format beside the baud rate, the Status box beside the Motion box, and the
    // protocol row between the record row and the column boxes; none covers another.
    const QWidget *format = view.Widget(kLineFormat);
    QVERIFY(format->isVisible());
    QCOMPARE(format->y(), view.Widget(kBaud)->y());
    // Comparing a left edge with the neighbour's right edge proves the order and also that the two
    // do not overlap.
    QVERIFY(format->x() > view.Widget(kBaud)->geometry().right());
    QVERIFY(format->geometry().right() < view.Widget(kAnalyzeData)->x());
    QCOMPARE(view.Widget(kStatus)->y(), view.Widget(kMotion)->y());
    QVERIFY(view.Widget(kStatus)->x() > view.Widget(kMotion)->geometry().right());
    QVERIFY(view.Widget(kStatus)->geometry().right() < view.Widget(kTime)->x());
    const QWidget *protocol = view.Widget(kProtocol);
    QVERIFY(protocol->isVisible());
    QVERIFY(protocol->y() > view.Widget(kRecord)->geometry().bottom());
    QVERIFY(protocol->geometry().bottom() < view.Widget(kWeightLabel)->y());
    QVERIFY(!view.Widget(kMotionPosition)->isVisible());

    auto *formats = view.As<QComboBox>(kLineFormat);
    formats->setFocus();
    QTest::keyClick(formats, Qt::Key_Down);
    QTest::keyClick(formats, Qt::Key_Down);
    QCOMPARE(slots_.At(0).lineFormat, quint8(2)); // 7E1

    auto *choice = view.As<QComboBox>(kProtocol);
    choice->setFocus();
    // The End key picks the last entry of a closed combo box; here that is the continuous stream,
    // which needs the position and letter of the motion mark.
    QTest::keyClick(choice, Qt::Key_End);
    QCOMPARE(slots_.At(0).protocol.profile, EProtocol::Continuous);
    // Each control joins the list once it has been checked, so the next is compared with all
    // before it: two, three and then four comparisons, which catches an overlap between the new
    // controls as well.
    QList<const QWidget *> row{view.Widget(kProtocolLabel), protocol};
    for (const int id : {kMotionAtLabel, kMotionPosition, kMotionLetter}) {
        QVERIFY(view.Widget(id)->isVisible());
        for (const QWidget *other : row)
            QVERIFY(!view.Widget(id)->geometry().intersects(other->geometry()));
        row << view.Widget(id);
    }

    auto *position = view.As<QLineEdit>(kMotionPosition);
    position->setFocus();
    position->selectAll();
    QTest::keyClicks(position, QStringLiteral("13"));
    QCOMPARE(slots_.At(0).protocol.motionPosition, -1); // stored only when the box is left
    auto *letter = view.As<QLineEdit>(kMotionLetter);
    letter->setFocus();
    // Moving to the letter box is what leaves the position box, so the number is stored at this
    // moment and replaces the -1.
    QCOMPARE(slots_.At(0).protocol.motionPosition, 13);
    letter->selectAll();
    // The letter box takes a single character, so the X is refused.
    QTest::keyClicks(letter, QStringLiteral("DX"));
    QCOMPARE(letter->text(), QStringLiteral("D"));
    choice->setFocus();
    QCOMPARE(slots_.At(0).protocol, (SProtocol{EProtocol::Continuous, 13, 'D'}));
}

void TestMainWindow::addressEntry()
{
    const auto window = MakeWindow();
    CQtPageView &view = window->View();
    QTest::mouseClick(view.Widget(kTcp), Qt::LeftButton);
    auto *entry = view.As<CIpAddressEdit>(kAddress);
    QCOMPARE(entry->Address(), kDefaultIpAddress);
    CConnectionList &slots_ = window->Configuration().Slots();

    entry->Octet(0)->setFocus();
    entry->Octet(0)->selectAll();
    QTest::keyClicks(entry->Octet(0), QStringLiteral("10"));
    QCOMPARE(slots_.At(0).ipAddress, 0x0AA8FE01u);
    // Moving on selects the next octet's text, so the digits that follow replace the old 168
    // instead of being added to it.
    QTest::keyClick(entry->Octet(0), Qt::Key_Period); // on to the next octet
    QVERIFY(entry->Octet(1)->hasFocus());
    // The entry takes 9 and 99, but 999 would exceed 255, so the third digit leaves the text
    // unchanged.
    QTest::keyClicks(entry->Octet(1), QStringLiteral("999")); // the last 9 is refused
    QCOMPARE(entry->Octet(1)->text(), QStringLiteral("99"));
    entry->Octet(2)->clear(); // an empty octet counts as 0
    entry->Octet(2)->setFocus();
    view.Widget(kDescription)->setFocus();
    QCOMPARE(slots_.At(0).ipAddress, 0x0A630001u);
}

namespace {

/// An address entry on its own, active, with the caret in its first octet as after a click
/// or Tab: the octet's old text is selected.
struct SAddressFixture
{
    explicit SAddressFixture(quint32 earlier)
    {
        entry.SetAddress(earlier);
        entry.show();
        entry.activateWindow();
        if (!QTest::qWaitForWindowActive(&entry))
            qWarning("the address entry did not become active");
        // Focus and selection are set by hand because a window shown by code gets no click.
        // Without the selection the first digits would be added to the old octet.
        entry.Octet(0)->setFocus();
        entry.Octet(0)->selectAll();
    }
    /// Keys as the operator presses them, each to whatever octet has the focus then.
    void Press(const QString &keys)
    {
        // The focus is looked up again for each key, since a dot, a third digit or a Backspace can
        // move it to another octet.
        for (const QChar c : keys) {
            QWidget *target = QApplication::focusWidget();
            if (c == u'<')
                QTest::keyClick(target, Qt::Key_Backspace);
            else
                QTest::keyClick(target, c.toLatin1());
        }
    }
    CIpAddressEdit entry;
};

} // namespace

// The first three rows type whole addresses. A third digit moves to the next octet by itself, so
// the dot typed after "127" arrives in an untouched octet and must not move on once more, or the
// following digits would land one octet too far.
void TestMainWindow::addressTyping_data()
{
    QTest::addColumn<quint32>("earlier");
    QTest::addColumn<QString>("keys"); // '<' is Backspace
    QTest::addColumn<quint32>("address");
    const quint32 old = 0xC0A80114; // 192.168.1.20
    QTest::newRow("127.0.0.1") << old << "127.0.0.1" << 0x7F000001u;
    QTest::newRow("192.168.1.20") << 0x0A141E28u << "192.168.1.20" << old;
    QTest::newRow("172.16.0.100") << old << "172.16.0.100" << 0xAC100064u;
    QTest::newRow("three digits move on by themselves") << old << "1002003.4" << 0x64C80304u;
    // Backspace empties the selected 168, the dot then stays in the empty octet, and 5 is typed
    // there. The last two octets keep 1 and 20, which gives 10.5.1.20.
    QTest::newRow("dot in an empty octet") << old << "10.<.5" << 0x0A050114u;
    QTest::newRow("backspace back through empty octets") << old << "1.2.<<<<3" << 0x0D000014u;
}

void TestMainWindow::addressTyping()
{
    QFETCH(quint32, earlier);
    QFETCH(QString, keys);
    QFETCH(quint32, address);
    SAddressFixture fixture(earlier);
    if (!fixture.entry.Octet(0)->hasFocus())
        QSKIP("no focus without an active window on this platform");
    fixture.Press(keys);
    // Compared as hexadecimal text so that a failure can be read octet by octet.
    QCOMPARE(QString::number(fixture.entry.Address(), 16), QString::number(address, 16));
}

// Pasting a whole address fills all four octets, whichever octet receives it, and ignores white
// space around the address. The first paste goes to octet 0 by keyboard, the second to octet 1 by
// menu.
void TestMainWindow::addressPasted()
{
    SAddressFixture fixture(0xC0A80114);
    QSignalSpy edited(&fixture.entry, &CIpAddressEdit::AddressEdited);
    QApplication::clipboard()->setText(QStringLiteral(" 10.1.2.3\n"));
    QTest::keyClick(fixture.entry.Octet(0), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(fixture.entry.Address(), 0x0A010203u);
    // A paste has to be announced as an edit, or whoever listens to the entry would keep the
    // earlier address.
    QVERIFY(!edited.isEmpty());

    // The same from an octet's context menu.
    QApplication::clipboard()->setText(QStringLiteral("172.16.0.100"));
    bool pasted = false;
    // The menu has to be operated while the event that opens it is still being handled, since the
    // result is checked as soon as sendEvent returns. The timer is therefore set before the event
    // is sent. If no menu is open, the loop has nothing to run over and pasted stays false, which
    // fails the test.
    QTimer::singleShot(0, [&pasted] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        for (QAction *action : menu ? menu->actions() : QList<QAction *>()) {
            // Qt may add the shortcut after the name, so only the beginning of the text is
            // compared.
            if (action->text().startsWith(QStringLiteral("&Paste"))) {
                action->trigger();
                pasted = true;
            }
        }
        // Closing the menu ends its hold on the input, so the handling of the event can finish.
        if (menu)
            menu->close();
    });
    QLineEdit *octet = fixture.entry.Octet(1);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(2, 2),
                                octet->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(octet, &menuEvent);
    QVERIFY(pasted);
    QCOMPARE(fixture.entry.Address(), 0xAC100064u);
}

// A digit that would take an octet above 255 is dropped and the digits before it stay: 300 leaves
// 30 (0x1E) and 256 leaves 25 (0x19). In the second row the other octets keep 168.1.20.
void TestMainWindow::octetAboveRangeIsRefusedAloud_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<quint32>("address");
    QTest::addColumn<bool>("refused");
    QTest::newRow("last octet 300") << "127.0.0.300" << 0x7F00001Eu << true;
    QTest::newRow("first octet 256") << "256" << 0x19A80114u << true;
    QTest::newRow("255 fits") << "127.0.0.255" << 0x7F0000FFu << false;
}

void TestMainWindow::octetAboveRangeIsRefusedAloud()
{
    QFETCH(QString, keys);
    QFETCH(quint32, address);
    QFETCH(bool, refused);
    // The tooltip is shared by the whole application and goes away with a delay. One left over
    // from the row before would count as this row's refusal, so the test waits until it is gone.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    SAddressFixture fixture(0xC0A80114);
    if (!fixture.entry.Octet(0)->hasFocus())
        QSKIP("no focus without an active window on this platform");
    fixture.Press(keys);
    QCOMPARE(QString::number(fixture.entry.Address(), 16), QString::number(address, 16));
    QCOMPARE(QToolTip::isVisible(), refused);
    if (refused)
        QCOMPARE(QToolTip::text(), QStringLiteral("0 to 255"));
}

// The box must stop accepting text where the file's field ends, so that what the operator sees is
// what a later load brings back.
void TestMainWindow::descriptionTakesWhatTheFileKeeps()
{
    const auto window = MakeWindow();
    CQtPageView &view = window->View();
    QTest::mouseClick(view.Widget(kTcp), Qt::LeftButton);
    auto *box = view.As<QLineEdit>(kDescription);
    box->setFocus();
    // The second half is accented on purpose: each of these letters is one byte in Windows-1252
    // but two in UTF-8, so a limit counted in the wrong encoding would cut the text elsewhere.
    const QString typed = QString(30, u'a') + QString(30, u'\u00e9');
    Type(box, typed);
    // One byte of the field is kept for the closing zero, so the text can be one character shorter
    // than the field.
    QCOMPARE(box->text(), typed.left(kDescriptionSize - 1));
    QVERIFY(window->Configuration().WriteConfigFile(Path(QStringLiteral("c.bin"))));
    CConfiguration reread(m_questions);
    QVERIFY(reread.ReadConfigFile(Path(QStringLiteral("c.bin"))));
    QCOMPARE(FromWindows1252(TextOf(reread.Slots().At(0).description.data(), kDescriptionSize)),
             box->text());
}

void TestMainWindow::longFieldNameIsElided()
{
    const auto window = MakeWindow();
    CQtPageView &view = window->View();
    auto *label = view.As<QLabel>(FieldLabel(3));
    const QString name = QStringLiteral("Motion status longer");
    view.SetText(FieldLabel(3), name);
    const QFontMetrics metrics(label->font());
    // Guards the test itself: with a narrow font or a wide label the name would fit, and the
    // checks below would fail for the wrong reason.
    QVERIFY2(metrics.horizontalAdvance(name) > label->width(), "the fixture needs a longer name");
    // 0x2026 is the single ellipsis character, not three dots.
    QVERIFY(label->text().endsWith(QChar(0x2026)));
    QVERIFY(metrics.horizontalAdvance(label->text()) <= label->contentsRect().width());
    QCOMPARE(label->toolTip(), name);
    // The view returns the name it was given, not the shortened text on the label, so code that
    // reads a name back loses nothing.
    QCOMPARE(view.Text(FieldLabel(3)), name);
    // A name that fits is shown whole, without a tooltip.
    view.SetText(FieldLabel(3), QStringLiteral("Net"));
    QCOMPARE(label->text(), QStringLiteral("Net"));
    QVERIFY(label->toolTip().isEmpty());
}

void TestMainWindow::dropDownListsScroll()
{
    const auto window = MakeWindow();
    CQtPageView &view = window->View();
    QTest::mouseClick(view.Widget(kCom), Qt::LeftButton);
    for (const int id : {kComPort, kRow, kSheet}) {
        auto *combo = view.As<QComboBox>(id);
        // A list with fewer entries than the limit would pass without ever having to scroll.
        QVERIFY(combo->count() >= 20);
        combo->showPopup();
        QAbstractItemView *list = combo->view();
        QTRY_VERIFY(list->isVisible());
        // The whole rows that fit into the open list: 400 pixels with rows of 20 give 20, the most
        // that is allowed.
        const int rows = list->viewport()->height() / list->sizeHintForRow(0);
        combo->hidePopup();
        QVERIFY2(rows <= 20, qPrintable(QStringLiteral("control %1 shows %2").arg(id).arg(rows)));
    }
}

// Selecting an entry moves the page to that slot, and later edits go there.
void TestMainWindow::listSelectionShowsSlot()
{
    const auto window = MakeWindow();
    CConnectionList &slots_ = window->Configuration().Slots();
    slots_.MoveTo(6);
    slots_.SetLinkType(LINK_COM);
    slots_.SetComPortIndex(4);
    // The slot was filled behind the page's back, so the current slot is put back to the one on
    // display. The selection below is then a real change from 0 to 6.
    slots_.MoveTo(0);
    auto *list = window->View().As<QListWidget>(kConnectionList);
    list->setCurrentRow(6); // as a click or the arrow keys do
    QCOMPARE(window->Page().PageSlot(), 6);
    QVERIFY(window->View().IsChecked(kCom));
    // The port index counts from 0, so index 4 is shown as COM5.
    QCOMPARE(window->View().As<QComboBox>(kComPort)->currentText(), QStringLiteral("COM5"));
    QTest::mouseClick(window->View().Widget(kNone), Qt::LeftButton);
    QCOMPARE(slots_.At(6).linkType, LINK_NONE);
    QCOMPARE(slots_.At(0).linkType, LINK_NONE);
}

void TestMainWindow::linkKindsAreRadioButtons()
{
    const auto window = MakeWindow();
    CQtPageView &view = window->View();
    const QList<int> kinds{kTcp, kCom, kNone};
    for (const int id : kinds)
        QVERIFY(view.As<QRadioButton>(id));
    // A click on the chosen kind, as on another, leaves exactly that one chosen.
    for (const auto &[id, link] : {std::pair{kCom, LINK_COM},
                                   {kCom, LINK_COM},
                                   {kTcp, LINK_TCP},
                                   {kNone, LINK_NONE},
                                   {kNone, LINK_NONE}}) {
        QTest::mouseClick(view.Widget(id), Qt::LeftButton);
        QCOMPARE(window->Configuration().Slots().At(0).linkType, link);
        for (const int other : kinds)
            QCOMPARE(view.IsChecked(other), other == id);
    }
}

void TestMainWindow::tabFollowsThePage_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("TCP/IP") << int(kTcp);
    QTest::newRow("COM") << int(kCom);
}

// Expects Tab to visit each usable control once, in reading order, and Shift+Tab to take the same
// way back. The expected set is collected from the form itself, so a control added later is
// covered without a change here.
void TestMainWindow::tabFollowsThePage()
{
    QFETCH(int, kind);
    const auto window = MakeWindow();
    CQtPageView &view = window->View();
    if (!QApplication::focusWidget())
        QSKIP("no focus without an active window on this platform");
    // A page that shows nearly every control: advanced mode, one row per weighing, a stream.
    QTest::mouseClick(view.Widget(kind), Qt::LeftButton);
    QTest::mouseClick(view.Widget(kAdvancedMode), Qt::LeftButton);
    QTest::mouseClick(view.Widget(kVariableLength), Qt::LeftButton);
    QTest::mouseClick(view.Widget(kSpecifyFile), Qt::LeftButton);
    for (const auto &[id, choice] : {std::pair{kRecord, 2}, {kProtocol, 4}}) {
        // Setting a choice from code changes the box alone; the page is told separately, as it
        // would be after the operator's choice, and then shows the controls that go with it.
        view.SetChoice(id, choice);
        window->Page().OnChoiceMade(id);
    }
    QWidget *form = view.Widget(kConnectionList)->parentWidget();
    QList<QWidget *> expected; // every control Tab must reach once
    for (QWidget *w : form->findChildren<QWidget *>()) {
        // The octets of the address are recognised by their parent, having no controlId to be
        // found by. Widgets with a focus proxy are left out because they pass the focus on to
        // another widget.
        const bool control =
            w->property("controlId").isValid() || qobject_cast<CIpAddressEdit *>(w->parentWidget());
        if (control && !w->focusProxy() && w->isVisible() && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus))
            expected << w;
    }
    // Analyze Data must be shown and enabled by now, or the tour would leave it out without
    // notice.
    QVERIFY(expected.contains(view.Widget(kAnalyzeData)));

    QWidget *start = view.Widget(kConnectionList);
    start->setFocus(Qt::OtherFocusReason);
    QList<QWidget *> forward{start};
    // The limit ends the loop if Tab gets caught in a circle that never returns to the start; the
    // comparison after the loop then reports it.
    for (int i = 0; i < 200; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == start)
            break;
        forward << QApplication::focusWidget();
    }
    QCOMPARE(QApplication::focusWidget(), start);
    // Equal lengths, together with each expected control occurring once, prove that no other
    // widget was visited.
    QCOMPARE(forward.size(), expected.size());
    for (QWidget *w : expected)
        QVERIFY2(forward.count(w) == 1, qPrintable(w->objectName()));
    // Each step goes right along its row or down to a later row.
    const int halfLine = window->fontMetrics().height() / 2;
    for (qsizetype i = 1; i < forward.size(); ++i) {
        // Positions are mapped to the form because the octets lie inside the address entry and
        // have coordinates relative to it.
        const QPoint a = forward[i - 1]->mapTo(form, QPoint());
        const QPoint b = forward[i]->mapTo(form, QPoint());
        const QString step = forward[i - 1]->objectName() + u' ' + forward[i]->objectName();
        QVERIFY2(b.y() > a.y() + halfLine || (std::abs(b.y() - a.y()) <= halfLine && b.x() > a.x()),
                 qPrintable(step));
    }
    // Shift+Tab goes the same way back.
    QList<QWidget *> back{start};
    // With a tour of S, A, B the steps back from S reach B and then A, giving A, B, S. Taking S
    // from the end and putting it in front gives S, A, B again, the order of the way forward.
    for (qsizetype i = 1; i < forward.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        back.prepend(QApplication::focusWidget());
    }
    back.removeLast();
    back.prepend(start);
    QCOMPARE(back, forward);
}

// Checks that no choice is cut off in the closed boxes. It covers all entries and not just the
// current one, since the operator may pick another.
void TestMainWindow::choicesShowWhole()
{
    const auto window = MakeWindow();
    CQtPageView &view = window->View();
    CConnectionList &slots_ = window->Configuration().Slots();
    slots_.SetLinkType(LINK_TCP);
    slots_.SetAdvancedMode(1);
    SConnection &slot = slots_.Current();
    const QList<QByteArray> names{"Gross weight in kg", "Ticket number", "Net"};
    for (int k = 0; k < names.size(); ++k) {
        // Three columns of four positions side by side: 0 to 3, 4 to 7 and 8 to 11. A column needs
        // a range and a name to serve as a weight field.
        slot.fieldStart[k] = 4 * k;
        slot.fieldEnd[k] = 4 * k + 3;
        StoreText(slot.fieldName[k].data(), kFieldNameSize, names[k]);
    }
    slot.recording.record = ERecordChoice::Weighing;
    // The slot was changed directly, so the page has to be shown again before its boxes list the
    // new names.
    window->SelectCurrentSlot();
    QCOMPARE(view.As<QComboBox>(kWeightField)->currentText(), QStringLiteral("Net"));
    for (const int id : {kRecord, kRearmOn, kProtocol, kWeightField}) {
        auto *combo = view.As<QComboBox>(id);
        QVERIFY(combo->isVisible());
        QStyleOptionComboBox option;
        option.initFrom(combo);
        // The style tells how much of the box is left for text once the frame and the arrow are
        // taken off; the box's full width would let cut-off texts pass.
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        for (int i = 0; i < combo->count(); ++i) {
            const QString text = combo->itemText(i);
            QVERIFY2(combo->fontMetrics().horizontalAdvance(text) <= field.width(),
                     qPrintable(text));
        }
    }
}

void TestMainWindow::emailWithoutNameStartsNothing()
{
    FakeMailProgram(0);
    const auto window = MakeWindow();
    // Both answers are queued in the order in which they are asked: first the save dialog, then
    // the error message.
    m_questions.AnswerFile(QString()); // the save dialog cancelled: still unnamed
    m_questions.AnswerMessage(CModalQuestions::Answer::Ok);
    window->EmailSettings();
    QVERIFY(!QFile::exists(Path(QStringLiteral("mail-args"))));
    QCOMPARE(m_questions.messages.size(), 1);
    QCOMPARE(m_questions.messages[0].text, QStringLiteral("Unable to open email program."));
    QCOMPARE(m_questions.messages[0].caption, QStringLiteral("Error Creating Email"));
    QCOMPARE(m_questions.messages[0].informative,
             QStringLiteral("Configuration file: none (the settings have not been saved to a "
                            "file)\nSupport address: none (no address is set for support)"));
    // A direct call with a file name still lacks the address. It reports this by returning false
    // and must not use the callback as well.
    QVERIFY(!SendConfigByMail(nullptr, Path(QStringLiteral("x.bin")), QStringLiteral("s"),
                              [](bool) { QFAIL("no answer expected"); }));
    QVERIFY(!QFile::exists(Path(QStringLiteral("mail-args"))));
}

// The exit code counts only where the program is installed; without it the start itself fails.
void TestMainWindow::emailHandsFileToMailProgram_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("sent");
    QTest::newRow("taken") << 0 << true << true;
    QTest::newRow("mail program failed") << 3 << true << false;
    QTest::newRow("no xdg-email") << 0 << false << false;
}

void TestMainWindow::emailHandsFileToMailProgram()
{
    QFETCH(int, exitCode);
    QFETCH(bool, installed);
    QFETCH(bool, sent);
    // This is the file that init named in PONDERIX_SETTINGS; it supplies the support address that
    // emailWithoutNameStartsNothing lacks.
    QFile settings(Path(QStringLiteral("ponderix.conf")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[Support]\nEmail=help@example.com\n");
    settings.close();
    FakeMailProgram(exitCode);
    // Has to follow FakeMailProgram, which sets PATH itself.
    if (!installed)
        qputenv("PATH", Path(QStringLiteral("nowhere")).toLocal8Bit());

    const auto window = MakeWindow();
    const QString path = Path(QStringLiteral("Config.bin"));
    // Writing the file gives the configuration a name, so EmailSettings does not need to ask for
    // one.
    QVERIFY(window->Configuration().WriteConfigFile(path));
    if (!sent)
        m_questions.AnswerMessage(CModalQuestions::Answer::Ok);
    window->EmailSettings();
    // The window is back while the mail program still has the message.
    QCOMPARE(m_questions.messages.size(), 0);
    // The script records its arguments before it waits, so the file appears while the program is
    // still running.
    if (installed)
        QTRY_VERIFY(QFile::exists(Path(QStringLiteral("mail-args"))));
    LetProgramsGo();
    if (sent) {
        QTest::qWait(300); // time for a wrong message to arrive
        QCOMPARE(m_questions.messages.size(), 0);
    } else {
        QTRY_COMPARE(m_questions.messages.size(), 1);
        QCOMPARE(m_questions.messages[0].text, QStringLiteral("Unable to open email program."));
        QCOMPARE(
            m_questions.messages[0].informative,
            QStringLiteral("Configuration file: %1\nSupport address: help@example.com").arg(path));
    }
    if (installed) {
        // Program arguments are compared in order: the file follows --attach, and the address
        // comes last.
        QCOMPARE(
            MailArguments(),
            (QStringList{QStringLiteral("--utf8"), QStringLiteral("--subject"),
                         QStringLiteral("Ponderix configuration settings."),
                         QStringLiteral("--attach"), path, QStringLiteral("help@example.com")}));
    }
}

void TestMainWindow::aboutBox()
{
    CAboutDlg about;
    QCOMPARE(about.windowTitle(), QStringLiteral("About Ponderix"));
    const auto labels = about.findChildren<QLabel *>();
    QVERIFY(std::any_of(labels.begin(), labels.end(), [](const QLabel *label) {
        return label->text() == QStringLiteral("Ponderix Version 2.5.1.0");
    }));
    QVERIFY(std::any_of(labels.begin(), labels.end(),
                        [](const QLabel *label) { return !label->pixmap().isNull(); }));
    // exec does not return until the box is closed, so the click is scheduled beforehand and
    // happens inside exec's own event loop.
    QTimer::singleShot(0, &about, [&about] {
        QTest::mouseClick(about.findChild<QPushButton *>(), Qt::LeftButton);
    });
    QCOMPARE(about.exec(), int(QDialog::Accepted));
}

// The manual is looked for in a folder named manual beside the program and then in the shared
// documentation folder. With neither there, the path is empty.
void TestMainWindow::manualFound()
{
    QCOMPARE(HelpFile::ManualPath(Path(QStringLiteral("bin"))), QString());
    QDir().mkpath(Path(QStringLiteral("bin/manual")));
    QFile index(Path(QStringLiteral("bin/manual/index.html")));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.close();
    // The result is a canonical path, so the expected one is made canonical too; a temporary
    // folder reached through a symbolic link would otherwise compare as different.
    QCOMPARE(HelpFile::ManualPath(Path(QStringLiteral("bin"))),
             QFileInfo(index).canonicalFilePath());
    // Installed, the manual lies under share/doc beside the bin folder.
    QDir().mkpath(Path(QStringLiteral("usr/bin")));
    QDir().mkpath(Path(QStringLiteral("usr/share/doc/ponderix/manual")));
    QFile installed(Path(QStringLiteral("usr/share/doc/ponderix/manual/index.html")));
    QVERIFY(installed.open(QIODevice::WriteOnly));
    installed.close();
    QCOMPARE(HelpFile::ManualPath(Path(QStringLiteral("usr/bin"))),
             QFileInfo(installed).canonicalFilePath());
}

// The message column holds the beginning of the expected text. Empty means that nothing may be
// reported.
void TestMainWindow::manualOpens_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("openCode"); // -1: no xdg-open
    QTest::addColumn<QString>("message");
    QTest::newRow("opened") << true << 0 << "";
    QTest::newRow("no browser") << true << 3 << "No browser could be started";
    QTest::newRow("no xdg-open") << true << -1 << "No browser could be started";
    QTest::newRow("not installed") << false << 0 << "The operator's manual is not installed";
}

void TestMainWindow::manualOpens()
{
    QFETCH(bool, installed);
    QFETCH(int, openCode);
    QFETCH(QString, message);
    const QString program = Path(QStringLiteral("usr/bin"));
    QDir().mkpath(program);
    QString index;
    if (installed) {
        QDir().mkpath(Path(QStringLiteral("usr/bin/manual")));
        QFile file(Path(QStringLiteral("usr/bin/manual/index.html")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Taken after the file has been created, because canonicalFilePath returns an empty string
        // for a file that does not exist.
        index = QFileInfo(file).canonicalFilePath();
    }
    FakeDesktopProgram(QStringLiteral("xdg-open"), QStringLiteral("open-args"), openCode);
    LetProgramsGo();
    if (openCode < 0)
        qputenv("PATH", Path(QStringLiteral("nowhere")).toLocal8Bit());

    // The object that OpenHelpFile ties its later answer to. It has to live until the waiting
    // below is over.
    QObject context;
    QStringList told;
    HelpFile::OpenHelpFile(program, &context, [&told](const QString &text) { told << text; });
    QVERIFY(told.isEmpty()); // never from inside the call
    if (message.isEmpty()) {
        QTRY_VERIFY(QFile::exists(Path(QStringLiteral("open-args"))));
        QTest::qWait(300); // time for a wrong message to arrive
        QVERIFY(told.isEmpty());
    } else {
        QTRY_COMPARE(told.size(), 1);
        QVERIFY2(told[0].startsWith(message), qPrintable(told[0]));
        // The message names what the operator needs: the manual's path when it is there but could
        // not be opened, or the program's folder when no manual was found.
        QVERIFY2(told[0].contains(installed ? index : program), qPrintable(told[0]));
    }
    if (installed && openCode >= 0) {
        QTRY_VERIFY(QFile::exists(Path(QStringLiteral("open-args"))));
        QFile args(Path(QStringLiteral("open-args")));
        QVERIFY(args.open(QIODevice::ReadOnly));
        // The program gets a file URL, not a plain path, so special characters in the folder's
        // name arrive encoded. Trimming removes the newline that the script adds.
        QCOMPARE(args.readAll().trimmed(), QUrl::fromLocalFile(index).toEncoded());
    }
}

void TestMainWindow::manualFromTheWindow()
{
    // F1 and the menu item: the manual opens, or the operator hears why not.
    FakeDesktopProgram(QStringLiteral("xdg-open"), QStringLiteral("open-args"), 3);
    LetProgramsGo();
    const auto window = MakeWindow();
    QAction *manual = window->Action(CGathraDlg::kCommandHelp);
    QVERIFY(manual);
    QCOMPARE(manual->shortcut(), QKeySequence(Qt::Key_F1));
    m_questions.AnswerMessage(CModalQuestions::Answer::Ok);
    QTest::keyClick(window.get(), Qt::Key_F1);
    QTRY_COMPARE(m_questions.messages.size(), 1);
    QCOMPARE(m_questions.messages[0].caption, QStringLiteral("Operator's Manual"));
    const QString beside = HelpFile::ManualPath(QCoreApplication::applicationDirPath());
    // The path can be expected in the message only if a manual was found there.
    if (!beside.isEmpty())
        QVERIFY(m_questions.messages[0].text.contains(beside));
}

// Runs all tests of the class and returns the number that failed, so 0 means success. The caller
// must have created the QApplication, since the tests build widgets and qExec does not create one.
int RunMainWindowTests(int argc, char **argv)
{
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
