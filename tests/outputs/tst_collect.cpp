#include "CMosquittoBroker.h"
#include "CPostgresServer.h"
#include "CTerminalProcess.h"
#include "HttpGet.h"
#include "OfficeProcess.h"
#include "config/CConnectionList.h"
#include "config/ConfigFile.h"
#include "journal/CJournalReader.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <set>
#include <sys/resource.h>

namespace {

constexpr quint32 kLoopback = 0x7F000001;
// Milliseconds. The waits poll and end as soon as their condition holds, so a generous limit costs
// time only on failure.
constexpr int kWait = 30000;

// Each row's identity once, whatever came twice.
size_t DistinctRows(const QList<CMqttSubscriber::SMessage> &messages)
{
    // The key joins run and sequence, so a row delivered twice adds nothing, while the same
    // sequence number in another run counts as a row of its own.
    std::set<QString> seen;
    for (const auto &m : messages) {
        // A subscriber to the whole tree also gets state and status messages, which are not rows.
        if (!m.topic.endsWith("/row"))
            continue;
        const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
        seen.insert(o.value("run").toString() + QLatin1Char('/') +
                    QString::number(o.value("sequence").toInt()));
    }
    return seen.size();
}

// The processes started by a folder's LibreOffice profile: a collector killed without its end
// leaves its headless spreadsheet behind.
void EndSpreadsheetsOf(const QString &profile)
{
    for (const qint64 pid : OfficesOnProfile(profile))
        ::kill(pid_t(pid), SIGKILL);
}

// Every output has everything, but for the anchors made as the collector stopped (from
// stoppedMs on): the outputs end before the journal records the stop, and send them at the
// next start.
void ExpectNothingBehind(CJournalReader &journal, qint64 stoppedMs)
{
    for (const auto &output : journal.Outputs()) {
        if (!output.name.endsWith(QLatin1String(".anchors"))) {
            QVERIFY2(output.behind == 0, qPrintable(output.name));
            continue;
        }
        QVERIFY2(output.position > 0, qPrintable(output.name));
        for (const SJournalAnchor &a : journal.AnchorsAfter(output.position, 100))
            QVERIFY2(a.atMs >= stoppedMs, qPrintable(output.name));
    }
}

} // namespace

// ponderix-collect with simulated terminals, a private PostgreSQL and a private broker.
class TestCollectOutputs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyRowEverywhere();
    void killedAndStartedAgain();
    void journalCannotGrow();
    void databaseFrozenAtExit();
    void journalMadeAgainMidRun();

private:
    struct SPlant
    {
        QString data;
        QString config;
        QString profile;
        // Owned here, so the terminals keep running as long as the plant or until the list is
        // cleared.
        std::vector<std::unique_ptr<CTerminalProcess>> terminals;
    };
    /// A data folder, installation settings for collector id and a configuration for
    /// terminals simulated terminals, under name.
    void MakePlant(SPlant &plant, const QString &name, const QString &id, int terminals);
    void StartCollect(QProcess &collect, const SPlant &plant, QByteArray &out);
    void Send(SPlant &plant, int lines);

    QTemporaryDir m_dir;
    CPostgresServer m_postgres;
    CMosquittoBroker m_broker;
};

void TestCollectOutputs::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    // A skip in initTestCase skips the whole class, so a machine without the server or the broker
    // reports no failures.
    if (!m_postgres.Start())
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL: ") + m_postgres.Error()));
    if (!m_broker.Start())
        QSKIP(qPrintable(QStringLiteral("no Mosquitto: ") + m_broker.Error()));
}

