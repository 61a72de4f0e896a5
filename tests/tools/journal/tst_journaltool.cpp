/*
 * Runs the journal tool as a child process against SQLite journals that the test writes through
 * CJournal, and compares its text and exit code with what was written. initTestCase fills one
 * shared journal with two runs of three rows, and runs, exports, formulasNeutralized and outputs
 * read it; outputs also stores output positions in it. verifyAndShow and showRefusesASharedShortId
 * build journals of their own in the same temporary folder. Qt Test calls initTestCase first and
 * the other slots in the order they are declared.
 */
#include "engine/WeighingId.h"
#include "journal/CJournal.h"
#include "journal/CJournalReader.h"
#include "journal/JournalChain.h"
#include "journal/SqliteDb.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The tool against a journal the test writes: two runs, one of them an hour ago.
class TestJournalTool : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void runs();
    void exports_data();
    void exports();
    void formulasNeutralized();
    void outputs();
    void verifyAndShow();
    void showRefusesASharedShortId();

private:
    // Gives standard output followed by standard error, so a test can look for a message without
    // knowing which stream carried it. A timeout or an unexpected exit code comes back as text in
    // place of the output. An empty journal argument means the shared one.
    QByteArray Run(const QStringList &args, int expectedCode = 0, const QString &journal = {});

    // Holds the settings file and every journal and key the tests make, and is deleted with the
    // test object.
    QTemporaryDir m_dir;
    QString m_journal;
    SRunInfo m_old;
    SRunInfo m_new;
    QDateTime m_now;
};

QByteArray TestJournalTool::Run(const QStringList &args, int expectedCode, const QString &journal)
{
    QProcess tool;
    QStringList all = args;
    all << QStringLiteral("--journal") << (journal.isEmpty() ? m_journal : journal);
    tool.start(QStringLiteral(PONDERIX_JOURNAL_TOOL), all);
    // waitForFinished is also false when the program could not be started, so "timeout" stands for
    // that case too.
    if (!tool.waitForFinished(20000))
        return "timeout";
    const QByteArray err = tool.readAllStandardError();
    if (tool.exitCode() != expectedCode)
        return "exit " + QByteArray::number(tool.exitCode()) + ": " + err;
    // The tests that count lines count both streams: an extra line on standard error would change
    // their totals.
    return tool.readAllStandardOutput() + err;
}

