// The engine with the in-memory spreadsheet and a real journal: what the journal keeps of each
// data string, and which rows it gives back for a save.

#include "CMemorySpreadsheet.h"
#include "CRecordingMonitor.h"
#include "CScriptedQuestions.h"
#include "engine/CMyGathra.h"
#include "journal/CJournal.h"
#include "journal/CJournalReader.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <set>

namespace {

constexpr int kUnmappedComPort = 200; // no device answers: rows are fed to the engine directly

// Hands every call on to the journal and keeps the saves, which the engine numbers.
class CSaveTap : public CRowSink
{
public:
    explicit CSaveTap(CJournal &journal)
        : m_journal(journal)
    {}
    void RunStarted(const SRunInfo &run) override { m_journal.RunStarted(run); }
    void RowArrived(const SRowRecord &row) override { m_journal.RowArrived(row); }
    void RowSettled(const SRowRecord &row) override { m_journal.RowSettled(row); }
    void WorkbookSaved(const SWorkbookSave &save) override
    {
        saves.push_back(save);
        m_journal.WorkbookSaved(save);
    }
    void RunEnded() override { m_journal.RunEnded(); }

    std::vector<SWorkbookSave> saves;

private:
    // Held by reference, not owned, so the journal has to outlive the tap; cleanup() resets the
    // tap first.
    CJournal &m_journal;
};

// What sets one connection of a run apart from the next. Start() turns it into engine settings;
// advanced replaces the time and date columns with two user fields, and units = 0 leaves column 4
// out.
struct SConn
{
    int row = 0;
    bool advanced = false;
    int units = 4;
};

} // namespace

class TestJournalEngine : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void oneRecordPerDataString_data();
    void oneRecordPerDataString();
    void saveHoldsTheRowsWrittenBeforeIt();

private:
    bool Start(const QList<SConn> &conns);
    std::vector<SJournalRow> RunRows();

    // Declared first and so destroyed last: the journal file lies in this directory. A new one for
    // each test row keeps the journals of two rows apart.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CMemorySpreadsheet> m_sheets;
    std::unique_ptr<CRecordingMonitor> m_monitor;
    std::unique_ptr<CScriptedQuestions> m_questions;
    std::unique_ptr<CJournal> m_journal;
    std::unique_ptr<CSaveTap> m_tap;
    std::unique_ptr<CMyGathra> m_engine;
    std::shared_ptr<SMemoryWorkbook> m_book;
};

void TestJournalEngine::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Set before the journal and the engine are made, so that neither can start out from the data
    // directory or settings of the machine the test runs on.
    qputenv("PONDERIX_DATA_DIR", m_dir->filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("PONDERIX_SETTINGS", m_dir->filePath(QStringLiteral("none.conf")).toLocal8Bit());
    m_sheets = std::make_unique<CMemorySpreadsheet>();
    m_monitor = std::make_unique<CRecordingMonitor>();
    m_questions = std::make_unique<CScriptedQuestions>();
    CJournal::SOptions options;
    options.path = m_dir->filePath(QStringLiteral("Journal.sqlite"));
    options.collectorId = QStringLiteral("line-1");
    m_journal = std::make_unique<CJournal>(options);
    QVERIFY(m_journal->Open());
    m_tap = std::make_unique<CSaveTap>(*m_journal);
    m_engine = std::make_unique<CMyGathra>(*m_sheets, *m_monitor, *m_questions);
    m_engine->SetRowSink(m_tap.get());
    m_engine->SetRowArchive(m_journal.get());
    m_book = m_sheets->AddOpenWorkbook(QStringLiteral("/plant/Book.xls"), 1);
}

void TestJournalEngine::cleanup()
{
    m_engine.reset(); // before the journal it tells
    m_tap.reset();
    m_journal.reset();
    qunsetenv("PONDERIX_DATA_DIR");
    qunsetenv("PONDERIX_SETTINGS");
}