void TestCollectOutputs::MakePlant(SPlant &plant, const QString &name, const QString &id,
                                   int terminals)
{
    const QString folder = m_dir.filePath(name);
    plant.data = folder + QStringLiteral("/data");
    plant.profile = folder + QStringLiteral("/profile");
    QVERIFY(QDir().mkpath(plant.data));
    qputenv("PONDERIX_DATA_DIR", plant.data.toLocal8Bit());
    const QString password = folder + QStringLiteral("/pg-password");
    QFile pw(password);
    QVERIFY(pw.open(QIODevice::WriteOnly));
    pw.write(CPostgresServer::Password().toUtf8() + '\n');
    pw.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    pw.close();
    const QString settings = folder + QStringLiteral("/ponderix.conf");
    QFile conf(settings);
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write(QStringLiteral("[Spreadsheet]\nHeadless=true\nProfile=%1\n"
                              "[Collector]\nId=%2\n"
                              "[PostgreSQL]\nConnection=\"%3\"\nPasswordFile=%4\n"
                              "[MQTT]\nHost=127.0.0.1\nPort=%5\n"
                              "[Status]\nListen=127.0.0.1:0\n")
                   .arg(plant.profile, id, m_postgres.ConnectionString(), password)
                   .arg(m_broker.Port())
                   .toUtf8());
    conf.close();
    qputenv("PONDERIX_SETTINGS", settings.toLocal8Bit());

    CConnectionList list;
    for (int t = 0; t < terminals; ++t) {
        auto terminal = std::make_unique<CTerminalProcess>();
        QVERIFY2(terminal->Start({"--interval", "0"}), terminal->First().constData());
        list.Append();
        list.SetLinkType(LINK_TCP);
        list.SetIpAddress(kLoopback);
        list.SetTcpPort(terminal->Port());
        plant.terminals.push_back(std::move(terminal));
    }
    plant.config = folder + QStringLiteral("/c.bin");
    QFile file(plant.config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ConfigFileBytes(list, SConfigSettings{}));
}

// Returns when the collector has reported both that it collects and that its MQTT output is up.
// out keeps everything read so far, for the checks the caller makes on it.
void TestCollectOutputs::StartCollect(QProcess &collect, const SPlant &plant, QByteArray &out)
{
    collect.start(QStringLiteral(PONDERIX_COLLECT), {plant.config});
    QVERIFY(collect.waitForStarted());
    // Reading drains the process's buffer, so the pieces are gathered in out and searched as a
    // whole. A text split over two reads is found, and the two messages may come in either order.
    const auto said = [&](const char *text) {
        out += collect.readAllStandardOutput();
        return out.contains(text);
    };
    QTRY_VERIFY_WITH_TIMEOUT(said("collecting"), 90000);
    QTRY_VERIFY_WITH_TIMEOUT(said("MQTT output up"), kWait);
    QTest::qWait(2000); // the TCP links connect
}

// Each terminal sends this many lines, so two terminals and 6 lines make 12 rows. It does not wait
// for the rows; the callers poll for them.
void TestCollectOutputs::Send(SPlant &plant, int lines)
{
    for (auto &terminal : plant.terminals)
        terminal->Command("send " + QByteArray::number(lines));
}