void TestJournalTool::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    // The child process inherits these variables, while the test mode above holds for this process
    // only.
    qputenv("PONDERIX_DATA_DIR", m_dir.path().toUtf8());
    qputenv("PONDERIX_SETTINGS", (m_dir.path() + QStringLiteral("/ponderix.conf")).toUtf8());
    QFile conf(m_dir.path() + QStringLiteral("/ponderix.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // Makes PostgreSQL a configured output: outputs expects a line for it before any position has
    // been stored.
    conf.write("[PostgreSQL]\nConnection=host=127.0.0.1 port=1 dbname=x\n");
    conf.close();

    m_journal = m_dir.path() + QStringLiteral("/Journal.sqlite");
    CJournal journal({.path = m_journal, .collectorId = QStringLiteral("line-1")});
    QVERIFY(journal.Open());
    // Taken once, so the arrival times and the time filters in exports_data are measured from the
    // same moment.
    m_now = QDateTime::currentDateTime();
    m_old = {QUuid::createUuid(), m_now.addSecs(-3600), QStringLiteral("old.ods")};
    m_new = {QUuid::createUuid(), m_now, QStringLiteral("new.ods")};
    // Runs on across both runs while r.sequence starts again at 1: the old run has rows 1 to 3,
    // the new one rows 4 to 6. The first row of an export therefore tells which run it came from.
    int sequence = 0;
    for (const SRunInfo &run : {m_old, m_new}) {
        journal.RunStarted(run);
        for (int i = 1; i <= 3; ++i) {
            SRowRecord r;
            r.sequence = quint64(i);
            // Counted from 0 here; the export is expected to show it as 5.
            r.connection = 4;
            r.slot = 7;
            r.description = "Scale, north";
            // The length is given because the data ends in a zero byte: six characters and the
            // zero make 7, and without the length the array would stop before it.
            r.received = QByteArray("12.5kg\0", 7);
            r.arrival = run.started.addSecs(i);
            // The last row's values look like formulas to a spreadsheet, or are negative.
            r.values = i < 3 ? QList<QByteArray>{"12.5", "kg", ""}
                             : QList<QByteArray>{"=1+1", "-12.5", "@x"};
            r.sheetName = QStringLiteral("Sheet1");
            r.sheetNumber = 1;
            r.row = ++sequence;
            r.outcome = RowOutcome::Written;
            journal.RowArrived(r);
        }
        journal.RunEnded();
    }
    journal.Flush();
}

void TestJournalTool::runs()
{
    const QByteArray out = Run({QStringLiteral("runs")});
    QCOMPARE(out.count('\n'), 3);
    QVERIFY2(out.contains(m_old.runId.toString(QUuid::WithoutBraces).toUtf8()), out);
    QVERIFY(out.contains("line-1"));
    QVERIFY(out.contains("\t3\tnew.ods"));
}

// Each entry gives the arguments after "export", the number of rows expected and the worksheet row
// of the first of them.
void TestJournalTool::exports_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("firstRow");
    // Half an hour ago lies between the runs: the old rows arrived almost an hour ago, the new
    // ones 1 to 3 seconds after m_now. That leaves three rows, beginning with row 4.
    const QString from = m_now.addSecs(-1800).toString(Qt::ISODate);
    QTest::newRow("a run by prefix")
        << QStringList{QStringLiteral("--run"), m_old.runId.toString(QUuid::WithoutBraces).left(8)}
        << 3 << 1;
    QTest::newRow("from a time") << QStringList{QStringLiteral("--from"), from} << 3 << 4;
    // The end of the range is exclusive. The old rows arrived 1, 2 and 3 seconds after the start,
    // and --to is the third one's arrival to the millisecond, so two rows remain.
    QTest::newRow("a range") << QStringList{QStringLiteral("--from"),
                                            m_old.started.toString(Qt::ISODateWithMs),
                                            QStringLiteral("--to"),
                                            m_old.started.addSecs(3).toString(Qt::ISODateWithMs)}
                             << 2 << 1;
}

void TestJournalTool::exports()
{
    QFETCH(QStringList, args);
    QFETCH(int, lines);
    QFETCH(int, firstRow);
    const QByteArray out = Run(QStringList{QStringLiteral("export")} + args);
    const QList<QByteArray> csv = out.split('\n');
    QCOMPARE(csv.size(), lines + 2); // header, rows, and the empty rest after the last CRLF
    QVERIFY(csv[0].startsWith("collector,run,sequence"));
    QVERIFY2(csv[1].contains(",5,\"Scale, north\","), csv[1]);
    // The zero byte at the end of the raw data is expected as the four characters \x00.
    QVERIFY2(csv[1].contains(",Sheet1,1," + QByteArray::number(firstRow) + ",written,12.5kg\\x00,"),
             csv[1]);
    // Splitting at the line feed leaves the carriage return of each CRLF at the end of the piece.
    QVERIFY(csv[0].endsWith(",data,values,slot\r"));
    QVERIFY2(csv[1].endsWith(",12.5,kg,,7\r"), csv[1]); // the slot after every value
}

void TestJournalTool::formulasNeutralized()
{
    const QByteArray out = Run({QStringLiteral("export"), QStringLiteral("--run"),
                                m_new.runId.toString(QUuid::WithoutBraces)});
    const QList<QByteArray> csv = out.split('\n');
    QCOMPARE(csv.size(), 5);
    // The new run's third row: "=1+1" and "@x" get an apostrophe in front, so a spreadsheet takes
    // them as text, while -12.5 is a plain negative number and stays as it is.
    QVERIFY2(csv[3].endsWith(",'=1+1,-12.5,'@x,7\r"), csv[3]);
}

