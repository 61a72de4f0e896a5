/*
 * Checks that journaled rows, their sheet places and the journal's anchors reach PostgreSQL once
 * and in order, through refusals, restarts and older table layouts. A test typically fills a
 * CJournalFixture, lets a CPostgresOutput read that journal and write to the server, then compares
 * the tables with the journal and the stored output positions. One server serves the whole class,
 * and its two tables are dropped before each test, so a test that needs its own layout creates it
 * before starting an output. Forwarding goes on in the background, so results are polled with a
 * time limit. The last two tests also run the journal tool as a separate process and judge its
 * exit code and text.
 */
#include "CPostgresServer.h"
#include "OutputFixtures.h"
#include "journal/CJournalReader.h"
#include "journal/JournalChain.h"
#include "journal/SqliteDb.h"
#include "outputs/CPostgresOutput.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

namespace {

// Limit in milliseconds for one polled wait. The QTRY macros go on as soon as the condition holds,
// so only a failing test takes the full 20 seconds.
constexpr int kWait = 20000;

} // namespace

// The PostgreSQL output against a private server.
class TestPostgresOutput : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs initTestCase once, init before each test function and each data row, and takes
    // the rows of a test from the slot with the same name plus _data.
    void initTestCase();
    void init();
    void everyRowOnce();
    void triggerRefusesOneRow();
    void serverRestartMidStream();
    void serverRefusesLogin_data();
    void serverRefusesLogin();
    void placeFollowsItsRow();
    void earlierTableGainsTheSlot();
    void prunedBetweenRuns();
    void positionPastTheJournal();
    void tableOfAnEarlierRelease();
    void anchorsBesideTheRows();
    void anchorsTableOfAnotherLayout();
    void verifyAgainstKeptAnchors_data();
    void verifyAgainstKeptAnchors();
    void keptAnchorsOfAPrunedRun();

private:
    // An empty password stands for the server's real one; any other text is written to the
    // password file as given.
    std::unique_ptr<CPostgresOutput> MakeOutput(CJournalFixture &journal,
                                                const QString &password = {});
    // The text goes straight after the table name, so it must bring its own WHERE keyword.
    int Count(const QString &where = {});
    /// ponderix-journal verify on journal, with the key and this server as the installation
    /// settings give them; its exit code and what it said.
    std::pair<int, QString> VerifyTool(CJournalFixture &journal, const QStringList &more);
    /// Starts an output on journal and waits until it has forwarded every anchor and place.
    void ForwardAll(CJournalFixture &journal);

    // Shared by all tests and stopped by one of them, so no test may rely on what an earlier one
    // left on it.
    CPostgresServer m_server;
};

// A skip at this point skips the whole class, so a machine without PostgreSQL reports skipped
// tests, not failed ones.
void TestPostgresOutput::initTestCase()
{
    qputenv("PONDERIX_DATA_DIR", QDir::tempPath().toUtf8());
    if (!m_server.Start())
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL: ") + m_server.Error()));
}

// Restores the starting state: a running server with neither table. The server may be down because
// serverRestartMidStream failed between its stop and its start. Dropping weighings also removes
// constraints and triggers a test put on it.
void TestPostgresOutput::init()
{
    if (!m_server.IsRunning())
        QVERIFY2(m_server.Start(), qPrintable(m_server.Error()));
    m_server.Query(QStringLiteral("DROP TABLE IF EXISTS weighings"));
    m_server.Query(QStringLiteral("DROP TABLE IF EXISTS weighings_anchors"));
}

// Builds an output on the fixture's journal file but does not start it, so a test can attach its
// spies first. The journal must outlive the output; the tests get this by declaring the journal
// first, since locals are destroyed in reverse order.
std::unique_ptr<CPostgresOutput> TestPostgresOutput::MakeOutput(CJournalFixture &journal,
                                                                const QString &password)
{
    SPostgresSettings s;
    s.connection = m_server.ConnectionString();
    // The file ends with a newline, and logins with it succeed, so the newline must not count as
    // part of the password.
    s.passwordFile = journal.WriteFile(
        QStringLiteral("pg-password"),
        (password.isEmpty() ? CPostgresServer::Password() : password).toUtf8() + '\n');
    // VerifyTool writes the same collector id into the tool's settings, and anchorsBesideTheRows
    // expects it in the table. Change it in all three places or in none.
    auto output =
        std::make_unique<CPostgresOutput>(s, journal.Path(), QStringLiteral("collector-a"));
    // Pauses of 100 ms and 1 s leave room for many attempts within kWait, which the restart test
    // depends on.
    output->SetRetryPauses({std::chrono::milliseconds(100), std::chrono::milliseconds(1000)});
    // The output is the receiver, so Qt drops this connection when the output is destroyed, and a
    // journal that lives on can be given a second output.
    QObject::connect(&journal.Journal(), &CJournal::Committed, output.get(),
                     &CPostgresOutput::Wake);
    return output;
}

// An empty result becomes -1, which equals no expected count and is not above 0, so a polled wait
// simply goes on until the query yields a number.
int TestPostgresOutput::Count(const QString &where)
{
    return m_server.Query(QStringLiteral("SELECT count(*) FROM weighings ") + where)
        .value(0, QStringLiteral("-1"))
        .toInt();
}

