/*
 * Writes rows, runs and saves through CJournal and reads them back through CJournalReader, a
 * second handle on the same SQLite file, so the checks see what reached the disk rather than what
 * the writer holds in memory. Each test starts in a fresh temporary folder, and Options turns that
 * folder into the one path that writer and reader share. Most tests call Flush before reading, and
 * run the event loop where a signal may still be on its way. Cases that need the process killed or
 * its file size capped start this same program again with --child and judge it by its output and
 * the files it leaves.
 */
#include "CScriptedQuestions.h"
#include "SmallDisk.h"
#include "config/CInstallSettings.h"
#include "journal/CJournal.h"
#include "journal/CJournalReader.h"
#include "journal/JournalSchema.h"
#include "journal/JournalSettings.h"
#include "journal/SqliteDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

SRowRecord MakeRow(quint64 sequence, int payload = 16)
{
    SRowRecord r;
    r.sequence = sequence;
    r.connection = int(sequence % 3);
    // The byte 0xE9 followed by an ASCII digit is not valid UTF-8, so a text conversion anywhere
    // on the way to the file and back would show up as a changed description.
    r.description = "Scale \xe9" + QByteArray::number(r.connection + 1);
    // Terminals send NUL and other control bytes; they must come back exactly.
    r.received = QByteArray("\x02  12.50 kg G\0\r\n", 17) + QByteArray(payload, 'x') +
                 QByteArray::number(sequence);
    // Being static, the base is taken once per process. Arrivals then differ by exactly the
    // difference of their sequences, and two rows built for the same sequence are equal.
    static const QDateTime base = QDateTime::currentDateTime();
    r.arrival = base.addMSecs(qint64(sequence));
    r.stamps = {"17:08:20 12/18/2026", "12/18/2026 17:08:20"};
    // The explicit length keeps the NUL in the last value; without it the byte array would end at
    // "G" and the value would no longer test binary content.
    r.values = {"  12.50 ", "kg", QByteArray("G\0", 2)};
    // Column 2 is left out, so that a cell's index and its column differ: index 1 holds column 3.
    // Code that mixed up the two would fail the comparison.
    r.cells = {{1, "17:08:20 12/18/2026"}, {3, "  12.50 "}, {4, "kg"}};
    r.sheetNumber = 2;
    r.sheetName = QStringLiteral("Line %1").arg(r.connection + 1);
    r.row = int(sequence) + 1;
    return r;
}

// Each call makes a new run id, so a test that later looks for its run has to keep the returned
// value rather than call this again.
SRunInfo MakeRun()
{
    return {QUuid::createUuid(), QDateTime::currentDateTime(), QStringLiteral("/tmp/x.ods")};
}

// The same folder gives the same path, which is how a second CJournal in a test takes over the
// file of the first. Tests change limits on the returned copy before they build the journal.
CJournal::SOptions Options(const QString &folder)
{
    CJournal::SOptions o;
    o.path = folder + QStringLiteral("/Journal.sqlite");
    o.collectorId = QStringLiteral("collector-a");
    return o;
}

