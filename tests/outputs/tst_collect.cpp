#include "CConnectionList.h"
#include "CJournalReader.h"
#include "CMosquittoBroker.h"
#include "CPostgresServer.h"
#include "ConfigFile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <set>

namespace {

constexpr quint32 kLoopback = 0x7F000001;
constexpr int kTerminals = 2;
constexpr int kLines = 6;

} // namespace

// ponderix-collect with simulated terminals, a private PostgreSQL and a private broker: every
// row in the journal, the table and the subscriber's messages, with the same values.
class TestCollectOutputs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyRowEverywhere();

private:
    QTemporaryDir m_dir;
    CPostgresServer m_postgres;
    CMosquittoBroker m_broker;
};

void TestCollectOutputs::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    if (!m_postgres.Start())
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL: ") + m_postgres.Error()));
    if (!m_broker.Start())
        QSKIP(qPrintable(QStringLiteral("no Mosquitto: ") + m_broker.Error()));
}

void TestCollectOutputs::everyRowEverywhere()
{
    CMqttSubscriber subscriber(m_broker.Port(), "ponderix/plant-a/#");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.IsSubscribed(), 20000);

    const QString data = m_dir.filePath(QStringLiteral("data"));
    QDir().mkpath(data);
    qputenv("PONDERIX_DATA_DIR", data.toLocal8Bit());
    const QString password = m_dir.filePath(QStringLiteral("pg-password"));
    QFile pw(password);
    QVERIFY(pw.open(QIODevice::WriteOnly));
    pw.write(CPostgresServer::Password().toUtf8() + '\n');
    pw.close();
    const QString settings = m_dir.filePath(QStringLiteral("ponderix.conf"));
    QFile conf(settings);
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write(
        QStringLiteral("[Spreadsheet]\nHeadless=true\nProfile=%1\n"
                       "[Collector]\nId=plant-a\n"
                       "[PostgreSQL]\nConnection=\"%2\"\nPasswordFile=%3\n"
                       "[MQTT]\nHost=127.0.0.1\nPort=%4\n")
            .arg(m_dir.filePath(QStringLiteral("profile")), m_postgres.ConnectionString(), password)
            .arg(m_broker.Port())
            .toUtf8());
    conf.close();
    qputenv("PONDERIX_SETTINGS", settings.toLocal8Bit());

    std::vector<std::unique_ptr<QProcess>> terminals;
    CConnectionList list;
    for (int t = 0; t < kTerminals; ++t) {
        auto terminal = std::make_unique<QProcess>();
        terminal->start(QStringLiteral(PONDERIX_TERMINAL), {"--interval", "0"});
        QVERIFY(terminal->waitForStarted());
        QVERIFY(terminal->waitForReadyRead(10000));
        const QString endpoint = QString::fromLatin1(terminal->readLine()).trimmed();
        QVERIFY2(endpoint.startsWith(QStringLiteral("tcp 127.0.0.1:")), qPrintable(endpoint));
        list.Append();
        list.SetLinkType(LINK_TCP);
        list.SetIpAddress(kLoopback);
        list.SetTcpPort(endpoint.section(QLatin1Char(':'), 1).toInt());
        terminals.push_back(std::move(terminal));
    }
    const QString config = m_dir.filePath(QStringLiteral("c.bin"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ConfigFileBytes(list, SConfigSettings{}));
    file.close();

    QProcess collect;
    collect.start(QStringLiteral(PONDERIX_COLLECT), {config});
    QVERIFY(collect.waitForStarted());
    QByteArray out;
    const auto said = [&](const char *text) {
        out += collect.readAllStandardOutput();
        return out.contains(text);
    };
    QTRY_VERIFY_WITH_TIMEOUT(said("collecting"), 90000);
    QTRY_VERIFY_WITH_TIMEOUT(said("PostgreSQL output up") && said("MQTT output up"), 20000);
    QTest::qWait(2000); // the TCP links connect
    for (auto &terminal : terminals)
        terminal->write("send " + QByteArray::number(kLines) + "\n");
    const QString count = QStringLiteral("SELECT count(*) FROM weighings");
    QTRY_COMPARE_WITH_TIMEOUT(m_postgres.Query(count).value(0).toInt(), kTerminals * kLines, 30000);
    const auto rowSequences = [&] {
        std::set<int> seen;
        for (const auto &m : subscriber.Messages())
            if (m.topic.endsWith("/row"))
                seen.insert(QJsonDocument::fromJson(m.payload).object().value("sequence").toInt());
        return seen.size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(rowSequences(), size_t(kTerminals * kLines), 30000);
    ::kill(pid_t(collect.processId()), SIGTERM);
    QVERIFY(collect.waitForFinished(60000));
    out += collect.readAllStandardOutput();
    QVERIFY2(collect.exitCode() == 0, out.constData());
    for (auto &terminal : terminals) {
        terminal->write("quit\n");
        terminal->waitForFinished(5000);
    }

    CJournalReader journal;
    QVERIFY(journal.Open(data + QStringLiteral("/Journal.sqlite")));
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
    const auto outputs = journal.Outputs();
    QCOMPARE(outputs.size(), size_t(2));
    for (const auto &output : outputs)
        QVERIFY2(output.behind == 0, qPrintable(output.name));

    // The lamps' retained states and the last status.
    const auto messages = subscriber.Messages();
    QVERIFY(std::any_of(messages.begin(), messages.end(), [](const auto &m) {
        return m.topic == "ponderix/plant-a/1/state" && m.payload == "data";
    }));
    QCOMPARE(messages.last().topic, QByteArray("ponderix/plant-a/status"));
    QCOMPARE(messages.last().payload, QByteArray("offline"));
}

QTEST_GUILESS_MAIN(TestCollectOutputs)
#include "tst_collect.moc"