// Follows 1200 rows through one refusal, compares one row column by column, then sends the whole
// journal a second time.
void TestPostgresOutput::everyRowOnce()
{
    CJournalFixture journal;
    QVERIFY(journal.Open());
    auto output = MakeOutput(journal);
    QSignalSpy status(output.get(), &CPostgresOutput::StatusChanged);
    QSignalSpy refused(output.get(), &CPostgresOutput::RowRefused);
    output->Start();
    // The ALTER TABLE below needs an existing table. init dropped it and this test creates none,
    // so the output has to have made it by the time it says it is up.
    QTRY_VERIFY_WITH_TIMEOUT(output->IsUp(), kWait);
    QTRY_COMPARE(status.size(), 1);
    QCOMPARE(status.at(0).at(1).toString(), QStringLiteral("PostgreSQL output up; 0 rows behind"));
    // A constraint of the plant's own that one row breaks: it is refused and skipped.
    m_server.Query(
        QStringLiteral("ALTER TABLE weighings ADD CONSTRAINT no13 CHECK (sheet_row <> 13)"));

    journal.AddRows(1, 1200); // more than one batch
    // The fixture puts row n on sheet row n, so the constraint hits sequence 13 alone: 1200 - 1 =
    // 1199.
    QTRY_COMPARE_WITH_TIMEOUT(Count(), 1199, kWait);
    QTRY_COMPARE(refused.size(), 1);
    QVERIFY2(refused.at(0).at(1).toString().contains(QStringLiteral("no13")),
             qPrintable(refused.at(0).at(1).toString()));

    CJournalReader reader;
    QVERIFY(reader.Open(journal.Path()));
    // The position must reach the journal's end although row 13 was refused: a refused row counts
    // as dealt with and is not tried for ever.
    QTRY_COMPARE(reader.OutputPosition(QLatin1String(CPostgresOutput::kName)),
                 reader.LastPosition());
    const auto outputs = reader.Outputs();
    // These rows are journaled with their place already set, so only the position of the rows is
    // stored. Where places follow later there are two entries, as in triggerRefusesOneRow.
    QCOMPARE(outputs.size(), size_t(1));
    QCOMPARE(outputs[0].refused, 1);

    // One row's columns, the data string byte for byte.
    const SRowRecord want = CJournalFixture::MakeRow(7);
    const QString where = QStringLiteral("WHERE sequence = 7");
    const auto value = [&](const char *column) {
        return m_server
            .Query(QStringLiteral("SELECT %1 FROM weighings %2").arg(QLatin1String(column), where))
            .value(0);
    };
    // A numeric column keeps the scale it was given, so the trailing zero of 7.50 shows that the
    // weight was not passed through a floating-point number.
    QCOMPARE(value("weight"), QStringLiteral("7.50"));
    QCOMPARE(value("units"), QStringLiteral("kg"));
    // PostgreSQL's text and jsonb cannot hold a zero character, so the expected value is the
    // letter G followed by the four visible characters \x00. The exact bytes are compared through
    // the data column below.
    QCOMPARE(value("motion"), QStringLiteral("G\\x00"));
    QCOMPARE(value("fields->>2"), QStringLiteral("G\\x00"));
    // Encoding on the server makes the comparison independent of the format in which it would
    // print a bytea.
    QCOMPARE(value("encode(data, 'hex')"), QString::fromLatin1(want.received.toHex()));
    QCOMPARE(value("description"), QStringLiteral("Line é 4"));
    QCOMPARE(value("connection_number"), QStringLiteral("4"));
    QCOMPARE(value("run_id::text"), journal.Run().runId.toString(QUuid::WithoutBraces));
    QCOMPARE(value("collector_id"), QStringLiteral("collector-a"));
    QCOMPARE(value("sheet_name || ':' || sheet_row"), QStringLiteral("Sheet1:7"));
    const auto run = reader.FindRun(journal.Run().runId.toString(QUuid::WithoutBraces));
    QVERIFY(run);
    // The reader finds a row by the journal's own number for the run, not by its UUID, hence the
    // FindRun before it. The hash on the server must equal the one in the journal.
    QCOMPARE(value("encode(row_hash, 'hex')"),
             QString::fromLatin1(reader.RowOfRun(run->id, 7)->hash.toHex()));
    // Ten minutes of tolerance allows for a slow test but catches a time zone mistake: one hour
    // off would give 3600.
    QCOMPARE(value("abs(extract(epoch from arrival - now())) < 600"), QStringLiteral("t"));
    // Arrival keeps fractions of a second while the two stamps are whole seconds, so it is
    // truncated before the comparison.
    QCOMPARE(value("date_trunc('second', arrival) = time_stamp AND time_stamp = date_stamp"),
             QStringLiteral("t"));

    // Sent again from the start, nothing doubles.
    output.reset();
    // The first output is already destroyed, so it cannot store a later position over this 0. The
    // new one then reads all 1200 rows again: 1199 are on the server already and row 13 breaks the
    // constraint once more, so the count must stay at 1199.
    QVERIFY(reader.SetOutputPosition(QLatin1String(CPostgresOutput::kName), 0));
    output = MakeOutput(journal);
    output->Start();
    QTRY_COMPARE_WITH_TIMEOUT(reader.OutputPosition(QLatin1String(CPostgresOutput::kName)),
                              reader.LastPosition(), kWait);
    QCOMPARE(Count(), 1199);
}