// Child modes, run by the tests in a process of their own: they write a journal and report on
// standard output. A crash or a file-size limit must not hit the test program itself.
int RunChild(const QStringList &args)
{
    // Argument 1 is the --child switch that main has already checked, so the mode is argument 2
    // and the folder argument 3. The exit code is 3 if the journal does not open and 2 for an
    // unknown mode.
    const QString mode = args.value(2);
    const QString folder = args.value(3);
    CJournal journal(Options(folder));
    int failures = 0;
    // Each failure becomes a line of its own starting with "failed:", which the parent counts, and
    // also goes into the total printed at the end of the fsize mode.
    QObject::connect(&journal, &CJournal::Failed, [&](const QString &why) {
        ++failures;
        std::printf("failed: %s\n", qPrintable(why));
    });
    if (mode == QLatin1String("crash")) {
        if (!journal.Open())
            return 3;
        journal.RunStarted(MakeRun());
        quint64 sequence = 0;
        // The loop writes sequences 1 to 200 and leaves the variable at 200, so the endless loop
        // below goes on with 201. The parent relies on that unbroken numbering to detect a lost
        // row.
        for (; sequence < 200; ++sequence)
            journal.RowArrived(MakeRow(sequence + 1));
        // The flush has to come before the line is printed: the parent takes "committed 200" as a
        // promise that these rows survive a kill.
        journal.Flush();
        std::printf("committed %llu\n", static_cast<unsigned long long>(sequence));
        // Standard output into a pipe is buffered, and a killed process does not write out its
        // buffers. Without this flush the parent would wait for a line that stays in the child.
        std::fflush(stdout);
        for (;;) { // until killed, with rows still queued at any moment
            journal.RowArrived(MakeRow(++sequence));
            QThread::usleep(200);
        }
    }
    if (mode == QLatin1String("fsize")) {
        std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of ending us
        // Both the soft and the hard limit are lowered, which an ordinary process cannot undo,
        // hence the separate process. The 2000 rows below carry about 2 MB, so the 256 KB are used
        // up well before the loop ends.
        const rlimit limit{256 * 1024, 256 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        if (!journal.Open())
            return 3;
        journal.RunStarted(MakeRun());
        for (quint64 sequence = 1; sequence <= 2000; ++sequence) {
            journal.RowArrived(MakeRow(sequence, 1000));
            // Flushing every 200 rows makes several batches meet the limit, so the count shows
            // whether repeated write errors are still reported just once.
            if (sequence % 200 == 0)
                journal.Flush();
        }
        journal.Flush();
        // Lets a failure that is delivered through the event loop be counted before the totals are
        // printed.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        std::printf("working %d failures %d\n", journal.IsWorking() ? 1 : 0, failures);
        return 0;
    }
    return 2;
}

// Counts the disk blocks allocated to the file, in units of 512 bytes, not its nominal length: a
// sparse file of the right length would not pass. A missing file gives -1, which fails a "large
// enough" check.
qint64 BlocksTaken(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

// Collects the log lines seen by KeepMessage. The test that uses it clears it before installing
// the handler, so only its own messages are counted.
QStringList g_logged;
// Holds what qInstallMessageHandler returned. KeepMessage forwards to it, and the test reinstalls
// it when it ends.
QtMessageHandler g_previousHandler = nullptr;

// Keeps the text and passes the message on, so that it still appears in the test output while it
// is also recorded.
void KeepMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    g_logged << text;
    g_previousHandler(type, context, text);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, with init before each test and
// before each row of its table. A slot whose name ends in _data fills the table for the slot of
// the same name without that ending.
class TestJournal : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void rowsCommittedWithinPeriod();
    void crashKeepsCommittedRows();
    void unopenableJournalSaidOnce();
    void unwritableJournalSaidOnce();
    void pruning_data();
    void pruning();
    void savesAndOutputs();
    void idsNeverGivenTwice();
    void outputPositionThatSkipsRows();
    void migratesVersion0();
    void newerJournalRefused();
    void collectorId();
    void filesForOwnerOnly();
    void plantedFilesRefused_data();
    void plantedFilesRefused();
    void damagedJournalMovedAside_data();
    void damagedJournalMovedAside();
    void fileReplacedWhileOpen_data();
    void fileReplacedWhileOpen();
    void diskFullForAWhile_data();
    void diskFullForAWhile();
    void reserveMakesRoomOnAFullDisk();
    void pruningKeepsRowsHeldNowhereElse_data();
    void pruningKeepsRowsHeldNowhereElse();
    void pastTheLimitSaidOnce();

private:
    // Assigning a new folder deletes the previous one with its files. The journals and readers are
    // locals of the tests, so they are closed by then.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The new folder is created before the old one is released, so two tests in a row do not share a
// path. The environment variable is set again each time because the folder changes.
void TestJournal::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("PONDERIX_DATA_DIR", m_dir->path().toUtf8());
}

// Covers the whole round trip of a row, first with no flush at all, then with a settlement that
// comes after the row is stored.
void TestJournal::rowsCommittedWithinPeriod()
{
    CJournal journal(Options(m_dir->path()));
    QVERIFY(journal.Open());
    QSignalSpy committed(&journal, &CJournal::Committed);
    const SRunInfo run = MakeRun();
    journal.RunStarted(run);
    for (quint64 s = 1; s <= 50; ++s)
        journal.RowArrived(MakeRow(s));
    // Sequence 7 is settled after 50 arrivals, so the journal has to match it by sequence and not
    // take the latest row. Whether its arrival is still queued or already stored depends on
    // timing; the result must be the same either way.
    SRowRecord settled = MakeRow(7);
    settled.outcome = RowOutcome::Kept;
    journal.RowSettled(settled);

    // No flush: the writer's period alone must make them visible to another handle.
    CJournalReader reader;
    QVERIFY(reader.Open(journal.Options().path));
    // The reader is polled for up to two seconds, as the moment of the commit is not fixed.
    // Comparing at once would fail whenever the writer's period had not passed yet.
    QTRY_COMPARE_WITH_TIMEOUT(reader.CountAfter(0), 50, 2000);
    QTRY_VERIFY(!committed.isEmpty());
    // The signal carries the position of the last committed row, which has to agree with what the
    // other handle sees.
    QCOMPARE(committed.last().at(0).toLongLong(), reader.LastPosition());

    const auto rows = reader.RowsAfter(0, 100);
    QCOMPARE(rows.size(), size_t(50));
    // Positions rise with arrival, so index 6 holds sequence 7, the settled row. Index 5 holds
    // sequence 6, which was not settled and must still be pending.
    const SJournalRow &r = rows[6];
    const SRowRecord want = MakeRow(7);
    QCOMPARE(r.collectorId, QStringLiteral("collector-a"));
    QCOMPARE(r.runId, run.runId);
    QCOMPARE(r.record.sequence, quint64(7));
    QCOMPARE(r.record.connection, want.connection);
    QCOMPARE(r.record.description, want.description);
    QCOMPARE(r.record.received, want.received);
    QCOMPARE(r.record.values, want.values);
    QCOMPARE(r.record.cells.size(), want.cells.size());
    QCOMPARE(r.record.cells[1].column, 3);
    QCOMPARE(r.record.cells[1].text, QByteArray("  12.50 "));
    QCOMPARE(r.record.stamps.date, want.stamps.date);
    QCOMPARE(r.record.sheetName, want.sheetName);
    QCOMPARE(r.record.sheetNumber, 2);
    QCOMPARE(r.record.row, 8);
    QCOMPARE(r.record.outcome, RowOutcome::Kept);
    QCOMPARE(rows[5].record.outcome, RowOutcome::Pending);
    // Sequence 7 arrived 6 ms after sequence 1, so this fails if times are stored in whole
    // seconds.
    QCOMPARE(r.record.arrival.toMSecsSinceEpoch() - rows[0].record.arrival.toMSecsSinceEpoch(), 6);
    // The comparison above only looks at points in time; the offset from UTC is a separate part of
    // the arrival and has to come back as well.
    QCOMPARE(r.record.arrival.offsetFromUtc(), want.arrival.offsetFromUtc());

    const auto runs = reader.Runs();
    QCOMPARE(runs.size(), size_t(1));
    QCOMPARE(runs[0].rows, 50);

    // Settled after its arrival was committed: the stored row is updated. Each settlement
    // appends a placement, whichever way it was stored.
    SRowRecord late = MakeRow(9);
    late.outcome = RowOutcome::Written;
    late.row = 40;
    late.writtenBeforeSave = 2;
    journal.RowSettled(late);
    journal.Flush();
    // RowsAfter leaves out the position it is given. Starting from sequence 8, at index 7, with a
    // limit of 1 yields just sequence 9.
    const SJournalRow again = reader.RowsAfter(rows[7].position, 1).front();
    QCOMPARE(again.record.sequence, quint64(9));
    QCOMPARE(again.record.row, 40);
    QCOMPARE(again.record.outcome, RowOutcome::Written);
    QCOMPARE(again.record.writtenBeforeSave, 2);
    const auto placements = reader.PlacementsAfter(0, 10);
    QCOMPARE(placements.size(), size_t(2));
    QCOMPARE(placements[0].rowPosition, rows[6].position);
    QCOMPARE(placements[0].outcome, RowOutcome::Kept);
    QCOMPARE(placements[1].rowPosition, rows[8].position);
    QCOMPARE(placements[1].row, 40);
    QCOMPARE(placements[1].sequence, quint64(9));
    QCOMPARE(reader.LastPlacementPosition(), placements[1].position);
    QCOMPARE(reader.RowsOfRun(runs[0].id).size(), size_t(50)); // still one record each
}

// The parent waits for the child's promise of 200 committed rows, kills it while it is still
// writing, and then checks the file the child left behind.
void TestJournal::crashKeepsCommittedRows()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), QStringLiteral("crash"), m_dir->path()});
    QVERIFY(child.waitForStarted());
    QByteArray out;
    // Output may come in pieces, so it is gathered until the word appears. A wait of ten seconds
    // without output, or the child's end, leaves the loop, and the next check then prints what had
    // arrived.
    while (!out.contains("committed") && child.waitForReadyRead(10000))
        out += child.readAllStandardOutput();
    QVERIFY2(out.contains("committed 200"), out.constData());
    QTest::qWait(300); // some more rows committed, some still queued
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    // Shows that the child was ended by the signal. Had it left by itself, the journal could have
    // been closed in order and the test would prove nothing about a crash.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    CJournal reopened(Options(m_dir->path())); // the writer opens it again after the crash
    QVERIFY(reopened.Open());
    CJournalReader reader;
    QVERIFY(reader.Open(reopened.Options().path));
    const auto rows = reader.RowsAfter(0, 1000000);
    QVERIFY(rows.size() >= 200);
    for (size_t i = 0; i < rows.size(); ++i) // nothing lost before the last committed one
        QCOMPARE(rows[i].record.sequence, quint64(i + 1));
}

