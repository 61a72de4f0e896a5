// The collection commands of the main window that need no spreadsheet: Select Filename, the
// service reset from the workbook box, and Analyze Data with its read-back.

#include "CScriptedQuestions.h"
#include "config/ConfigFile.h"
#include "config/DataFolder.h"
#include "config/Passcode.h"
#include "fielddef/CTestConnection.h"
#include "journal/CJournal.h"
#include "journal/SqliteDb.h"
#include "mainwnd/CGathraDlg.h"
#include "mainwnd/CQtPageView.h"
#include "mainwnd/PageIds.h"

#include <QApplication>
#include <QFile>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace PageId;

namespace {

// A file dialog takes the focus from the window, as a real one does when it opens.
class CFocusTakingQuestions : public CScriptedQuestions
{
public:
    // Drops the focus before the scripted answer is returned, so whatever the window does when a
    // field loses focus runs in the middle of the command that asked.
    QString ChooseFile(const SFileRequest &request) override
    {
        // Null when no widget of the application holds the focus; there is nothing to take then.
        if (QWidget *focus = QApplication::focusWidget())
            focus->clearFocus();
        return CScriptedQuestions::ChooseFile(request);
    }
};

} // namespace

// Each test builds its own window, queues the answers its command will need in m_questions, then
// drives the real widgets and checks the page, the configuration and often the saved file. Answers
// are queued before the click or key that uses them, because the command has finished by the time
// that call returns.
class TestWindowCommands : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void selectFilename();
    void selectFilenameOutsideTheCodePage();
    void newStartsFromCleanSlots();
    void closingKeepsATypedPort();
    void serviceResetFromTheBox_data();
    void serviceResetFromTheBox();
    void analyzeDataReadsBack();
    void analyzeDataTakesTheProtocol();

private:
    std::unique_ptr<CGathraDlg> MakeWindow();
    /// Slot 0 of window's configuration as a TCP slot on terminal, current.
    static CConnectionList &LoopbackSlot(CGathraDlg &window, const QTcpServer &terminal);
    /// Shows slot i on the page again, as a click on it in the list would.
    static void ShowSlot(CGathraDlg &window, int i);
    std::unique_ptr<QTemporaryDir> m_dir;
    // Windows hold a pointer to this object, so it must outlive them; they are locals of the tests
    // and do not survive one.
    CFocusTakingQuestions m_questions;
};

// Qt Test calls this before each test function and each data row, so no row sees files of another.
// The variables are set here because the tests build their windows afterwards.
void TestWindowCommands::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("PONDERIX_DATA_DIR", m_dir->filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("PONDERIX_SETTINGS", m_dir->filePath(QStringLiteral("ponderix.conf")).toLocal8Bit());
    // Assigning a fresh object drops answers and recorded requests left by a test that failed
    // halfway, while the address handed to windows stays the same.
    m_questions = CFocusTakingQuestions();
}

void TestWindowCommands::cleanup()
{
    QVERIFY2(m_questions.Exhausted(), "a scripted answer was not asked for");
    qunsetenv("PONDERIX_DATA_DIR");
    qunsetenv("PONDERIX_SETTINGS");
}

// The terminal must be listening already, since serverPort() is 0 before that. Changes the
// configuration only; the page follows once ShowSlot selects the slot again.
CConnectionList &TestWindowCommands::LoopbackSlot(CGathraDlg &window, const QTcpServer &terminal)
{
    CConnectionList &list = window.Configuration().Slots();
    // The setters below act on the current slot, so the move comes first.
    list.MoveTo(0);
    list.SetLinkType(LINK_TCP);
    // The loopback address with its first octet in the highest byte, matching the
    // QHostAddress::LocalHost the tests listen on.
    list.SetIpAddress(0x7F000001);
    list.SetTcpPort(terminal.serverPort());
    return list;
}

void TestWindowCommands::ShowSlot(CGathraDlg &window, int i)
{
    auto *list = window.View().As<QListWidget>(kConnectionList);
    // Selecting the row that is already current emits no change signal, so another row is selected
    // first: for slot 0 the list goes to 1 and back, for slot 4 to 0 and then 4.
    list->setCurrentRow(i == 0 ? 1 : 0);
    list->setCurrentRow(i);
}

