#include "CAboutDlg.h"
#include "CGathraDlg.h"
#include "CIpAddressEdit.h"
#include "CQtPageView.h"
#include "CScriptedQuestions.h"
#include "ConfigMail.h"
#include "DataFolder.h"
#include "HelpFile.h"
#include "PageIds.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace PageId;

namespace {

SStartUpProbes Probes(QStringList missing = {})
{
    return {.missingSpreadsheet = [missing] { return missing; },
            .discoverPorts =
                [] {
                    return QList<SSerInfo>();
                }};
}

/// Types text as key presses; QTest's own typing knows only ASCII.
void Type(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

} // namespace

/// Catches the URLs the window asks the desktop to open.
class CUrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void Open(const QUrl &url) { urls << url; }
};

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
    void addressEntry();
    void listSelectionShowsSlot();
    void emailWithoutNameStartsNothing();
    void emailHandsFileToMailProgram_data();
    void emailHandsFileToMailProgram();
    void aboutBox();
    void manualFound();

private:
    std::unique_ptr<CGathraDlg> MakeWindow(QStringList missing = {});
    /// A stand-in xdg-email on PATH that records its arguments and exits with code.
    void FakeMailProgram(int code);
    QString Path(const QString &name) const { return m_dir->filePath(name); }
    QStringList MailArguments() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    CScriptedQuestions m_questions;
    QByteArray m_path;
};

void TestMainWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("PONDERIX_DATA_DIR", Path(QStringLiteral("data")).toLocal8Bit());
    qputenv("PONDERIX_SETTINGS", Path(QStringLiteral("ponderix.conf")).toLocal8Bit());
    m_questions = CScriptedQuestions();
    m_path = qgetenv("PATH");
}

void TestMainWindow::cleanup()
{
    QVERIFY2(m_questions.Exhausted(), "a scripted answer was not asked for");
    qputenv("PATH", m_path);
    qunsetenv("PONDERIX_DATA_DIR");
    qunsetenv("PONDERIX_SETTINGS");
}

std::unique_ptr<CGathraDlg> TestMainWindow::MakeWindow(QStringList missing)
{
    auto window = std::make_unique<CGathraDlg>(&m_questions, Probes(missing));
    window->show();
    // Focus changes, which some edit rules follow, reach only the active window.
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get()))
        qWarning("the main window did not become active");
    return window;
}

void TestMainWindow::FakeMailProgram(int code)
{
    const QString bin = Path(QStringLiteral("bin"));
    QDir().mkpath(bin);
    QFile script(bin + QStringLiteral("/xdg-email"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                                "\"%1\"\nexit %2\n")
                     .arg(Path(QStringLiteral("mail-args")))
                     .arg(code)
                     .toLocal8Bit());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", bin.toLocal8Bit());
}

