/*
 * Drives CCollectionControl through whole runs, with an in-memory spreadsheet, a recording monitor
 * and scripted answers in place of the real ones. A test fills connection slots in the
 * configuration, presses the toggle, and reads the outcome from the control's state, its engine
 * and the recorded messages. Answers must be queued before the call that asks for them, and
 * cleanup fails a test that leaves one unused. The control, configuration and questions are made
 * anew for each test row, while the spreadsheet and the monitor last for the whole class.
 */
#include "CMemoryArchive.h"
#include "CMemorySpreadsheet.h"
#include "CRecordingMonitor.h"
#include "CScriptedQuestions.h"
#include "commands/CCollectionControl.h"
#include "config/CConfiguration.h"
#include "config/CInstallSettings.h"
#include "config/Passcode.h"
#include "engine/CMyGathra.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using State = CCollectionControl::State;

class TestCollectionControl : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void conflicts_data();
    void conflicts();
    void startAndStop();
    void unusableValueRefused();
    void failedStartNeedsTwoPresses();
    void stopRequestsActOnce();
    void lostRowsOfferedAtTheStop_data();
    void lostRowsOfferedAtTheStop();
    void serviceReset_data();
    void serviceReset();

private:
    // Leaves the list standing on slot i, so setters called on Slots() right after it act on that
    // same slot.
    void SetSlot(int i, qint32 linkType, quint32 ip, qint32 port, qint32 com);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CScriptedQuestions> m_questions;
    std::unique_ptr<CConfiguration> m_config;
    // Not made anew by init: calls counted, failures set and workbooks opened by one test are
    // still there in the next. Tests that care clear them first or compare with a count taken
    // beforehand.
    CMemorySpreadsheet m_sheets;
    CRecordingMonitor m_monitor;
    // Declared last and so destroyed first, because it works on references to the members above.
    std::unique_ptr<CCollectionControl> m_control;
};

void TestCollectionControl::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Both variables point into the temporary folder before the configuration is made, so a test
    // neither reads nor writes the data and settings of the computer it runs on. No test creates
    // none.conf.
    qputenv("PONDERIX_DATA_DIR", m_dir->filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("PONDERIX_SETTINGS", m_dir->filePath(QStringLiteral("none.conf")).toLocal8Bit());
    m_questions = std::make_unique<CScriptedQuestions>();
    m_config = std::make_unique<CConfiguration>(*m_questions);
    m_config->SetSlotCountValue(5);
    m_config->ResetSlots();
    // The toggle writes the configuration to this file before it starts anything; conflicts()
    // checks that it appeared.
    m_config->SetCurrentFileName(m_dir->filePath(QStringLiteral("c.bin")));
    m_control = std::make_unique<CCollectionControl>(*m_config, m_sheets, m_monitor, *m_questions);
}

void TestCollectionControl::cleanup()
{
    // The control goes while the configuration and questions it refers to still exist; the next
    // init replaces those before it replaces the control.
    m_control.reset();
    // Catches a question that was expected but not asked, which the checks in the test itself
    // could miss.
    QVERIFY(m_questions->Exhausted());
    qunsetenv("PONDERIX_DATA_DIR");
    qunsetenv("PONDERIX_SETTINGS");
}

void TestCollectionControl::SetSlot(int i, qint32 linkType, quint32 ip, qint32 port, qint32 com)
{
    CConnectionList &list = m_config->Slots();
    list.MoveTo(i);
    list.SetLinkType(linkType);
    list.SetIpAddress(ip);
    list.SetTcpPort(port);
    list.SetComPortIndex(com);
}

void TestCollectionControl::conflicts_data()
{
    QTest::addColumn<QList<QList<int>>>("slotList"); // link type, last octet, port, COM index
    QTest::addColumn<QString>("conflict");           // the informative text; empty: no conflict
    // The differing COM indexes, 0 and 3, do not matter between TCP slots. The row's 2101 becomes
    // port 2102 in the text, since conflicts() adds 1 to it.
    QTest::newRow("same address and port")
        << QList<QList<int>>{{1, 1, 2101, 0}, {1, 1, 2101, 3}}
        << "Slot 1 (Truck north) and slot 2 use the same link, TCP/IP 127.0.0.1 port 2102.";
    QTest::newRow("three on one link")
        << QList<QList<int>>{{1, 1, 2101, 0}, {1, 1, 2101, 3}, {1, 1, 2101, 0}}
        << "Slot 1 (Truck north), slot 2 and slot 3 use the same link, TCP/IP 127.0.0.1 port "
           "2102.";
    QTest::newRow("same address, other port")
        << QList<QList<int>>{{1, 1, 2101, 0}, {1, 1, 2102, 0}} << QString();
    QTest::newRow("TCP and COM never")
        << QList<QList<int>>{{1, 1, 2101, 0}, {2, 1, 2101, 0}} << QString();
    // COM index 4 becomes 154 in conflicts(), and the text names ports from one: COM155. The
    // addresses and ports differ and are ignored for COM links, and the NONE slot between the two
    // does not break the match.
    QTest::newRow("same COM port") << QList<QList<int>>{{2, 1, 1, 4}, {0, 0, 0, 0}, {2, 9, 9, 4}}
                                   << "Slot 1 (Truck north) and slot 3 use the same link, COM155.";
    QTest::newRow("NONE slots never")
        << QList<QList<int>>{{0, 1, 2101, 0}, {0, 1, 2101, 0}} << QString();
}