// Changes the output positions in the shared journal step by step, so each expected text depends
// on the calls before it.
void TestJournalTool::outputs()
{
    QVERIFY(Run({QStringLiteral("outputs")})
                .contains("postgresql: 6 rows not yet received, 0 refused; the first is row 1"));
    CJournalReader reader;
    QVERIFY(reader.Open(m_journal));
    QVERIFY(reader.SetOutputPosition(QStringLiteral("postgresql"), reader.LastPosition()));
    // The settings file does not name mqtt; it is expected in the list because the journal now
    // holds a position for it. With six rows and position 2, four are left.
    QVERIFY(reader.SetOutputPosition(QStringLiteral("mqtt"), 2));
    const QByteArray out = Run({QStringLiteral("outputs")});
    QVERIFY2(out.contains("postgresql: 0 rows not yet received"), out);
    QVERIFY2(out.contains("mqtt: 4 rows not yet received"), out);

    // A position past every row the journal held: nothing looks behind, yet rows will be
    // skipped; said, and the command fails.
    QVERIFY(reader.SetOutputPosition(QStringLiteral("mqtt"), reader.LastPosition() + 50));
    // Position 6 + 50 = 56. The fault gives exit code 1, yet the other output is still reported.
    const QByteArray fault = Run({QStringLiteral("outputs")}, 1);
    QVERIFY2(fault.contains("mqtt: fault: its position 56 lies past the journal's last row, 6"),
             fault);
    QVERIFY2(fault.contains("postgresql: 0 rows not yet received"), fault);
    QVERIFY(Run({QStringLiteral("export"), QStringLiteral("--run"), QStringLiteral("nope")}, 1)
                .contains("no run nope"));
}

// Follows one chained journal through its states: verify is expected to exit with 3 while the run
// goes on, 0 after it has ended and 1 once a row has been altered.
void TestJournalTool::verifyAndShow()
{
    const QString journalPath = m_dir.filePath(QStringLiteral("chained.sqlite"));
    const QString keyFile = m_dir.filePath(QStringLiteral("chained.key"));
    const QStringList key = {QStringLiteral("--key-file"), keyFile};
    QVERIFY2(Run(QStringList{QStringLiteral("keygen")} + key, 0, journalPath)
                 .contains("new journal key"),
             "keygen");
    CJournal::SOptions options{.path = journalPath, .collectorId = QStringLiteral("line-1")};
    options.key = ReadJournalKey(keyFile).Value();
    const SRunInfo run{QUuid::createUuid(), QDateTime::currentDateTime(), QStringLiteral("w.ods")};
    const QString runId = run.runId.toString(QUuid::WithoutBraces);
    const QStringList verify = QStringList{QStringLiteral("verify")} + key;
    {
        // The scope closes the journal before the finished file is verified and then edited.
        CJournal journal(options);
        QVERIFY(journal.Open());
        journal.RunStarted(run);
        for (int i = 1; i <= 3; ++i) {
            SRowRecord r;
            r.sequence = quint64(i);
            r.received = "12.5kg";
            r.arrival = run.started.addSecs(i);
            r.values = {"12.5", "kg"};
            // The row is first recorded as received, without a cell; RowSettled then reports the
            // same sequence with its sheet, row and outcome.
            journal.RowArrived(r);
            r.sheetName = QStringLiteral("Sheet1");
            r.sheetNumber = 1;
            r.row = i;
            r.outcome = RowOutcome::Written;
            journal.RowSettled(r);
        }
        // The tool reads the file from another process, so the rows have to be written out before
        // it is started.
        journal.Flush();
        // A running run: chained, not yet anchored.
        QCOMPARE(Run(verify, 3, journalPath).trimmed(),
                 QByteArray("verified to anchor 1; 3 rows not yet anchored"));
        journal.RunEnded();
    }
    const QByteArray good = Run(verify, 0, journalPath);
    QVERIFY2(good.startsWith("verified: 3 rows, "), good);
    // The id a Weighing ID column shows.
    const QString shortId = ShortWeighingId(run.runId, 2);
    const QByteArray shown = Run({QStringLiteral("show"), shortId, key[0], key[1]}, 0, journalPath);
    for (const char *part : {"line-1/", "/2\n", "row 2, written", "row_hash:", "verifies:   yes"})
        QVERIFY2(shown.contains(part), shown);
    // Two ids that must find nothing: row 9 of a run that has three, and an existing run and row
    // under another collector's name.
    for (const QString &absent :
         {ShortWeighingId(run.runId, 9), QStringLiteral("line-2/") + runId + QStringLiteral("/2")})
        QVERIFY(Run({QStringLiteral("show"), absent, key[0], key[1]}, 1, journalPath)
                    .contains("no weighing"));

    {
        CSqliteDb db;
        QVERIFY(db.Open(journalPath, false));
        // Edits the stored values directly, without going through CJournal, so row 2 reads 19.5
        // while its chain entry still belongs to 12.5.
        QVERIFY(db.Exec("UPDATE rows SET vals = replace(vals, '12.5', '19.5') WHERE sequence = 2"));
    }
    const QByteArray bad = Run(verify, 1, journalPath);
    QVERIFY2(bad.contains("run " + runId.toUtf8() + ", row 2 (link") && bad.contains("changed"),
             bad);
    // An altered row is still found and shown; only the verdict and the exit code change.
    QVERIFY(Run({QStringLiteral("show"), QStringLiteral("line-1/") + runId + QStringLiteral("/2"),
                 key[0], key[1]},
                1, journalPath)
                .contains("verifies:   no"));
}