void TestPostgresOutput::triggerRefusesOneRow()
{
    // A trigger of the plant's that raises for one row, and for the place of another: each is
    // refused alone, and every row and place around it reaches the table.
    CJournalFixture journal;
    QVERIFY(journal.Open());
    auto output = MakeOutput(journal);
    QSignalSpy refused(output.get(), &CPostgresOutput::RowRefused);
    output->Start();
    QTRY_VERIFY_WITH_TIMEOUT(output->IsUp(), kWait);
    // Rows arrive by INSERT and places by UPDATE, so TG_OP aims each exception at one of the two
    // paths. An exception fails the whole statement, so a bad row sent together with others takes
    // them down too unless the output singles it out.
    m_server.Query(QStringLiteral(
        "CREATE OR REPLACE FUNCTION refuse_some() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
        " IF TG_OP = 'INSERT' AND NEW.sequence = 1013 THEN RAISE EXCEPTION 'no row 1013'; END IF;"
        " IF TG_OP = 'UPDATE' AND NEW.sequence = 4 THEN RAISE EXCEPTION 'no place 4'; END IF;"
        " RETURN NEW; END $$"));
    m_server.Query(QStringLiteral("CREATE TRIGGER refuse_some BEFORE INSERT OR UPDATE ON"
                                  " weighings FOR EACH ROW EXECUTE FUNCTION refuse_some()"));

    // The third argument journals the rows without a place; SettleRows supplies the places further
    // down.
    journal.AddRows(1, 1500, true); // more than a batch, the second one at fault
    QTRY_COMPARE_WITH_TIMEOUT(Count(), 1499, kWait);
    // The rows can be visible on the server before the refusal has been signalled, so this is
    // polled as well.
    QTRY_COMPARE(refused.size(), 1);
    QVERIFY2(
        refused.at(0).at(1).toString().contains(QStringLiteral("row 1013 of slot 3 (Line é 2)")) &&
            refused.at(0).at(1).toString().contains(QStringLiteral("no row 1013")),
        qPrintable(refused.at(0).at(1).toString()));

    journal.SettleRows(1, 1500, 10);
    // 1500 places less two: row 4, whose update the trigger refuses, and row 1013, which never
    // reached the table and so has nothing to update.
    QTRY_COMPARE_WITH_TIMEOUT(Count(QStringLiteral("WHERE outcome IS NOT NULL")), 1498, kWait);
    // Still only one refusal more. The place of the absent row 1013 is not reported as refused.
    QTRY_COMPARE(refused.size(), 2);
    QVERIFY2(refused.at(1).at(1).toString().contains(QStringLiteral("the place of row 4")) &&
                 refused.at(1).at(1).toString().contains(QStringLiteral("no place 4")),
             qPrintable(refused.at(1).at(1).toString()));
    // Row 4 itself stays in the table; only its place is lacking.
    QCOMPARE(Count(QStringLiteral("WHERE sequence = 4 AND outcome IS NULL")), 1);

    CJournalReader reader;
    QVERIFY(reader.Open(journal.Path()));
    QTRY_COMPARE(reader.OutputPosition(QLatin1String(CPostgresOutput::kName)),
                 reader.LastPosition());
    QTRY_COMPARE(reader.OutputPosition(QLatin1String(CPostgresOutput::kPlacementsName)),
                 reader.LastPlacementPosition());
    // Refusals are counted per position: row 1013 under the rows, the place of row 4 under the
    // placements.
    for (const auto &o : reader.Outputs())
        QCOMPARE(o.refused, 1);
    QCOMPARE(reader.Outputs().size(), size_t(2));
    // CASCADE removes the trigger that depends on the function. Dropping the table in init would
    // take the trigger but leave the function behind.
    m_server.Query(QStringLiteral("DROP FUNCTION refuse_some() CASCADE"));
}

// Stops the server while rows are on their way, adds more during the outage and again after the
// restart, and expects all 700 once and in order.
void TestPostgresOutput::serverRestartMidStream()
{
    CJournalFixture journal;
    QVERIFY(journal.Open());
    auto output = MakeOutput(journal);
    QSignalSpy status(output.get(), &CPostgresOutput::StatusChanged);
    output->Start();
    journal.AddRows(1, 300);
    // Waits for the first rows only, not for all 300, so that the stop can fall in the middle of
    // the forwarding.
    QTRY_VERIFY_WITH_TIMEOUT(Count() > 0, kWait);
    QVERIFY(m_server.Stop());
    journal.AddRows(301, 600); // while the server is away
    QTRY_VERIFY_WITH_TIMEOUT(!output->IsUp(), kWait);
    // The spy must have received the down report before its text is read; IsUp turning false does
    // not prove that.
    QTRY_VERIFY(!status.isEmpty() && !status.last().at(0).toBool());
    const QString downLine = status.last().at(1).toString();
    QVERIFY2(downLine.startsWith(QStringLiteral("PostgreSQL output down: ")), qPrintable(downLine));
    QVERIFY2(downLine.contains(QStringLiteral("rows wait in the journal")), qPrintable(downLine));

    QVERIFY2(m_server.Start(), qPrintable(m_server.Error()));
    journal.AddRows(601, 700);
    QTRY_COMPARE_WITH_TIMEOUT(Count(), 700, kWait);
    QVERIFY(output->IsUp());
    QVERIFY(status.last().at(0).toBool());
    // Together with the total of 700 and the order check below, this rules out both gaps and
    // doubles around the break.
    QCOMPARE(Count(QStringLiteral("WHERE sequence BETWEEN 1 AND 700")), 700);
    // In the order of the journal: the table's physical order is the order of the inserts.
    const QStringList order =
        m_server.Query(QStringLiteral("SELECT sequence FROM weighings ORDER BY ctid"));
    // Comparing ctid works because these rows are inserted with their place and not updated later.
    // An UPDATE writes a new version of the row at another ctid, which would upset the order.
    QCOMPARE(order.size(), 700);
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(order[i].toInt(), i + 1);
}