QStringList TestMainWindow::MailArguments() const
{
    QFile file(Path(QStringLiteral("mail-args")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void TestMainWindow::firstStart()
{
    const auto window = MakeWindow();
    QCOMPARE(window->windowTitle(), QStringLiteral("Ponderix - Veltmark Scales"));
    QVERIFY(m_questions.messages.isEmpty());
    CQtPageView &view = window->View();
    QCOMPARE(view.Entries(kConnectionList), QStringList(100, QStringLiteral("None")));
    QCOMPARE(view.Choice(kConnectionList), 0);
    QCOMPARE(window->Page().PageSlot(), 0);
    QVERIFY(view.IsChecked(kNone) && !view.IsChecked(kTcp) && !view.IsChecked(kCom));
    QVERIFY(window->Configuration().CurrentFileName().isEmpty());
    QCOMPARE(window->Configuration().Settings().keepAlive, quint8(1));
    QVERIFY(view.IsChecked(kKeepAlive));
    QVERIFY(!view.IsShown(kAnalyzeData));
    for (const int id : {kOk, kCancel, kMaxConnections})
        QVERIFY(!view.IsShown(id));
    // The fixed lists and their first choices.
    QCOMPARE(view.Entries(kWeight).size(), 235);
    QCOMPARE(view.As<QComboBox>(kWeight)->currentText(), QStringLiteral("C"));
    QCOMPARE(view.As<QComboBox>(kDate)->currentText(), QStringLiteral("G"));
    QCOMPARE(view.As<QComboBox>(kBaud)->currentText(), QStringLiteral("9600"));
    QCOMPARE(view.As<QComboBox>(kRow)->itemText(999), QStringLiteral("999"));
    QCOMPARE(view.As<QComboBox>(kAutoSave)->currentText(), QStringLiteral("None"));
    QCOMPARE(view.As<QComboBox>(kComPort)->count(), 255);
    // Fixed size, and the page fits in the window.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    QVERIFY(
        window->rect().contains(view.Widget(kCollectData)
                                    ->geometry()
                                    .translated(view.Widget(kCollectData)->parentWidget()->pos())));
}

void TestMainWindow::missingSpreadsheetIsNamed()
{
    m_questions.AnswerMessage(CModalQuestions::Answer::Ok);
    const auto window = MakeWindow({QStringLiteral("/opt/lo/program/soffice.bin")});
    QCOMPARE(m_questions.messages.size(), 1);
    QVERIFY(m_questions.messages[0].text.contains(QLatin1String("/opt/lo/program/soffice.bin")));
    QVERIFY(m_questions.messages[0].text.contains(QLatin1String("LibreOffice")));
    QVERIFY(!m_questions.messages[0].text.contains(QLatin1String("IDP_")));
    QCOMPARE(window->View().Entries(kConnectionList).size(), 100); // start-up went on
}

void TestMainWindow::startsWithLastConfiguration()
{
    const QString path = Path(QStringLiteral("Site.bin"));
    {
        CScriptedQuestions questions;
        CConfiguration config(questions);
        config.ResetSlots();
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
    QCOMPARE(view.Entries(kConnectionList).at(1), QStringLiteral("12:  Silo"));
    QVERIFY(view.IsChecked(kAdvancedMode));
    QVERIFY(window->Page().AdvancedMode());
    QVERIFY(!view.IsChecked(kKeepAlive));
    QCOMPARE(view.Text(kWorkbookFile), QStringLiteral("/srv/book.ods"));
}

void TestMainWindow::menu_data()
{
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
    QTEST(action->text(), "text");
    QTEST(action->statusTip(), "prompt");
    QVERIFY(action->isEnabled());
    QStringList menus;
    for (QAction *top : window->MenuBar()->actions())
        menus << top->text();
    QCOMPARE(menus, (QStringList{QStringLiteral("&File"), QStringLiteral("&Help")}));
    const auto owners = action->associatedObjects();
    QVERIFY(std::any_of(owners.begin(), owners.end(), [&](QObject *owner) {
        const auto *m = qobject_cast<QMenu *>(owner);
        return m && m->title() == menu;
    }));
}

void TestMainWindow::fileCommandsRefreshTheWindow_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("file"); // what the file dialog answers
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("keepAlive");
    QTest::newRow("load") << int(CGathraDlg::kCommandLoad) << "Site.bin"
                          << "05:  Dock" << false;
    QTest::newRow("load a refused file") << int(CGathraDlg::kCommandLoad) << "short.bin"
                                         << "01:  Here" << true;
    QTest::newRow("load a vanished file") << int(CGathraDlg::kCommandLoad) << "gone.bin"
                                          << "None" << true;
    QTest::newRow("new, cancelled") << int(CGathraDlg::kCommandNew) << ""
                                    << "None" << true;
}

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
    QFile::remove(GetDataFolder() + QLatin1String(kLastConfigFileName)); // a first start
    QFile refused(Path(QStringLiteral("short.bin")));
    QVERIFY(refused.open(QIODevice::WriteOnly));
    refused.write(QByteArray(50, 'x'));
    refused.close();

    const auto window = MakeWindow();
    CQtPageView &view = window->View();
    QTest::mouseClick(view.Widget(kTcp), Qt::LeftButton);
    QTest::keyClicks(view.Widget(kDescription), QStringLiteral("Here"));
    m_questions.AnswerFile(file.isEmpty() ? QString() : Path(file));
    window->Action(CGathraDlg::Command(command))->trigger();
    QTEST(view.Entries(kConnectionList).at(0), "entry");
    QTEST(view.IsChecked(kKeepAlive), "keepAlive");
    QCOMPARE(view.IsChecked(kPrintBuffer), file == QLatin1String("Site.bin"));
    QCOMPARE(window->Configuration().CurrentFileName(),
             file == QLatin1String("Site.bin") ? Path(file) : QString());
}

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
    QVERIFY(m_questions.fileRequests.isEmpty());
    QCOMPARE(window->result(), 0);
}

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
    QCOMPARE(QString::fromLocal8Bit(last.readAll()), path);
    window->reject(); // a second end of the run writes nothing more
    QCOMPARE(m_questions.fileRequests.size(), 1);
}

