// The journal's hash chains and anchors against what someone with write access to its file, and
// perhaps to the key, can do with a SQLite shell.

#include "config/CInstallSettings.h"
#include "journal/CJournal.h"
#include "journal/CJournalReader.h"
#include "journal/JournalChain.h"
#include "journal/JournalRow.h"
#include "journal/JournalSettings.h"
#include "journal/SqliteDb.h"
#include "outputs/CJournalOutputs.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <sys/stat.h>

namespace {

SRowRecord Row(quint64 sequence, int daysAgo = 0)
{
    SRowRecord r;
    r.sequence = sequence;
    r.connection = int(sequence % 2);
    r.description = "Scale " + QByteArray::number(r.connection + 1);
    // The length is given because the text holds a zero byte. Its 16 bytes and the literal's
    // closing zero make 17, so two zero bytes and the number after them must survive storing and
    // hashing.
    r.received = QByteArray("\x02  12.50 kg G\0\r\n", 17) + QByteArray::number(sequence);
    // The milliseconds added keep the arrivals of rows made in one loop apart and in sequence.
    r.arrival = QDateTime::currentDateTime().addDays(-daysAgo).addMSecs(qint64(sequence));
    r.values = {"  12.50 ", "kg", "G"};
    r.cells = {{3, "  12.50 "}, {4, "kg"}};
    r.sheetNumber = 1;
    r.sheetName = QStringLiteral("Line %1").arg(r.connection + 1);
    r.row = int(sequence) + 1;
    return r;
}

// Works on its own copy, so the row passed in keeps its outcome.
SRowRecord Written(SRowRecord r)
{
    r.outcome = RowOutcome::Written;
    return r;
}

// Takes a new UUID on each call, so each call describes a run of its own.
SRunInfo Run(int daysAgo = 0)
{
    return {QUuid::createUuid(), QDateTime::currentDateTime().addDays(-daysAgo),
            QStringLiteral("/tmp/w.ods"), QByteArray(32, '\x5a')};
}

// What an editor of the file does: plain SQL on it, with the journal closed.
void Exec(const QString &path, const QByteArray &sql)
{
    CSqliteDb db;
    // A failed QVERIFY leaves only this helper: the case counts as failed, but its caller carries
    // on.
    QVERIFY(db.Open(path, false));
    QVERIFY2(db.Exec(sql.constData()), qPrintable(db.Error()));
}

// Recomputes every hash of every run the way the README documents it, as someone without the
// key would after changing a row: the chains then hold together and only the anchors object.
void Recompute(const QString &path)
{
    CSqliteDb db;
    QVERIFY(db.Open(path, false));
    // All updates form one transaction. A check that fails on the way returns before the COMMIT,
    // so a chain recomputed by half is not kept.
    QVERIFY(db.Exec("BEGIN"));
    CSqliteStmt runs(db, "SELECT id, run_id, collector_id, run_hash FROM runs");
    while (runs.Step()) {
        // A run's chain starts from its run_hash; from there on head holds the hash of the entry
        // before, which goes into the next one.
        QByteArray head = runs.Blob(3);
        // Rows, placements and events of a run share one chain, and link is the place in it. The
        // first column tells which table an entry comes from, and the third, link, gives the
        // order. Events without a run belong to the installation log and are left as they are. The
        // updates below change only hash columns, so they do not disturb this query.
        CSqliteStmt entries(
            db, "SELECT 0, r.id, r.link FROM rows r WHERE r.run = ?1"
                " UNION ALL SELECT 1, p.id, p.link FROM placements p JOIN rows r ON r.id = p.row"
                " WHERE r.run = ?1 UNION ALL SELECT 2, id, link FROM events WHERE run = ?1"
                " ORDER BY 3");
        entries.Bind(1, runs.Int(0));
        while (entries.Step()) {
            const qint64 kind = entries.Int(0);
            const qint64 id = entries.Int(1);
            const qint64 link = entries.Int(2);
            if (kind == 0) {
                CSqliteStmt r(db, "SELECT sequence, connection, description, arrival_ms,"
                                  " arrival_offset, received, vals FROM rows WHERE id = ?");
                r.Bind(1, id);
                QVERIFY(r.Step());
                SRowRecord row;
                row.sequence = quint64(r.Int(0));
                // The table counts connections from 1 and the record from 0. Without the
                // subtraction every row would hash to something else.
                row.connection = int(r.Int(1)) - 1;
                row.description = r.Blob(2);
                row.received = r.Blob(5);
                row.values = DecodeValues(r.Blob(6));
                // The collector and the run go into the hash along with the row's content. The
                // row's place in the workbook does not; that belongs to its placement.
                head = RowEntryHash(head, runs.Blob(2), runs.Blob(1), link, row, r.Int(3),
                                    int(r.Int(4)));
                // Stored and carried on in head as well, so a change in row 4 alters its own hash
                // and that of every later entry in the run.
                CSqliteStmt set(db, "UPDATE rows SET row_hash = ? WHERE id = ?");
                set.Bind(1, head);
                set.Bind(2, id);
                set.Step();
            } else if (kind == 1) {
                // A placement refers to its row by id, but its hash takes the row's sequence,
                // hence the join.
                CSqliteStmt p(db, "SELECT r.sequence, p.placed_sheet_number,"
                                  " p.placed_sheet_name, p.placed_row, p.placed_outcome"
                                  " FROM placements p JOIN rows r"
                                  " ON r.id = p.row WHERE p.id = ?");
                p.Bind(1, id);
                QVERIFY(p.Step());
                head = PlacementEntryHash(head, link, quint64(p.Int(0)), int(p.Int(1)), p.Text(2),
                                          int(p.Int(3)), int(p.Int(4)));
                CSqliteStmt set(db, "UPDATE placements SET hash = ? WHERE id = ?");
                set.Bind(1, head);
                set.Bind(2, id);
                set.Step();
            } else {
                CSqliteStmt e(db, "SELECT at_ms, at_offset, kind, detail FROM events"
                                  " WHERE id = ?");
                e.Bind(1, id);
                QVERIFY(e.Step());
                head = EventEntryHash(head, runs.Text(1), link, e.Int(0), int(e.Int(1)), e.Text(2),
                                      e.Blob(3));
                CSqliteStmt set(db, "UPDATE events SET hash = ? WHERE id = ?");
                set.Bind(1, head);
                set.Bind(2, id);
                set.Step();
            }
        }
    }
    QVERIFY(db.Exec("COMMIT"));
}

// Checks the file as the reader finds it, with the keys that lie at keyFile, earlier ones kept
// beside it included. An empty run means all runs, as the 16 rows in keyReplaced show.
SVerifyReport Verify(const QString &path, const QString &keyFile, const QString &run = {})
{
    CJournalReader reader;
    if (!reader.Open(path))
        return {};
    return reader.Verify(JournalKeysAt(keyFile), run);
}

} // namespace