std::unique_ptr<CGathraDlg> TestWindowCommands::MakeWindow()
{
    auto window = std::make_unique<CGathraDlg>(&m_questions, SStartUpProbes{});
    // Named, so that writing it asks nothing.
    window->Configuration().SetCurrentFileName(m_dir->filePath(QStringLiteral("c.bin")));
    window->show();
    // Focus moves between fields only in an active window, and several tests depend on it. A
    // desktop that refuses activation gives a warning here and leaves the verdict to the test
    // itself.
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get()))
        qWarning("the main window did not become active");
    return window;
}

void TestWindowCommands::selectFilename()
{
    auto window = MakeWindow();
    window->View().SetChecked(kSpecifyFile, true);
    window->Page().OnSpecifyFileClicked();
    const QString chosen = m_dir->filePath(QStringLiteral("Plant book.ods"));
    m_questions.AnswerFile(chosen);
    QTest::mouseClick(window->View().As<QPushButton>(kSelectFilename), Qt::LeftButton);

    QCOMPARE(m_questions.fileRequests.size(), 1);
    const auto &asked = m_questions.fileRequests[0];
    QCOMPARE(asked.title, QStringLiteral("Load Excel File"));
    QVERIFY(asked.forLoading);
    QCOMPARE(asked.filters.size(), 4);
    QCOMPARE(asked.filters[0].label, QStringLiteral("XLS Files (*.xls)"));
    QCOMPARE(asked.filters[1].label, QStringLiteral("All Files (*.*)"));
    QCOMPARE(asked.filters[1].patterns, QStringList{QStringLiteral("*")});
    QVERIFY(asked.proposedName.isEmpty());
    // The dialog gets the folder without its closing slash, while GetDataFolder() ends in one.
    QCOMPARE(asked.startFolder + QLatin1Char('/'), GetDataFolder());
    QCOMPARE(window->View().Text(kWorkbookFile), chosen);
    // The page keeps the path as Unicode text, the settings keep it as single bytes.
    QCOMPARE(window->Configuration().Settings().workbookFile, chosen.toLatin1());
}

// Picks a path with Cyrillic letters, which Latin-1 cannot hold. The window has to say so in one
// message and leave the earlier path both in the box and in the settings.
void TestWindowCommands::selectFilenameOutsideTheCodePage()
{
    auto window = MakeWindow();
    window->View().SetText(kWorkbookFile, QStringLiteral("/plant/Book.xls"));
    window->Page().OnWorkbookFileChanged();
    m_questions.AnswerFile(QStringLiteral("/plant/\u0412\u0435\u0441\u044b.xls"));
    m_questions.AnswerMessage(CModalQuestions::Answer::Ok);
    // A disabled button swallows the click; the queued answers would then stay unused and
    // cleanup() would fail the test.
    window->View().SetEnabled(kSelectFilename, true);
    QTest::mouseClick(window->View().As<QPushButton>(kSelectFilename), Qt::LeftButton);
    QCOMPARE(m_questions.messages.size(), 1);
    QCOMPARE(window->View().Text(kWorkbookFile), QStringLiteral("/plant/Book.xls"));
    QCOMPARE(window->Configuration().Settings().workbookFile, QByteArray("/plant/Book.xls"));
}

// An edit still open in the description field must not leak into the slots that New creates. Slot
// 4 is named "Line A" with the focus left in the field, then New runs and its save dialog ends the
// edit; slot 4 must be blank in memory and in the saved file.
void TestWindowCommands::newStartsFromCleanSlots()
{
    auto window = MakeWindow();
    auto *list = window->View().As<QListWidget>(kConnectionList);
    list->setCurrentRow(4);
    QTest::mouseClick(window->View().As<QWidget>(kTcp), Qt::LeftButton);
    auto *description = window->View().As<QLineEdit>(kDescription);
    description->setFocus();
    QTest::keyClicks(description, QStringLiteral("Line A"));
    // The getter reads the current slot. This check proves that the typed text did reach slot 4,
    // so the blank slot found later is the work of New.
    window->Configuration().Slots().MoveTo(4);
    QCOMPARE(window->Configuration().Slots().GetDescription(), QByteArray("Line A"));

    // The save dialog of New takes the focus while the new default slots are in place.
    const QString saved = m_dir->filePath(QStringLiteral("New.bin"));
    m_questions.AnswerFile(saved);
    // Triggering the action leaves the focus in the description field, so it is the file dialog
    // that takes it away.
    window->Action(CGathraDlg::kCommandNew)->trigger();
    CConnectionList &slotList = window->Configuration().Slots();
    // A default-constructed SConnection is the measure of a clean slot; the failure text gives the
    // index, description, link type and port of the first one that differs.
    for (int i = 0; i < slotList.GetCount(); ++i)
        QVERIFY2(slotList.At(i) == SConnection{},
                 qPrintable(QString::number(i) + QLatin1Char(' ') +
                            QString::fromLatin1(slotList.At(i).description.data()) +
                            QString::number(slotList.At(i).linkType) + QLatin1Char(' ') +
                            QString::number(slotList.At(i).tcpPort)));
    CConnectionList onDisk;
    SConfigSettings settings;
    QVERIFY(LoadConfigFile(saved, onDisk, settings).ok());
    QVERIFY(onDisk.At(4) == SConnection{});
}