void TestCollectOutputs::everyRowEverywhere()
{
    // Every row in the journal, the table and the subscriber's messages, with the same values.
    constexpr int kTerminals = 2;
    constexpr int kLines = 6;
    CMqttSubscriber subscriber(m_broker.Port(), "ponderix/plant-a/#");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.IsSubscribed(), kWait);
    SPlant plant;
    MakePlant(plant, QStringLiteral("a"), QStringLiteral("plant-a"), kTerminals);
    const auto leftovers = qScopeGuard([&] { EndSpreadsheetsOf(plant.profile); });
    QProcess collect;
    QByteArray out;
    StartCollect(collect, plant, out);
    QVERIFY2(out.contains("PostgreSQL output up; 0 rows behind"), out.constData());
    Send(plant, kLines);
    const QString count = QStringLiteral("SELECT count(*) FROM weighings WHERE collector_id = "
                                         "'plant-a'");
    QTRY_COMPARE_WITH_TIMEOUT(m_postgres.Query(count).value(0).toInt(), kTerminals * kLines, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(DistinctRows(subscriber.Messages()), size_t(kTerminals * kLines),
                              kWait);
    // The status page tells of both outputs, up and with nothing behind.
    const QRegularExpressionMatch at =
        QRegularExpression(QStringLiteral("status page at http://127.0.0.1:(\\d+)/"))
            .match(QString::fromUtf8(out));
    QVERIFY2(at.hasMatch(), out.constData());
    const quint16 port = quint16(at.captured(1).toUInt());
    const auto outputs = [port] {
        QMap<QString, QJsonObject> byName;
        const QJsonDocument status = QJsonDocument::fromJson(
            HttpRequest(QHostAddress(QStringLiteral("127.0.0.1")), port, "GET", "/status.json",
                        "127.0.0.1:" + QByteArray::number(port))
                .body);
        for (const QJsonValue &output : status[QLatin1String("outputs")].toArray())
            byName.insert(output[QLatin1String("name")].toString(), output.toObject());
        return byName;
    };
    for (const char *name : {"postgresql", "mqtt"}) {
        QTRY_COMPARE_WITH_TIMEOUT(
            outputs().value(QLatin1String(name))[QLatin1String("rowsBehind")].toInt(-1), 0, kWait);
        QVERIFY(outputs().value(QLatin1String(name))[QLatin1String("up")].toBool());
    }
    // The start's anchors (the installation log's) have gone out by now.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_postgres
                .Query(QStringLiteral("SELECT count(*) FROM weighings_anchors WHERE"
                                      " collector_id = 'plant-a'"))
                .value(0)
                .toInt() > 0,
        kWait);
    const qint64 stoppedMs = QDateTime::currentMSecsSinceEpoch();
    ::kill(pid_t(collect.processId()), SIGTERM);
    QVERIFY(collect.waitForFinished(60000));
    out += collect.readAllStandardOutput();
    QVERIFY2(collect.exitCode() == 0, out.constData());

    CJournalReader journal;
    QVERIFY(journal.Open(plant.data + QStringLiteral("/Journal.sqlite")));
    const auto runs = journal.Runs();
    QCOMPARE(runs.size(), size_t(1));
    QCOMPARE(runs[0].collectorId, QStringLiteral("plant-a"));
    QVERIFY(!runs[0].ended.isEmpty());
    const auto rows = journal.RowsAfter(0, 1000);
    QCOMPARE(rows.size(), size_t(kTerminals * kLines));
    for (const SJournalRow &row : rows) {
        QCOMPARE(row.record.outcome, RowOutcome::Written);
        // The table holds the weight the cells got, by the row's identity.
        const QStringList weight = m_postgres.Query(
            QStringLiteral("SELECT weight::text || '|' || sheet_row FROM weighings WHERE "
                           "collector_id = 'plant-a' AND run_id = '%1' AND sequence = %2")
                .arg(row.runId.toString(QUuid::WithoutBraces))
                .arg(row.record.sequence));
        QCOMPARE(weight.size(), 1);
        QCOMPARE(weight[0], QString::fromLatin1(row.record.values[0].trimmed()) + QLatin1Char('|') +
                                QString::number(row.record.row));
    }
    // Each output's rows and places.
    QCOMPARE(journal.Outputs().size(), size_t(6));
    ExpectNothingBehind(journal, stoppedMs);

    // The lamps' retained states and the last status.
    const auto messages = subscriber.Messages();
    QVERIFY(std::any_of(messages.begin(), messages.end(), [](const auto &m) {
        return m.topic == "ponderix/plant-a/1/state" && m.payload == "data";
    }));
    QCOMPARE(messages.last().topic, QByteArray("ponderix/plant-a/status"));
    QCOMPARE(messages.last().payload, QByteArray("offline"));
}