void TestCollectionControl::conflicts()
{
    QFETCH(QList<QList<int>>, slotList);
    QFETCH(QString, conflict);
    for (int i = 0; i < slotList.size(); ++i) {
        const QList<int> &s = slotList[i];
        // Port numbers nothing listens on: a conflict-free start just fails to connect.
        SetSlot(i, s[0], 0x7F000000u + s[1], 1 + s[2], 150 + s[3]);
    }
    // Slot 1 gets a description, so the text shows it in brackets while the slots without one are
    // named by number alone. The list is then left on index 2, which the last check expects to
    // find again after the toggle has walked the slots.
    m_config->Slots().MoveTo(0);
    m_config->Slots().SetDescription("Truck north");
    m_config->Slots().MoveTo(2);
    if (!conflict.isEmpty())
        m_questions->AnswerMessage(CModalQuestions::Answer::Ok);
    m_control->ToggleCollection();
    QVERIFY(QFile::exists(m_config->CurrentFileName())); // written either way
    if (!conflict.isEmpty()) {
        QCOMPARE(m_questions->messages[0].text,
                 QStringLiteral("Two or more connections are the same."));
        QCOMPARE(m_questions->messages[0].caption, QStringLiteral("Connection conflict."));
        QCOMPARE(m_questions->messages[0].informative, conflict);
        // A conflict ends the attempt before an engine is made, so one press is enough to try
        // again, unlike a failed start.
        QCOMPARE(m_control->GetState(), State::Idle);
        QVERIFY(!m_control->Engine());
    } else {
        QVERIFY(m_control->Engine()); // a run was started, whether or not any slot has a link
    }
    QCOMPARE(m_config->Slots().GetCurrentIndex(), 2); // the page still edits its slot
}

// A start row that no run can use, from an edited file, is refused before anything starts.
void TestCollectionControl::unusableValueRefused()
{
    SetSlot(1, LINK_TCP, 0x7F000001u, 2, 0);
    // SetSlot left the list on index 1, so this is the row choice of the slot that the message
    // counts as slot 2.
    m_config->Slots().SetRowChoice(-3);
    // Earlier tests have already created workbooks in the shared spreadsheet, so only the
    // difference tells whether this start made one.
    const int creates = m_sheets.Calls(SheetCall::Create);
    m_questions->AnswerMessage(CModalQuestions::Answer::Ok);
    m_control->ToggleCollection();
    QCOMPARE(m_questions->messages.size(), 1);
    QCOMPARE(m_questions->messages[0].text,
             QStringLiteral("Connection slot 2: the start row is -3; it must be from 0 to 65536."));
    QCOMPARE(m_control->GetState(), State::Idle);
    QVERIFY(!m_control->Engine());
    QCOMPARE(m_sheets.Calls(SheetCall::Create), creates);
}

void TestCollectionControl::startAndStop()
{
    // NONE, TCP, COM, TCP, COM: the TCP slots are connections 0 and 1, the COM slots 2 and 3.
    SetSlot(1, LINK_TCP, 0x7F000001, 9, 0);
    SetSlot(2, LINK_COM, 0, 0, 150);
    SetSlot(3, LINK_TCP, 0x7F000001, 10, 0);
    SetSlot(4, LINK_COM, 0, 0, 151);
    for (int i = 1; i < 5; ++i) {
        m_config->Slots().MoveTo(i);
        // Slots 2 to 5 get sheets 0 to 3 and descriptions that carry their own numbers, so that
        // the monitor's texts show which slot became which connection.
        m_config->Slots().SetSheetIndex(i - 1);
        m_config->Slots().SetDescription("Slot " + QByteArray::number(i + 1));
    }
    QSignalSpy states(m_control.get(), &CCollectionControl::StateChanged);
    m_control->ToggleCollection();
    QCOMPARE(m_control->GetState(), State::Collecting);
    CMyGathra *engine = m_control->Engine();
    QCOMPARE(engine->TcpCount(), 2);
    QCOMPARE(engine->SerialCount(), 2);
    const QStringList texts = m_monitor.texts.values();
    // TCP slots come first in slot order, then the COM slots: connections 0 to 3 are slots 2, 4, 3
    // and 5.
    QCOMPARE(texts, (QStringList{"Slot 2", "Slot 4", "Slot 3", "Slot 5"}));
    QVERIFY(m_monitor.shown);

    m_control->ToggleCollection();
    QCOMPARE(m_control->GetState(), State::Idle);
    QVERIFY(!m_control->Engine());
    QVERIFY(!m_monitor.HasWindow());
    // One change to Collecting and one back to Idle.
    QCOMPARE(states.size(), 2);
    m_control->OnTermReset(0); // still queued from the run: dropped
}