void TestMainWindow::closingUnnamedCancelled()
{
    const auto window = MakeWindow();
    m_questions.AnswerFile(QString());
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QVERIFY(QDir(GetDataFolder()).entryList(QDir::Files).isEmpty());
}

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
    QCOMPARE(slots_.At(0).description.data(), "Bay 3 \x80");
    QCOMPARE(view.Entries(kConnectionList).at(0), QStringLiteral("01:  Bay 3 €"));
    Type(description, QStringLiteral("Ж")); // not in the code page: refused
    QCOMPARE(description->text(), QStringLiteral("Bay 3 €"));

    auto *sheet = view.As<QComboBox>(kSheet);
    sheet->setFocus();
    QTest::keyClick(sheet, Qt::Key_Down);
    QCOMPARE(slots_.At(0).sheetIndex, 1);
    QCOMPARE(view.Entries(kConnectionList).at(0), QStringLiteral("02:  Bay 3 €"));

    auto *port = view.As<QLineEdit>(kPort);
    port->setFocus();
    port->selectAll();
    QTest::keyClicks(port, QStringLiteral("3001x"));
    QCOMPARE(slots_.At(0).tcpPort, 2101); // stored only when the box is left
    description->setFocus();
    QCOMPARE(slots_.At(0).tcpPort, 3001);

    QTest::mouseClick(view.Widget(kAdvancedMode), Qt::LeftButton);
    QTest::mouseClick(view.Widget(kVariableLength), Qt::LeftButton);
    auto *delimiter = view.As<QLineEdit>(kDelimiter);
    QVERIFY(delimiter->isEnabled());
    QTest::keyClicks(delimiter, QStringLiteral(";,"));
    QCOMPARE(delimiter->text(), QStringLiteral(";"));
    QCOMPARE(slots_.At(0).delimiter, ';');
}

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

    auto *choice = view.As<QComboBox>(kRecord);
    choice->setFocus();
    QTest::keyClick(choice, Qt::Key_Down);
    QTest::keyClick(choice, Qt::Key_Down);
    QCOMPARE(slots_.At(0).recording.record, ERecordChoice::Weighing);
    QVERIFY(view.Widget(kRecordValue)->isVisible());
    QVERIFY(view.Widget(kRearmOn)->isVisible());
    for (const int id : {kRecordValue, kRearmOn})
        QVERIFY(view.Widget(id)->geometry().intersects(record->geometry()) == false);

    auto *value = view.As<QLineEdit>(kRecordValue);
    value->setFocus();
    value->selectAll();
    QTest::keyClicks(value, QStringLiteral("7.5"));
    QCOMPARE(slots_.At(0).recording.minimumWeight, 0.5); // stored only when the box is left
    choice->setFocus();
    QCOMPARE(slots_.At(0).recording.minimumWeight, 7.5);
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
    QTest::keyClick(entry->Octet(0), Qt::Key_Period); // on to the next octet
    QVERIFY(entry->Octet(1)->hasFocus());
    QTest::keyClicks(entry->Octet(1), QStringLiteral("999")); // the last 9 is refused
    QCOMPARE(entry->Octet(1)->text(), QStringLiteral("99"));
    entry->Octet(2)->clear(); // an empty octet counts as 0
    entry->Octet(2)->setFocus();
    view.Widget(kDescription)->setFocus();
    QCOMPARE(slots_.At(0).ipAddress, 0x0A630001u);
}

