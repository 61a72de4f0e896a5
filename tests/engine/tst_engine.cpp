#include "CMemoryArchive.h"
#include "CMemorySpreadsheet.h"
#include "CRecordingMonitor.h"
#include "CScriptedQuestions.h"
#include "config/Columns.h"
#include "engine/CMyGathra.h"
#include "engine/CStatusPublisher.h"
#include "engine/EngineSetup.h"
#include "engine/WeighingId.h"
#include "journal/CJournal.h"
#include "journal/CJournalReader.h"
#include "journal/JournalVerify.h"
#include "journal/SqliteDb.h"
#include "links/CETermSock.h"
#include "links/CMyCommPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <future>
#include <memory>
#include <set>

namespace {

// One connection as the main window hands it over; serial links on a COM number that no
// device answers, so nothing is dialled and rows are fed to WriteDataRow directly.
struct SConn
{
    int sheet = 1;
    int row = 0;
    int weight = 3, units = 4, motion = 5, time = 6, date = 7;
    bool advanced = false;
    char delimiter = 0;
    QList<std::array<int, 3>> fields; // start, end, column
    int slot = 0;                     // its place in the list, from 1; 0: none given
    int weighingId = 0;               // the Weighing ID column; 0: none
};

constexpr int kUnmappedComPort = 200;

} // namespace

Q_DECLARE_METATYPE(SConn)
Q_DECLARE_METATYPE(SheetCall)

class TestEngine : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void nothingToCollect();
    void cellReferences_data();
    void cellReferences();
    void sheetOrdering_data();
    void sheetOrdering();
    void firstRow_data();
    void firstRow();
    void workbookChoice_data();
    void workbookChoice();
    void startFailures_data();
    void startFailures();
    void simpleRow();
    void advancedRows_data();
    void advancedRows();
    void sharedSheets();
    void pastTheLastRow();
    void reportedFailures();
    void goneSpreadsheetKeepsRows();
    void unrecordedStringsGoNowhere();
    void snapshotOfTheRun();
    void lineEndsLeaveTheCells_data();
    void lineEndsLeaveTheCells();
    void burstInFewCalls();
    void queuedRowsInterleaveAsTheyArrived();
    void refusedBlockFallsBack_data();
    void refusedBlockFallsBack();
    void goneMidBurstKeepsTheRest();
    void stopWritesWhatWasQueued();
    void startGivesUpWhenStopped();
    void statusLineWhileRowsGoElsewhere();
    void fullSheetStaysOnTheStatusLine();
    void goneSpreadsheetIsBroughtBack_data();
    void goneSpreadsheetIsBroughtBack();
    void lostSpreadsheetIsBroughtBackWhenAsked_data();
    void lostSpreadsheetIsBroughtBackWhenAsked();
    void saveHoldsWhatWasWrittenBeforeIt();
    void linksAreReadWhileTheSpreadsheetWaits_data();
    void linksAreReadWhileTheSpreadsheetWaits();
    void journalGivesBackWhatTheSaveLacks();
    void autoSave();
    void printBufferCheck();
    void stopAndRelease();
    void autoSaveInterval();
    void slotsNameTheirLinks();
    void rowsCarryTheirSlot();
    void keptRowsEachRecordARow();
    void slotsHandOverTheirProtocols();
    void weighingIdFindsTheJournalRow();

private:
    bool Start(const QList<SConn> &conns);
    const SMemoryCell *CellOf(int sheet, const QString &reference) const;
    QStringList SheetNames() const;
    /// A real journal in the test's folder, the engine's sink and archive until it goes.
    std::unique_ptr<CJournal> OpenJournal();
    /// The current run's records in the journal, in order of arrival.
    std::vector<SJournalRow> JournalRows(CJournal &journal);
    /// The kinds of the current run's events about the spreadsheet, in the order of its chain.
    QStringList SpreadsheetEvents(CJournal &journal);
    /// What verify says of the current run's chain in the journal; a failure when it cannot open.
    SVerifyReport VerifyRun(CJournal &journal);

    // Members are destroyed from the bottom up, so the engine goes before the spreadsheet, monitor
    // and questions it was built on. Keep it declared after them.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CMemorySpreadsheet> m_sheets;
    std::unique_ptr<CRecordingMonitor> m_monitor;
    std::unique_ptr<CScriptedQuestions> m_questions;
    std::unique_ptr<CMyGathra> m_engine;
    // The workbook that CellOf and SheetNames read. A test that clears the open workbooks has to
    // point this at the new one, or reset it so that Start passes an empty path.
    std::shared_ptr<SMemoryWorkbook> m_book;
};

// The two environment variables are set before the engine is built, so that its data folder and
// settings file lie inside the temporary directory and a run on a developer's machine touches no
// real data. No settings file is created there. Each test begins with an open workbook of three
// sheets.
void TestEngine::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("PONDERIX_DATA_DIR", m_dir->filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("PONDERIX_SETTINGS", m_dir->filePath(QStringLiteral("none.conf")).toLocal8Bit());
    m_sheets = std::make_unique<CMemorySpreadsheet>();
    m_monitor = std::make_unique<CRecordingMonitor>();
    m_questions = std::make_unique<CScriptedQuestions>();
    m_engine = std::make_unique<CMyGathra>(*m_sheets, *m_monitor, *m_questions);
    m_book = m_sheets->AddOpenWorkbook(QStringLiteral("/plant/Book.xls"), 3);
}

// The engine is released first, while the environment and its collaborators are still in place.
// The question check then fails a test that scripted an answer the engine did not ask for, so an
// expected message that stays away is noticed here.
void TestEngine::cleanup()
{
    m_engine.reset();
    QVERIFY(m_questions->Exhausted());
    qunsetenv("PONDERIX_DATA_DIR");
    qunsetenv("PONDERIX_SETTINGS");
}

bool TestEngine::Start(const QList<SConn> &conns)
{
    m_engine->AllocateConnections(0, int(conns.size()));
    for (int i = 0; i < conns.size(); ++i) {
        const SConn &c = conns[i];
        m_engine->SetSerialSettings(i, kUnmappedComPort, 4, 0);
        m_engine->SetDelimiterChar(i, c.delimiter);
        m_engine->SetSheetNumber(i, c.sheet);
        m_engine->SetNextRow(i, c.row);
        m_engine->SetColumn(i, &SColumnFields::weight, c.weight);
        m_engine->SetColumn(i, &SColumnFields::units, c.units);
        m_engine->SetColumn(i, &SColumnFields::motion, c.motion);
        m_engine->SetColumn(i, &SColumnFields::time, c.time);
        m_engine->SetColumn(i, &SColumnFields::date, c.date);
        m_engine->SetColumn(i, &SColumnFields::weighingId, c.weighingId);
        m_engine->SetAdvanceRows(i, true);
        m_engine->SetAdvancedMode(i, c.advanced);
        for (int k = 0; k < c.fields.size(); ++k) {
            m_engine->SetUserFieldRange(i, k, c.fields[k][0], c.fields[k][1]);
            m_engine->SetUserFieldColumn(i, k, c.fields[k][2]);
        }
        m_engine->SetConnectionDescription(i, "Scale " + QByteArray::number(i + 1));
        if (c.slot > 0)
            m_engine->SetSlotNumber(i, c.slot);
    }
    m_engine->SetWorkbookPath(m_book ? m_book->fullName : QString());
    return m_engine->StartCollection();
}

// Takes a sheet counted from 1 by its present position, which may differ from the number the
// connection asked for once sheets were added in front. The result is null where no cell was
// written. A sheet number outside the workbook throws from at().
const SMemoryCell *TestEngine::CellOf(int sheet, const QString &reference) const
{
    return CMemorySpreadsheet::Cell(*m_book->sheets.at(sheet - 1), reference);
}

QStringList TestEngine::SheetNames() const
{
    QStringList names;
    for (const auto &sheet : m_book->sheets)
        names << sheet->name;
    return names;
}

std::unique_ptr<CJournal> TestEngine::OpenJournal()
{
    CJournal::SOptions options;
    options.path = m_dir->filePath(QStringLiteral("Journal.sqlite"));
    options.collectorId = QStringLiteral("line-1");
    auto journal = std::make_unique<CJournal>(options);
    if (!journal->Open())
        return nullptr;
    m_engine->SetRowSink(journal.get());
    m_engine->SetRowArchive(journal.get());
    return journal;
}

std::vector<SJournalRow> TestEngine::JournalRows(CJournal &journal)
{
    journal.Flush();
    CJournalReader reader;
    if (!reader.Open(journal.Options().path))
        return {};
    const auto run = reader.FindRun(m_engine->RunId().toString(QUuid::WithoutBraces));
    return run ? reader.RowsOfRun(run->id) : std::vector<SJournalRow>{};
}

SVerifyReport TestEngine::VerifyRun(CJournal &journal)
{
    journal.Flush();
    CSqliteDb db;
    if (!db.Open(journal.Options().path, false))
        return SVerifyReport{.failure = QStringLiteral("no journal")};
    return VerifyJournal(db, {}, m_engine->RunId().toString(QUuid::WithoutBraces));
}

QStringList TestEngine::SpreadsheetEvents(CJournal &journal)
{
    journal.Flush();
    CJournalReader reader;
    CSqliteDb db;
    if (!reader.Open(journal.Options().path) || !db.Open(journal.Options().path, false))
        return {QStringLiteral("no journal")};
    const auto run = reader.FindRun(m_engine->RunId().toString(QUuid::WithoutBraces));
    if (!run)
        return {QStringLiteral("no run")};
    CSqliteStmt stmt(db, "SELECT kind FROM events WHERE run = ? AND kind LIKE 'spreadsheet %'"
                         " ORDER BY link");
    stmt.Bind(1, run->id);
    QStringList kinds;
    while (stmt.Step())
        kinds << stmt.Text(0);
    return kinds;
}