// Each row has one fault and leaves the rest correct. An empty password means the right one, mode
// is given in octal, and a %1 in the expected line is replaced by the journal's folder.
void TestPostgresOutput::serverRefusesLogin_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("noFile");
    QTest::addColumn<bool>("wrongPort");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("line");
    QTest::newRow("wrong password") << QStringLiteral("guess") << false << false << 0600
                                    << QStringLiteral("password authentication failed");
    QTest::newRow("no password file")
        << QString() << true << false << 0600 << QStringLiteral("cannot be read");
    QTest::newRow("unreachable port")
        << QString() << false << true << 0600 << QStringLiteral("Connection refused");
    // The password itself is right here; the file's mode alone must be enough to refuse it.
    QTest::newRow("password file others read")
        << QString() << false << false << 0644
        << QStringLiteral("password file %1/pw is refused: its mode 0644 lets others read it");
}

void TestPostgresOutput::serverRefusesLogin()
{
    QFETCH(QString, password);
    QFETCH(bool, noFile);
    QFETCH(bool, wrongPort);
    QFETCH(int, mode);
    QFETCH(QString, line);
    CJournalFixture journal;
    if (line.contains(QLatin1String("%1")))
        line = line.arg(journal.Folder());
    QVERIFY(journal.Open());
    // The rows are journaled before the output starts, so the first status line already has 20
    // rows to report.
    journal.AddRows(1, 20);
    SPostgresSettings s;
    // A free port has no listener, so the system refuses the connection at once and no login is
    // attempted.
    s.connection = wrongPort ? QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres user=%2")
                                   .arg(FreeLoopbackPort())
                                   .arg(CPostgresServer::User())
                             : m_server.ConnectionString();
    s.passwordFile =
        noFile ? journal.Folder() + QStringLiteral("/missing")
               : journal.WriteFile(
                     QStringLiteral("pw"),
                     (password.isEmpty() ? CPostgresServer::Password() : password).toUtf8());
    // chmod fails exactly when the file is missing, so one comparison covers both the prepared
    // file and the case without one.
    QCOMPARE(::chmod(QFile::encodeName(s.passwordFile).constData(), mode_t(mode)) == 0, !noFile);
    // Built by hand and not by MakeOutput, because the connection, the file and its mode vary.
    // Nothing is committed after the start, so it needs no connection to Wake.
    CPostgresOutput output(s, journal.Path());
    output.SetRetryPauses({std::chrono::milliseconds(100), std::chrono::milliseconds(300)});
    QSignalSpy status(&output, &CPostgresOutput::StatusChanged);
    output.Start();
    QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), kWait);
    const QString said = status.at(0).at(1).toString();
    QVERIFY2(said.contains(line), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("20 rows wait in the journal")), qPrintable(said));
    // Whatever the cause, the status line must not give away the password.
    QVERIFY(!said.contains(CPostgresServer::Password()));
    QTest::qWait(1000); // retries, said once
    // The pauses are 100 and 300 ms, so several attempts fit into the second waited above. A
    // failure that repeats must not be reported again.
    QCOMPARE(status.size(), 1);
    QVERIFY(!output.IsUp());
    // The position is still 0, so all 20 rows remain to be sent once a login succeeds.
    QCOMPARE(journal.OutputPosition(CPostgresOutput::kName), 0);
}

void TestPostgresOutput::placeFollowsItsRow()
{
    // A row goes when it is journaled, without a place; its place follows once it settles,
    // into the place's columns of that row only.
    CJournalFixture journal;
    QVERIFY(journal.Open());
    auto output = MakeOutput(journal);
    output->Start();
    // The rows are journaled unsettled, which is what leaves the four place columns NULL in the
    // check below.
    journal.AddRows(1, 5, true);
    QTRY_COMPARE_WITH_TIMEOUT(Count(), 5, kWait);
    QCOMPARE(Count(QStringLiteral("WHERE sheet_name IS NULL AND sheet_number IS NULL AND"
                                  " sheet_row IS NULL AND outcome IS NULL")),
             5);
    // A column the plant changes itself stays as it is.
    m_server.Query(QStringLiteral("UPDATE weighings SET description = 'checked' WHERE"
                                  " sequence = 2"));
    // The spy is attached before the rows settle, so no signal about their places is missed.
    QSignalSpy placed(output.get(), &CPostgresOutput::PlacementsForwarded);
    // Row n settles on sheet row 10 + n, so rows 1 to 5 land on 11 to 15. The row named in the
    // last argument, 3, gets the outcome kept instead of written.
    journal.SettleRows(1, 5, 10, {3});
    QTRY_COMPARE_WITH_TIMEOUT(Count(QStringLiteral("WHERE outcome IS NOT NULL")), 5, kWait);
    QCOMPARE(Count(), 5);
    // Joining with || gives NULL as soon as one part is NULL, so a single unfilled place column
    // would spoil the whole line.
    const QStringList places = m_server.Query(
        QStringLiteral("SELECT sequence || ' ' || sheet_name || ' ' || sheet_number || ' ' ||"
                       " sheet_row || ' ' || outcome || ' ' || description FROM weighings"
                       " ORDER BY sequence"));
    // The inner parentheses keep the macro from splitting the list at its commas. Row 2 must still
    // say checked, which shows that the update writes the place columns and leaves the description
    // alone.
    QCOMPARE(places, (QStringList{QStringLiteral("1 Sheet2 2 11 written Line é 2"),
                                  QStringLiteral("2 Sheet2 2 12 written checked"),
                                  QStringLiteral("3 Sheet2 2 13 kept Line é 4"),
                                  QStringLiteral("4 Sheet2 2 14 written Line é 1"),
                                  QStringLiteral("5 Sheet2 2 15 written Line é 2")}));
    QTRY_VERIFY(!placed.isEmpty());
    // The last position signalled must be the one stored in the journal, since a later output
    // resumes from there.
    QCOMPARE(journal.OutputPosition(CPostgresOutput::kPlacementsName),
             placed.last().at(0).toLongLong());
}