void TestMainWindow::listSelectionShowsSlot()
{
    const auto window = MakeWindow();
    CConnectionList &slots_ = window->Configuration().Slots();
    slots_.MoveTo(6);
    slots_.SetLinkType(LINK_COM);
    slots_.SetComPortIndex(4);
    slots_.MoveTo(0);
    auto *list = window->View().As<QListWidget>(kConnectionList);
    list->setCurrentRow(6); // as a click or the arrow keys do
    QCOMPARE(window->Page().PageSlot(), 6);
    QVERIFY(window->View().IsChecked(kCom));
    QCOMPARE(window->View().As<QComboBox>(kComPort)->currentText(), QStringLiteral("COM5"));
    QTest::mouseClick(window->View().Widget(kNone), Qt::LeftButton);
    QCOMPARE(slots_.At(6).linkType, LINK_NONE);
    QCOMPARE(slots_.At(0).linkType, LINK_NONE);
}

void TestMainWindow::emailWithoutNameStartsNothing()
{
    FakeMailProgram(0);
    const auto window = MakeWindow();
    m_questions.AnswerFile(QString()); // the save dialog cancelled: still unnamed
    m_questions.AnswerMessage(CModalQuestions::Answer::Ok);
    window->EmailSettings();
    QVERIFY(!QFile::exists(Path(QStringLiteral("mail-args"))));
    QCOMPARE(m_questions.messages.size(), 1);
    QCOMPARE(m_questions.messages[0].text, QStringLiteral("Unable to open email program."));
    QCOMPARE(m_questions.messages[0].caption, QStringLiteral("Error Creating Email"));
    QVERIFY(!SendConfigByMail(nullptr, Path(QStringLiteral("x.bin")), QStringLiteral("s")));
    QVERIFY(!QFile::exists(Path(QStringLiteral("mail-args"))));
}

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
    QFile settings(Path(QStringLiteral("ponderix.conf")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[Support]\nEmail=help@example.com\n");
    settings.close();
    FakeMailProgram(exitCode);
    if (!installed)
        qputenv("PATH", Path(QStringLiteral("nowhere")).toLocal8Bit());

    const auto window = MakeWindow();
    const QString path = Path(QStringLiteral("Config.bin"));
    QVERIFY(window->Configuration().WriteConfigFile(path));
    if (!sent)
        m_questions.AnswerMessage(CModalQuestions::Answer::Ok);
    window->EmailSettings();
    QCOMPARE(m_questions.messages.size(), sent ? 0 : 1);
    if (installed) {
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
    QTimer::singleShot(0, &about, [&about] {
        QTest::mouseClick(about.findChild<QPushButton *>(), Qt::LeftButton);
    });
    QCOMPARE(about.exec(), int(QDialog::Accepted));
}

void TestMainWindow::manualFound()
{
    QCOMPARE(HelpFile::ManualPath(Path(QStringLiteral("bin"))), QString());
    QDir().mkpath(Path(QStringLiteral("bin/manual")));
    QFile index(Path(QStringLiteral("bin/manual/index.html")));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.close();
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

    // F1 asks the desktop to open the manual beside the program, when there is one.
    CUrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
    const auto window = MakeWindow();
    QTest::keyClick(window.get(), Qt::Key_F1);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    const QString beside = HelpFile::ManualPath(QCoreApplication::applicationDirPath());
    if (beside.isEmpty()) {
        QVERIFY(catcher.urls.isEmpty());
    } else {
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(beside)});
    }
}

int RunMainWindowTests(int argc, char **argv)
{
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