void TestEngine::nothingToCollect()
{
    // With no connections the start fails before the spreadsheet application is created, and the
    // operator sees no message.
    QVERIFY(!Start({}));
    QVERIFY(m_questions->messages.isEmpty());
    QCOMPARE(m_sheets->Calls(SheetCall::Create), 0);
}

// Letters count in base 26 without a zero: 27 is 1 * 26 + 1, hence AA, and 257 is 9 * 26 + 23,
// hence IW. The table covers both sides of each limit, columns 1 to 257 and rows 1 to 65536.
void TestEngine::cellReferences_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("reference");
    QTest::newRow("A") << 1 << 1 << "A1";
    QTest::newRow("Z") << 26 << 12 << "Z12";
    QTest::newRow("AA") << 27 << 3 << "AA3";
    QTest::newRow("AZ") << 52 << 3 << "AZ3";
    QTest::newRow("BA") << 53 << 3 << "BA3";
    QTest::newRow("HZ") << 234 << 999 << "HZ999";
    QTest::newRow("IW") << 257 << 65536 << "IW65536";
    QTest::newRow("NA") << 0 << 1 << QString();
    QTest::newRow("past IW") << 258 << 1 << QString();
    QTest::newRow("row 0") << 1 << 0 << QString();
    QTest::newRow("past the last row") << 1 << 65537 << QString();
}

void TestEngine::cellReferences()
{
    QFETCH(int, column);
    QFETCH(int, row);
    QFETCH(QString, reference);
    // A reference out of range comes back without a value, which value_or turns into the empty
    // string used in the table.
    QCOMPARE(CMyGathra::MakeCellRef(column, row).value_or(QString()), reference);
}

void TestEngine::sheetOrdering_data()
{
    QTest::addColumn<int>("initial");
    QTest::addColumn<QList<int>>("asked");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("numbers");
    // The highest sheet asked for sets how many are needed. Here 5 are needed and 3 exist, so two
    // are added, each in front of the others. The old sheet 2 moves to 2 + 2 = 4 and Newsheet5
    // stands at 1.
    QTest::newRow("3 sheets, 2 and 5")
        << 3 << QList<int>{2, 5}
        << QStringList{"Newsheet5", "Newsheet4", "Sheet1", "Sheet2", "Sheet3"} << QList<int>{4, 1};
    // Four sheets are added before the single old one, so they stand in falling order. Sheet 5 is
    // then at position 1 and sheet 3 at position 5 - 3 + 1 = 3.
    QTest::newRow("1 sheet, 5 and 3")
        << 1 << QList<int>{5, 3}
        << QStringList{"Newsheet5", "Newsheet4", "Newsheet3", "Newsheet2", "Sheet1"}
        << QList<int>{1, 3};
    QTest::newRow("enough sheets")
        << 3 << QList<int>{3, 1} << QStringList{"Sheet1", "Sheet2", "Sheet3"} << QList<int>{3, 1};
}

void TestEngine::sheetOrdering()
{
    QFETCH(int, initial);
    QFETCH(QList<int>, asked);
    // The three-sheet workbook from init has to go, as this test sets its own number of sheets
    // under the same path.
    m_sheets->OpenWorkbooks().clear();
    m_book = m_sheets->AddOpenWorkbook(QStringLiteral("/plant/Book.xls"), initial);
    QList<SConn> conns;
    for (int sheet : asked)
        conns.append(SConn{.sheet = sheet});
    QVERIFY(Start(conns));
    QTEST(SheetNames(), "names");
    QFETCH(QList<int>, numbers);
    for (int i = 0; i < numbers.size(); ++i)
        QCOMPARE(m_engine->SheetNumber(i), numbers[i]);

    // Each connection writes where its sheet now stands.
    m_engine->WriteDataRow("1 kg\r\n", 6, 1);
    QVERIFY(CellOf(numbers[1], QStringLiteral("C1")));
}

void TestEngine::firstRow_data()
{
    QTest::addColumn<int>("filledRows");
    QTest::addColumn<int>("rowChoice");
    QTest::addColumn<int>("nextRow");
    QTest::newRow("Next on an empty sheet") << 0 << 0 << 1;
    QTest::newRow("Next below one cell") << 1 << 0 << 2;
    QTest::newRow("Next below 10 rows") << 10 << 0 << 11;
    QTest::newRow("row 7 whatever the sheet holds") << 10 << 7 << 7;
}

void TestEngine::firstRow()
{
    QFETCH(int, filledRows);
    // Cell keys are a row and a column counted from 0, so r = 9 fills A10 and the next row is 11.
    // The cells lie in column A, outside the connection's own columns, which shows that the free
    // row is sought below the whole used area.
    for (int r = 0; r < filledRows; ++r)
        m_book->sheets[0]->cells[{r, 0}] = {QStringLiteral("x")};
    QFETCH(int, rowChoice);
    QVERIFY(Start({SConn{.row = rowChoice}}));
    QTEST(m_engine->NextRow(0), "nextRow");
}

// The opens column counts calls that open a file. It is 0 when a workbook already open is used or
// a new one is made, and 1 only where the path matches no open workbook.
void TestEngine::workbookChoice_data()
{
    QTest::addColumn<QStringList>("open");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("opens");
    QTest::addColumn<int>("workbooks");
    QTest::newRow("none open, no path: a new one") << QStringList{} << QString() << 0 << 1;
    QTest::newRow("no path: the first open one")
        << QStringList{"/a/One.xls", "/a/Two.xls"} << QString() << 0 << 2;
    QTest::newRow("open already") << QStringList{"/a/One.xls", "/a/Two.xls"} << "/a/Two.xls" << 0
                                  << 2;
    QTest::newRow("case counts") << QStringList{"/a/One.xls"} << "/a/ONE.xls" << 1 << 2;
}

void TestEngine::workbookChoice()
{
    QFETCH(QStringList, open);
    QFETCH(QString, path);
    m_sheets->OpenWorkbooks().clear();
    for (const QString &name : open)
        m_sheets->AddOpenWorkbook(name, 1);
    // Puts a file under the upper-case path only, so the last table row can really open it. The
    // open /a/One.xls must not be taken for it, which leaves two workbooks open.
    m_sheets->Files()[QStringLiteral("/a/ONE.xls")] = SMemoryWorkbook{};
    m_sheets->Files()[QStringLiteral("/a/ONE.xls")].sheets.push_back(
        std::make_shared<SMemorySheet>());

    m_engine->AllocateConnections(0, 1);
    m_engine->SetWorkbookPath(path);
    QVERIFY(m_engine->StartCollection());
    QTEST(m_sheets->Calls(SheetCall::WorkbooksOpen), "opens");
    QTEST(int(m_sheets->OpenWorkbooks().size()), "workbooks");
    const QString used = m_engine->Workbook()->FullName().value;
    if (path.isEmpty())
        QCOMPARE(used, open.isEmpty() ? m_sheets->OpenWorkbooks()[0]->fullName : open[0]);
    else
        QCOMPARE(used, path);
    QVERIFY(m_sheets->Visible());
}

// Each row makes one spreadsheet call fail and expects the message of the stage the start had
// reached by then. A failure before any stage gives an empty text, and one just after the sheets
// were ordered still carries the reordering text.
void TestEngine::startFailures_data()
{
    QTest::addColumn<SheetCall>("call");
    QTest::addColumn<bool>("gone");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    QTest::newRow("cannot start") << SheetCall::Create << false << "/plant/Book.xls"
                                  << "Unable to start Excel.";
    QTest::newRow("before any stage") << SheetCall::WorkbooksCount << true << "/plant/Book.xls"
                                      << "";
    QTest::newRow("open") << SheetCall::WorkbooksOpen << false << "/plant/Other.xls"
                          << "Unable to open file.";
    QTest::newRow("add sheet") << SheetCall::SheetsAdd << false << "/plant/Book.xls"
                               << "Unable to add sheet.";
    QTest::newRow("rename") << SheetCall::SetName << false << "/plant/Book.xls"
                            << "Cannot rename sheet.";
    QTest::newRow("after reordering") << SheetCall::UsedRange << true << "/plant/Book.xls"
                                      << "Cannot reorder sheets.";
}

void TestEngine::startFailures()
{
    QFETCH(SheetCall, call);
    QFETCH(bool, gone);
    QFETCH(QString, path);
    // The two ways of failing differ: gone means that the application stops answering from the
    // given call on, counted from 1, while reported means that the application is there but the
    // call returns an error.
    if (gone)
        m_sheets->FailGoneFrom(1, call);
    else
        m_sheets->FailReportedAfter(0, call, -1);
    m_engine->AllocateConnections(0, 1);
    // Sheet 5 in a workbook of three forces additions and renames. Without them the add sheet and
    // rename rows would not reach the call they are meant to fail.
    m_engine->SetSheetNumber(0, 5);
    m_engine->SetWorkbookPath(path);
    // The answer has to be scripted before the start, because the engine asks while
    // StartCollection is still running.
    m_questions->AnswerMessage(CModalQuestions::Answer::Ok);
    QVERIFY(!m_engine->StartCollection());
    QCOMPARE(m_engine->GetState(), CMyGathra::State::FailedStart);
    QCOMPARE(m_questions->messages.size(), 1);
    QFETCH(QString, text);
    const auto &message = m_questions->messages[0];
    QCOMPARE(message.text.section(QLatin1Char('\n'), 0, 0), text); // a cause may follow
    QCOMPARE(message.caption,
             call == SheetCall::Create ? QStringLiteral("Error") : CMyGathra::ProgramName());
    QCOMPARE(message.buttons, CModalQuestions::Buttons::Ok);
    QVERIFY(!m_monitor->HasWindow());
}