void TestPostgresOutput::earlierTableGainsTheSlot()
{
    // A table made by an earlier release, rows already in it: the slot is added beside the
    // connection number, the old rows keep theirs empty, and new rows carry their slot.
    m_server.Query(QStringLiteral(
        "CREATE TABLE weighings (collector_id text NOT NULL, run_id uuid NOT NULL,"
        " sequence bigint NOT NULL, connection_number integer NOT NULL,"
        " description text NOT NULL, arrival timestamptz NOT NULL,"
        " time_stamp timestamptz NOT NULL, date_stamp timestamptz NOT NULL,"
        " weight numeric, units text, motion text, fields jsonb NOT NULL,"
        " data bytea NOT NULL, sheet_name text, sheet_number integer, sheet_row integer,"
        " PRIMARY KEY (collector_id, run_id, sequence));"
        " INSERT INTO weighings VALUES ('old', gen_random_uuid(), 1, 1, 'x', now(), now(), now(),"
        " NULL, NULL, NULL, '[]', '', NULL, NULL, NULL)"));
    CJournalFixture journal;
    QVERIFY(journal.Open());
    // Journaled before the output exists, so these rows are found by reading the journal at the
    // start, not through a Committed signal.
    journal.AddRows(1, 8);
    auto output = MakeOutput(journal);
    output->Start();
    QTRY_COMPARE_WITH_TIMEOUT(Count(), 9, kWait);
    // The fixture counts connections up and slots down, for example connection 4 with slot 1. The
    // two are never equal, so a slot merely copied from the connection number would fail here.
    QCOMPARE(Count(QStringLiteral("WHERE slot = 5 - connection_number")), 8);
    QCOMPARE(Count(QStringLiteral("WHERE collector_id = 'old' AND slot IS NULL")), 1);
}

void TestPostgresOutput::prunedBetweenRuns()
{
    // The first run's rows are old enough to go when the journal opens for the second run,
    // which leaves the journal empty: the second run's rows must still be forwarded.
    CJournalFixture journal;
    QVERIFY(journal.Open());
    auto output = MakeOutput(journal);
    output->Start();
    // The arrival time is set 100 days back, which makes the rows old enough to be pruned when the
    // next run opens.
    journal.AddRows(1, 20, false, QDateTime::currentDateTime().addDays(-100));
    QTRY_COMPARE_WITH_TIMEOUT(Count(), 20, kWait);
    QVERIFY(journal.NextRun());
    CJournalReader reader;
    QVERIFY(reader.Open(journal.Path()));
    // Confirms that the journal really is empty. With rows left over, the numbering would go on
    // anyway and the test would prove nothing.
    QCOMPARE(reader.CountAfter(0), 0);
    journal.AddRows(1, 5);
    // Sequences start at 1 again in the new run, so the run id is needed to tell its five rows
    // from the twenty already on the server. If the journal's own numbering restarted too, the new
    // rows would lie before the stored position and never be sent.
    const QString second = QStringLiteral("WHERE run_id = '%1'")
                               .arg(journal.Run().runId.toString(QUuid::WithoutBraces));
    // The journal never numbers a row again, so the second run's rows lie past the position.
    QTRY_COMPARE_WITH_TIMEOUT(Count(second), 5, 10000);
}

void TestPostgresOutput::positionPastTheJournal()
{
    CJournalFixture journal;
    QVERIFY(journal.Open());
    // The position is stored before the output is made, so the output meets it on its first read.
    QVERIFY(PutPositionPastTheEnd(journal, CPostgresOutput::kName));
    // The temporary output lives until the end of this full expression, so the reference stays
    // valid for the whole call.
    ExpectPositionFault(*MakeOutput(journal), QStringLiteral("PostgreSQL"));
}