// init runs before each case and before each row of a table, so each starts with an empty
// directory and a fresh key, and damage done in one cannot reach the next.
class TestChain : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void tampering_data();
    void tampering();
    void prunedByAgeVerifies();
    void runningRunNotYetAnchored();
    void keyReplaced();
    void keyFileAtStart();
    void clockStep_data();
    void clockStep();

private:
    CJournal::SOptions Options() const;
    /// A short collection: six rows placed in a later batch than they arrived, a save, two
    /// more rows placed in the batch they arrived in, the run's end.
    void Collect();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    QString m_keyFile;
};

void TestChain::init()
{
    // The directory of the case before is deleted, with its journal and keys, when the new one
    // takes its place.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("Journal.sqlite"));
    m_keyFile = m_dir->filePath(QStringLiteral("journal.key"));
    // The key must exist before Options() is called, since the journal gets its key from there.
    QVERIFY(MakeJournalKey(m_keyFile));
}

CJournal::SOptions TestChain::Options() const
{
    CJournal::SOptions o;
    o.path = m_path;
    o.collectorId = QStringLiteral("collector-a");
    // Without a readable key file the option keeps its default. The file is read again on each
    // call, so a journal opened after a replacement gets the new key.
    const auto key = ReadJournalKey(m_keyFile);
    if (key)
        o.key = key.Value();
    // Earlier keys are handed over too, which a journal needs to anchor the replacement with the
    // old key.
    o.keptKeys = JournalKeysAt(m_keyFile);
    return o;
}

