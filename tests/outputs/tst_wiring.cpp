/*
 * Checks how installation settings become a journal with its outputs, and how those outputs sit
 * between the engine, its monitor and the servers. Three tests need no server: they write a
 * settings file or name an absent one, build CJournalOutputs on a temporary folder, and read back
 * its lines, its files or the states of a CMonitorRelay. Two tests start real servers and are
 * skipped where these cannot start. In the longer one a row goes from the engine into the journal,
 * whose Committed signal wakes the output that fills the table. Locals are declared in the order
 * they depend on each other, because C++ destroys them in reverse.
 */
#include "CMemorySpreadsheet.h"
#include "CMosquittoBroker.h"
#include "CPostgresServer.h"
#include "CScriptedQuestions.h"
#include "OutputFixtures.h"
#include "config/CInstallSettings.h"
#include "engine/CMyGathra.h"
#include "journal/CJournal.h"
#include "journal/CJournalReader.h"
#include "outputs/CJournalOutputs.h"
#include "outputs/CPostgresOutput.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>

// What the programs make from the installation settings before their engine.
class TestJournalOutputs : public QObject
{
    Q_OBJECT
private slots:
    void fromSettings_data();
    void fromSettings();
    void statusLine();
    void closedLinkStaysDisconnected();
    void refusedBlockReachesTheTable();
    void childInheritsNoServerSocket();
};

namespace {

// Stands in for the window behind a relay or an engine and keeps just the last status line, which
// is what statusLine reads back. Both Mark calls answer true; the other setters drop what they are
// given.
class CStatusMonitor : public CConnectionMonitor
{
public:
    void SetConnectionCount(int) override {}
    void SetConnectionText(int, const QString &) override {}
    void SetSlotNumber(int, int) override {}
    void OfferBringBack(bool) override {}
    bool MarkDisconnected(int) override { return true; }
    bool MarkConnected(int) override { return true; }
    void NoteDataReceived(int) override {}
    void SetStatusLine(const QString &text) override { status = text; }
    void CreateWindow() override {}
    void ShowWindow() override {}
    void DestroyWindow() override {}
    bool HasWindow() const override { return false; }
    QString status;
};

} // namespace

// A row holds the text of the settings file, whether a journal sink must result, and the exact
// lines said, in order. An empty list therefore means that silence is required, as in the first
// row, where an empty file still gives a journal.
void TestJournalOutputs::fromSettings_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("sink");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("nothing set") << QByteArray() << true << QStringList{};
    QTest::newRow("journal off") << QByteArray("[Journal]\nEnabled=false\n") << false
                                 << QStringList{QStringLiteral(
                                        "the journal is off ([Journal] Enabled=false)")};
    // With the journal off, an output that is configured must say why it does not run. The
    // journal's own line comes first, then PostgreSQL, then MQTT, and the comparison in
    // fromSettings depends on that order.
    QTest::newRow("journal off, outputs set")
        << QByteArray("[Journal]\nEnabled=false\n[PostgreSQL]\nConnection=\"host=127.0.0.1 "
                      "port=1\"\n[MQTT]\nHost=127.0.0.1\n")
        << false
        << QStringList{QStringLiteral("the journal is off ([Journal] Enabled=false)"),
                       QStringLiteral("PostgreSQL output off: it forwards the journal, and the "
                                      "journal is off ([Journal] Enabled=false)"),
                       QStringLiteral("MQTT output off: it forwards the journal, and the journal "
                                      "is off ([Journal] Enabled=false)")};
    // A port it cannot use is not replaced by the usual one.
    for (const char *port : {"abc", "99999", "0"})
        QTest::addRow("MQTT Port=%s", port)
            << QByteArray("[MQTT]\nHost=127.0.0.1\nPort=") + port + '\n'
            << true
            << QStringList{QStringLiteral("MQTT output off: [MQTT] Port=%1 is refused: it must be"
                                          " a whole number from 1 to 65535")
                               .arg(QLatin1String(port))};
}