// Gives each connection the same sheet and columns. A simple row fills columns 3 to 7, five cells,
// or four with a gap at column 4 when units is 0. An advanced row fills columns 3 and 4 from the
// user fields. Column 3 gets the leading number in both modes, which is why the tests can look a
// row up in column C.
bool TestJournalEngine::Start(const QList<SConn> &conns)
{
    m_engine->AllocateConnections(0, int(conns.size()));
    for (int i = 0; i < conns.size(); ++i) {
        const SConn &c = conns[i];
        m_engine->SetSerialSettings(i, kUnmappedComPort, 4, 0);
        m_engine->SetSheetNumber(i, 1);
        m_engine->SetNextRow(i, c.row);
        m_engine->SetColumn(i, &SColumnFields::weight, 3);
        m_engine->SetColumn(i, &SColumnFields::units, c.units);
        m_engine->SetColumn(i, &SColumnFields::motion, 5);
        m_engine->SetColumn(i, &SColumnFields::time, c.advanced ? 0 : 6);
        m_engine->SetColumn(i, &SColumnFields::date, c.advanced ? 0 : 7);
        m_engine->SetAdvanceRows(i, true);
        m_engine->SetAdvancedMode(i, c.advanced);
        if (c.advanced) {
            m_engine->SetUserFieldRange(i, 0, 0, 1);
            m_engine->SetUserFieldColumn(i, 0, 3);
            m_engine->SetUserFieldRange(i, 1, 1, 2);
            m_engine->SetUserFieldColumn(i, 1, 4);
        }
    }
    m_engine->SetWorkbookPath(m_book->fullName);
    return m_engine->StartCollection();
}

// Reads the current run back through a reader of its own. The flush comes first so that rows still
// on their way to the file are counted. A file that cannot be opened and a run that is not found
// both give an empty list, which the caller's check of the size catches.
std::vector<SJournalRow> TestJournalEngine::RunRows()
{
    m_journal->Flush();
    CJournalReader reader;
    if (!reader.Open(m_journal->Options().path))
        return {};
    const auto run = reader.FindRun(m_engine->RunId().toString(QUuid::WithoutBraces));
    return run ? reader.RowsOfRun(run->id) : std::vector<SJournalRow>{};
}

void TestJournalEngine::oneRecordPerDataString_data()
{
    QTest::addColumn<bool>("advanced");
    QTest::addColumn<int>("units");     // 0: a gap between weight and motion
    QTest::addColumn<int>("goodCells"); // cells written one by one before the refused one
    // Three rows in one block; the block is refused, then the second row's first cell, and the
    // engine places the rows again.
    QTest::newRow("simple") << false << 4 << 5;
    QTest::newRow("simple with a gap") << false << 0 << 3;
    QTest::newRow("advanced") << true << 4 << 2;
}