// Closes the window while the port field still has the focus, so no focus change has ended the
// edit beforehand. The typed number must still reach the file.
void TestWindowCommands::closingKeepsATypedPort()
{
    auto window = MakeWindow();
    window->View().As<QListWidget>(kConnectionList)->setCurrentRow(0);
    QTest::mouseClick(window->View().As<QWidget>(kTcp), Qt::LeftButton);
    auto *port = window->View().As<QLineEdit>(kPort);
    port->setFocus();
    // With the old text selected, the typed digits replace it instead of being added to it.
    port->selectAll();
    QTest::keyClicks(port, QStringLiteral("3001"));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    CConnectionList onDisk;
    SConfigSettings settings;
    QVERIFY(LoadConfigFile(window->Configuration().CurrentFileName(), onDisk, settings).ok());
    QCOMPARE(onDisk.At(0).tcpPort, 3001);
}

// The words count only when they match exactly, including case and blanks. Rows with asks false
// expect no question and an unchanged list of 100 connections.
void TestWindowCommands::serviceResetFromTheBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("asks");
    QTest::newRow("exact") << "RESET CONNECTIONS" << true;
    QTest::newRow("small letters") << "reset connections" << false;
    QTest::newRow("trailing blank") << "RESET CONNECTIONS " << false;
}