// Writes the row's settings to a file, starts the outputs from it and compares three things with
// the row: the sink, the lines said and the files left in the data folder.
void TestJournalOutputs::fromSettings()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, sink);
    QFETCH(QStringList, lines);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ponderix.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(settings);
    file.close();
    // The slash at the end matters: file names are appended straight to this string here, giving
    // for example the folder followed by /Journal.sqlite.
    const QString data = dir.path() + QLatin1Char('/');
    CJournalOutputs keeping{CInstallSettings(path), data};
    // The spy has to be connected before Start, because a signal emitted earlier would not be
    // recorded. No event loop runs before the lines are compared, so they must be emitted during
    // the calls themselves.
    QSignalSpy said(&keeping, &CJournalOutputs::Line);
    QCOMPARE(keeping.Start(nullptr) != nullptr, sink);
    // Sink must agree with what Start returned: both null when the journal is off, both set
    // otherwise.
    QCOMPARE(keeping.Sink() != nullptr, sink);
    QStringList got;
    for (const auto &line : said)
        got << line.at(0).toString();
    QCOMPARE(got, lines);
    // A journal that is off must leave no trace in the data folder, neither the database nor the
    // collector's identity. A refused MQTT port does not affect them: both files are still made.
    QCOMPARE(QFile::exists(data + QStringLiteral("Journal.sqlite")), sink);
    QCOMPARE(QFile::exists(data + QStringLiteral("CollectorId")), sink);
}

// Drives the relay's two setters in turn and looks at what reaches the inner monitor after each
// step.
void TestJournalOutputs::statusLine()
{
    // The engine's line and the outputs' share the monitor's status line; neither hides the
    // other.
    QTemporaryDir dir;
    // The file none.conf is not created, so the settings come from a path where nothing exists.
    // Start is not called either: the relay is tested without a running output.
    CJournalOutputs keeping{CInstallSettings(dir.filePath(QStringLiteral("none.conf"))),
                            dir.path() + QLatin1Char('/')};
    CStatusMonitor inner;
    CMonitorRelay relay(inner, keeping);
    relay.SetStatusLine(QStringLiteral("Rows go to U.csv"));
    QCOMPARE(inner.status, QStringLiteral("Rows go to U.csv"));
    relay.SetOutputsLine(QStringLiteral("PostgreSQL output down"));
    QCOMPARE(inner.status, QStringLiteral("Rows go to U.csv; PostgreSQL output down"));
    // Clearing one half must also drop the "; " separator, so that the other half stands alone.
    // When both are empty the inner monitor gets an empty line, not the last text.
    relay.SetStatusLine({});
    QCOMPARE(inner.status, QStringLiteral("PostgreSQL output down"));
    relay.SetOutputsLine({});
    QCOMPARE(inner.status, QString());
}

// Walks one connection through data, closed, late data, connected and data again, reading
// LampState on the way. The NoteDataReceived after MarkDisconnected is the case that matters: such
// data may still arrive after the link is known to be closed.
void TestJournalOutputs::closedLinkStaysDisconnected()
{
    // The state the outputs publish follows the lamp's rule: data from a link known to be
    // closed do not make it "data" until it is connected again.
    QTemporaryDir dir;
    CJournalOutputs keeping{CInstallSettings(dir.filePath(QStringLiteral("none.conf"))),
                            dir.path() + QLatin1Char('/')};
    CStatusMonitor inner;
    CMonitorRelay relay(inner, keeping);
    // The relay is told of one connection before index 0 is used for it.
    relay.SetConnectionCount(1);
    relay.NoteDataReceived(0);
    QCOMPARE(relay.LampState(0), QStringLiteral("data"));
    relay.MarkDisconnected(0);
    relay.NoteDataReceived(0);
    QCOMPARE(relay.LampState(0), QStringLiteral("disconnected"));
    relay.MarkConnected(0);
    relay.NoteDataReceived(0);
    QCOMPARE(relay.LampState(0), QStringLiteral("data"));
}