void TestEngine::simpleRow()
{
    QVERIFY(Start({SConn{}, SConn{.sheet = 2, .weight = 0}}));
    QVERIFY(m_monitor->shown);
    QCOMPARE(m_monitor->count, 2);
    QCOMPARE(m_monitor->texts[1], QStringLiteral("Scale 2"));
    QCOMPARE(m_monitor->lamps[0], CRecordingMonitor::Red); // no device answers
    QVERIFY(!m_sheets->UserControl());

    const QByteArray line("\x02  12.34 lb GR\r\n");
    m_engine->WriteDataRow(line.constData(), line.size(), 0);
    // The leading 0x02 is dropped and the weight runs up to the first letter, so its blanks on
    // both sides stay in the cell. The line holds no M, which makes the motion cell Stable.
    QCOMPARE(CellOf(1, "C1")->text, QStringLiteral("  12.34 "));
    QCOMPARE(CellOf(1, "D1")->text, QStringLiteral("lb"));
    QCOMPARE(CellOf(1, "E1")->text, QStringLiteral("Stable"));
    const QString time = CellOf(1, "F1")->text;
    const QString date = CellOf(1, "G1")->text;
    // The last eight characters of the date cell equal the first eight of the time cell, which
    // holds when both are cut from the same moment.
    QCOMPARE(time.left(8), date.right(8));
    QCOMPARE(CellOf(1, "F1")->kind, SCellInput::Kind::DateTime);
    QCOMPARE(m_engine->NextRow(0), 2);
    QCOMPARE(m_monitor->dataCount[0], 1);

    // A connection with no weight column writes the rest, and its row moves on.
    m_engine->WriteDataRow("5 kg M\n", 7, 1);
    QVERIFY(!CellOf(2, "C1"));
    QCOMPARE(CellOf(2, "E1")->text, QStringLiteral("Motion"));
    QCOMPARE(m_engine->NextRow(1), 2);
}

void TestEngine::advancedRows_data()
{
    QTest::addColumn<char>("delimiter");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("cells"); // "C=text"
    // The literal is split after \x02 because a hex escape takes in all hex digits that follow,
    // and A, B and C are such digits. Positions count from 0 after that character and the end is
    // exclusive: 0 to 3 gives ABC, 7 to 9 gives FG.
    QTest::newRow("by position") << '\0'
                                 << QByteArray("\x02"
                                               "ABC DE FG\r\n")
                                 << QStringList{"J=ABC", "K=FG", "L="};
    // The same fields now go by their number. Field 0 takes A, the piece after the first
    // delimiter, and field 3 takes D, the piece after the fourth.
    QTest::newRow("by delimiter") << ',' << QByteArray(",A,B,C,D\r\n")
                                  << QStringList{"J=A", "K=D", "L="};
}

void TestEngine::advancedRows()
{
    QFETCH(char, delimiter);
    QFETCH(QByteArray, line);
    // Field 1 has no column and field 2 is not defined: neither is written.
    QVERIFY(Start({SConn{.time = 20,
                         .date = 0,
                         .advanced = true,
                         .delimiter = delimiter,
                         .fields = {{0, 3, 10}, {4, 6, 0}, {-1, -1, 12}, {7, 9, 11}}}}));
    m_engine->WriteDataRow(line.constData(), line.size(), 0);
    QFETCH(QStringList, cells);
    for (const QString &cell : cells) {
        const QString column = cell.section(QLatin1Char('='), 0, 0);
        const QString text = cell.section(QLatin1Char('='), 1);
        const SMemoryCell *written = CellOf(1, column + QLatin1Char('1'));
        // An empty text in the table means that the cell must not exist at all, which is stricter
        // than a cell holding an empty string.
        if (text.isEmpty())
            QVERIFY2(!written, qPrintable(column));
        else
            QCOMPARE(written ? written->text : QString(), text);
    }
    QVERIFY(CellOf(1, "T1"));
    // J1, K1 and T1 and no more: the weight, units and motion columns, still set to 3, 4 and 5
    // here, have no effect in advanced mode.
    QCOMPARE(int(m_book->sheets[0]->cells.size()), 3);
    QCOMPARE(m_engine->NextRow(0), 2);
}

void TestEngine::sharedSheets()
{
    for (int r = 0; r < 10; ++r)
        m_book->sheets[0]->cells[{r, 0}] = {QStringLiteral("old")};
    QVERIFY(Start({SConn{}, SConn{}, SConn{.sheet = 1, .row = 5}, SConn{.sheet = 1, .row = 100},
                   SConn{.sheet = 2}}));
    // Both connections that take the next free row start on 11, below the ten old rows. They do
    // not collide, since a row written by one moves the other on as well, and so the values land
    // in rows 11, 12 and 13 in order of arrival.
    QCOMPARE(m_engine->NextRow(0), 11);
    QCOMPARE(m_engine->NextRow(1), 11);

    m_engine->WriteDataRow("1 kg\n", 5, 0);
    m_engine->WriteDataRow("2 kg\n", 5, 1);
    m_engine->WriteDataRow("3 kg\n", 5, 0);
    QCOMPARE(CellOf(1, "C11")->text, QStringLiteral("1 "));
    QCOMPARE(CellOf(1, "C12")->text, QStringLiteral("2 "));
    QCOMPARE(CellOf(1, "C13")->text, QStringLiteral("3 "));
    // Every connection on the sheet moved on with each row; the one on sheet 2 did not.
    QCOMPARE(m_engine->NextRow(2), 8);
    QCOMPARE(m_engine->NextRow(3), 103);
    m_engine->WriteDataRow("4 kg\n", 5, 2);
    QCOMPARE(CellOf(1, "C8")->text, QStringLiteral("4 "));
    QCOMPARE(m_engine->NextRow(3), 104);
    QCOMPARE(m_engine->NextRow(4), 1);
}

void TestEngine::pastTheLastRow()
{
    QVERIFY(Start({SConn{.row = 65536}}));
    m_engine->WriteDataRow("1 kg\n", 5, 0);
    QVERIFY(CellOf(1, "C65536"));
    const int writes = m_sheets->Calls(SheetCall::SetValue);
    m_engine->WriteDataRow("2 kg\n", 5, 0);
    QCOMPARE(m_sheets->Calls(SheetCall::SetValue), writes);
    // The counter moves past the limit even for a row that no cell could take: 65536, then 65537,
    // then 65538. This differs from a spreadsheet that is gone, where the counter stands still.
    QCOMPARE(m_engine->NextRow(0), 65538);
    QCOMPARE(m_engine->UnwrittenRows().Count(), 1); // kept, as no cell could take it
}

void TestEngine::reportedFailures()
{
    QVERIFY(Start({SConn{.time = 0, .date = 0, .advanced = true, .fields = {{0, 1, 1}, {1, 2, 2}}},
                   SConn{.sheet = 2}}));
    // A refused block is written again cell by cell. Advanced mode: 20 attempts at the first
    // cell, then the next cell is taken.
    m_sheets->FailReportedAfter(0, SheetCall::SetValues, 1);
    // All 20 attempts at A1 are refused, so call 21 is the first that succeeds and it writes B1.
    // The row therefore counts as written and the counter moves on, although one value went to the
    // file.
    m_sheets->FailReportedAfter(0, SheetCall::SetValue, 20);
    const int before = m_sheets->Calls(SheetCall::SetValue);
    m_engine->WriteDataRow("XY\n", 3, 0);
    QCOMPARE(m_sheets->Calls(SheetCall::SetValue) - before, 21);
    QVERIFY(!CellOf(1, "A1"));
    QCOMPARE(CellOf(1, "B1")->text, QStringLiteral("Y"));
    QCOMPARE(m_engine->NextRow(0), 2);
    QCOMPARE(m_engine->UnwrittenRows().Count(), 1); // the refused value is kept

    // Simple mode: the first failure abandons the row, which is kept.
    m_sheets->FailReportedAfter(0, SheetCall::SetValues, 1);
    // The first cell goes through and the second is refused. The counter stays on row 1, so the
    // next row will use the same place.
    m_sheets->FailReportedAfter(1, SheetCall::SetValue, 1);
    m_engine->WriteDataRow("7 kg\n", 5, 1);
    QCOMPARE(m_engine->NextRow(1), 1);
    QCOMPARE(m_engine->UnwrittenRows().Count(), 2);
}

void TestEngine::goneSpreadsheetKeepsRows()
{
    QVERIFY(Start({SConn{}, SConn{.advanced = true, .fields = {{0, 2, 1}}}}));
    QSignalSpy kept(m_engine.get(), &CMyGathra::RowKept);
    // Arms the failure from the next call of any kind. It is done after Start, which needs a
    // spreadsheet that answers.
    m_sheets->FailGoneFrom(1);
    m_engine->WriteDataRow("\x02 12.5 kg\r\n", 11, 0);
    m_engine->WriteDataRow("AB,\"x\"\n", 7, 1);
    QCOMPARE(kept.size(), 2);
    QCOMPARE(m_engine->NextRow(0), 1);
    QCOMPARE(m_engine->NextRow(1), 1);
    QCOMPARE(m_sheets->Calls(SheetCall::SetValue), 0);
    QCOMPARE(m_monitor->dataCount[1], 1); // the lamp still shows data arriving

    QFile csv(m_engine->UnwrittenRows().Path());
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    QCOMPARE(lines.size(), 4); // heading, two rows, the end of the last line
    QVERIFY(lines[1].startsWith("1,\"Scale 1\","));
    // The file holds the data string without its leading 0x02, with CR and LF spelled out as
    // backslash escapes so that a row stays on one line. The values cut from it follow.
    QVERIFY(lines[1].contains(",\" 12.5 kg\\r\\n\",\" 12.5 \",\"kg\",\"Stable\""));
    QVERIFY(lines[2].startsWith("2,\"Scale 2\","));
    // Quotes inside a value are doubled, as CSV readers expect, and the comma is harmless inside
    // the quotes. The last part is the advanced field from 0 to 2.
    QVERIFY(lines[2].contains(",\"AB,\"\"x\"\"\\n\",\"AB\","));
    QVERIFY(QFileInfo(csv).fileName().startsWith(QLatin1String("Unwritten")));
    QCOMPARE(QFileInfo(csv).absolutePath(), QFileInfo(m_dir->filePath("data")).absoluteFilePath());
}