void TestJournal::unopenableJournalSaidOnce()
{
    QFile blocker(m_dir->path() + QStringLiteral("/file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    CJournal::SOptions o = Options(m_dir->path());
    // The path goes through a regular file as if it were a folder, so nothing can be created
    // there, whatever rights the user running the test has.
    o.path = blocker.fileName() + QStringLiteral("/Journal.sqlite");
    CJournal journal(o);
    CScriptedQuestions questions;
    // The answer is scripted before Open, since it is the failure to open that brings up the
    // message.
    questions.AnswerMessage(CModalQuestions::Answer::Ok);
    journal.SetQuestions(&questions);
    QSignalSpy failed(&journal, &CJournal::Failed);
    QVERIFY(!journal.Open());
    QVERIFY(!journal.IsWorking());
    // A journal that did not open still receives the calls of a normal run. They must do no harm
    // and must not lead to a second report.
    journal.RunStarted(MakeRun());
    journal.RowArrived(MakeRow(1));
    journal.Flush();
    QCoreApplication::processEvents();
    QCOMPARE(failed.size(), 1);
    QVERIFY(failed.at(0).at(0).toString().contains(QStringLiteral("cannot be opened")));
    QCOMPARE(questions.messages.size(), qsizetype(1));
    QCOMPARE(questions.messages.at(0).icon, CModalQuestions::Icon::Warning);
}

void TestJournal::unwritableJournalSaidOnce()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), QStringLiteral("fsize"), m_dir->path()});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, out.constData());
    QVERIFY2(out.contains("working 0 failures 1"), out.constData());
    // Counts the printed lines independently of the child's own total. The colon keeps the word
    // "failures" in the summary line out of the count.
    QCOMPARE(out.count("failed:"), 1);
}

// The size cases use rows of age 0, so that only the limit can decide. In the last case 2^43 MB
// times 2^20 bytes makes 2^63, one more than a qint64 can hold.
void TestJournal::pruning_data()
{
    QTest::addColumn<int>("keepDays");
    QTest::addColumn<qint64>("maxMegabytes");
    QTest::addColumn<int>("oldDays");
    QTest::addColumn<bool>("oldKept");
    QTest::newRow("young enough") << 90 << qint64(2048) << 30 << true;
    QTest::newRow("too old") << 90 << qint64(2048) << 100 << false;
    QTest::newRow("short keep") << 7 << qint64(2048) << 8 << false;
    QTest::newRow("too big") << 90 << qint64(1) << 0 << false;
    // Counted in bytes it would overflow, and every run would look too big.
    QTest::newRow("a limit of 2^43 MB") << 90 << (qint64(1) << 43) << 0 << true;
}

// A first journal leaves an old run behind; a second one with the tested limits takes over the
// file. The first must be closed before that, hence the inner block.
void TestJournal::pruning()
{
    QFETCH(int, keepDays);
    QFETCH(qint64, maxMegabytes);
    QFETCH(int, oldDays);
    QFETCH(bool, oldKept);
    CJournal::SOptions o = Options(m_dir->path());
    {
        CJournal first(o);
        QVERIFY(first.Open());
        first.RunStarted(MakeRun());
        for (quint64 s = 1; s <= 400; ++s) {
            SRowRecord r = MakeRow(s, 1000);
            // Only the arrival is moved back. With 100 days against a keep of 90 the run is too
            // old, with 30 it is not.
            r.arrival = r.arrival.addDays(-oldDays);
            first.RowArrived(r);
        }
        // Ending the run matters: pruning spares the rows of a run that neither ended nor was
        // saved, and the old rows would then stay in each case.
        first.RunEnded();
    }
    o.keepDays = keepDays;
    o.maxMegabytes = maxMegabytes;
    CJournal second(o);
    QSignalSpy failed(&second, &CJournal::Failed);
    QVERIFY(second.Open());
    second.RunStarted(MakeRun());
    // Past a size limit the writer makes room as it goes, never failing.
    const int fresh = maxMegabytes == 1 ? 1500 : 10;
    // With the 1 MB limit, 1500 rows of over 1000 bytes each make the new run alone larger than
    // the limit, so making room cannot be done by dropping the old run only.
    for (int s = 1; s <= fresh; ++s) {
        second.RowArrived(MakeRow(quint64(s), 1000));
        if (s % 100 == 0) // batches as a collection makes them, each far below the limit
            second.Flush();
    }
    second.Flush();
    QCoreApplication::processEvents();
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));
    QVERIFY(second.IsWorking());

    CJournalReader reader;
    QVERIFY(reader.Open(o.path));
    const auto runs = reader.Runs();
    QVERIFY(!runs.empty());
    // A pruned run has to stay listed, with no rows. If it were gone from the list, the front
    // would be the new run, which has rows, and the comparison would fail.
    QCOMPARE(runs.front().rows > 0, oldKept);
    QVERIFY(reader.CountAfter(0) > 0);
    // Asking for what follows the position before the last gives just the newest row, which must
    // be the last one sent.
    QCOMPARE(reader.RowsAfter(reader.LastPosition() - 1, 1).front().record.sequence,
             quint64(fresh));
    if (maxMegabytes == 1) // the current run's rows stay, whatever the limit
        QCOMPARE(reader.RowsOfRun(runs.back().id).size(), size_t(fresh));
    // What pruning took is recorded, so the chains of what is left still hold.
    QCOMPARE(reader.Verify({}).failure, QString());
}