void TestJournalOutputs::refusedBlockReachesTheTable()
{
    // The engine's rows through the real journal into a real table, while the spreadsheet
    // refuses a block and then a cell of its second row: that row is kept and the third moves
    // up to its place. One table row per data string, each with the place it really got.
    CPostgresServer server;
    if (!server.Start())
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL: ") + server.Error()));
    CJournalFixture journal;
    QVERIFY(journal.Open(false));
    // The folder and settings path are given through the environment, so that code reading these
    // variables in this process finds the fixture's folder and no settings file.
    qputenv("PONDERIX_DATA_DIR", journal.Folder().toLocal8Bit());
    qputenv("PONDERIX_SETTINGS", (journal.Folder() + QStringLiteral("/none.conf")).toLocal8Bit());
    // Unsets the variables on every way out, a failed QVERIFY included, as that returns from the
    // function. Being declared before the output and the engine, the guard runs after both are
    // destroyed.
    const auto unset = qScopeGuard([] {
        qunsetenv("PONDERIX_DATA_DIR");
        qunsetenv("PONDERIX_SETTINGS");
    });
    SPostgresSettings settings;
    settings.connection = server.ConnectionString();
    // The password goes into a file in the fixture's folder, and the settings carry only the path
    // of that file.
    settings.passwordFile =
        journal.WriteFile(QStringLiteral("pg-password"), CPostgresServer::Password().toUtf8());
    // The output gets the path of the journal, not the journal object. The connection to Committed
    // just below tells it that there is something new to read.
    CPostgresOutput output(settings, journal.Path());
    QObject::connect(&journal.Journal(), &CJournal::Committed, &output, &CPostgresOutput::Wake);
    output.Start();

    CMemorySpreadsheet sheets;
    const auto book = sheets.AddOpenWorkbook(QStringLiteral("/plant/Book.xls"), 3);
    CStatusMonitor monitor;
    CScriptedQuestions questions;
    CMyGathra engine(sheets, monitor, questions);
    // The sink is in place before any data string is taken, so the three rows pass through the
    // journal on their way to the sheet.
    engine.SetRowSink(&journal.Journal());
    engine.AllocateConnections(0, 1);
    engine.SetSerialSettings(0, 200, 4, 0); // a COM number no device answers
    engine.SetSheetNumber(0, 1);
    engine.SetAdvanceRows(0, true);
    engine.SetColumns(0, SColumnFields{.weight = 3, .units = 4, .motion = 5, .time = 6, .date = 7});
    engine.SetConnectionDescription(0, "Scale 1");
    engine.SetWorkbookPath(book->fullName);
    QVERIFY(engine.StartCollection());
    // Both failures are armed after StartCollection, so calls made while starting do not use up
    // the counts. The first SetValues is refused, which leaves the cells to be written singly. A
    // row has five columns, so five SetValue calls fill the first row and the sixth, the second
    // row's first cell, is refused.
    sheets.FailReportedAfter(0, SheetCall::SetValues, 1);
    sheets.FailReportedAfter(5, SheetCall::SetValue, 1);
    // The strings are handed over back to back so that they can be written as one block, which the
    // armed SetValues failure then refuses.
    for (const QByteArray &line :
         {QByteArray("1 kg\n"), QByteArray("2 kg\n"), QByteArray("3 kg\n")})
        engine.TakeDataString(line, 0);
    // One unwritten row is the second string, kept by the engine. Waiting for it shows that the
    // refusal has been dealt with before the table is examined.
    QTRY_COMPARE(engine.UnwrittenRows().Count(), 1);

    // Gives one text per table row: sequence, sheet name, sheet row and outcome. The coalesce
    // calls are needed because in SQL joining text with a null gives null, which would lose the
    // whole line while an outcome is still open.
    const auto places = [&] {
        return server.Query(QStringLiteral(
            "SELECT sequence || ' ' || coalesce(sheet_name, '-') || ' ' ||"
            " coalesce(sheet_row::text, '-') || ' ' || coalesce(outcome, '-') FROM weighings"
            " ORDER BY sequence"));
    };
    // Waits on the outcome and not on the bare row count, since a row whose outcome is null would
    // already be counted. The output works in the background, hence the long limit.
    QTRY_COMPARE_WITH_TIMEOUT(server
                                  .Query(QStringLiteral("SELECT count(*) FROM weighings"
                                                        " WHERE outcome IS NOT NULL"))
                                  .value(0),
                              QStringLiteral("3"), 20000);
    // Builds the same texts from the journal itself, so the comparison shows that the output
    // forwarded what was recorded. A null row or outcome in the table would read "-" and differ
    // from the number or name here.
    QStringList journaled;
    CJournalReader reader;
    QVERIFY(reader.Open(journal.Path()));
    for (const SJournalRow &row : reader.RowsAfter(0, 10))
        journaled << QStringLiteral("%1 %2 %3 %4")
                         .arg(row.record.sequence)
                         .arg(row.record.sheetName)
                         .arg(row.record.row)
                         .arg(OutcomeName(row.record.outcome));
    QCOMPARE(places(), journaled);
    QCOMPARE(places().size(), 3);
    // The blank before "1 written" is part of the check: a row number such as 11 would otherwise
    // pass as well.
    QVERIFY2(places().at(0).startsWith(QStringLiteral("1 ")) &&
                 places().at(0).endsWith(QStringLiteral(" 1 written")),
             qPrintable(places().join(QLatin1Char('|'))));
    QVERIFY2(places().at(1).endsWith(QStringLiteral(" kept")),
             qPrintable(places().join(QLatin1Char('|'))));
    QVERIFY2(places().at(2).endsWith(QStringLiteral(" 2 written")),
             qPrintable(places().join(QLatin1Char('|'))));
}