void TestPostgresOutput::tableOfAnEarlierRelease()
{
    // The table as the first release made it: no outcome, no row hash. Both are added.
    m_server.Query(QStringLiteral(
        "CREATE TABLE weighings (collector_id text NOT NULL, run_id uuid NOT NULL,"
        " sequence bigint NOT NULL, connection_number integer NOT NULL,"
        " description text NOT NULL, arrival timestamptz NOT NULL,"
        " time_stamp timestamptz NOT NULL, date_stamp timestamptz NOT NULL, weight numeric,"
        " units text, motion text, fields jsonb NOT NULL, data bytea NOT NULL, sheet_name text,"
        " sheet_number integer, sheet_row integer, PRIMARY KEY (collector_id, run_id, sequence))"));
    CJournalFixture journal;
    QVERIFY(journal.Open());
    auto output = MakeOutput(journal);
    output->Start();
    journal.AddRows(1, 10);
    // On a bytea, length counts bytes. A NULL hash has a NULL length and is not counted, so
    // reaching 10 means that each row carries a full 32-byte hash.
    QTRY_COMPARE_WITH_TIMEOUT(Count(QStringLiteral("WHERE length(row_hash) = 32")), 10, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(Count(QStringLiteral("WHERE outcome IS NOT NULL")), 10, kWait);
}

// Creates no application object, so the caller must have one before calling this. The result is 0
// when no test failed.
int RunPostgresTests(int argc, char **argv)
{
    TestPostgresOutput test;
    return QTest::qExec(&test, argc, argv);
}

// Writes the key and a settings file into the journal's folder and runs the tool there as a
// separate process, so it sees only what has been written to the journal file and the server.
std::pair<int, QString> TestPostgresOutput::VerifyTool(CJournalFixture &journal,
                                                       const QStringList &more)
{
    const QString keyFile =
        journal.WriteFile(QStringLiteral("journal.key"), CJournalFixture::Key().secret.toHex());
    const QString conf =
        journal.WriteFile(QStringLiteral("ponderix.conf"),
                          "[Collector]\nId=collector-a\n[PostgreSQL]\nConnection=" +
                              m_server.ConnectionString().toUtf8() + "\nPasswordFile=" +
                              journal
                                  .WriteFile(QStringLiteral("pg-password"),
                                             CPostgresServer::Password().toUtf8() + '\n')
                                  .toUtf8() +
                              '\n');
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child inherits the test's environment, in which initTestCase set PONDERIX_DATA_DIR to
    // the temporary directory; for the tool it is narrowed to this journal's folder.
    env.insert(QStringLiteral("PONDERIX_SETTINGS"), conf);
    env.insert(QStringLiteral("PONDERIX_DATA_DIR"), journal.Folder());
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(PONDERIX_JOURNAL_TOOL),
               QStringList{QStringLiteral("verify"), QStringLiteral("--journal"), journal.Path(),
                           QStringLiteral("--key-file"), keyFile} +
                   more);
    // waitForFinished also returns false when the tool could not be started. Either way -1 differs
    // from the 0 and 1 that the tests expect.
    if (!tool.waitForFinished(20000))
        return {-1, QStringLiteral("timeout")};
    // Standard output comes first and errors after it, so a test on how the text begins looks at
    // standard output whenever there is some.
    return {tool.exitCode(),
            QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError())};
}

void TestPostgresOutput::ForwardAll(CJournalFixture &journal)
{
    auto output = MakeOutput(journal);
    output->Start();
    CJournalReader reader;
    QVERIFY(reader.Open(journal.Path()));
    // The journal must hold at least one anchor, since back() on an empty vector is undefined. The
    // two targets are read once, so nothing may be added to the journal during the wait.
    const qint64 anchor = reader.AnchorsAfter(0, 1000).back().id;
    const qint64 place = reader.LastPlacementPosition();
    QTRY_VERIFY_WITH_TIMEOUT(
        journal.OutputPosition(CPostgresOutput::kAnchorsName) == anchor &&
            journal.OutputPosition(CPostgresOutput::kPlacementsName) == place &&
            journal.OutputPosition(CPostgresOutput::kName) == reader.LastPosition(),
        kWait);
}

namespace {

// A run of eight rows, anchored at two saves and left running (as after a crash): its end is
// not in the installation log, so only anchors kept elsewhere can tell a cut of its tail.
void TwoSavesNoEnd(CJournalFixture &journal)
{
    journal.AddRows(1, 4);
    // Each save anchors the chain as it stands: this one covers rows 1 to 4, the second one rows 1
    // to 8.
    journal.Journal().WorkbookSaved(
        {QStringLiteral("/tmp/w.ods"), QDateTime::currentDateTime(), 1});
    journal.AddRows(5, 8);
    journal.Journal().WorkbookSaved(
        {QStringLiteral("/tmp/w.ods"), QDateTime::currentDateTime(), 2});
    // The callers open the journal file with a reader of their own straight after this, so rows
    // and anchors have to be in it by then.
    journal.Journal().Flush();
}

} // namespace