void TestChain::Collect()
{
    // The journal closes at the end of this method, so callers can open the file with plain SQL
    // right after it.
    CJournal journal(Options());
    QVERIFY(journal.Open());
    journal.RunStarted(Run());
    for (quint64 s = 1; s <= 6; ++s)
        journal.RowArrived(Row(s));
    // Puts the arrivals into a batch of their own, so that the placements below are written in a
    // later one. Rows 7 and 8 have no flush between arrival and placement.
    journal.Flush();
    for (quint64 s = 1; s <= 6; ++s)
        journal.RowSettled(Written(Row(s)));
    journal.WorkbookSaved({QStringLiteral("/tmp/w.ods"), QDateTime::currentDateTime(), 1});
    for (quint64 s = 7; s <= 8; ++s) {
        journal.RowArrived(Row(s));
        journal.RowSettled(Written(Row(s)));
    }
    journal.RunEnded();
}

// A row holds the SQL to run on the closed journal and two texts that the failure must contain,
// the record named and the reason. Two of the tags also choose an extra step in tampering(), so
// they cannot be reworded freely.
void TestChain::tampering_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QString>("record"); // empty: verifies
    QTest::addColumn<QString>("reason");
    QTest::newRow("untouched") << QByteArray() << QString() << QString();
    // substr counts from 1, so this replaces the fourth byte: 0x02, two blanks, then the '1' of
    // 12.50, which becomes '3'.
    QTest::newRow("a byte of a data string flipped")
        << QByteArray("UPDATE rows SET received = substr(received, 1, 3) || X'33' ||"
                      " substr(received, 5) WHERE sequence = 3")
        << "row 3 ("
        << "changed";
    QTest::newRow("a weight changed")
        << QByteArray("UPDATE rows SET vals = replace(vals, '12.50', '92.50') WHERE sequence = 4")
        << "row 4 ("
        << "changed";
    // The gap is noticed at the entry after it: row 6 is there, but the link before it is not.
    QTest::newRow("a row deleted") << QByteArray("DELETE FROM rows WHERE sequence = 5") << "row 6 ("
                                   << "missing";
    // Each takes the other's place whole, link and hash with it.
    QTest::newRow("two rows swapped")
        << QByteArray("CREATE TEMP TABLE t AS SELECT * FROM rows WHERE sequence IN (2, 3);"
                      " UPDATE rows SET sequence = -sequence WHERE sequence IN (2, 3);"
                      " UPDATE rows SET (sequence, connection, description, arrival_ms, received,"
                      " vals, link, row_hash) = (SELECT sequence, connection, description,"
                      " arrival_ms, received, vals, link, row_hash FROM t WHERE t.sequence ="
                      " 5 + rows.sequence) WHERE sequence < 0")
        << "row 3 ("
        << "out of order";
    // Takes away rows 7 and 8, the run's own end and every anchor of the run but the first, so
    // what is left of the run looks complete. The installation log has its own "run ended" event,
    // which has no run and so escapes the DELETE, and it tells the link at which the run ended.
    QTest::newRow("the last rows cut off with their anchors")
        << QByteArray("DELETE FROM rows WHERE sequence > 6; DELETE FROM anchors WHERE run IS NOT"
                      " NULL AND id > (SELECT min(id) FROM anchors WHERE run IS NOT NULL);"
                      " DELETE FROM events WHERE run IS NOT NULL AND kind = 'run ended'")
        << "run "
        << "missing: the run ended at link";
    // The row's own hash does not cover its place, so the difference comes to light against its
    // placement, and that is the record named.
    QTest::newRow("a row's place changed")
        << QByteArray("UPDATE rows SET row = 40 WHERE sequence = 2") << "placement of row 2"
        << "changed";
    QTest::newRow("a placement changed")
        << QByteArray("UPDATE placements SET placed_row = 40 WHERE row = (SELECT id FROM rows"
                      " WHERE sequence = 2)")
        << "placement of row 2"
        << "changed";
    // The save stands between the placements of the first six rows and the arrival of row 7, so
    // row 7 is the first entry after the gap.
    QTest::newRow("an event deleted")
        << QByteArray("DELETE FROM events WHERE kind = 'workbook saved'") << "row 7 ("
        << "missing";
    // The installation log is a chain too; its next event after the missing one is the run's end.
    QTest::newRow("an installation event deleted")
        << QByteArray("DELETE FROM events WHERE kind = 'run started'")
        << "installation log, event \"run ended\""
        << "missing";
    // Leaves the chain whole and spoils only the MAC of the run's first anchor.
    QTest::newRow("an anchor replaced")
        << QByteArray("UPDATE anchors SET mac = zeroblob(32) WHERE id = (SELECT min(id) FROM"
                      " anchors WHERE run IS NOT NULL)")
        << "anchor"
        << "its MAC under key";
    // After Recompute the hashes agree with the changed weight, so only the head that the anchor
    // holds can give the change away.
    QTest::newRow("the chain recomputed without the key")
        << QByteArray("UPDATE rows SET vals = replace(vals, '12.50', '92.50') WHERE sequence = 4")
        << "anchor"
        << "the chain's head there differs";
    QTest::newRow("the key file replaced") << QByteArray() << "anchor"
                                           << "not at hand";
}