void TestJournal::savesAndOutputs()
{
    CJournal journal(Options(m_dir->path()));
    QVERIFY(journal.Open());
    journal.RunStarted(MakeRun());
    journal.RowArrived(MakeRow(1));
    journal.WorkbookSaved({QStringLiteral("/tmp/a.ods"), QDateTime::currentDateTime(), 1});
    journal.RowArrived(MakeRow(2));
    journal.Flush();

    CJournalReader reader;
    QVERIFY(reader.Open(journal.Options().path));
    // An output that has not been seen before reads as position 0, so it would start with the
    // first row.
    QCOMPARE(reader.OutputPosition(QStringLiteral("postgresql")), 0);
    QVERIFY(reader.SetOutputPosition(QStringLiteral("postgresql"), 1));
    QVERIFY(reader.MarkRefused(QStringLiteral("postgresql"), 1, QStringLiteral("bad")));
    const auto outputs = reader.Outputs();
    QCOMPARE(outputs.size(), size_t(1));
    QCOMPARE(outputs[0].position, 1);
    // Two rows are stored and the output stands at 1, so one row is still to be forwarded.
    QCOMPARE(outputs[0].behind, 1);
    QCOMPARE(outputs[0].refused, 1);
}

void TestJournal::idsNeverGivenTwice()
{
    // An output forwards the whole first run; pruning then empties the journal.
    CJournal::SOptions o = Options(m_dir->path());
    qint64 forwarded = 0;
    {
        CJournal first(o);
        QVERIFY(first.Open());
        first.RunStarted(MakeRun());
        for (quint64 s = 1; s <= 20; ++s) {
            SRowRecord r = MakeRow(s);
            // At 200 days the rows are far beyond the 30 days the second journal keeps, so all of
            // them can go.
            r.arrival = r.arrival.addDays(-200);
            first.RowArrived(r);
        }
        first.RunEnded();
        first.Flush();
        CJournalReader reader;
        QVERIFY(reader.Open(o.path));
        forwarded = reader.LastPosition();
        // The output is put at the last row, so it has nothing waiting that would hold the pruning
        // back.
        QVERIFY(reader.SetOutputPosition(QStringLiteral("postgresql"), forwarded));
    }
    o.keepDays = 30;
    CJournal second(o);
    QVERIFY(second.Open());
    CJournalReader reader;
    QVERIFY(reader.Open(o.path));
    // The count is read before a new run starts, so it is opening the journal that has to do the
    // pruning.
    QCOMPARE(reader.CountAfter(0), 0);
    second.RunStarted(MakeRun());
    for (quint64 s = 1; s <= 5; ++s)
        second.RowArrived(MakeRow(s));
    second.Flush();
    // The new run's rows lie past what the output took, so it forwards them.
    const auto rows = reader.RowsAfter(reader.OutputPosition(QStringLiteral("postgresql")), 100);
    QCOMPARE(rows.size(), size_t(5));
    // With 20 rows forwarded the new ones must get 21 to 25. Had the numbering begun at 1 again,
    // they would lie below the output's position and be skipped without a word.
    QCOMPARE(rows.front().position, forwarded + 1);
    QCOMPARE(reader.Outputs().front().behind, 5);
    QVERIFY(reader.Outputs().front().fault.isEmpty());
}

void TestJournal::outputPositionThatSkipsRows()
{
    CJournal journal(Options(m_dir->path()));
    QVERIFY(journal.Open());
    journal.RunStarted(MakeRun());
    for (quint64 s = 1; s <= 5; ++s)
        journal.RowArrived(MakeRow(s));
    journal.Flush();
    CJournalReader reader;
    QVERIFY(reader.Open(journal.Options().path));
    // Five rows and position 5 are consistent, so there is no fault yet. An output that is not
    // known reports none either.
    QVERIFY(reader.SetOutputPosition(QStringLiteral("mqtt"), 5));
    QVERIFY(reader.OutputFault(QStringLiteral("mqtt")).isEmpty());
    QVERIFY(reader.OutputFault(QStringLiteral("none")).isEmpty());

    // The rows table taken back to an older copy while the output's position stayed: the
    // next run's rows get ids the output has passed.
    {
        CSqliteDb db;
        QVERIFY(db.Open(journal.Options().path, false));
        // SQLite keeps the last id given to an AUTOINCREMENT table in sqlite_sequence. With 2
        // stored there the next rows get 3, 4 and 5, all at or below the output's position.
        QVERIFY(db.Exec("DELETE FROM rows WHERE id > 2; UPDATE sqlite_sequence SET seq = 2"));
    }
    // The fault counts runs started after the output last moved. The short pause makes the new
    // run's start time differ from that moment.
    QTest::qWait(5);
    journal.RunStarted(MakeRun());
    for (quint64 s = 1; s <= 3; ++s)
        journal.RowArrived(MakeRow(s));
    journal.Flush();
    QCOMPARE(reader.CountAfter(5), 0);
    QCOMPARE(reader.OutputFault(QStringLiteral("mqtt")),
             QStringLiteral("3 rows of runs started after it last moved lie at or below its "
                            "position 5 and will not be forwarded"));
    // The second kind of fault: position 9 lies beyond the last row, 5. Setting it succeeds; the
    // inconsistency is reported when the outputs are read.
    QVERIFY(reader.SetOutputPosition(QStringLiteral("mqtt"), 9));
    QVERIFY(
        reader.Outputs().front().fault.contains(QStringLiteral("past the journal's last row, 5")));
}