namespace {

// The inodes of this process's sockets connected to a loopback port of ports.
std::set<QString> SocketsTo(const std::set<int> &ports)
{
    // Inodes are collected instead of descriptor numbers, because a child that inherits a socket
    // sees the same inode. The text has the form socket:[inode], which is how Linux shows the
    // target of the link in /proc/self/fd.
    std::set<QString> sockets;
    for (const QString &name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files)) {
        const int fd = name.toInt();
        sockaddr_in peer = {};
        socklen_t length = sizeof peer;
        struct stat st = {};
        // getpeername fails for a descriptor that is no socket or is not connected, so files,
        // pipes and listening sockets drop out here. The port is stored in network byte order and
        // must pass ntohs before it is looked up.
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ports.count(ntohs(peer.sin_port)) &&
            ::fstat(fd, &st) == 0)
            sockets.insert(QStringLiteral("socket:[%1]").arg(st.st_ino));
    }
    return sockets;
}

} // namespace

void TestJournalOutputs::childInheritsNoServerSocket()
{
    // The spreadsheet the programs start outlives a connection it inherits: the server would
    // see the output's connection open after the output has gone.
    CPostgresServer server;
    CMosquittoBroker broker;
    if (!server.Start() || !broker.Start())
        QSKIP(qPrintable(QStringLiteral("no servers: ") + server.Error() + broker.Error()));
    CJournalFixture journal;
    // The inner WriteFile runs first and yields the password file's path. The two-argument arg
    // fills %1 and %2 in one pass, and the broker's port then takes %3.
    const QString settings = journal.WriteFile(
        QStringLiteral("ponderix.conf"),
        QStringLiteral("[PostgreSQL]\nConnection=\"%1\"\nPasswordFile=%2\n"
                       "[MQTT]\nHost=127.0.0.1\nPort=%3\n")
            .arg(server.ConnectionString(),
                 journal.WriteFile(QStringLiteral("pw"), CPostgresServer::Password().toUtf8()))
            .arg(broker.Port())
            .toUtf8());
    CJournalOutputs keeping{CInstallSettings(settings), journal.Folder() + QLatin1Char('/')};
    QStringList lines;
    connect(&keeping, &CJournalOutputs::Line, this, [&](const QString &line) { lines << line; });
    QVERIFY(keeping.Start(nullptr));
    // Exactly one "output up" line is required, so an output that went down and came up again does
    // not count as up.
    const auto up = [&](const char *who) {
        return lines.filter(QLatin1String(who) + QLatin1String(" output up")).size() == 1;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(up("PostgreSQL") && up("MQTT"), qPrintable(lines.join('|')), 20000);
    // Taken only once both outputs are up, because before that the sockets to look for need not
    // exist.
    const std::set<QString> sockets = SocketsTo({server.Port(), broker.Port()});
    QCOMPARE(sockets.size(), size_t(2)); // one of each output

    // popen runs the command through a shell, and the child inherits whatever descriptors are not
    // marked close-on-exec. In the child /proc/self is ls itself, so the listing shows what got
    // through.
    FILE *child = ::popen("ls -l /proc/self/fd/", "r");
    QVERIFY(child);
    QByteArray listing;
    char buffer[4096];
    // Reads to the end of the output before pclose, so that ls can finish writing and its exit
    // code is its own.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;)
        listing.append(buffer, qsizetype(n));
    QCOMPARE(::pclose(child), 0);
    // Without this check an empty or unexpected listing would pass the test below, which only
    // looks for what must be absent.
    QVERIFY2(listing.contains(" 0 -> "), listing.constData()); // it did list its descriptors
    for (const QString &socket : sockets)
        QVERIFY2(!listing.contains(socket.toLatin1()), listing.constData());
}

// Lets a caller run these tests and use the result, which is 0 when none failed. No application
// object is made here; the caller must have one, since timers and queued signals need it.
int RunWiringTests(int argc, char **argv)
{
    TestJournalOutputs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wiring.moc"