void TestPostgresOutput::anchorsBesideTheRows()
{
    CJournalFixture journal(true);
    QVERIFY(journal.Open());
    TwoSavesNoEnd(journal);
    CJournalReader reader;
    QVERIFY(reader.Open(journal.Path()));
    const std::vector<SJournalAnchor> anchors = reader.AnchorsAfter(0, 100);
    // The installation log's and the run's.
    QVERIFY(std::any_of(anchors.begin(), anchors.end(), [](auto &a) { return a.runId.isNull(); }));
    // Both kinds must be present, or the comparison below would leave one of them untested.
    QVERIFY(std::any_of(anchors.begin(), anchors.end(), [](auto &a) { return !a.runId.isNull(); }));
    // One line of eight fields per anchor, in the column order of the query below. An anchor
    // without a run leaves its field empty but keeps the separator.
    QStringList want;
    for (const SJournalAnchor &a : anchors)
        want << QStringLiteral("collector-a|%1|%2|%3|%4|%5|%6|%7")
                    .arg(a.runId.isNull() ? QString() : a.runId.toString(QUuid::WithoutBraces))
                    .arg(a.id)
                    .arg(a.link)
                    .arg(QString::fromLatin1(a.head.toHex()), QString::fromLatin1(a.mac.toHex()),
                         a.keyId)
                    .arg(a.atMs);
    // concat_ws skips NULL together with its separator, so coalesce is needed to keep the empty
    // run field. The time goes back to milliseconds to match atMs.
    const auto kept = [&] {
        return m_server.Query(QStringLiteral(
            "SELECT concat_ws('|', collector_id, coalesce(run_id::text, ''), anchor_id, link,"
            " encode(head, 'hex'), encode(mac, 'hex'), key_fingerprint,"
            " (extract(epoch FROM at) * 1000)::bigint) FROM weighings_anchors ORDER BY anchor_id"));
    };
    {
        // The inner block destroys this output before the position is set back, so it cannot store
        // its own progress over the 0.
        auto output = MakeOutput(journal);
        QSignalSpy forwarded(output.get(), &CPostgresOutput::AnchorsForwarded);
        output->Start();
        QTRY_VERIFY_WITH_TIMEOUT(!forwarded.isEmpty() &&
                                     forwarded.last().at(0).toLongLong() == anchors.back().id,
                                 kWait);
        QCOMPARE(kept(), want);
        QTRY_COMPARE(Count(), 8);
    }
    // Sent again from the start (a journal restored from a backup): none twice.
    QVERIFY(reader.SetOutputPosition(QLatin1String(CPostgresOutput::kAnchorsName), 0));
    auto output = MakeOutput(journal);
    QSignalSpy forwarded(output.get(), &CPostgresOutput::AnchorsForwarded);
    output->Start();
    QTRY_VERIFY_WITH_TIMEOUT(
        !forwarded.isEmpty() && forwarded.last().at(0).toLongLong() == anchors.back().id, kWait);
    // Equality with the same list shows more than the absence of doubles: sending the anchors
    // again must not have altered a kept one either.
    QCOMPARE(kept(), want);
    // The anchors' position holds no row back from pruning, nor shows as rows behind.
    const auto outputs = reader.Outputs();
    const auto entry = std::find_if(outputs.begin(), outputs.end(), [](auto &o) {
        return o.name == QLatin1String(CPostgresOutput::kAnchorsName);
    });
    QVERIFY(entry != outputs.end());
    // The entry for the anchors exists with a position of its own, yet it must add nothing to the
    // rows behind.
    QCOMPARE(entry->behind, 0);
    QVERIFY(entry->fault.isEmpty());
}

void TestPostgresOutput::anchorsTableOfAnotherLayout()
{
    // A table of that name the plant made for something else: the rows go on, and the line
    // says why the anchors do not.
    m_server.Query(QStringLiteral("CREATE TABLE weighings_anchors (x integer)"));
    // The foreign table is already in place at this point, so the output meets it at its first
    // connection.
    CJournalFixture journal(true);
    QVERIFY(journal.Open());
    TwoSavesNoEnd(journal);
    auto output = MakeOutput(journal);
    QSignalSpy status(output.get(), &CPostgresOutput::StatusChanged);
    output->Start();
    QTRY_COMPARE_WITH_TIMEOUT(Count(), 8, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(
        !status.isEmpty() && status.last().at(1).toString().contains(
                                 QStringLiteral("; the journal's anchors are not kept there: ")),
        kWait);
    // Never down for it: the rows went on.
    for (const auto &said : status)
        QVERIFY2(said.at(0).toBool(), qPrintable(said.at(1).toString()));
    // The position must not move past anchors that were not stored, so they all still count as
    // unsent.
    QCOMPARE(journal.OutputPosition(CPostgresOutput::kAnchorsName), 0);
}

// The first column picks the change made to the journal after forwarding, the second is the text
// the tool must then report. An empty report means that verification must succeed.
void TestPostgresOutput::verifyAgainstKeptAnchors_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reported");
    QTest::newRow("untouched") << QString() << QString();
    QTest::newRow("the tail cut with its anchors")
        << QStringLiteral("cut") << QStringLiteral("missing: the journal's chain ends at link");
    QTest::newRow("the last anchor made again with the key")
        << QStringLiteral("remade") << QStringLiteral("anchor does not match");
}