void TestJournalTool::showRefusesASharedShortId()
{
    // Two runs whose ids begin alike: the short id could be a row of either, so it names
    // neither; the whole id still finds each.
    const QString journalPath = m_dir.filePath(QStringLiteral("twins.sqlite"));
    // The first eight digits are the same and the rest differ. Both runs also get a row with
    // sequence 1, since the short id covers the run and the row.
    const QUuid first = QUuid::fromString(QStringLiteral("4f0c3a9e-0000-4000-8000-000000000001"));
    const QUuid second = QUuid::fromString(QStringLiteral("4f0c3a9e-1111-4000-8000-000000000002"));
    {
        CJournal journal({.path = journalPath, .collectorId = QStringLiteral("line-1")});
        QVERIFY(journal.Open());
        for (const QUuid &id : {first, second}) {
            journal.RunStarted({id, QDateTime::currentDateTime(), QStringLiteral("w.ods")});
            SRowRecord r;
            r.sequence = 1;
            r.received = "7kg";
            r.arrival = QDateTime::currentDateTime();
            r.values = {"7", "kg"};
            journal.RowArrived(r);
            journal.RunEnded();
        }
    }
    // The refusal names both candidates by their whole ids, so the reader can repeat the command
    // with one of them.
    const QByteArray shared =
        Run({QStringLiteral("show"), ShortWeighingId(second, 1)}, 1, journalPath);
    QVERIFY2(shared.contains("may be any of line-1/4f0c3a9e-0000-4000-8000-000000000001/1, "
                             "line-1/4f0c3a9e-1111-4000-8000-000000000002/1"),
             shared);
    const QByteArray whole = Run(
        {QStringLiteral("show"),
         QStringLiteral("line-1/") + second.toString(QUuid::WithoutBraces) + QStringLiteral("/1")},
        0, journalPath);
    QVERIFY2(whole.contains("weighing:   line-1/4f0c3a9e-1111-"), whole);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestJournalTool)
#include "tst_journaltool.moc"