void TestJournal::migratesVersion0()
{
    // v0-journal.sqlite was written by the code before layouts had versions (a program linking
    // that journal, run once): run 1, four rows 200 days old, forwarded up to position 4 by
    // postgresql and 2 by mqtt, row 2 refused by postgresql; then opened with KeepDays=30,
    // which pruned run 1 and emptied the rows, so run 2's ids began at 1 again. Run 2: rows
    // 1-3 written, a save (Sheet1 up to row 4), row 4 placed twice by the refused-block
    // fallback and settled once (ids 4 and 5), row 5 placed twice and never settled (ids 6 and
    // 7), row 6 kept past the sheet's end (id 8).
    const QString path = m_dir->filePath(QStringLiteral("Journal.sqlite"));
    QVERIFY(QFile::copy(QStringLiteral(PONDERIX_V0_JOURNAL), path));
    // QFile::copy carries over the permissions of the source, which may be read-only, while the
    // migration has to write to the copy.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    CJournal::SOptions o = Options(m_dir->path());
    o.keepDays = 1000000; // the file's rows are of a fixed day
    CJournal journal(o);
    QVERIFY(journal.Open());

    CJournalReader reader;
    QVERIFY(reader.Open(path));
    const auto runs = reader.Runs();
    QCOMPARE(runs.size(), size_t(1));
    QCOMPARE(runs[0].rows, 6);
    // The two lists are filled in step, one entry per row. Row 4 had records 4 and 5, and the
    // settled 4 stays; row 5 had 6 and 7, neither settled, and the first stays.
    QList<qint64> ids;
    QList<int> places;
    for (const SJournalRow &row : reader.RowsOfRun(runs[0].id)) {
        ids << row.position;
        places << row.record.row;
        // The id was appended just before, so the size of the list is the row's number counted
        // from 1. This proves that sequences 1 to 6 each occur once and in order.
        QCOMPARE(row.record.sequence, quint64(ids.size()));
    }
    // Ids kept; of two records the settled one, else the first.
    QCOMPARE(ids, (QList<qint64>{1, 2, 3, 4, 6, 8}));
    QCOMPARE(places, (QList<int>{2, 3, 4, 5, 7, 65537}));
    QCOMPARE(reader.RowsOfRun(runs[0].id)[3].record.outcome, RowOutcome::Written);
    QCOMPARE(reader.OutputPosition(QStringLiteral("postgresql")), 4);
    QCOMPARE(reader.OutputPosition(QStringLiteral("mqtt")), 2);
    const auto outputs = reader.Outputs();
    QCOMPARE(outputs.size(), size_t(2));
    QCOMPARE(outputs[1].name, QStringLiteral("postgresql"));
    QCOMPARE(outputs[1].refused, 1);
    // Migration adds no placements for rows that were settled in the old layout, so an output of
    // placements starts with the new ones.
    QCOMPARE(reader.PlacementsAfter(0, 10).size(), size_t(0));
    {
        // Every later step ran too.
        CSqliteDb db;
        QVERIFY(db.Open(path, false));
        QCOMPARE(db.Scalar("PRAGMA user_version"), kJournalSchemaVersion);
        QCOMPARE(db.Scalar("SELECT count(*) FROM pragma_table_info('rows') WHERE name = 'slot'"),
                 1);
    }

    // New rows and placements go on above every id given before.
    const SRunInfo run = MakeRun();
    journal.RunStarted(run);
    // Sequence 1 also exists in the migrated run. The settlement below must find the row of the
    // current run, at position 9, and not the old one.
    SRowRecord row = MakeRow(1);
    journal.RowArrived(row);
    row.outcome = RowOutcome::Written;
    row.writtenBeforeSave = 1;
    journal.RowSettled(row);
    journal.Flush();
    QCOMPARE(reader.LastPosition(), 9);
    const auto placements = reader.PlacementsAfter(0, 10);
    QCOMPARE(placements.size(), size_t(1));
    QCOMPARE(placements[0].rowPosition, 9);
    QCOMPARE(placements[0].runId, run.runId);
    // A save with number n holds the rows whose writtenBeforeSave is less than n. This row has 1
    // and the save is number 1, so the save lacks it; a row with 0 would be in it.
    const SWorkbookSave save{QString(), QDateTime::currentDateTime(), 1};
    QVERIFY(SWorkbookSave::Lacks(save, journal.RowsMissingFrom(std::nullopt)->front()));
    QCOMPARE(journal.RowsMissingFrom(save)->size(), size_t(1)); // written after save 1
}

void TestJournal::newerJournalRefused()
{
    const QString path = m_dir->filePath(QStringLiteral("Journal.sqlite"));
    {
        CJournal journal(Options(m_dir->path()));
        QVERIFY(journal.Open());
        journal.RunStarted(MakeRun());
        // There is no flush here: destroying the journal at the end of the block has to store the
        // queued row, and the count at the end of the test depends on it.
        journal.RowArrived(MakeRow(1));
    }
    {
        CSqliteDb db;
        QVERIFY(db.Open(path, false));
        // The version is raised by one on the closed file, which makes it look like the work of a
        // later layout.
        QVERIFY(db.Exec(
            QByteArray("PRAGMA user_version=" + QByteArray::number(kJournalSchemaVersion + 1))
                .constData()));
    }
    CJournal journal(Options(m_dir->path()));
    QSignalSpy failed(&journal, &CJournal::Failed);
    QVERIFY(!journal.Open());
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.at(0).at(0).toString().contains(
                 QStringLiteral("version %1, newer").arg(kJournalSchemaVersion + 1)),
             qPrintable(failed.at(0).at(0).toString()));
    CJournalReader reader;
    QVERIFY(!reader.Open(path));
    QVERIFY(reader.Error().contains(QStringLiteral("newer")));
    // Left as it was.
    CSqliteDb db;
    // Opened through the plain database class, as the journal and the reader both refuse this
    // file. Version and row count show that the refusal changed nothing.
    QVERIFY(db.Open(path, false));
    QCOMPARE(db.Scalar("PRAGMA user_version"), kJournalSchemaVersion + 1);
    QCOMPARE(db.Scalar("SELECT count(*) FROM rows"), 1);
}