void TestPostgresOutput::verifyAgainstKeptAnchors()
{
    QFETCH(QString, change);
    QFETCH(QString, reported);
    CJournalFixture journal(true);
    QVERIFY(journal.Open());
    TwoSavesNoEnd(journal);
    {
        // The output is gone before the journal is edited, so it can neither forward the edited
        // anchors nor hold the file meanwhile.
        auto output = MakeOutput(journal);
        QSignalSpy forwarded(output.get(), &CPostgresOutput::AnchorsForwarded);
        output->Start();
        CJournalReader reader;
        QVERIFY(reader.Open(journal.Path()));
        const qint64 last = reader.AnchorsAfter(0, 100).back().id;
        QTRY_VERIFY_WITH_TIMEOUT(
            !forwarded.isEmpty() && forwarded.last().at(0).toLongLong() == last, kWait);
    }
    QByteArray sql;
    CJournalReader reader;
    QVERIFY(reader.Open(journal.Path()));
    const std::vector<SJournalAnchor> anchors = reader.AnchorsAfter(0, 100);
    // Searched from the end, because an anchor of the installation log may come after the run's
    // last one. The reference points into the list read before the change, so the checks further
    // down compare with the original values.
    const SJournalAnchor &runLast =
        *std::find_if(anchors.rbegin(), anchors.rend(), [](auto &a) { return !a.runId.isNull(); });
    // Placements go first, since they are found through the rows that the next statement deletes.
    // With the save event and the run's last anchor gone too, the journal ends where the first
    // save left it and is consistent in itself.
    if (change == QLatin1String("cut")) {
        // What the second save covered goes, as with sqlite3 by hand.
        sql = "DELETE FROM placements WHERE row IN (SELECT id FROM rows WHERE sequence > 4);"
              " DELETE FROM rows WHERE sequence > 4;"
              " DELETE FROM events WHERE id = (SELECT max(id) FROM events"
              "  WHERE kind = 'workbook saved');"
              " DELETE FROM anchors WHERE id = " +
              QByteArray::number(runLast.id);
    } else if (change == QLatin1String("remade")) {
        // Whoever holds the key can make the journal's own anchors agree with anything.
        const qint64 at = runLast.atMs + 1;
        // Only the time moves, by 1 ms, and the mac is computed afresh with the real key, so the
        // anchor is valid within the journal. Link and head are unchanged; the difference shows
        // only beside the copy on the server.
        sql =
            "UPDATE anchors SET at_ms = " + QByteArray::number(at) + ", mac = x'" +
            AnchorMac(CJournalFixture::Key().secret, runLast.collectorId,
                      runLast.runId.toString(QUuid::WithoutBraces), runLast.link, runLast.head, at)
                .toHex() +
            "' WHERE id = " + QByteArray::number(runLast.id);
    }
    // The database object ends with this block, so the connection is closed before the tool opens
    // the same file.
    if (!sql.isEmpty()) {
        CSqliteDb db;
        QVERIFY(db.Open(journal.Path(), false));
        QVERIFY2(db.Exec(sql.constData()), qPrintable(db.Error()));
    }

    const auto verify = [&](const QStringList &more) {
        return VerifyTool(journal, more);
    };
    // The journal on its own cannot tell: it verifies.
    const auto [alone, aloneSaid] = verify({});
    QVERIFY2(alone == 0, qPrintable(aloneSaid));
    const auto [code, said] = verify({QStringLiteral("--against-postgres")});
    if (reported.isEmpty()) {
        // The count covers all anchors, those of the installation log as well as the run's.
        QVERIFY2(code == 0 && said.contains(QStringLiteral("; %1 anchors kept in PostgreSQL match")
                                                .arg(anchors.size())),
                 qPrintable(said));
        return;
    }
    // In both altered cases the mismatch must be pinned to the run's last anchor as it was before
    // the change, since the earlier anchor still matches.
    QVERIFY2(code == 1 &&
                 said.startsWith(QStringLiteral("not verified: run %1, anchor %2 (link "
                                                "%3) kept in PostgreSQL: ")
                                     .arg(runLast.runId.toString(QUuid::WithoutBraces))
                                     .arg(runLast.id)
                                     .arg(runLast.link)) &&
                 said.contains(reported),
             qPrintable(said));
}

void TestPostgresOutput::keptAnchorsOfAPrunedRun()
{
    // A run whose rows age out and which then goes whole: its kept anchors cannot be checked,
    // and must not fail the check of what remains.
    CJournalFixture journal(true);
    QVERIFY(journal.Open());
    journal.AddRows(1, 5, false, QDateTime::currentDateTime().addDays(-100));
    // The end of the run is recorded here, unlike in TwoSavesNoEnd, before the journal is flushed
    // and forwarded.
    journal.Journal().RunEnded();
    journal.Journal().Flush();
    // Has to happen before NextRun prunes the run: afterwards the journal no longer has these
    // anchors, and the server would have no copy to pass over.
    ForwardAll(journal);
    {
        // Started more than a day ago, as a run that goes whole must have.
        CSqliteDb db;
        QVERIFY(db.Open(journal.Path(), false));
        // 86400000 ms are one day, so the start moves back two days and clears the limit of one
        // day with room to spare.
        QVERIFY(db.Exec("UPDATE runs SET started_ms = started_ms - 2 * 86400000"));
    }
    QVERIFY(journal.NextRun());
    journal.AddRows(1, 3);
    journal.Journal().WorkbookSaved(
        {QStringLiteral("/tmp/w.ods"), QDateTime::currentDateTime(), 1});
    journal.Journal().Flush();
    // The second run needs anchors on the server too, so that the tool has something to match
    // besides those it passes over.
    ForwardAll(journal);
    CJournalReader reader;
    QVERIFY(reader.Open(journal.Path()));
    // Makes sure the first run really went whole. If it were still listed, the tool would be
    // checking its anchors instead of passing them over.
    QCOMPARE(reader.Runs().size(), size_t(1));
    const auto [code, said] = VerifyTool(journal, {QStringLiteral("--against-postgres")});
    QVERIFY2(code == 0 && said.contains(QStringLiteral("of pruned runs passed over)")),
             qPrintable(said));
}

#include "tst_postgres.moc"