void TestEngine::unrecordedStringsGoNowhere()
{
    QVERIFY(Start({SConn{}, SConn{.sheet = 2}}));
    SRecordSetting weighing;
    weighing.record = ERecordChoice::Weighing;
    // Only connection 0 records weighings. Its five strings are an empty scale, a load in motion,
    // the settled load twice and an empty scale again, which together make one row.
    m_engine->SetRecordSetting(0, weighing);
    QSignalSpy kept(m_engine.get(), &CMyGathra::RowKept);
    m_sheets->FailGoneFrom(1);
    // Only the settled load would make a row; with the spreadsheet gone, only it is kept.
    for (const char *line : {"  0.00 lb GR\r\n", "  9.00 lb GR M\r\n", " 12.50 lb GR\r\n",
                             " 12.50 lb GR\r\n", "  0.00 lb GR\r\n"})
        m_engine->WriteDataRow(line, qsizetype(qstrlen(line)), 0);
    m_engine->WriteDataRow("  3.00 lb GR M\r\n", 16, 1); // every data string, as before
    QCOMPARE(m_monitor->dataCount[0], 5);                // each one still shows the terminal alive
    QCOMPARE(kept.size(), 2);
    QCOMPARE(m_engine->UnwrittenRows().Count(), 2);
    QFile csv(m_engine->UnwrittenRows().Path());
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray rows = csv.readAll();
    // The settled load arrives twice in a row, yet it is recorded once.
    QCOMPARE(rows.count("\" 12.50 lb GR\\r\\n\""), 1);
    QVERIFY(rows.contains("\"  3.00 lb GR M\\r\\n\""));
    QVERIFY(!rows.contains("0.00"));
}

void TestEngine::snapshotOfTheRun()
{
    // A terminal on loopback TCP (slot 3 of the list) and a serial connection fed directly
    // (slot 1): the lamp rule, the counters and the slot numbers as a status page reads them.
    QTcpServer terminal;
    QVERIFY(terminal.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    m_engine->AllocateConnections(1, 1);
    m_engine->SetTcpAddress(0, qToBigEndian(quint32(0x7F000001)));
    m_engine->SetTcpPortNumber(0, terminal.serverPort());
    m_engine->SetSerialSettings(0, kUnmappedComPort, 4, 0);
    m_engine->SetSlotNumber(0, 3);
    m_engine->SetSlotNumber(1, 1);
    for (int i = 0; i < 2; ++i) {
        m_engine->SetColumn(i, &SColumnFields::weight, 3);
        m_engine->SetColumn(i, &SColumnFields::units, 4);
        m_engine->SetColumn(i, &SColumnFields::motion, 5);
        m_engine->SetConnectionDescription(i, "Scale " + QByteArray::number(i + 1));
    }
    SRecordSetting weighing;
    weighing.record = ERecordChoice::Weighing;
    m_engine->SetRecordSetting(1, weighing);
    m_engine->SetWorkbookPath(m_book->fullName);
    QVERIFY(m_engine->StartCollection());
    const auto state = [this](int i) {
        return m_engine->Snapshot().connections.at(i).state;
    };

    QTRY_VERIFY(terminal.hasPendingConnections());
    std::unique_ptr<QTcpSocket> peer(terminal.nextPendingConnection());
    QTRY_COMPARE(state(0), LinkState::Connected);
    peer->write("  7.25 kg GR\r\n");
    QTRY_COMPARE(state(0), LinkState::Data);
    // The close is known at once: the fresh data string does not keep it "data".
    peer->close();
    QTRY_COMPARE_WITH_TIMEOUT(state(0), LinkState::Disconnected, 2000);
    QTRY_VERIFY(terminal.hasPendingConnections()); // it dials again at once
    peer.reset(terminal.nextPendingConnection());
    QTRY_COMPARE(state(0), LinkState::Connected);

    for (const char *line :
         {"  0.00 kg GR\r\n", " 12.50 kg GR\r\n", " 12.50 kg GR\r\n", "  0.00 kg GR\r\n"})
        m_engine->WriteDataRow(line, qsizetype(qstrlen(line)), 1);

    CStatusBoard board;
    CStatusPublisher publisher(board, {QStringLiteral("line-1"), QStringLiteral("a.cfg"), {}});
    publisher.SetEngine(m_engine.get());
    const auto snapshot = board.Latest();
    QVERIFY(snapshot);
    QCOMPARE(snapshot->collector.collectorId, QStringLiteral("line-1"));
    QCOMPARE(snapshot->runId, m_engine->RunId().toString(QUuid::WithoutBraces));
    QVERIFY(snapshot->sheet.up);
    const SConnectionStatus &tcp = snapshot->connections.at(0);
    QCOMPARE(tcp.slot, 3);
    QCOMPARE(tcp.address, QStringLiteral("127.0.0.1:%1").arg(terminal.serverPort()));
    QCOMPARE(tcp.reconnects, quint64(1));
    QCOMPARE(tcp.lastError, QStringLiteral("closed by the terminal"));
    QCOMPARE(tcp.lastValues.value(0).trimmed(), QByteArray("7.25"));
    QTRY_COMPARE(m_engine->Snapshot().connections.at(0).rowsWritten, quint64(1));
    const SConnectionStatus serial = m_engine->Snapshot().connections.at(1);
    QCOMPARE(serial.slot, 1);
    QVERIFY(serial.serial);
    QCOMPARE(serial.rowsWritten, quint64(1)); // only the settled load
    QCOMPARE(serial.notRecorded, quint64(3));
    QCOMPARE(serial.lastValues.value(0).trimmed(), QByteArray("0.00"));
    QCOMPARE(m_engine->Snapshot().delays.count, quint64(2));
}

void TestEngine::lineEndsLeaveTheCells_data()
{
    QTest::addColumn<SConn>("conn");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("cell"); // column C of the row
    const SConn delimited{
        .time = 0, .date = 0, .advanced = true, .delimiter = ',', .fields = {{1, 1, 3}}};
    // The end at 20 lies beyond the line and is cut back to it, so the field runs from position 3
    // to the last character before the line end.
    const SConn fixed{.time = 0, .date = 0, .advanced = true, .fields = {{3, 20, 3}}};
    QTest::newRow("weight without letters, CR LF")
        << SConn{} << QByteArray("  12.5\r\n") << "  12.5";
    QTest::newRow("weight without letters, LF") << SConn{} << QByteArray("  12.5\n") << "  12.5";
    QTest::newRow("last delimited field") << delimited << QByteArray(",kg\r\n") << "kg";
    QTest::newRow("field to the end") << fixed << QByteArray("ab,12 kg\r\n") << "12 kg";
    QTest::newRow("a CR inside stays") << fixed << QByteArray("ab,1\r2\n") << "1\r2";
}

void TestEngine::lineEndsLeaveTheCells()
{
    QFETCH(SConn, conn);
    QFETCH(QByteArray, line);
    QVERIFY(Start({conn}));
    // Only the second block write fails, so the same line is tested on both ways out: the first
    // time into a cell, the second time into the file.
    m_sheets->FailGoneFrom(2, SheetCall::SetValues); // the second row is kept
    m_engine->WriteDataRow(line.constData(), line.size(), 0);
    QTEST(CellOf(1, "C1")->text, "cell");
    m_engine->WriteDataRow(line.constData(), line.size(), 0);
    QFile csv(m_engine->UnwrittenRows().Path());
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray kept = csv.readAll();
    // The data string as received, the values as they would have gone into cells.
    QVERIFY2(kept.contains(CUnwrittenRows::Escaped(line).toLatin1()), kept.constData());
    QFETCH(QString, cell);
    QVERIFY2(kept.contains("\"" + CUnwrittenRows::Escaped(cell.toLatin1()).toLatin1() + "\""),
             kept.constData());
}

void TestEngine::burstInFewCalls()
{
    QVERIFY(Start({SConn{}}));
    for (int n = 1; n <= 500; ++n)
        m_engine->TakeDataString(QByteArray::number(n) + " kg\r\n", 0);
    QCOMPARE(m_engine->NextRow(0), 1); // queued, not yet written
    // The macro runs the event loop while it waits, and that is what empties the queue. A plain
    // comparison here would still see row 1.
    QTRY_COMPARE(m_engine->NextRow(0), 501);
    for (int n = 1; n <= 500; ++n)
        QCOMPARE(CellOf(1, QStringLiteral("C%1").arg(n))->text, QString::number(n) + u' ');
    // 500 rows in 5 calls are 100 rows a block. The single-cell call stays at 0, as it is the
    // fallback for a refused block.
    QCOMPARE(m_sheets->Calls(SheetCall::SetValues), 5);
    QCOMPARE(m_sheets->Calls(SheetCall::SetValue), 0);
    for (const SCellBlock &block : m_sheets->Blocks())
        QCOMPARE(block.columns, 5); // C to G in one run
    QCOMPARE(m_engine->UnwrittenRows().Count(), 0);
}

void TestEngine::queuedRowsInterleaveAsTheyArrived()
{
    // The same arrivals written one at a time and queued together land in the same cells.
    const QList<SConn> conns{SConn{}, SConn{.units = 0}, SConn{.row = 5}, SConn{.sheet = 2},
                             SConn{.sheet = 1,
                                   .time = 0,
                                   .date = 0,
                                   .advanced = true,
                                   .fields = {{0, 1, 1}, {1, 2, 3}, {2, 3, 27}}}};
    const QList<std::pair<int, QByteArray>> arrivals{
        {0, "1 kg\n"}, {1, "2 kg\n"}, {3, "3 kg\n"}, {2, "4 kg\n"}, {4, "XYZ\n"},
        {0, "5 kg\n"}, {3, "6 kg\n"}, {1, "7 kg\n"}, {4, "UVW\n"},  {2, "8 kg\n"}};
    // Captures the fixture, not a workbook, so each call reads whatever m_book points to at that
    // moment. The keys hold sheet, row and column counted from 0.
    auto cells = [&] {
        QMap<QString, QString> all;
        for (size_t sheet = 0; sheet < m_book->sheets.size(); ++sheet) {
            const auto &map = m_book->sheets[sheet]->cells;
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                // Stamps differ by the moment; their place and kind are what must agree.
                const QString text =
                    it->kind == SCellInput::Kind::DateTime ? QStringLiteral("<stamp>") : it->text;
                all.insert(
                    QStringLiteral("%1!%2,%3").arg(sheet).arg(it.key().first).arg(it.key().second),
                    text);
            }
        }
        return all;
    };

    QVERIFY(Start(conns));
    for (const auto &[i, line] : arrivals)
        m_engine->WriteDataRow(line.constData(), line.size(), i);
    const auto oneByOne = cells();
    QList<int> rowsOneByOne;
    for (int i = 0; i < conns.size(); ++i)
        rowsOneByOne << m_engine->NextRow(i);
    m_engine->StopCollection();

    m_sheets->OpenWorkbooks().clear();
    m_book = m_sheets->AddOpenWorkbook(QStringLiteral("/plant/Book.xls"), 3);
    QVERIFY(Start(conns));
    for (const auto &[i, line] : arrivals)
        m_engine->TakeDataString(line, i);
    // The last arrival is on sheet 1 and moves every connection there, so once connection 0 has
    // its final row, 1 + 8 = 9, the whole queue has been written.
    QTRY_COMPARE(m_engine->NextRow(0), rowsOneByOne[0]);
    for (int i = 0; i < conns.size(); ++i)
        QCOMPARE(m_engine->NextRow(i), rowsOneByOne[i]);
    QCOMPARE(cells(), oneByOne);
    QCOMPARE(m_sheets->Calls(SheetCall::SetValue), 0);
}