// Collects, damages and verifies, in that order. The SQL comes before the recomputing, which has
// to see the changed rows.
void TestChain::tampering()
{
    QFETCH(QByteArray, sql);
    QFETCH(QString, record);
    QFETCH(QString, reason);
    Collect();
    if (!sql.isEmpty())
        Exec(m_path, sql);
    // The tag picks the steps that SQL alone cannot do, recomputing the hashes or replacing the
    // key.
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    if (tag.contains(QLatin1String("recomputed")))
        Recompute(m_path);
    if (tag.contains(QLatin1String("key file"))) {
        // The old file is removed first. MakeJournalKey keeps an earlier key only if it finds one,
        // as in keyReplaced, so here the key that made the anchors is gone.
        QVERIFY(QFile::remove(m_keyFile));
        QVERIFY(MakeJournalKey(m_keyFile));
    }
    const SVerifyReport report = Verify(m_path, m_keyFile);
    if (record.isEmpty()) {
        // The numbers of events and anchors come from the report itself; only the eight rows are
        // fixed here, and the anchors get a lower bound below.
        QCOMPARE(report.Summary(), QStringLiteral("verified: 8 rows, %1 events, %2 anchors")
                                       .arg(report.events)
                                       .arg(report.anchors));
        QCOMPARE(report.ExitCode(), 0);
        QVERIFY(report.anchors >= 3); // the save, the run's end, the installation log
        return;
    }
    QCOMPARE(report.ExitCode(), 1);
    QVERIFY2(report.failure.contains(record) && report.failure.contains(reason),
             qPrintable(report.failure));
}

// With 90 days kept, all four rows of the first run go and rows 1 to 3 of the second, which leaves
// one run with rows 4 to 6. The rest must still verify although the start of its chain is gone.
void TestChain::prunedByAgeVerifies()
{
    {
        CJournal journal(Options());
        QVERIFY(journal.Open());
        // A run gone whole, and one of which only the older half goes.
        journal.RunStarted(Run(100));
        for (quint64 s = 1; s <= 4; ++s) {
            journal.RowArrived(Row(s, 100));
            journal.RowSettled(Written(Row(s, 100)));
        }
        journal.RunEnded();
        journal.RunStarted(Run());
        for (quint64 s = 1; s <= 6; ++s)
            journal.RowArrived(Row(s, s <= 3 ? 100 : 0));
        journal.Flush();
        for (quint64 s = 1; s <= 6; ++s)
            journal.RowSettled(Written(Row(s, s <= 3 ? 100 : 0)));
        journal.RunEnded();
    }
    // The rows were taken by no output, and both runs ended: pruning may take them.
    CJournal::SOptions o = Options();
    o.keepDays = 90;
    {
        // Opened and closed only to prune. The block closes it before the reader looks at the
        // file.
        CJournal again(o);
        QVERIFY(again.Open());
    }
    CJournalReader reader;
    QVERIFY(reader.Open(m_path));
    QCOMPARE(reader.Runs().size(), size_t(1));
    QCOMPARE(reader.Runs().front().rows, qint64(3));
    const SVerifyReport report = reader.Verify(JournalKeysAt(m_keyFile));
    QVERIFY2(report.ExitCode() == 0, qPrintable(report.Summary()));
    QCOMPARE(report.rows, qint64(3));
    // What pruning left says what it took.
    Exec(m_path, "DELETE FROM events WHERE kind = 'rows pruned'");
    QVERIFY(Verify(m_path, m_keyFile).failure.contains(QLatin1String("missing")));
}