// Feeds three data strings, makes the spreadsheet refuse the block and then one cell, and checks
// that the journal still holds one settled record and one placement for each string.
void TestJournalEngine::oneRecordPerDataString()
{
    QFETCH(bool, advanced);
    QFETCH(int, units);
    QFETCH(int, goodCells);
    QVERIFY(Start({SConn{.advanced = advanced, .units = units}}));
    // With a gap a row is two blocks, column 3 and columns 5 to 7. One block call is let through
    // and the next refused, so three cells of the first row remain to be written singly; without a
    // gap the first block call is refused and five remain.
    m_sheets->FailReportedAfter(units == 0 ? 1 : 0, SheetCall::SetValues, 1);
    m_sheets->FailReportedAfter(goodCells, SheetCall::SetValue,
                                advanced ? CMyGathra::kAdvancedModeAttempts : 1);
    // The loop does not return to the event loop, so the three strings are waiting together when
    // the engine gets to write. String n carries the number n, which is also its expected
    // sequence, so a cell's text tells which record it came from.
    for (int n = 1; n <= 3; ++n)
        m_engine->TakeDataString(QByteArray::number(n) + " kg\n", 0);
    QTRY_COMPARE(m_engine->UnwrittenRows().Count(), 1);
    QTRY_VERIFY(m_sheets->Calls(SheetCall::SetValue) > goodCells);
    QCoreApplication::processEvents();

    const std::vector<SJournalRow> rows = RunRows();
    QCOMPARE(rows.size(), size_t(3));
    std::set<int> places;
    for (size_t i = 0; i < rows.size(); ++i) {
        const SRowRecord &r = rows[i].record;
        QCOMPARE(r.sequence, quint64(i + 1));
        QVERIFY2(r.outcome != RowOutcome::Pending, qPrintable(QString::number(r.sequence)));
        if (r.outcome != RowOutcome::Written)
            continue;
        // insert() reports false for a row number already in the set, so two written records that
        // claim the same sheet row fail here.
        QVERIFY(places.insert(r.row).second);
        // The row the journal names is the one the cell really went to.
        const SMemoryCell *cell =
            CMemorySpreadsheet::Cell(*m_book->sheets[0], QStringLiteral("C%1").arg(r.row));
        QVERIFY2(cell, qPrintable(QString::number(r.row)));
        QCOMPARE(cell->text.trimmed(), QString::number(r.sequence));
    }
    // One placement for each row, in the order they were settled.
    CJournalReader reader;
    QVERIFY(reader.Open(m_journal->Options().path));
    const auto placements = reader.PlacementsAfter(0, 100);
    QCOMPARE(placements.size(), size_t(3));
    std::set<quint64> placed;
    for (const SJournalPlacement &p : placements) {
        // The loop above has shown that the sequences run 1, 2, 3 without a hole, so sequence - 1
        // is the index into rows.
        const SRowRecord &r = rows[p.sequence - 1].record;
        QCOMPARE(p.rowPosition, rows[p.sequence - 1].position);
        QCOMPARE(p.runId, m_engine->RunId());
        QCOMPARE(p.collectorId, QStringLiteral("line-1"));
        QCOMPARE(p.row, r.row);
        QCOMPARE(p.outcome, r.outcome);
        QCOMPARE(p.sheetName, r.sheetName);
        placed.insert(p.sequence);
    }
    QCOMPARE(placed.size(), size_t(3));
    // The position asked from is itself left out: after the second of three placements one
    // remains.
    QCOMPARE(reader.PlacementsAfter(placements[1].position, 100).size(), size_t(1));
    m_engine->StopCollection();
}

void TestJournalEngine::saveHoldsTheRowsWrittenBeforeIt()
{
    // Two connections share a sheet from rows 2 and 1000; a save between the rows.
    QVERIFY(Start({SConn{.row = 2}, SConn{.row = 1000}}));
    // Odd numbers go to connection 1 and even ones to connection 0. Strings 1 and 3 therefore land
    // from row 1000 on, and 2 and 4 from row 2 on.
    for (int n = 1; n <= 4; ++n)
        m_engine->WriteDataRow(QByteArray::number(n) + " kg\n", 5, n % 2);
    QVERIFY(!m_engine->SaveWorkbook().isEmpty());
    for (int n = 5; n <= 9; ++n)
        m_engine->WriteDataRow(QByteArray::number(n) + " kg\n", 5, n % 2);
    QCOMPARE(m_tap->saves.size(), size_t(1));
    const SWorkbookSave save = m_tap->saves[0];

    // As the recovery asks for it: from a thread other than the engine's.
    auto lacking = std::async(std::launch::async, [&] { return m_journal->RowsMissingFrom(save); });
    // Blocks the engine's thread until the answer is there. A journal that needed this thread's
    // event loop to answer would hang the test here.
    const auto missing = lacking.get();
    // An empty optional is a failed query, which is not the same as a list without rows, so it is
    // ruled out before the list is read.
    QVERIFY(missing);
    QList<quint64> sequences;
    for (const SRowRecord &r : *missing) {
        sequences << r.sequence;
        const SMemoryCell *cell =
            CMemorySpreadsheet::Cell(*m_book->sheets[0], QStringLiteral("C%1").arg(r.row));
        QVERIFY(cell);
        QCOMPARE(cell->text.trimmed(), QString::number(r.sequence));
    }
    QCOMPARE(sequences, (QList<quint64>{5, 6, 7, 8, 9}));
    // Without a save to start from, every row of the run counts as missing: the four before the
    // save and the five after it.
    const auto all = m_journal->RowsMissingFrom(std::nullopt);
    QVERIFY(all);
    QCOMPARE(all->size(), size_t(9));
    QCOMPARE(all->front().row, 1000); // the row written first went to the second connection's
    m_engine->StopCollection();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Has to come before the tests run, so that standard paths asked for during them lead to Qt's
    // test locations and not to the user's own files.
    QStandardPaths::setTestModeEnabled(true);
    TestJournalEngine test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journalengine.moc"