void TestCollectionControl::lostRowsOfferedAtTheStop_data()
{
    QTest::addColumn<bool>("write");
    QTest::newRow("written to a new workbook") << true;
    QTest::newRow("left in the journal") << false;
}

void TestCollectionControl::lostRowsOfferedAtTheStop()
{
    QFETCH(bool, write);
    m_sheets.ClearFailures(); // of earlier tests
    m_sheets.OpenWorkbooks().clear();
    SetSlot(1, LINK_COM, 0, 0, 150);
    CMemoryArchive archive;
    // The engine does not exist until the toggle makes it, so the archive is handed over through
    // this hook. The same object serves as sink and as archive, which lets the rows written during
    // the run be read back at the stop.
    m_control->SetEngineHook([&](CMyGathra &engine) {
        engine.SetRowSink(&archive);
        engine.SetRowArchive(&archive);
        engine.SetBringBack(false);
    });
    m_control->ToggleCollection();
    CMyGathra *engine = m_control->Engine();
    engine->WriteDataRow("1 kg\n", 5, 0);
    // The spreadsheet goes: the run keeps its rows in the unwritten-rows file meanwhile.
    m_sheets.FailGoneFrom(1);
    engine->WriteDataRow("2 kg\n", 5, 0);
    engine->WriteDataRow("3 kg\n", 5, 0);
    // Rows 2 and 3 are waiting; row 1 reached the spreadsheet before it went.
    QCOMPARE(engine->UnwrittenRows().Count(), 2);
    // The spreadsheet must work again by the stop, or a Yes could not be written to a new
    // workbook.
    m_sheets.ClearFailures();
    m_sheets.OpenWorkbooks().clear(); // it went with its workbook

    m_questions->AnswerMessage(write ? CModalQuestions::Answer::Yes : CModalQuestions::Answer::No);
    m_control->ToggleCollection();
    QCOMPARE(m_questions->messages.size(), 1);
    const QString text = m_questions->messages[0].text;
    // The offer counts 3 rows rather than the 2 unwritten ones, because row 1 was lost together
    // with its workbook.
    QVERIFY2(text.contains(QLatin1String("3 rows")) &&
                 text.contains(QLatin1String("ponderix-journal export --run")),
             qPrintable(text));
    QCOMPARE(int(m_sheets.OpenWorkbooks().size()), write ? 1 : 0);
    if (write) {
        const auto &sheet = *m_sheets.OpenWorkbooks()[0]->sheets[0];
        QCOMPARE(CMemorySpreadsheet::Cell(sheet, "C1")->text, QStringLiteral("1 "));
        QCOMPARE(CMemorySpreadsheet::Cell(sheet, "C2")->text, QStringLiteral("2 "));
        // Kept on one row while the spreadsheet was gone, each gets a row of its own.
        QCOMPARE(CMemorySpreadsheet::Cell(sheet, "C3")->text, QStringLiteral("3 "));
    }
    // The archive is local to this test and would be gone by the time cleanup resets the control,
    // whose engine still points to it. The reset in cleanup then finds nothing to do.
    m_control.reset(); // before the archive goes
}

void TestCollectionControl::failedStartNeedsTwoPresses()
{
    // Slots, but none with a link: the start fails without a message.
    m_control->ToggleCollection();
    // The engine of a failed start is kept, so the next press clears it away and returns to Idle;
    // only the press after that starts a run.
    QCOMPARE(m_control->GetState(), State::FailedStart);
    QVERIFY(m_control->Engine());
    QVERIFY(m_questions->messages.isEmpty());
    m_control->ToggleCollection();
    QCOMPARE(m_control->GetState(), State::Idle);
    SetSlot(0, LINK_COM, 0, 0, 150);
    m_control->ToggleCollection();
    QCOMPARE(m_control->GetState(), State::Collecting);
}