void TestJournal::collectorId()
{
    const QString folder = m_dir->path() + QLatin1Char('/');
    const QString settingsPath = m_dir->path() + QStringLiteral("/ponderix.conf");
    const CInstallSettings none(m_dir->path() + QStringLiteral("/none.conf"));
    // With no id in the settings one is made and kept in the folder. The second call must return
    // the same, or rows from one installation would carry different collectors.
    const QString made = CollectorId(none, folder);
    QVERIFY(!QUuid::fromString(made).isNull());
    QCOMPARE(CollectorId(none, folder), made); // kept, not made again

    QFile conf(settingsPath);
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // Good and bad values stand in the same section, so the test also shows that a refused value
    // does not take KeepDays down with it.
    conf.write("[Collector]\nId=line-3\n[Journal]\nEnabled=false\nKeepDays=10\n"
               "MaxMegabytes=8796093022208\nReserveMegabytes=-1\n");
    conf.close();
    const CInstallSettings set(settingsPath);
    QCOMPARE(CollectorId(set, folder), QStringLiteral("line-3"));
    // Expected messages must be announced before the settings are read. Qt Test also fails the
    // test if an announced message does not come, so these lines check the wording too.
    QTest::ignoreMessage(QtWarningMsg,
                         "[Journal] MaxMegabytes=8796093022208 is refused: it must be a whole "
                         "number from 1 to 8388608; the journal keeps to 2048");
    QTest::ignoreMessage(QtWarningMsg,
                         "[Journal] ReserveMegabytes=-1 is refused: it must be a whole number "
                         "from 0 to 65536; the reserve stays at 64 MB");
    const SJournalSettings s = SJournalSettings::FromSettings(set);
    QVERIFY(!s.enabled);
    QCOMPARE(s.keepDays, 10);
    // A refused value gives way to the default and is not cut to the nearest allowed one, which
    // here would be 8388608.
    QCOMPARE(s.maxMegabytes, 2048);
    QCOMPARE(s.reserveMegabytes, 64);
    QVERIFY(SJournalSettings::FromSettings(none).enabled);
}

void TestJournal::plantedFilesRefused_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("symbolic");
    QTest::addColumn<QString>("why");
    QTest::newRow("journal as a symbolic link") << "" << true << "it is a symbolic link";
    QTest::newRow("-wal as a symbolic link") << "-wal" << true << "it is a symbolic link";
    QTest::newRow("-shm as a symbolic link") << "-shm" << true << "it is a symbolic link";
    QTest::newRow("journal as a hard link") << "" << false << "it has other names (hard links)";
}

void TestJournal::plantedFilesRefused()
{
    // A name planted in the data folder must not make the journal write through it.
    QFETCH(QString, suffix);
    QFETCH(bool, symbolic);
    QFETCH(QString, why);
    const QString target = m_dir->filePath(QStringLiteral("elsewhere"));
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not for the journal");
    file.close();
    const CJournal::SOptions o = Options(m_dir->path());
    // SQLite names its companion files by adding the suffix to the journal's path, and it writes
    // to them as well, so each of the three names has to be checked before opening.
    const QString planted = o.path + suffix;
    // On Unix QFile::link makes symbolic links, so the hard link needs the system call.
    QVERIFY(symbolic ? QFile::link(target, planted)
                     : ::link(QFile::encodeName(target).constData(),
                              QFile::encodeName(planted).constData()) == 0);
    CJournal journal(o);
    QSignalSpy failed(&journal, &CJournal::Failed);
    QVERIFY(!journal.Open());
    QCOMPARE(failed.size(), 1);
    const QString line = failed.at(0).at(0).toString();
    QVERIFY2(line.contains(planted + QStringLiteral(" is refused: ") + why), qPrintable(line));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("not for the journal"));
    QVERIFY(QFileInfo(planted).isSymLink() == symbolic); // left for the operator to see
}

void TestJournal::filesForOwnerOnly()
{
    // Under this mask a new file would usually end up as 0644, so finding 0600 shows that the
    // journal restricts the files itself.
    const mode_t was = ::umask(022);
    CJournal journal(Options(m_dir->path()));
    // The result is kept and checked only after the mask is put back: a failing QVERIFY returns
    // from the function at once and would leave the changed mask to later tests.
    const bool opened = journal.Open();
    ::umask(was);
    QVERIFY(opened);
    journal.RunStarted(MakeRun());
    journal.RowArrived(MakeRow(1));
    journal.Flush();
    // The -wal and -shm files exist while the journal is open, so the check has to run before it
    // goes out of scope.
    for (const char *suffix : {"", "-wal", "-shm"}) {
        struct stat st = {};
        const QString path = journal.Options().path + QLatin1String(suffix);
        QVERIFY2(::stat(QFile::encodeName(path).constData(), &st) == 0, qPrintable(path));
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }
}

void TestJournal::damagedJournalMovedAside_data()
{
    QTest::addColumn<bool>("truncate");
    QTest::newRow("not a database") << false;
    QTest::newRow("truncated") << true;
}