// Reads a journal that is still open for writing. Rows after the last anchor are no failure, but
// they are no full proof either, so the exit code is 3, neither the 0 of a verified journal nor
// the 1 of a damaged one.
void TestChain::runningRunNotYetAnchored()
{
    CJournal journal(Options());
    QVERIFY(journal.Open());
    journal.RunStarted(Run());
    for (quint64 s = 1; s <= 5; ++s)
        journal.RowArrived(Row(s));
    journal.Flush();
    SVerifyReport report = Verify(m_path, m_keyFile);
    QCOMPARE(report.ExitCode(), 3);
    QCOMPARE(report.unanchoredRows, qint64(5));
    // The save sets an anchor over the first five rows, so the two that arrive after it are the
    // only ones left without.
    journal.WorkbookSaved({QStringLiteral("/tmp/w.ods"), QDateTime::currentDateTime(), 1});
    journal.RowArrived(Row(6));
    journal.RowArrived(Row(7));
    journal.Flush();
    report = Verify(m_path, m_keyFile);
    QCOMPARE(
        report.Summary(),
        QStringLiteral("verified to anchor %1; 2 rows not yet anchored").arg(report.lastAnchor));
    QCOMPARE(report.ExitCode(), 3);
}

void TestChain::keyReplaced()
{
    Collect();
    // Read before the replacement, because the kept file is named after the old key's fingerprint.
    const QString oldId = ReadJournalKey(m_keyFile).Value().fingerprint;
    const auto fresh = MakeJournalKey(m_keyFile); // as ponderix-journal keygen does
    QVERIFY(fresh);
    QVERIFY(QFile::exists(m_keyFile + QLatin1Char('.') + oldId));
    // Opens the same journal again, now with the new key; this is when the change of key is
    // noticed and logged.
    Collect();
    {
        CSqliteDb db;
        QVERIFY(db.Open(m_path, false));
        QCOMPARE(db.Scalar("SELECT count(*) FROM events WHERE kind = 'key replaced'"), 1);
        // The replacement is anchored by the old key.
        const QByteArray sql = "SELECT count(*) FROM anchors a JOIN events e ON a.run IS NULL AND"
                               " e.run IS NULL AND a.link = e.link WHERE e.kind = 'key replaced'"
                               " AND a.key_id = '" +
                               oldId.toLatin1() + "'";
        QCOMPARE(db.Scalar(sql.constData()), 1);
    }
    const SVerifyReport report = Verify(m_path, m_keyFile);
    QVERIFY2(report.ExitCode() == 0, qPrintable(report.Summary()));
    // Eight rows from each collection. Both runs number theirs from 1, so the runs keep equal
    // sequences apart.
    QCOMPARE(report.rows, qint64(16));
}