void TestEngine::refusedBlockFallsBack_data()
{
    QTest::addColumn<bool>("advanced");
    QTest::addColumn<int>("units");           // 0: a gap between weight and motion
    QTest::addColumn<int>("goodCells");       // cells written one by one before the refused one
    QTest::addColumn<QStringList>("weights"); // column C, rows 1 to 4
    QTest::addColumn<int>("nextRow");
    QTest::addColumn<int>("kept");
    // Three rows in one block; the block is refused, then one cell of the second row.
    QTest::newRow("simple") << false << 4 << 5 << QStringList{"1 ", "3 ", "", ""} << 3 << 1;
    // The run before the gap landed; the refused run is redone cell by cell, the row behind the
    // abandoned one moves up and leaves nothing of itself below.
    QTest::newRow("simple with a gap")
        << false << 0 << 3 << QStringList{"1 ", "3 ", "", ""} << 3 << 1;
    // Advanced mode: the row keeps its place and moves on; its refused cell is kept.
    QTest::newRow("advanced") << true << 4 << 2 << QStringList{"1", "", "3", ""} << 4 << 1;
}

void TestEngine::refusedBlockFallsBack()
{
    QFETCH(bool, advanced);
    QFETCH(int, units);
    QFETCH(int, goodCells);
    SConn conn{.units = units};
    if (advanced)
        conn = SConn{.time = 0, .date = 0, .advanced = true, .fields = {{0, 1, 3}, {1, 2, 4}}};
    const std::unique_ptr<CJournal> journal = OpenJournal();
    QVERIFY(journal);
    const auto stop = qScopeGuard([this] { m_engine.reset(); }); // before the journal goes
    QVERIFY(Start({conn}));
    // One block refused; then, cell by cell, the first cell of the second row is refused (in
    // advanced mode all its attempts).
    m_sheets->FailReportedAfter(units == 0 ? 1 : 0, SheetCall::SetValues, 1);
    m_sheets->FailReportedAfter(goodCells, SheetCall::SetValue,
                                advanced ? CMyGathra::kAdvancedModeAttempts : 1);
    for (const QByteArray &line :
         {QByteArray("1 kg\n"), QByteArray("2 kg\n"), QByteArray("3 kg\n")})
        m_engine->TakeDataString(line, 0);
    QTRY_COMPARE(m_engine->UnwrittenRows().Count(), 1);
    QTRY_VERIFY(m_sheets->Calls(SheetCall::SetValue) > goodCells);
    QCoreApplication::processEvents();
    QFETCH(QStringList, weights);
    for (int r = 0; r < weights.size(); ++r) {
        const SMemoryCell *cell = CellOf(1, QStringLiteral("C%1").arg(r + 1));
        QCOMPARE(cell ? cell->text : QString(), weights[r]);
    }
    if (!advanced) {
        // Nothing of the moved row is left on the row it came from.
        for (const char *reference : {"E3", "F3", "G3"})
            QVERIFY2(!CellOf(1, reference) || CellOf(1, reference)->text.isEmpty(), reference);
    }
    QTEST(m_engine->NextRow(0), "nextRow");
    QTEST(m_engine->UnwrittenRows().Count(), "kept");
    QFile csv(m_engine->UnwrittenRows().Path());
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QVERIFY(csv.readAll().contains("\"2 kg\\n\""));

    // The journal holds one record per data string, each written one at the row its cells
    // really went to, and one placement each.
    const std::vector<SJournalRow> rows = JournalRows(*journal);
    QCOMPARE(rows.size(), size_t(3));
    std::set<int> placesWritten;
    for (size_t i = 0; i < rows.size(); ++i) {
        const SRowRecord &r = rows[i].record;
        QCOMPARE(r.sequence, quint64(i + 1));
        QVERIFY(r.outcome != RowOutcome::Pending);
        if (r.outcome != RowOutcome::Written)
            continue;
        QVERIFY(placesWritten.insert(r.row).second);
        const SMemoryCell *cell = CellOf(1, QStringLiteral("C%1").arg(r.row));
        QVERIFY(cell);
        QCOMPARE(cell->text.trimmed(), QString::number(r.sequence));
    }
    CJournalReader reader;
    QVERIFY(reader.Open(journal->Options().path));
    std::set<quint64> placed;
    for (const SJournalPlacement &p : reader.PlacementsAfter(0, 100)) {
        QCOMPARE(p.rowPosition, rows.at(p.sequence - 1).position);
        QCOMPARE(p.row, rows.at(p.sequence - 1).record.row);
        QVERIFY(placed.insert(p.sequence).second);
    }
    QCOMPARE(placed.size(), size_t(3));
}

void TestEngine::goneMidBurstKeepsTheRest()
{
    QVERIFY(Start({SConn{}, SConn{.sheet = 2}}));
    QSignalSpy kept(m_engine.get(), &CMyGathra::RowKept);
    m_sheets->FailGoneFrom(2, SheetCall::SetValues);
    // Every third string goes to sheet 2, so 200 rows are meant for sheet 1 and 100 for sheet 2,
    // and the break falls while both still have rows waiting.
    for (int n = 1; n <= 300; ++n)
        m_engine->TakeDataString(QByteArray::number(n) + " kg\n", n % 3 == 0 ? 1 : 0);
    QTRY_COMPARE(m_engine->UnwrittenRows().Count() + 100, 300);
    QCoreApplication::processEvents();
    QCOMPARE(kept.size(), 200);
    // The first block landed whole, nothing after it; no row is both written and kept.
    QCOMPARE(m_sheets->Blocks().size(), size_t(1));
    QCOMPARE(m_sheets->Blocks()[0].Rows(), 100);
    QFile csv(m_engine->UnwrittenRows().Path());
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QSet<int> keptNumbers;
    const QList<QByteArray> lines = csv.readAll().split('\n');
    // Matches the data string as the file shows it, with its line feed as a backslash and the
    // letter n, and picks out the number that identifies the row.
    static const QRegularExpression number(QStringLiteral(",\"(\\d+) kg\\\\n\","));
    for (const QByteArray &line : lines.mid(1)) {
        if (const auto match = number.match(QString::fromLatin1(line)); match.hasMatch())
            keptNumbers.insert(match.captured(1).toInt());
    }
    QCOMPARE(keptNumbers.size(), 200);
    QSet<int> written;
    for (int sheet = 1; sheet <= 2; ++sheet)
        for (int r = 1; r <= 300; ++r)
            if (const SMemoryCell *cell = CellOf(sheet, QStringLiteral("C%1").arg(r)))
                written.insert(cell->text.trimmed().toInt());
    QCOMPARE(written.size(), 100);
    // 200 kept and 100 written with none in common account for each of the 300 strings exactly
    // once.
    QVERIFY(!written.intersects(keptNumbers));
    // The rows stopped where the spreadsheet went.
    QCOMPARE(m_engine->NextRow(0) + m_engine->NextRow(1), 102);
}