void TestJournal::damagedJournalMovedAside()
{
    QFETCH(bool, truncate);
    const CJournal::SOptions o = Options(m_dir->path());
    {
        CJournal first(o);
        QVERIFY(first.Open());
        first.RunStarted(MakeRun());
        for (quint64 s = 1; s <= 300; ++s)
            first.RowArrived(MakeRow(s, 1000));
    }
    QFile file(o.path);
    // ReadWrite keeps the content, so the write below replaces only the first 8192 bytes,
    // including the database header. Cutting the file in half leaves the header intact, and the
    // damage has to be found by other means.
    QVERIFY(file.open(QIODevice::ReadWrite));
    if (truncate)
        QVERIFY(file.resize(file.size() / 2));
    else
        file.write(QByteArray(8192, 'x'));
    file.close();
    // Taken before the journal sees the damaged file, so that the file moved aside can be compared
    // with it byte for byte.
    QVERIFY(QFile::copy(o.path, m_dir->filePath(QStringLiteral("copy"))));

    // Both starts store one row. The two rows found at the end prove that the second start went on
    // with the first one's journal instead of beginning anew.
    for (int start = 0; start < 2; ++start) { // and the next start finds a sound journal
        CJournal journal(o);
        QSignalSpy notice(&journal, &CJournal::Notice);
        QSignalSpy failed(&journal, &CJournal::Failed);
        QVERIFY(journal.Open());
        QVERIFY(failed.isEmpty());
        QCOMPARE(notice.size(), start == 0 ? 1 : 0);
        journal.RunStarted(MakeRun());
        journal.RowArrived(MakeRow(1));
        journal.Flush();
        QVERIFY(journal.IsWorking());
        if (start == 0) {
            const QStringList aside =
                QDir(m_dir->path()).entryList({QStringLiteral("Journal.damaged-*.sqlite")});
            QCOMPARE(aside.size(), 1);
            const QString line = notice.at(0).at(0).toString();
            QVERIFY2(line.contains(o.path) && line.contains(m_dir->filePath(aside.front())),
                     qPrintable(line));
            QFile kept(m_dir->filePath(aside.front()));
            QFile copy(m_dir->filePath(QStringLiteral("copy")));
            QVERIFY(kept.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
            QVERIFY(kept.readAll() == copy.readAll());
        }
    }
    CJournalReader reader;
    QVERIFY(reader.Open(o.path));
    QCOMPARE(reader.CountAfter(0), 2);
}

void TestJournal::fileReplacedWhileOpen_data()
{
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<bool>("replaced");
    const QStringList all{"", "-wal", "-shm"};
    QTest::newRow("removed with its -wal and -shm") << all << false;
    QTest::newRow("another file put in its place") << all << true;
    // Its rows would then be in a file nobody else can open until the writer ends.
    QTest::newRow("its -wal and -shm removed") << QStringList{"-wal", "-shm"} << false;
}

void TestJournal::fileReplacedWhileOpen()
{
    QFETCH(QStringList, removed);
    QFETCH(bool, replaced);
    CJournal journal(Options(m_dir->path()));
    const QString path = journal.Options().path;
    QVERIFY(journal.Open());
    const SRunInfo run = MakeRun();
    journal.RunStarted(run);
    // These 20 rows are committed before the files are taken away. Finding them at the end means
    // that the journal brought them over from what it still held open.
    for (quint64 s = 1; s <= 20; ++s)
        journal.RowArrived(MakeRow(s));
    journal.Flush();
    struct stat before = {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    for (const QString &suffix : removed)
        QVERIFY(QFile::remove(path + suffix));
    // The name has already been removed, so this creates a separate file and does not touch the
    // one the journal has open.
    if (replaced) {
        QFile other(path);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("not the journal");
    }
    for (quint64 s = 21; s <= 30; ++s)
        journal.RowArrived(MakeRow(s));
    journal.Flush();
    QVERIFY(journal.IsWorking());

    struct stat after = {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    // A different inode shows that a new file stands at the path. This is required even where only
    // -wal and -shm were removed and the main file was still in place.
    QVERIFY(after.st_ino != before.st_ino);
    CJournalReader reader;
    QVERIFY(reader.Open(path));
    const auto found = reader.FindRun(run.runId.toString(QUuid::WithoutBraces));
    QVERIFY(found);
    const auto rows = reader.RowsOfRun(found->id);
    QCOMPARE(rows.size(), size_t(30));
    QCOMPARE(rows.back().record.received, MakeRow(30).received);
    // No intermediate file may remain beside the journal once the new one is in place.
    QVERIFY(!QFile::exists(path + QStringLiteral(".new")));
    QCOMPARE(reader.Verify({}).failure, QString());
}

// 100 rows are stored before the disk fills and 300 come after. With room for all of them 400 are
// kept; with a bound of 120 waiting rows it is 100 + 120 = 220.
void TestJournal::diskFullForAWhile_data()
{
    QTest::addColumn<int>("waitingLimit");
    QTest::addColumn<int>("kept");
    QTest::newRow("all rows wait") << 100000 << 400;
    QTest::newRow("past the bound") << 120 << 220;
}

void TestJournal::diskFullForAWhile()
{
    QFETCH(int, waitingLimit);
    QFETCH(int, kept);
    // A small disk of its own that the test fills and empties again.
    const QString disk = m_dir->filePath(QStringLiteral("disk"));
    const auto mounted = SmallDisk(disk, QStringLiteral("size=8m"));
    if (!mounted)
        QSKIP("mounting a small tmpfs is not allowed here");

    CJournal::SOptions o = Options(disk);
    // The short period lets several retries fall into the 300 ms wait below, so that silence there
    // means something.
    o.retryPeriod = std::chrono::milliseconds(100);
    o.waitingLimit = size_t(waitingLimit);
    {
        CJournal journal(o);
        QSignalSpy failed(&journal, &CJournal::Failed);
        QSignalSpy notice(&journal, &CJournal::Notice);
        QVERIFY(journal.Open());
        journal.RunStarted(MakeRun());
        for (quint64 s = 1; s <= 100; ++s)
            journal.RowArrived(MakeRow(s, 1000));
        journal.Flush();

        // The disk is filled only after the first 100 rows are flushed, so these are stored
        // whatever the waiting limit is.
        QFile ballast(disk + QStringLiteral("/ballast"));
        QVERIFY(FillDisk(ballast));
        for (quint64 s = 101; s <= 400; ++s) {
            journal.RowArrived(MakeRow(s, 1000));
            if (s % 50 == 0)
                journal.Flush();
        }
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(!journal.IsWorking());
        QTest::qWait(300); // tried again meanwhile, and said no more
        QCOMPARE(failed.size(), 1);

        // The space is free again only when the file has neither an open handle nor a name, so it
        // is closed as well as removed.
        ballast.close();
        QVERIFY(ballast.remove());
        QTRY_VERIFY(journal.IsWorking());
        QTRY_VERIFY(!notice.isEmpty());
        const QString back = notice.last().at(0).toString();
        QVERIFY2(back.contains(QStringLiteral("written again")), qPrintable(back));
        // The notice must admit a loss only when there was one: with 220 rows kept the oldest
        // waiting rows were dropped, with 400 none were.
        QCOMPARE(back.contains(QStringLiteral("but for the oldest")), kept < 400);
        journal.RowArrived(MakeRow(401, 1000));
        journal.Flush();
    }
    CJournalReader reader;
    QVERIFY(reader.Open(o.path));
    const auto rows = reader.RowsAfter(0, 1000);
    // The extra one is row 401, sent after the journal had recovered.
    QCOMPARE(int(rows.size()), kept + 1);
    QCOMPARE(rows.back().record.sequence, quint64(401));
    // Batches rolled back and written again extend the chain once.
    QCOMPARE(reader.Verify({}).failure, QString());
}

void TestJournal::reserveMakesRoomOnAFullDisk()
{
    // The reserve is given back the moment the disk fills, so the journal never stops; it is
    // there again at the next start once there is room.
    const QString disk = m_dir->filePath(QStringLiteral("disk"));
    const auto mounted = SmallDisk(disk, QStringLiteral("size=8m"));
    if (!mounted)
        QSKIP("mounting a small tmpfs is not allowed here");
    const QString reserve = disk + QStringLiteral("/Journal.reserve");
    CJournal::SOptions o = Options(disk);
    o.reserveMegabytes = 2;
    QFile ballast(disk + QStringLiteral("/ballast"));
    g_logged.clear();
    g_previousHandler = qInstallMessageHandler(KeepMessage);
    // A failing check returns early, so the handler is put back by a guard and not by a last
    // statement.
    const auto restore = qScopeGuard([] { qInstallMessageHandler(g_previousHandler); });
    {
        CJournal journal(o);
        QSignalSpy failed(&journal, &CJournal::Failed);
        QVERIFY(journal.Open());
        // The blocks must really be allocated. A reserve that only had the right length would free
        // nothing when the disk is full.
        QVERIFY(BlocksTaken(reserve) >= 2 * 1024 * 1024);
        journal.RunStarted(MakeRun());
        for (quint64 s = 1; s <= 100; ++s)
            journal.RowArrived(MakeRow(s, 1000));
        journal.Flush();
        QVERIFY(FillDisk(ballast));
        // These 300 rows, each over 1 KB, arrive when the disk has no room left, and have to fit
        // into the 2 MB the reserve gives up.
        for (quint64 s = 101; s <= 400; ++s) {
            journal.RowArrived(MakeRow(s, 1000));
            if (s % 50 == 0)
                journal.Flush();
        }
        journal.Flush();
        QVERIFY(journal.IsWorking());
        QCoreApplication::processEvents();
        QCOMPARE(failed.size(), 0);
        QVERIFY(!QFile::exists(reserve));
    }
    // The many writes on the full disk may lead to only one message about the reserve.
    QCOMPARE(g_logged.filter(QStringLiteral("reserve")).size(), 1);
    CJournalReader reader;
    QVERIFY(reader.Open(o.path));
    QCOMPARE(reader.RowsAfter(0, 1000).size(), size_t(400));

    ballast.close();
    QVERIFY(ballast.remove());
    CJournal again(o);
    QVERIFY(again.Open());
    QVERIFY(BlocksTaken(reserve) >= 2 * 1024 * 1024);
}

void TestJournal::pruningKeepsRowsHeldNowhereElse_data()
{
    QTest::addColumn<bool>("ended");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("kept");
    // Outputs behind stand at position 5: the rows (or placements) after it wait for them.
    QTest::newRow("ended, taken by the output") << true << false << "postgresql" << 0;
    QTest::newRow("ended, the output behind") << true << false << "postgresql.behind" << 15;
    QTest::newRow("ended, placements behind") << true << false << "mqtt.placements" << 15;
    QTest::newRow("never ended, no save") << false << false << "" << 20;
    QTest::newRow("never ended, saved") << false << true << "" << 0;
}

// The first journal leaves 20 rows that are past their keep time, and each case sets who else
// holds them. The second journal prunes on opening, and the count shows what it spared.
void TestJournal::pruningKeepsRowsHeldNowhereElse()
{
    QFETCH(bool, ended);
    QFETCH(bool, saved);
    QFETCH(QString, output);
    QFETCH(int, kept);
    CJournal::SOptions o = Options(m_dir->path());
    {
        CJournal first(o);
        QVERIFY(first.Open());
        first.RunStarted(MakeRun());
        for (quint64 s = 1; s <= 20; ++s) {
            SRowRecord r = MakeRow(s);
            r.arrival = r.arrival.addDays(-100);
            r.outcome = RowOutcome::Written;
            // With 0 saves before them, all the rows are contained in save number 1, which is why
            // the saved case may lose them without a RunEnded.
            r.writtenBeforeSave = 0;
            first.RowArrived(r);
            first.RowSettled(r);
        }
        if (saved)
            first.WorkbookSaved({QStringLiteral("/tmp/a.ods"), QDateTime::currentDateTime(), 1});
        if (ended)
            first.RunEnded();
        first.Flush();
        CJournalReader reader;
        QVERIFY(reader.Open(o.path));
        if (!output.isEmpty()) {
            // The suffix only steers the test: cutting its 7 characters off "postgresql.behind"
            // leaves the output's real name.
            const bool behind = output.endsWith(QLatin1String(".behind"));
            const QString name = behind ? output.chopped(7) : output;
            // Here the suffix stays, since an output's position among the placements is kept under
            // a name of its own. The plain "mqtt" is moved to the last row, so only the placements
            // hold rows back: 20 - 5 = 15.
            const bool places = output.endsWith(QLatin1String(".placements"));
            QVERIFY(reader.SetOutputPosition(name, behind || places ? 5 : reader.LastPosition()));
            if (output.endsWith(QLatin1String(".placements")))
                QVERIFY(reader.SetOutputPosition(QStringLiteral("mqtt"), reader.LastPosition()));
        }
    }
    o.keepDays = 30;
    CJournal second(o); // a crash ends no run: the next start takes over the journal
    QVERIFY(second.Open());
    CJournalReader reader;
    QVERIFY(reader.Open(o.path));
    QCOMPARE(reader.CountAfter(0), kept);
}

// About 3 MB go into a single run against a limit of 1 MB. There is no older run to drop, so the
// journal has to exceed the limit, say so once over some 30 flushes, and go on.
void TestJournal::pastTheLimitSaidOnce()
{
    CJournal::SOptions o = Options(m_dir->path());
    o.maxMegabytes = 1;
    CJournal journal(o);
    QSignalSpy notice(&journal, &CJournal::Notice);
    QSignalSpy failed(&journal, &CJournal::Failed);
    QVERIFY(journal.Open());
    journal.RunStarted(MakeRun());
    for (quint64 s = 1; s <= 3000; ++s) {
        journal.RowArrived(MakeRow(s, 1000));
        if (s % 100 == 0)
            journal.Flush();
    }
    journal.Flush();
    QCoreApplication::processEvents();
    QVERIFY(failed.isEmpty());
    QCOMPARE(notice.size(), 1);
    QVERIFY(notice.at(0).at(0).toString().contains(QStringLiteral("past its limit of 1 MB")));
    CJournalReader reader;
    QVERIFY(reader.Open(o.path));
    QCOMPARE(reader.CountAfter(0), 3000); // the current run's rows, every one
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Checked before Qt Test gets to parse the arguments. The child works only in the folder it is
    // given, so it runs without the test mode for standard paths set below.
    if (app.arguments().value(1) == QLatin1String("--child"))
        return RunChild(app.arguments());
    QStandardPaths::setTestModeEnabled(true);
    TestJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journal.moc"