// Starts the outputs twice on one data directory, once with a key file that others may read and
// once with none, and looks at what is said and at the key that is made.
void TestChain::keyFileAtStart()
{
    if (QFile::exists(QLatin1String(kDefaultJournalKeyFile)))
        QSKIP("this machine has a system journal key, which the default would take");
    const QString settingsPath = m_dir->filePath(QStringLiteral("ponderix.conf"));
    qputenv("PONDERIX_DATA_DIR", m_dir->path().toUtf8());
    // Writes the settings, starts the outputs and returns whether they started and all the lines
    // they gave out. The outputs are destroyed on return, so the next start finds the journal
    // closed.
    const auto start = [&](const QByteArray &settings) {
        QFile file(settingsPath);
        file.open(QIODevice::WriteOnly);
        file.write(settings);
        file.close();
        CJournalOutputs keeping(CInstallSettings(settingsPath), m_dir->path() + QLatin1Char('/'));
        // Set up before Start, or the lines it emits would be lost.
        QSignalSpy lines(&keeping, &CJournalOutputs::Line);
        const bool started = keeping.Start(nullptr) != nullptr;
        QStringList said;
        for (const auto &line : lines)
            said << line.at(0).toString();
        return std::make_pair(started, said.join(QLatin1Char('\n')));
    };
    // Others may read it: refused; the rows are kept all the same, without anchors.
    QVERIFY(::chmod(QFile::encodeName(m_keyFile).constData(), 0644) == 0);
    auto [started, said] = start("[Journal]\nKeyFile=" + m_keyFile.toUtf8() + "\n");
    QVERIFY(started);
    QVERIFY2(said.contains(QLatin1String("mode 0644")) &&
                 said.contains(QLatin1String("kept without anchors")),
             qPrintable(said));
    // None set and no system key: one is made beside the settings, for this user only.
    QVERIFY(QFile::remove(m_keyFile));
    // No KeyFile here, so the key goes beside the settings file. That is the directory of
    // m_keyFile, which is why the checks look for it there.
    std::tie(started, said) = start("[Journal]\nKeepDays=90\n");
    QVERIFY2(started, qPrintable(said));
    struct stat st = {};
    QVERIFY(::stat(QFile::encodeName(m_keyFile).constData(), &st) == 0);
    // The mask leaves the permission bits and drops the file type that stat puts in the same
    // number.
    QCOMPARE(st.st_mode & 0777, 0600u);
    CSqliteDb db;
    QVERIFY(db.Open(m_path, false));
    // The doubled quote is one apostrophe in SQL, and the cast turns the stored bytes into text
    // for LIKE.
    QCOMPARE(db.Scalar("SELECT count(*) FROM events WHERE kind = 'key made' AND"
                       " CAST(detail AS TEXT) LIKE '%its protection is this user''s own'"),
             1);
}

// stepMs is how far the wall clock moves beyond the time that really passed. 1.5 s is put down to
// drift and 3 s is a jump, in either direction.
void TestChain::clockStep_data()
{
    QTest::addColumn<qint64>("stepMs");
    QTest::addColumn<bool>("event");
    QTest::newRow("forward 5 s") << qint64(5000) << true;
    QTest::newRow("back 3 s") << qint64(-3000) << true;
    QTest::newRow("drift of 1.5 s") << qint64(1500) << false;
}

void TestChain::clockStep()
{
    QFETCH(qint64, stepMs);
    QFETCH(bool, event);
    // The writer reads both clocks from its own thread.
    static std::atomic<qint64> wall{1'800'000'000'000};
    // Static, so that lambdas without captures can read it. The values carry over from one data
    // row to the next, which does no harm because only the differences count.
    static std::atomic<qint64> steady{1'000};
    CJournal::SOptions o = Options();
    o.wallMs = [] {
        return wall.load();
    };
    o.steadyMs = [] {
        return steady.load();
    };
    CJournal journal(o);
    QVERIFY(journal.Open());
    journal.RunStarted(Run());
    journal.RowArrived(Row(1));
    // Row 1 has to be written under the old readings before the clocks move, or there would be
    // nothing to compare the new ones with.
    journal.Flush();
    // The wall clock moves by the step on top of the second that the steady clock gains. For 5000
    // that is 6000 against 1000, and the event must say "moved 5000 ms"; for -3000 the wall clock
    // goes back by 2000.
    wall += 1000 + stepMs;
    steady += 1000;
    journal.RowArrived(Row(2));
    journal.Flush();
    CSqliteDb db;
    QVERIFY(db.Open(m_path, false));
    const QByteArray sql = "SELECT count(*) FROM events WHERE run IS NOT NULL AND kind ="
                           " 'clock jump' AND CAST(detail AS TEXT) LIKE '%moved " +
                           QByteArray::number(stepMs) + " ms%'";
    QCOMPARE(db.Scalar(sql.constData()), event ? 1 : 0);
}

// A core application is enough, since nothing here shows a window.
QTEST_GUILESS_MAIN(TestChain)
#include "tst_chain.moc"