void TestEngine::stopWritesWhatWasQueued()
{
    QVERIFY(Start({SConn{}}));
    for (int n = 1; n <= 3; ++n)
        m_engine->TakeDataString(QByteArray::number(n) + " kg\n", 0);
    // No event loop has run since the strings were queued, so the rows can only have been written
    // by the stop itself.
    m_engine->StopCollection();
    QCOMPARE(CellOf(1, "C3")->text, QStringLiteral("3 "));
    QVERIFY(m_book->rowHeightsAdjusted); // given back at the end

    // A stop that finds the spreadsheet gone keeps the queue.
    m_book->sheets[0]->cells.clear();
    QVERIFY(Start({SConn{}}));
    QVERIFY(!m_book->rowHeightsAdjusted);
    m_engine->TakeDataString("4 kg\n", 0);
    m_sheets->FailGoneFrom(1);
    const QString csv = m_engine->UnwrittenRows().Path();
    m_engine->StopCollection();
    QVERIFY(!CellOf(1, "C1"));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\"4 kg\\n\""));
}

void TestEngine::startGivesUpWhenStopped()
{
    // Asked between sheet additions: the start ends there, without a message.
    int checks = 0;
    m_engine->SetStartCancel([&] { return ++checks > 4; });
    m_engine->AllocateConnections(0, 1);
    // Sheet 200 would take 197 additions to a workbook of three. The callback says stop from its
    // fifth call on, so fewer than ten sheets show that it is asked during the additions and not
    // only before or after them.
    m_engine->SetSheetNumber(0, 200);
    m_engine->SetWorkbookPath(m_book->fullName);
    QVERIFY(!m_engine->StartCollection());
    QVERIFY(m_engine->StartWasCancelled());
    QCOMPARE(m_engine->GetState(), CMyGathra::State::FailedStart);
    QVERIFY(m_questions->messages.isEmpty());
    QVERIFY(m_book->sheets.size() < 10);
    QVERIFY(!m_monitor->HasWindow());
}

void TestEngine::statusLineWhileRowsGoElsewhere()
{
    QVERIFY(Start({SConn{}}));
    m_engine->WriteDataRow("1 kg\n", 5, 0);
    QVERIFY(m_monitor->statusLine.isEmpty());
    m_sheets->FailGoneFrom(1);
    m_engine->WriteDataRow("2 kg\n", 5, 0);
    const QString file = QFileInfo(m_engine->UnwrittenRows().Path()).fileName();
    QCOMPARE(m_monitor->statusLine,
             QStringLiteral("The spreadsheet is lost: rows are kept in %1.").arg(file));
    // For as long as it lasts: a row that reaches its sheet again takes the line away.
    m_sheets->ClearFailures();
    m_engine->WriteDataRow("3 kg\n", 5, 0);
    QVERIFY(m_monitor->statusLine.isEmpty());
}

void TestEngine::fullSheetStaysOnTheStatusLine()
{
    // One connection's sheet is full while another writes: the line says so all the while.
    QVERIFY(Start({SConn{.row = 65536}, SConn{.sheet = 2}}));
    m_engine->WriteDataRow("1 kg\n", 5, 0);
    m_engine->WriteDataRow("2 kg\n", 5, 0);
    const QString full = QStringLiteral("Rows go to %1: the sheet is full.")
                             .arg(QFileInfo(m_engine->UnwrittenRows().Path()).fileName());
    QCOMPARE(m_monitor->statusLine, full);
    m_engine->WriteDataRow("3 kg\n", 5, 1);
    QCOMPARE(m_monitor->statusLine, full);
    m_engine->WriteDataRow("4 kg\n", 5, 0);
    QCOMPARE(m_monitor->statusLine, full);
}

void TestEngine::goneSpreadsheetIsBroughtBack_data()
{
    QTest::addColumn<bool>("saved");    // the workbook was saved after the third row
    QTest::addColumn<bool>("hasFile");  // the workbook of the run has a file
    QTest::addColumn<int>("rewritten"); // rows the new workbook gets from the journal
    QTest::addColumn<bool>("journal");  // the real journal, else one in memory
    QTest::newRow("saved during the run") << true << true << 2 << false;
    QTest::newRow("its own file, never saved") << false << true << 5 << false;
    QTest::newRow("no file at all") << false << false << 5 << false;
    QTest::newRow("saved, real journal") << true << true << 2 << true;
}

void TestEngine::goneSpreadsheetIsBroughtBack()
{
    QFETCH(bool, saved);
    QFETCH(bool, hasFile);
    QFETCH(bool, journal);
    if (hasFile)
        m_sheets->Files()[m_book->fullName] = *m_book; // as it is on disk before the run
    else
        m_book->fullName = QStringLiteral("Untitled 1");
    CMemoryArchive archive;
    const std::unique_ptr<CJournal> real = journal ? OpenJournal() : nullptr;
    QCOMPARE(real != nullptr, journal);
    const auto stop = qScopeGuard([this] { m_engine.reset(); }); // before the archive goes
    if (!journal) {
        m_engine->SetRowSink(&archive);
        m_engine->SetRowArchive(&archive);
    }
    QSignalSpy steps(m_engine.get(), &CMyGathra::RecoveryStep);
    // Connection 2 asks for a sheet the workbook lacks, which the run adds.
    QVERIFY(Start({SConn{}, SConn{.sheet = 5}}));
    for (int n = 1; n <= 5; ++n) {
        m_engine->WriteDataRow(QByteArray::number(n) + " kg\n", 5, n % 2);
        if (n == 3 && saved)
            QVERIFY(!m_engine->SaveWorkbook().isEmpty());
    }
    m_sheets->FailGoneFrom(1, SheetCall::SetValues);
    for (int n = 6; n <= 8; ++n)
        m_engine->TakeDataString(QByteArray::number(n) + " kg\n", n % 2);
    QTRY_COMPARE(m_sheets->Ends(), 1);
    QTRY_COMPARE(m_engine->NextRow(0) + m_engine->NextRow(1), 10);
    QTRY_VERIFY(!steps.isEmpty() && steps.last().first().toString().contains("is back"));
    QVERIFY2(steps.last().first().toString().contains(QStringLiteral("%1 rows").arg(saved ? 2 : 5)),
             qPrintable(steps.last().first().toString()));
    QCOMPARE(m_engine->UnwrittenRows().Count(), 0);

    // Every row once, on its connection's sheet, in the workbook now open.
    QCOMPARE(int(m_sheets->OpenWorkbooks().size()), 1);
    const auto &book = *m_sheets->OpenWorkbooks()[0];
    QMap<QString, QStringList> bySheet;
    for (const auto &sheet : book.sheets) {
        QStringList weights;
        for (int r = 0; r < 10; ++r)
            if (const SMemoryCell *cell =
                    CMemorySpreadsheet::Cell(*sheet, QStringLiteral("C%1").arg(r + 1)))
                weights << cell->text.trimmed();
        bySheet[sheet->name] = weights;
    }
    QCOMPARE(bySheet.value(QStringLiteral("Sheet1")), (QStringList{"2", "4", "6", "8"}));
    QCOMPARE(bySheet.value(QStringLiteral("Newsheet5")), (QStringList{"1", "3", "5", "7"}));
    if (journal) {
        // The loss and the recovery are entries of the run's chain, which verifies with them.
        QCOMPARE(SpreadsheetEvents(*real),
                 (QStringList{"spreadsheet lost", "spreadsheet brought back"}));
        const SVerifyReport report = VerifyRun(*real);
        QVERIFY2(report.failure.isEmpty(), qPrintable(report.failure));
        QCOMPARE(report.rows, 8);
    }
    m_engine->StopCollection();
}

void TestEngine::lostSpreadsheetIsBroughtBackWhenAsked_data()
{
    QTest::addColumn<bool>("journal"); // the real journal, else one in memory
    QTest::newRow("memory") << false;
    QTest::newRow("journal") << true;
}

void TestEngine::lostSpreadsheetIsBroughtBackWhenAsked()
{
    // The window program keeps the rows of a lost spreadsheet; Bring back gets the workbook
    // last saved again with every row at its own row, the kept ones too, and the run goes on
    // below them. Two connections share the sheet, so their kept rows interleave.
    QFETCH(bool, journal);
    CMemoryArchive archive;
    const std::unique_ptr<CJournal> real = journal ? OpenJournal() : nullptr;
    QCOMPARE(real != nullptr, journal);
    const auto stop = qScopeGuard([this] { m_engine.reset(); }); // before the archive goes
    m_sheets->Files()[m_book->fullName] = *m_book;
    if (!journal) {
        m_engine->SetRowSink(&archive);
        m_engine->SetRowArchive(&archive);
    }
    m_engine->SetBringBack(false);
    QVERIFY(Start({SConn{}, SConn{}}));
    QVERIFY(!m_engine->CanBringBack());
    for (int n = 1; n <= 3; ++n)
        m_engine->WriteDataRow(QByteArray::number(n) + " kg\n", 5, n % 2);
    QVERIFY(!m_engine->SaveWorkbook().isEmpty());
    m_engine->WriteDataRow("4 kg\n", 5, 0); // written, but not in the saved file
    m_sheets->FailGoneFrom(1);
    for (int n = 5; n <= 7; ++n)
        m_engine->TakeDataString(QByteArray::number(n) + " kg\n", n % 2);
    QTRY_COMPARE(m_engine->UnwrittenRows().Count(), 3);
    QVERIFY2(
        m_monitor->statusLine.startsWith(QStringLiteral("The spreadsheet is lost: rows are kept")),
        qPrintable(m_monitor->statusLine));
    QVERIFY(m_monitor->bringBackOffered);
    QCOMPARE(m_sheets->Ends(), 0); // nothing is replaced until the operator asks
    // The loss is in the run's record when it happens, not only once the operator acts on it.
    if (journal)
        QCOMPARE(SpreadsheetEvents(*real), QStringList{QStringLiteral("spreadsheet lost")});

    QSignalSpy steps(m_engine.get(), &CMyGathra::RecoveryStep);
    QVERIFY(m_engine->BringBack());
    QVERIFY(!m_monitor->bringBackOffered);
    QVERIFY(!m_engine->BringBack()); // one at a time
    QTRY_VERIFY(!steps.isEmpty() && steps.last().first().toString().contains("is back"));
    QTRY_VERIFY(m_monitor->statusLine.isEmpty());
    QVERIFY(!m_monitor->bringBackOffered);
    QCOMPARE(m_sheets->Ends(), 1); // the gone one was ended
    m_engine->WriteDataRow("8 kg\n", 5, 1);
    m_engine->WriteDataRow("9 kg\n", 5, 0);

    QCOMPARE(int(m_sheets->OpenWorkbooks().size()), 1);
    const SMemorySheet &sheet = *m_sheets->OpenWorkbooks()[0]->sheets[0];
    for (int r = 1; r <= 9; ++r) {
        const SMemoryCell *cell = CMemorySpreadsheet::Cell(sheet, QStringLiteral("C%1").arg(r));
        QCOMPARE(cell ? cell->text.trimmed() : QString(), QString::number(r));
    }
    // The kept rows are written rows now: a save holds them, and the stop offers nothing.
    QVERIFY(!m_engine->SaveWorkbook().isEmpty());
    if (journal) {
        const auto rows = JournalRows(*real);
        QCOMPARE(rows.size(), size_t(9));
        for (const SJournalRow &row : rows)
            QCOMPARE(row.record.outcome, RowOutcome::Written);
        // Both events are entries of the run's chain, which still verifies with them.
        QCOMPARE(SpreadsheetEvents(*real),
                 (QStringList{"spreadsheet lost", "spreadsheet brought back"}));
        const SVerifyReport report = VerifyRun(*real);
        // The rows kept and then written have two placements each, each with its own place.
        QVERIFY2(report.failure.isEmpty(), qPrintable(report.failure));
    } else {
        QTRY_COMPARE(archive.settlements, 9 + 3);
    }
    const auto unsaved = m_engine->UnsavedRows();
    QVERIFY(unsaved);
    QCOMPARE(int(unsaved->size()), 0);
    QVERIFY(!m_engine->LostRows());
    m_engine->StopCollection();
}