void TestCollectionControl::stopRequestsActOnce()
{
    SetSlot(0, LINK_COM, 0, 0, 150);
    m_control->ToggleCollection();
    // Made after the start, so that it counts the changes of the stop alone. The second request
    // finds the control idle and changes nothing.
    QSignalSpy states(m_control.get(), &CCollectionControl::StateChanged);
    m_control->OnStopCollecting();
    m_control->OnStopCollecting();
    QCOMPARE(states.size(), 1);
    QCOMPARE(m_control->GetState(), State::Idle);

    // The engine's own request (the spreadsheet stopped answering) stops the run too.
    m_control->ToggleCollection();
    m_sheets.FailGoneFrom(1);
    // With print buffering on, the timer handler called by hand makes the engine use the
    // spreadsheet, which now fails. The stop is waited for, as it need not have happened when the
    // handler returns.
    m_control->Engine()->SetPrintBufferMode(true);
    m_control->Engine()->OnTimer(CMyGathra::kPrintBufferTimer);
    QTRY_COMPARE(m_control->GetState(), State::Idle);
}

void TestCollectionControl::serviceReset_data()
{
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QString>("passcode");
    QTest::addColumn<QString>("number"); // empty: Cancel
    QTest::addColumn<int>("slotCount");  // 0: nothing changes
    // Leading blanks are skipped and reading ends at the first character that is not a digit:
    // "50abc" gives 50 and " 7" gives 7. Text without a number, 0 and 101 change nothing.
    QTest::newRow("digits then letters") << true << "1357 SERVICEAB"
                                         << "50abc" << 50;
    QTest::newRow("blank then digit") << true << "1357 SERVICEAB"
                                      << " 7" << 7;
    QTest::newRow("letters") << true << "1357 SERVICEAB"
                             << "abc" << 0;
    QTest::newRow("zero") << true << "1357 SERVICEAB"
                          << "0" << 0;
    QTest::newRow("101") << true << "1357 SERVICEAB"
                         << "101" << 0;
    // The null string stands for Cancel. An empty but non-null one would be passed on as an
    // answer.
    QTest::newRow("cancelled") << true << "1357 SERVICEAB" << QString() << 0;
    QTest::newRow("wrong passcode") << true << "1357 SERVICEAC"
                                    << "10" << 0;
    QTest::newRow("no passcode configured") << false << "1357 SERVICEAB"
                                            << "10" << 0;
}

void TestCollectionControl::serviceReset()
{
    QFETCH(bool, configured);
    QFETCH(QString, passcode);
    QFETCH(QString, number);
    QFETCH(int, slotCount);
    const QString path = m_dir->filePath(QStringLiteral("install.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    if (configured)
        file.write("[Service]\nPasscodeHash=" +
                   Passcode::MakeHash(QStringLiteral("1357 SERVICEAB"), 1000).toLatin1() + "\n");
    // Closed first, so that the text is on disk when the settings read the file.
    file.close();
    const CInstallSettings settings(path);

    if (configured) {
        m_questions->AnswerUserData(CModalQuestions::SUserDataAnswers{passcode});
        // The number is asked for after the right passcode only. Queuing it for a wrong one would
        // leave an answer over and fail cleanup.
        if (passcode == QLatin1String("1357 SERVICEAB"))
            m_questions->AnswerUserData(
                number.isNull() ? std::nullopt
                                : std::optional(CModalQuestions::SUserDataAnswers{number}));
    }
    if (!configured)
        m_questions->AnswerMessage(CModalQuestions::Answer::Ok);
    QCOMPARE(AskServiceReset(*m_questions, settings), slotCount);
    if (configured) {
        QVERIFY(m_questions->messages.isEmpty());
    } else {
        // Not set up is told apart from a wrong passcode, with the file to set it up in.
        QCOMPARE(m_questions->messages.size(), 1);
        QVERIFY(m_questions->messages[0].text.startsWith(
            QStringLiteral("No service passcode is set up on this computer.")));
        QVERIFY(m_questions->messages[0].text.contains(path));
        // Without a configured passcode there is nothing to compare with, so the user is not asked
        // for one.
        QVERIFY(m_questions->userDataRequests.isEmpty());
    }
    if (configured) {
        const auto &asked = m_questions->userDataRequests[0];
        QCOMPARE(asked.title, QStringLiteral("Passcode Entry"));
        QCOMPARE(asked.firstMessage, QStringLiteral("Please Enter Passcode:"));
        // One answer box, with its text hidden; the number asked for next is typed in the open.
        QVERIFY(asked.hideFirst && asked.showFirst && !asked.showSecond && !asked.showThird);
        if (m_questions->userDataRequests.size() > 1) {
            QCOMPARE(m_questions->userDataRequests[1].title,
                     QStringLiteral("Number of Connections"));
            QVERIFY(!m_questions->userDataRequests[1].hideFirst);
        }
    }
}

int RunCollectionControlTests(int argc, char **argv)
{
    TestCollectionControl test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_collectioncontrol.moc"