void TestWindowCommands::serviceResetFromTheBox()
{
    // Written to the path that init() put in PONDERIX_SETTINGS, and closed before the window is
    // built so that the content is on disk by then.
    QFile settings(m_dir->filePath(QStringLiteral("ponderix.conf")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[Service]\nPasscodeHash=" +
                   Passcode::MakeHash(QStringLiteral("2468 ABCDEFGHI"), 1000).toLatin1() + "\n");
    settings.close();
    auto window = MakeWindow();
    // The journal the window program keeps open between runs: the reset is in its log.
    CJournal journal({.path = m_dir->filePath(QStringLiteral("Journal.sqlite")),
                      .collectorId = QStringLiteral("desk-1")});
    QVERIFY(journal.Open());
    window->SetEventLog([&journal](const QString &kind, const QByteArray &detail) {
        journal.RecordEvent(kind, detail);
    });
    QFETCH(QString, text);
    QFETCH(bool, asks);
    auto *box = window->View().As<QLineEdit>(kWorkbookFile);
    box->setText(text);
    if (asks) {
        // Answers are taken in order: first the passcode whose hash was stored above, then the new
        // number of connections.
        m_questions.AnswerUserData(CModalQuestions::SUserDataAnswers{"2468 ABCDEFGHI"});
        m_questions.AnswerUserData(CModalQuestions::SUserDataAnswers{"12"});
    }
    // QLineEdit reports a finished edit when the focus leaves by Tab, but not when a popup or a
    // window switch takes it, so the reason matters. sendEvent() returns after the handlers have
    // run.
    QFocusEvent left(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(box, &left);
    QCOMPARE(window->Configuration().Slots().GetCount(), asks ? 12 : 100);
    QCOMPARE(window->View().As<QListWidget>(kConnectionList)->count(), asks ? 12 : 100);
    QCOMPARE(box->text(), text); // the words stay in the box
    // Events must be committed before the second connection below can count them.
    journal.Flush();
    CSqliteDb db;
    QVERIFY(db.Open(journal.Options().path, false));
    // The event belongs to no run, as none was started. The detail is cast because SQLite never
    // finds a blob equal to a text.
    QCOMPARE(db.Scalar("SELECT count(*) FROM events WHERE run IS NULL AND kind ="
                       " 'connections used reset' AND CAST(detail AS TEXT) = 'from 100 to 12'"),
             asks ? 1 : 0);
    // The journal was declared after the window and is destroyed before it, so the callback that
    // refers to it is removed first.
    window->SetEventLog({});
}

void TestWindowCommands::analyzeDataReadsBack()
{
    QTcpServer terminal;
    QVERIFY(terminal.listen(QHostAddress::LocalHost));
    auto window = MakeWindow();
    CConnectionList &list = LoopbackSlot(*window, terminal);
    list.SetSampleData("\x02 old sample\r\n");
    // The only field sits at position 5, with empty positions before it, to show that the test
    // window numbers fields without gaps: 5 arrives there as 0.
    list.SetFieldStart(5, 1);
    list.SetFieldEnd(5, 4);
    list.SetFieldColumn(5, 9);
    ShowSlot(*window, 0);

    // The operator marks one field on a new sample and presses Ok.
    bool seen = false;
    // The click further down does not return until the modal window closes, so this is scheduled
    // first and runs inside that window's event loop. Without a modal window it returns early and
    // seen stays false.
    QTimer::singleShot(0, this, [&] {
        auto *test = qobject_cast<CTestConnection *>(QApplication::activeModalWidget());
        if (!test)
            return;
        seen = test->HasField(0) && test->GetFieldRange(0) == std::pair<qint32, qint32>(1, 4);
        test->SetSampleString("  12.5 kg\r\n");
        test->AddField(QStringLiteral("Weight"), 0, 6);
        test->accept();
    });
    QTest::mouseClick(window->View().As<QPushButton>(kAnalyzeData), Qt::LeftButton);
    QVERIFY(seen); // the stored field was handed to the test window

    // The window's fields come back in its order; positions it leaves empty are cleared, and
    // the columns stay as they were.
    list.MoveTo(0);
    QCOMPARE(list.GetSampleData(), QByteArray("  12.5 kg\r\n"));
    // The range 1 to 4 has moved from position 5 to 0, and the added field follows at 1. Position
    // 5 is now empty, which a start of -1 marks, yet keeps column 9.
    QCOMPARE(list.GetFieldStart(0), 1);
    QCOMPARE(list.GetFieldEnd(0), 4);
    QCOMPARE(list.GetFieldName(1), QByteArray("Weight"));
    QCOMPARE(list.GetFieldStart(1), 0);
    QCOMPARE(list.GetFieldEnd(1), 6);
    QCOMPARE(list.GetFieldStart(5), -1);
    QCOMPARE(list.GetFieldName(5), QByteArray());
    QCOMPARE(list.GetFieldColumn(5), 9);

    // Written again after the read-back.
    CConnectionList onDisk;
    SConfigSettings settings;
    QVERIFY(LoadConfigFile(window->Configuration().CurrentFileName(), onDisk, settings).ok());
    QCOMPARE(onDisk.At(0).fieldStart[1], 0);
}

void TestWindowCommands::analyzeDataTakesTheProtocol()
{
    // The test window speaks the slot's protocol: for the level-0/1 set its Print button sends
    // SI and the transmit-buffer button, whose "D" would write on the scale's display, is off.
    QTcpServer terminal;
    QVERIFY(terminal.listen(QHostAddress::LocalHost));
    auto window = MakeWindow();
    CConnectionList &list = LoopbackSlot(*window, terminal);
    list.SetProtocol({EProtocol::Level01});
    ShowSlot(*window, 0);

    // Collected while the test window is open, since its buttons can be looked at only from inside
    // the modal loop.
    QStringList enabled;
    QTimer::singleShot(0, this, [&] {
        auto *test = qobject_cast<CTestConnection *>(QApplication::activeModalWidget());
        if (!test)
            return;
        for (const QPushButton *button : test->findChildren<QPushButton *>())
            if (button->isEnabled())
                enabled << button->text();
        test->reject();
    });
    QTest::mouseClick(window->View().As<QPushButton>(kAnalyzeData), Qt::LeftButton);
    // Also proves that the test window was found: an empty list would pass the next check by
    // itself.
    QVERIFY2(enabled.contains(QStringLiteral("Print")), qPrintable(enabled.join(u'|')));
    QVERIFY2(!enabled.contains(QStringLiteral("Txd Buffer")), qPrintable(enabled.join(u'|')));
}

// Returns the result of qExec(), which is 0 when no test failed.
int RunWindowCommandTests(int argc, char **argv)
{
    TestWindowCommands test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowcommands.moc"