void TestEngine::saveHoldsWhatWasWrittenBeforeIt()
{
    // Two connections share a sheet from rows far apart: a save holds the rows written before
    // it on both, and none written after, whichever row they went to.
    CMemoryArchive archive;
    const auto stop = qScopeGuard([this] { m_engine.reset(); }); // before the archive goes
    m_engine->SetRowSink(&archive);
    m_engine->SetRowArchive(&archive);
    QVERIFY(Start({SConn{.row = 1000}, SConn{.row = 2}}));
    for (int n = 1; n <= 6; ++n)
        m_engine->WriteDataRow(QByteArray::number(n) + " kg\n", 5, n % 2);
    const QString path = m_engine->SaveWorkbook();
    QVERIFY(!path.isEmpty());
    for (int n = 7; n <= 10; ++n)
        m_engine->WriteDataRow(QByteArray::number(n) + " kg\n", 5, n % 2);
    QTRY_COMPARE(archive.settlements, 10);
    QCOMPARE(int(archive.saves.size()), 1);

    const auto lacking = archive.RowsMissingFrom(archive.saves.back());
    QVERIFY(lacking);
    QList<quint64> lackingSequences;
    for (const SRowRecord &row : *lacking)
        lackingSequences << row.sequence;
    QCOMPARE(lackingSequences, (QList<quint64>{7, 8, 9, 10}));

    // The file holds exactly those before the save: it does not share the open sheets.
    const SMemoryWorkbook file = m_sheets->Files().value(path);
    QCOMPARE(int(file.sheets.size()), int(m_book->sheets.size()));
    for (const SRowRecord &row : archive.records) {
        const SMemoryCell *cell =
            CMemorySpreadsheet::Cell(*file.sheets[0], QStringLiteral("C%1").arg(row.row));
        QCOMPARE(cell != nullptr, row.sequence <= 6);
    }
}

void TestEngine::linksAreReadWhileTheSpreadsheetWaits_data()
{
    QTest::addColumn<SheetCall>("held");
    QTest::newRow("a save") << SheetCall::Save;
    QTest::newRow("a frozen write") << SheetCall::SetValues;
}

void TestEngine::linksAreReadWhileTheSpreadsheetWaits()
{
    // While the spreadsheet takes its time, data strings go on being taken, stamped and
    // recorded; their writes follow once it answers.
    QFETCH(SheetCall, held);
    CMemoryArchive archive;
    const auto release = qScopeGuard([this] {
        m_sheets->ReleaseCalls();
        m_engine.reset(); // before the archive goes
    });
    m_engine->SetRowSink(&archive);
    m_engine->SetAutoSaveSeconds(held == SheetCall::Save ? 1 : 0);
    QVERIFY(Start({SConn{}}));
    m_engine->WriteDataRow("1 kg\n", 5, 0);
    m_sheets->HoldCalls(held);
    if (held == SheetCall::SetValues)
        m_engine->TakeDataString("2 kg\n", 0);
    QTRY_COMPARE(m_sheets->HeldCalls(), 1);
    for (int n = 3; n <= 12; ++n) {
        m_engine->TakeDataString(QByteArray::number(n) + " kg\n", 0);
        QCoreApplication::processEvents();
    }
    QCOMPARE(int(archive.records.size()), held == SheetCall::SetValues ? 12 : 11);
    QCOMPARE(m_monitor->dataCount[0], held == SheetCall::SetValues ? 12 : 11);
    QCOMPARE(m_sheets->Calls(held), held == SheetCall::SetValues ? 1 : 0); // still waiting
    m_sheets->ReleaseCalls();
    QTRY_COMPARE(m_engine->NextRow(0), held == SheetCall::SetValues ? 13 : 12);
}

void TestEngine::journalGivesBackWhatTheSaveLacks()
{
    // Two connections share a sheet from rows 2 and 1000; a save between the rows.
    const std::unique_ptr<CJournal> journal = OpenJournal();
    QVERIFY(journal);
    const auto stop = qScopeGuard([this] { m_engine.reset(); }); // before the journal goes
    QVERIFY(Start({SConn{.row = 2}, SConn{.row = 1000}}));
    for (int n = 1; n <= 4; ++n)
        m_engine->WriteDataRow(QByteArray::number(n) + " kg\n", 5, n % 2);
    QVERIFY(!m_engine->SaveWorkbook().isEmpty());
    for (int n = 5; n <= 9; ++n)
        m_engine->WriteDataRow(QByteArray::number(n) + " kg\n", 5, n % 2);
    const SWorkbookSave save{m_book->fullName, QDateTime::currentDateTime(), 1}; // the first

    // As a recovery asks for it: from a thread other than the engine's.
    auto lacking = std::async(std::launch::async, [&] { return journal->RowsMissingFrom(save); });
    const auto missing = lacking.get();
    QVERIFY(missing);
    QList<quint64> sequences;
    for (const SRowRecord &r : *missing) {
        sequences << r.sequence;
        const SMemoryCell *cell = CellOf(1, QStringLiteral("C%1").arg(r.row));
        QVERIFY(cell);
        QCOMPARE(cell->text.trimmed(), QString::number(r.sequence));
    }
    QCOMPARE(sequences, (QList<quint64>{5, 6, 7, 8, 9}));
    const auto all = journal->RowsMissingFrom(std::nullopt);
    QVERIFY(all);
    QCOMPARE(all->size(), size_t(9));
    QCOMPARE(all->front().row, 1000); // the first data string was the second connection's
}

void TestEngine::autoSave()
{
    // A workbook that was never saved gets a name in the data folder, then plain saves.
    m_sheets->OpenWorkbooks().clear();
    m_book.reset();
    m_engine->SetAutoSaveSeconds(60);
    QVERIFY(Start({SConn{}}));
    QVERIFY(m_engine->IsTimerRunning(CMyGathra::kAutoSaveTimer));
    m_engine->OnTimer(CMyGathra::kAutoSaveTimer);
    m_engine->OnTimer(CMyGathra::kAutoSaveTimer);
    QCOMPARE(m_sheets->Calls(SheetCall::SaveAs), 1);
    QCOMPARE(m_sheets->Calls(SheetCall::Save), 1);
    const QString name = m_engine->Workbook()->FullName().value;
    const QString folder = m_dir->filePath(QStringLiteral("data/"));
    QVERIFY2(QRegularExpression(QRegularExpression::escape(folder) + "Veltmark\\d{12}\\.xls")
                 .match(name)
                 .hasMatch(),
             qPrintable(name));

    // A failed first save leaves the name to the next tick.
    m_engine.reset();
    m_engine = std::make_unique<CMyGathra>(*m_sheets, *m_monitor, *m_questions);
    m_sheets->OpenWorkbooks().clear();
    m_sheets->FailReportedAfter(0, SheetCall::SaveAs, 1);
    QVERIFY(Start({SConn{}}));
    m_engine->OnTimer(CMyGathra::kAutoSaveTimer);
    m_engine->OnTimer(CMyGathra::kAutoSaveTimer);
    // The call counts run on from the first half, and a failed call counts too: one earlier, one
    // refused and one that succeeds. The plain save stays at 1, as no tick came after the name was
    // set.
    QCOMPARE(m_sheets->Calls(SheetCall::SaveAs), 3);
    QCOMPARE(m_sheets->Calls(SheetCall::Save), 1);
}