void TestCollectOutputs::killedAndStartedAgain()
{
    // The database stops mid-run, then the collector is killed; started again with the same
    // data folder it forwards what the first run left, and every row is in the table once.
    CMqttSubscriber subscriber(m_broker.Port(), "ponderix/plant-b/+/row");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.IsSubscribed(), kWait);
    SPlant plant;
    MakePlant(plant, QStringLiteral("b"), QStringLiteral("plant-b"), 1);
    const auto leftovers = qScopeGuard([&] { EndSpreadsheetsOf(plant.profile); });
    QProcess collect;
    QByteArray out;
    StartCollect(collect, plant, out);
    Send(plant, 4);
    const QString count = QStringLiteral("SELECT count(*) FROM weighings WHERE collector_id = "
                                         "'plant-b'");
    QTRY_COMPARE_WITH_TIMEOUT(m_postgres.Query(count).value(0).toInt(), 4, kWait);

    QVERIFY(m_postgres.Stop());
    // Started right after the server has stopped, so that the wait further down only fills up the
    // 20 s: if 12 s have passed, 8 s remain. It is never shorter than half a second.
    QElapsedTimer down;
    down.start();
    Send(plant, 6);
    CJournalReader journal;
    QVERIFY(journal.Open(plant.data + QStringLiteral("/Journal.sqlite")));
    // 4 rows from before the stop and 6 from after it. They must be in the journal before the
    // kill, since the second run can forward only what is on disk.
    QTRY_COMPARE_WITH_TIMEOUT(journal.CountAfter(0), 10, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(
        (out += collect.readAllStandardOutput()).contains("PostgreSQL output down"), kWait);
    // Subscribed long after the collector came up, so it relies on the status being retained by
    // the broker.
    CMqttSubscriber status(m_broker.Port(), "ponderix/plant-b/status");
    QTRY_VERIFY_WITH_TIMEOUT(!status.Messages().isEmpty(), kWait);
    // A database that is down does not take the collector offline.
    QCOMPARE(status.Messages().last().payload, QByteArray("online"));
    ::kill(pid_t(collect.processId()), SIGKILL);
    QVERIFY(collect.waitForFinished(10000));
    // Ended now and not only by the guard, because the second collector starts with the same
    // profile.
    EndSpreadsheetsOf(plant.profile);
    // The broker says it for the collector that can no longer: its last will.
    QTRY_COMPARE_WITH_TIMEOUT(status.Messages().last().payload, QByteArray("offline"), kWait);
    // The database stays away for 20 s in all, past several of the output's growing pauses.
    QTest::qWait(int(std::max<qint64>(500, 20000 - down.elapsed())));

    QVERIFY2(m_postgres.Start(), qPrintable(m_postgres.Error()));
    QProcess again;
    // Otherwise the first run's "collecting" would satisfy StartCollect at once.
    out.clear();
    StartCollect(again, plant, out);
    // 10 rows in the journal less the 4 already in the table.
    QTRY_VERIFY_WITH_TIMEOUT(
        (out += again.readAllStandardOutput()).contains("PostgreSQL output up; 6 rows behind"),
        kWait);
    Send(plant, 5);
    // 4 before the stop, 6 while the database was away and 5 from the second run.
    QTRY_COMPARE_WITH_TIMEOUT(m_postgres.Query(count).value(0).toInt(), 15, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(DistinctRows(subscriber.Messages()), size_t(15), kWait);
    ::kill(pid_t(again.processId()), SIGTERM);
    QVERIFY(again.waitForFinished(60000));
    // Each start is a run of its own, and the forwarded rows keep the id of the run that collected
    // them.
    QCOMPARE(m_postgres
                 .Query(QStringLiteral("SELECT count(DISTINCT run_id) FROM weighings WHERE "
                                       "collector_id = 'plant-b'"))
                 .value(0),
             QStringLiteral("2"));
    // Rows published but not yet acknowledged when the first run was killed come again.
    const qsizetype messages = subscriber.Messages().size();
    // 15 rows and fewer than 10 repeats: 10 would mean that everything from the first run was
    // published again.
    QVERIFY(messages < 15 + 10);
    qInfo("%lld MQTT messages for 15 rows", qint64(messages));
    plant.terminals.clear(); // each ends by its process id
}

void TestCollectOutputs::journalCannotGrow()
{
    // A file-size limit reached while collecting: the journal says so once and stops, the
    // collection goes on and every row reaches the spreadsheet.
    SPlant plant;
    MakePlant(plant, QStringLiteral("c"), QStringLiteral("plant-c"), 1);
    // A collector that fails leaves its spreadsheet behind.
    const auto leftovers = qScopeGuard([&] { EndSpreadsheetsOf(plant.profile); });
    QProcess collect;
    QByteArray out;
    StartCollect(collect, plant, out);
    qint64 largest = 0;
    // The limit holds for each file by itself, so it is set from the larger of the database and
    // its write-ahead log. A file that does not exist counts as 0.
    for (const char *suffix : {"", "-wal"})
        largest = std::max(largest, QFileInfo(plant.data + QStringLiteral("/Journal.sqlite") +
                                              QLatin1String(suffix))
                                        .size());
    // On the collector alone: its spreadsheet, started already, saves as it likes.
    const rlimit limit{rlim_t(largest + 8192), rlim_t(largest + 8192)};
    // Soft and hard limit are the same, 8192 bytes above the larger file, so the process cannot
    // raise it again without privileges.
    QCOMPARE(::prlimit(pid_t(collect.processId()), RLIMIT_FSIZE, &limit, nullptr), 0);
    // 120 rows in all, in bursts with pauses, so that the journal meets the limit while rows are
    // still coming in.
    for (int burst = 0; burst < 6; ++burst) {
        Send(plant, 20);
        QTest::qWait(300);
    }
    QTRY_VERIFY_WITH_TIMEOUT((out += collect.readAllStandardOutput()).contains("cannot be written"),
                             kWait);
    ::kill(pid_t(collect.processId()), SIGTERM);
    QVERIFY(collect.waitForFinished(60000));
    out += collect.readAllStandardOutput();
    // By default a write past the limit raises SIGXFSZ, which ends a process. A normal exit with
    // code 0 shows that the collector survived it.
    QVERIFY2(collect.exitStatus() == QProcess::NormalExit && collect.exitCode() == 0,
             out.constData());
    // Counted after the rest of the output has been read, so a repeat during the shutdown would be
    // noticed.
    QCOMPARE(out.count("cannot be written"), 1);
    QVERIFY2(out.contains("workbook saved as"), out.constData());
    QVERIFY2(!out.contains("kept in"), out.constData()); // every row was written
    plant.terminals.clear();                             // each ends by its process id
}

void TestCollectOutputs::databaseFrozenAtExit()
{
    // The database takes the rows' statement and never answers (its processes stopped): the
    // collector still ends soon after SIGTERM, and the rows it could not forward wait in the
    // journal for the next start.
    SPlant plant;
    MakePlant(plant, QStringLiteral("d"), QStringLiteral("plant-d"), 1);
    const auto leftovers = qScopeGuard([&] {
        m_postgres.Resume();
        EndSpreadsheetsOf(plant.profile);
    });
    QProcess collect;
    QByteArray out;
    StartCollect(collect, plant, out);
    QTRY_VERIFY_WITH_TIMEOUT(
        (out += collect.readAllStandardOutput()).contains("PostgreSQL output up"), kWait);
    QVERIFY(m_postgres.Pause());
    Send(plant, 5);
    CJournalReader journal;
    QVERIFY(journal.Open(plant.data + QStringLiteral("/Journal.sqlite")));
    QTRY_COMPARE_WITH_TIMEOUT(journal.CountAfter(0), 5, kWait);
    QTest::qWait(1000); // the insert is on its way to the stopped server
    QElapsedTimer stop;
    stop.start();
    ::kill(pid_t(collect.processId()), SIGTERM);
    const bool ended = collect.waitForFinished(10000);
    const qint64 took = stop.elapsed();
    if (!ended) {
        ::kill(pid_t(collect.processId()), SIGKILL);
        collect.waitForFinished(5000);
    }
    out += collect.readAllStandardOutput();
    QVERIFY2(ended, out.constData());
    qInfo("the collector ended %lld ms after SIGTERM", took);
    QCOMPARE(collect.exitCode(), 0);
    QCOMPARE(journal.OutputPosition(QStringLiteral("postgresql")), 0);
    plant.terminals.clear(); // each ends by its process id
}

void TestCollectOutputs::journalMadeAgainMidRun()
{
    // The journal file is deleted while the run goes on: the collector makes it again from its
    // open handle, and both outputs must read on from the new file, not the deleted one.
    CMqttSubscriber subscriber(m_broker.Port(), "ponderix/plant-e/+/row");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.IsSubscribed(), kWait);
    SPlant plant;
    MakePlant(plant, QStringLiteral("e"), QStringLiteral("plant-e"), 1);
    const auto leftovers = qScopeGuard([&] { EndSpreadsheetsOf(plant.profile); });
    QProcess collect;
    QByteArray out;
    StartCollect(collect, plant, out);
    Send(plant, 4);
    const QString count = QStringLiteral("SELECT count(*) FROM weighings WHERE collector_id = "
                                         "'plant-e'");
    QTRY_COMPARE_WITH_TIMEOUT(m_postgres.Query(count).value(0).toInt(), 4, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(DistinctRows(subscriber.Messages()), size_t(4), kWait);

    const QString path = plant.data + QStringLiteral("/Journal.sqlite");
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    Send(plant, 6);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_postgres.Query(count).value(0).toInt(), 10, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(DistinctRows(subscriber.Messages()), size_t(10), kWait);
    const qint64 stoppedMs = QDateTime::currentMSecsSinceEpoch();
    ::kill(pid_t(collect.processId()), SIGTERM);
    QVERIFY(collect.waitForFinished(60000));
    out += collect.readAllStandardOutput();
    QVERIFY2(collect.exitCode() == 0, out.constData());
    CJournalReader journal;
    QVERIFY(journal.Open(path));
    ExpectNothingBehind(journal, stoppedMs);
    plant.terminals.clear();
}

// Provides a QCoreApplication, whose event loop the processes and subscribers need, and requires
// no display.
QTEST_GUILESS_MAIN(TestCollectOutputs)
#include "tst_collect.moc"