void TestEngine::printBufferCheck()
{
    m_engine->SetPrintBufferMode(true);
    QVERIFY(Start({SConn{}}));
    QVERIFY(m_engine->IsTimerRunning(CMyGathra::kPrintBufferTimer));
    QSignalSpy stop(m_engine.get(), &CMyGathra::StopRequested);
    m_engine->OnTimer(CMyGathra::kPrintBufferTimer);
    QCOMPARE(stop.size(), 0);
    // Asking whether the application is visible serves as the sign of life. While it answers, no
    // stop is requested.
    QCOMPARE(m_sheets->Calls(SheetCall::Visible), 1);

    m_sheets->FailGoneFrom(1);
    m_engine->OnTimer(CMyGathra::kPrintBufferTimer);
    QCOMPARE(stop.size(), 0); // posted, not sent
    // The signal comes through the event loop, so it arrives only after the timer handler has
    // returned. The stop is thus not carried out from inside that handler.
    QVERIFY(stop.wait(5000));
    QCOMPARE(stop.size(), 1);
}

void TestEngine::stopAndRelease()
{
    QVERIFY(Start({SConn{}}));
    m_engine->StopCollection();
    QCOMPARE(m_engine->GetState(), CMyGathra::State::Idle);
    QVERIFY(!m_monitor->HasWindow());
    QVERIFY(m_sheets->UserControl());
    QVERIFY(!m_sheets->QuitCalled()); // the workbook stays open for the operator
    // A second stop must not touch the spreadsheet, which by now belongs to the operator, so the
    // total of calls has to stay the same.
    const int calls = m_sheets->Calls();
    m_engine->StopCollection();
    QCOMPARE(m_sheets->Calls(), calls);

    // With no document left, the application is told to quit.
    QVERIFY(Start({SConn{}}));
    m_sheets->OpenWorkbooks().clear();
    // Here the engine is destroyed while a run is still on. Whether it quits the application
    // depends on the open workbooks: one was left above, none is left here.
    m_engine.reset();
    QVERIFY(m_sheets->QuitCalled());
}

void TestEngine::slotsNameTheirLinks()
{
    // TCP links come first, so a serial slot listed above a TCP one has a higher connection
    // number than its slot: messages and lamps must say the slot the operator sees.
    CConnectionList list;
    list.Append();
    list.SetLinkType(LINK_COM);
    list.SetComPortIndex(kUnmappedComPort - 1);
    list.SetDescription("Silo east");
    list.Append();
    list.SetLinkType(LINK_NONE);
    list.Append();
    list.SetLinkType(LINK_TCP);
    list.SetIpAddress(0x7f000001);
    QVERIFY(HandOverSlots(*m_engine, list, SConfigSettings{}));
    QCOMPARE(m_engine->Name(0), QStringLiteral("slot 3"));
    QCOMPARE(m_engine->Name(1), QStringLiteral("slot 1 (Silo east)"));
    QCOMPARE(m_monitor->slotNumbers.value(0), 3);
    QCOMPARE(m_monitor->slotNumbers.value(1), 1);
}

void TestEngine::rowsCarryTheirSlot()
{
    // The connection number stays first; the slot goes beside it into every record of the row.
    const std::unique_ptr<CJournal> journal = OpenJournal();
    QVERIFY(journal);
    m_engine->SetRowArchive(nullptr); // nothing to bring the sheet back: the rows are kept
    const auto stop = qScopeGuard([this] { m_engine.reset(); }); // before the journal goes
    QVERIFY(Start({SConn{.slot = 4}, SConn{}}));
    m_sheets->FailGoneFrom(1);
    m_engine->TakeDataString("1 kg\n", 0);
    m_engine->TakeDataString("2 kg\n", 1);
    QTRY_COMPARE(m_engine->UnwrittenRows().Count(), 2);
    QFile csv(m_engine->UnwrittenRows().Path());
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    QVERIFY2(lines[0].endsWith(",\"values\",\"slot\""), lines[0]);
    QVERIFY2(lines[1].startsWith("1,\"Scale 1\",") && lines[1].endsWith(",4"), lines[1]);
    QVERIFY2(lines[2].startsWith("2,\"Scale 2\",") && lines[2].endsWith(","), lines[2]);
    const auto rows = JournalRows(*journal);
    QCOMPARE(rows.size(), size_t(2));
    QCOMPARE(rows[0].record.connection, 0);
    QCOMPARE(rows[0].record.slot, 4);
    QCOMPARE(rows[1].record.slot, 0); // none given: none recorded
}

void TestEngine::keptRowsEachRecordARow()
{
    // Rows kept while the spreadsheet is gone never moved on; two connections share the sheet.
    // Each record still names a row of its own, in order of arrival, as an export shows it.
    const std::unique_ptr<CJournal> journal = OpenJournal();
    QVERIFY(journal);
    m_engine->SetRowArchive(nullptr);                            // nothing brings the sheet back
    const auto stop = qScopeGuard([this] { m_engine.reset(); }); // before the journal goes
    QVERIFY(Start({SConn{}, SConn{}}));
    m_sheets->FailGoneFrom(1);
    for (int i = 0; i < 5; ++i)
        m_engine->TakeDataString(QByteArray::number(i) + " kg\n", i % 2);
    QTRY_COMPARE(m_engine->UnwrittenRows().Count(), 5);
    const auto rows = JournalRows(*journal);
    QCOMPARE(rows.size(), size_t(5));
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(rows[size_t(i)].record.outcome, RowOutcome::Kept);
        QCOMPARE(rows[size_t(i)].record.row, i + 1);
    }
}

void TestEngine::slotsHandOverTheirProtocols()
{
    // Each link cuts where its slot's profile ends a frame, and the serial one opens with the
    // slot's line format.
    CConnectionList list;
    list.Append();
    list.SetLinkType(LINK_COM);
    // The list counts ports from 0, so one less than the port number is stored.
    list.SetComPortIndex(kUnmappedComPort - 1);
    list.SetProtocol({EProtocol::TwoLine});
    list.SetLineFormat(3); // 7O1
    list.Append();
    list.SetLinkType(LINK_TCP);
    list.SetProtocol({EProtocol::Standard});
    // This slot sets no protocol, so it shows the default, a frame that ends at LF.
    list.Append();
    list.SetLinkType(LINK_TCP);
    QVERIFY(HandOverSlots(*m_engine, list, SConfigSettings{}));
    const SSerialLine line = m_engine->SerialLink(0)->Line();
    QCOMPARE(line.byteSize, quint8(7));
    // Line values follow the Windows serial codes, where parity 1 is odd and stop bits 0 means one
    // stop bit.
    QCOMPARE(line.parity, quint8(1));
    QCOMPARE(line.stopBits, quint8(0));
    QCOMPARE(m_engine->SerialLink(0)->FrameEnd(), kEtx);
    // Links are numbered within their own kind, so TCP link 0 is the second slot of the list and
    // TCP link 1 the third.
    QCOMPARE(m_engine->TcpLink(0)->FrameEnd(), '\r');
    QCOMPARE(m_engine->TcpLink(1)->FrameEnd(), '\n');
}

void TestEngine::autoSaveInterval()
{
    m_engine->SetAutoSaveSeconds(3600);
    QCOMPARE(m_engine->AutoSaveInterval(), std::chrono::milliseconds(3'600'000));
    // 3660 seconds give the same interval as 3600, which is 3,600,000 milliseconds and not
    // 3,660,000.
    m_engine->SetAutoSaveSeconds(3660);
    QCOMPARE(m_engine->AutoSaveInterval(), std::chrono::milliseconds(3'600'000));
    // 0 turns automatic saving off. The poll and reconnect timers run all the same, while the
    // print buffer timer needs its own mode, which printBufferCheck sets.
    m_engine->SetAutoSaveSeconds(0);
    QVERIFY(Start({SConn{}}));
    QVERIFY(!m_engine->IsTimerRunning(CMyGathra::kAutoSaveTimer));
    QVERIFY(m_engine->IsTimerRunning(CMyGathra::kPollTimer));
    QVERIFY(m_engine->IsTimerRunning(CMyGathra::kReconnectTimer));
    QVERIFY(!m_engine->IsTimerRunning(CMyGathra::kPrintBufferTimer));
}

void TestEngine::weighingIdFindsTheJournalRow()
{
    // Connection 1 writes its short weighing id into H; connection 2 has no such column. Each
    // id leads back to its own row in the journal, as ponderix-journal show looks it up.
    const std::unique_ptr<CJournal> journal = OpenJournal();
    QVERIFY(journal);
    const auto stop = qScopeGuard([this] { m_engine.reset(); }); // before the journal goes
    QVERIFY(Start({SConn{.weighingId = 8}, SConn{.sheet = 2}}));
    const QList<std::pair<QByteArray, int>> rows{{"1 kg\n", 0}, {"2 kg\n", 1}, {"3 kg\n", 0}};
    for (const auto &[line, connection] : rows)
        m_engine->WriteDataRow(line.constData(), line.size(), connection);
    QVERIFY(!CellOf(2, "H1"));

    journal->Flush();
    CJournalReader reader;
    QVERIFY(reader.Open(journal->Options().path));
    for (const auto &[cell, weight, sequence] :
         {std::tuple{"H1", "1", 1}, std::tuple{"H2", "3", 3}}) {
        const SMemoryCell *id = CellOf(1, QLatin1String(cell));
        QVERIFY(id);
        QCOMPARE(id->text, ShortWeighingId(m_engine->RunId(), quint64(sequence)));
        const auto ref = ParseWeighingId(id->text);
        QVERIFY(ref);
        const auto run = reader.FindRun(ref->run);
        QVERIFY(run);
        QCOMPARE(run->runId, m_engine->RunId());
        const auto found = reader.RowOfRun(run->id, ref->sequence);
        QVERIFY(found);
        QCOMPARE(found->row.record.values.value(0).trimmed(), QByteArray(weight));
    }
    m_engine->StopCollection();
}

// Entry point for a runner that owns main. The result is 0 when all tests passed. Waiting for
// queued rows needs an event loop, so a Qt application object has to exist before this is called.
int RunEngineTests(int argc, char **argv)
{
    TestEngine test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_engine.moc"
