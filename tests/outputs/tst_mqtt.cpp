/*
 * Runs CMqttOutput against a real broker: what a test writes to its journal must arrive at a
 * subscriber, and the position the output stores must agree with what was sent. Tests that check
 * the traffic subscribe before the output starts, since rows published earlier would be missed.
 * MakeOutput ties the journal's Committed signal to the output's Wake, and signal spies record
 * what the output reports. Tests share m_broker, so a message retained in one is still there in
 * the next. Rows may arrive more than once, so they are counted by sequence and not by message.
 */
#include "CMosquittoBroker.h"
#include "CPostgresServer.h"
#include "OutputFixtures.h"
#include "journal/CJournalReader.h"
#include "outputs/CMqttOutput.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

#include <map>
#include <set>

namespace {

// Milliseconds, the longest a QTRY check polls before it fails; a condition met sooner ends the
// wait at once.
constexpr int kWait = 20000;

SMqttSettings Loopback(int port)
{
    SMqttSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    return s;
}

// Each row's sequence once, whatever came twice.
std::set<int> Sequences(const QList<CMqttSubscriber::SMessage> &messages)
{
    // The sequence alone identifies a row here, because the tests that count with it write their
    // rows in one run. A payload without a sequence would read as 0 and add one to the count.
    std::set<int> seen;
    for (const auto &m : messages)
        if (m.topic.endsWith("/row"))
            seen.insert(QJsonDocument::fromJson(m.payload).object().value("sequence").toInt());
    return seen;
}

} // namespace

// The MQTT output against a private broker.
class TestMqttOutput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyRowPublished();
    void brokerRestartMidStream();
    void brokerUnreachable();
    void secureBroker_data();
    void secureBroker();
    void unpublishablePrefix_data();
    void unpublishablePrefix();
    void placeOncePerRow();
    void positionPastTheJournal();
    void anchorsRetained();

private:
    // Port 0 stands for the port of m_broker; another value sends the output elsewhere, as
    // brokerUnreachable does.
    std::unique_ptr<CMqttOutput> MakeOutput(CJournalFixture &journal, int port = 0);

    CMosquittoBroker m_broker;
    // Stays unstarted until the first data row of secureBroker, so the other tests run without TLS
    // support.
    CMosquittoBroker m_secure; // TLS and a password
};

void TestMqttOutput::initTestCase()
{
    if (!m_broker.Start())
        QSKIP(qPrintable(QStringLiteral("no Mosquitto: ") + m_broker.Error()));
}

// The port is fixed at construction, so a broker that is stopped and started again must come back
// on the same one. The journal must be open already and must outlive the output; the tests declare
// it first for that reason.
std::unique_ptr<CMqttOutput> TestMqttOutput::MakeOutput(CJournalFixture &journal, int port)
{
    SMqttSettings s = Loopback(port ? port : m_broker.Port());
    s.clientId = QStringLiteral("collector-a");
    auto output = std::make_unique<CMqttOutput>(s, QStringLiteral("collector-a"), journal.Path());
    // Short pauses, so that a retry falls within a test's waits: the 800 ms in brokerUnreachable
    // outlast the first pause of 100 ms.
    output->SetRetryPauses({std::chrono::milliseconds(100), std::chrono::milliseconds(1000)});
    // With the output as the receiver, Qt drops the connection when the output is destroyed, and a
    // later commit calls nothing.
    QObject::connect(&journal.Journal(), &CJournal::Committed, output.get(), &CMqttOutput::Wake);
    return output;
}

void TestMqttOutput::everyRowPublished()
{
    // The filter # also takes the status topic, which the check for "offline" at the end needs.
    CMqttSubscriber subscriber(m_broker.Port(), "ponderix/#");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.IsSubscribed(), kWait);
    CJournalFixture journal;
    QVERIFY(journal.Open());
    journal.AddRows(1, 250);
    auto output = MakeOutput(journal);
    QCOMPARE(output->TopicPrefix(), QStringLiteral("ponderix/collector-a"));
    QSignalSpy status(output.get(), &CMqttOutput::StatusChanged);
    // Said before there is a connection, so the output has to keep it until the broker is reached.
    // Connections count from 0 here and from 1 in topics: 3 is published under
    // collector-a/4/state.
    output->PublishState(3, QStringLiteral("connected"));
    output->Start();
    QTRY_VERIFY_WITH_TIMEOUT(output->IsUp(), kWait);
    // The exact count holds because rows 251 to 500 are added only once the output is up; the
    // first 250 are its whole backlog.
    QCOMPARE(status.at(0).at(1).toString(), QStringLiteral("MQTT output up; 250 rows behind"));
    journal.AddRows(251, 500);
    QTRY_COMPARE_WITH_TIMEOUT(Sequences(subscriber.Messages()).size(), size_t(500), kWait);

    const auto messages = subscriber.Messages();
    // States and the status are plain text, not JSON, so they parse to an empty object with
    // sequence 0 and cannot be taken for row 7.
    const auto row7 = std::find_if(messages.begin(), messages.end(), [](const auto &m) {
        return QJsonDocument::fromJson(m.payload).object().value("sequence").toInt() == 7;
    });
    QVERIFY(row7 != messages.end());
    // The fixture spreads rows over four connections by sequence % 4 + 1, so row 7 belongs to 3 +
    // 1 = 4.
    QCOMPARE(row7->topic, QByteArray("ponderix/collector-a/4/row"));
    const QJsonObject o = QJsonDocument::fromJson(row7->payload).object();
    QCOMPARE(o.value("collector").toString(), QStringLiteral("collector-a"));
    QCOMPARE(o.value("run").toString(), journal.Run().runId.toString(QUuid::WithoutBraces));
    QCOMPARE(o.value("connection").toInt(), 4);
    QCOMPARE(o.value("slot").toInt(), 1);
    QCOMPARE(o.value("weight").toDouble(), 7.5);
    // The expected text is five characters, G, backslash, x, 0 and 0: the zero byte travels as a
    // visible escape. The untouched bytes are in "data", as Base64.
    QCOMPARE(o.value("motion").toString(), QStringLiteral("G\\x00"));
    QCOMPARE(QByteArray::fromBase64(o.value("data").toString().toLatin1()),
             CJournalFixture::MakeRow(7).received);

    CJournalReader reader;
    QVERIFY(reader.Open(journal.Path()));
    const auto run = reader.FindRun(journal.Run().runId.toString(QUuid::WithoutBraces));
    QVERIFY(run);
    // The published hash must be the journal's own for this row, so that a receiver can compare
    // its copy with the journal.
    QCOMPARE(o.value("rowHash").toString(),
             QString::fromLatin1(reader.RowOfRun(run->id, 7)->hash.toHex()));
    // Polled, because a row can reach the subscriber before the output has stored its new
    // position.
    QTRY_COMPARE(reader.OutputPosition(QLatin1String(CMqttOutput::kName)), reader.LastPosition());

    // A subscriber that comes later finds the retained status and lamp state.
    {
        // MQTT sets the retained flag on a message sent because of a new subscription, so only a
        // late subscriber can prove that the state was kept by the broker.
        CMqttSubscriber late(m_broker.Port(), "ponderix/collector-a/+/state");
        CMqttSubscriber lateStatus(m_broker.Port(), "ponderix/collector-a/status");
        QTRY_VERIFY(!late.Messages().isEmpty() && !lateStatus.Messages().isEmpty());
        QCOMPARE(late.Messages().at(0).topic, QByteArray("ponderix/collector-a/4/state"));
        QCOMPARE(late.Messages().at(0).payload, QByteArray("connected"));
        QVERIFY(late.Messages().at(0).retained);
        QCOMPARE(lateStatus.Messages().at(0).payload, QByteArray("online"));
    }
    // The broker and the first subscriber must still be running here, or nobody would receive the
    // last status.
    output.reset(); // an orderly end says offline
    const auto saidOffline = [&] {
        // One list is held for both iterators; two calls of Messages() could give iterators of
        // different lists.
        const auto all = subscriber.Messages();
        return std::any_of(all.begin(), all.end(), [](const auto &m) {
            return m.topic == "ponderix/collector-a/status" && m.payload == "offline";
        });
    };
    QTRY_VERIFY(saidOffline());
}

void TestMqttOutput::brokerRestartMidStream()
{
    CMqttSubscriber subscriber(m_broker.Port(), "ponderix/+/+/row");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.IsSubscribed(), kWait);
    CJournalFixture journal;
    QVERIFY(journal.Open());
    auto output = MakeOutput(journal);
    QSignalSpy status(output.get(), &CMqttOutput::StatusChanged);
    output->Start();
    journal.AddRows(1, 300);
    // Waits for the first row only, so the broker can stop while others of the 300 are still on
    // their way.
    QTRY_VERIFY_WITH_TIMEOUT(!subscriber.Messages().isEmpty(), kWait);

    QVERIFY(m_broker.Stop());
    journal.AddRows(301, 600);
    QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty() && !status.last().at(0).toBool(), kWait);
    QVERIFY2(status.last().at(1).toString().startsWith(QStringLiteral("MQTT output down: ")),
             qPrintable(status.last().at(1).toString()));
    QVERIFY(m_broker.Start());
    // Added without waiting for the output to reconnect. Rows 301 to 600 were written while the
    // broker was away, so the total of 700 is reached only if they are read back from the journal.
    journal.AddRows(601, 700);
    QTRY_COMPARE_WITH_TIMEOUT(Sequences(subscriber.Messages()).size(), size_t(700), kWait);
    QVERIFY(output->IsUp());

    // At least once, in order per connection: the first arrival of each row keeps the order.
    std::map<int, int> last;
    std::set<int> seen;
    int repeats = 0;
    for (const auto &m : subscriber.Messages()) {
        const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
        const int sequence = o.value("sequence").toInt();
        // Repeats are left out before the order is checked. If connection 4 delivers 3, 7, 3, 7,
        // 11, the second 3 and 7 count as repeats and 11 is compared with 7.
        if (!seen.insert(sequence).second) {
            ++repeats;
            continue;
        }
        const int connection = o.value("connection").toInt();
        // A connection not met before reads as 0 in the map, and sequences start at 1, so its
        // first row passes. Order is required within a connection, not between connections.
        QVERIFY2(sequence > last[connection], qPrintable(QString::number(sequence)));
        last[connection] = sequence;
    }
    // Reported without a limit, as the number depends on how many rows were unacknowledged when
    // the broker stopped.
    qInfo("%d rows of 700 came twice after the broker's restart", repeats);
}

void TestMqttOutput::brokerUnreachable()
{
    CJournalFixture journal;
    QVERIFY(journal.Open());
    journal.AddRows(1, 20);
    // Nothing may listen on this port, so that each attempt to connect fails.
    auto output = MakeOutput(journal, FreeLoopbackPort());
    QSignalSpy status(output.get(), &CMqttOutput::StatusChanged);
    output->Start();
    QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), kWait);
    const QString said = status.at(0).at(1).toString();
    QVERIFY2(said.startsWith(QStringLiteral("MQTT output down: ")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("20 rows wait in the journal")), qPrintable(said));
    QTest::qWait(800); // tried again, not said again
    QCOMPARE(status.size(), 1);
}

// The column "line" is a part of the first status line, not the whole of it. The mode is octal and
// applies only where a password file is written.
void TestMqttOutput::secureBroker_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("rightCa");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("line");
    QTest::newRow("right CA and password") << QStringLiteral("weigh-it") << true << 0600
                                           << QStringLiteral("MQTT output up; 20 rows behind");
    QTest::newRow("wrong password") << QStringLiteral("guess") << true << 0600
                                    << QStringLiteral("MQTT output down: Connection Refused");
    // An empty password makes the test name a file that does not exist, so the mode in this row
    // goes unused.
    QTest::newRow("no password file")
        << QString() << true << 0600 << QStringLiteral("cannot be read");
    QTest::newRow("wrong CA") << QStringLiteral("weigh-it") << false << 0600
                              << QStringLiteral("MQTT output down: A TLS error occurred");
    // The password is right, so the mode alone causes the refusal: 0640 adds read permission for
    // the group to 0600.
    QTest::newRow("password file its group reads")
        << QStringLiteral("weigh-it") << true << 0640
        << QStringLiteral("mqtt-password is refused: its mode 0640 lets its group read it");
}

void TestMqttOutput::secureBroker()
{
    QFETCH(QString, password);
    QFETCH(bool, rightCa);
    QFETCH(int, mode);
    QFETCH(QString, line);
    // Port 0 means not started yet: the first data row starts the broker and the later rows use it
    // again.
    if (m_secure.Port() == 0) {
        // The order matters: || stops at the first failure, and both requirements are set before
        // the broker starts.
        if (!m_secure.RequirePassword(QStringLiteral("ponderix"), QStringLiteral("weigh-it")) ||
            !m_secure.RequireTls() || !m_secure.Start())
            QSKIP(qPrintable(QStringLiteral("no TLS broker: ") + m_secure.Error()));
    }
    CJournalFixture journal;
    QVERIFY(journal.Open());
    journal.AddRows(1, 20);
    SMqttSettings s = Loopback(m_secure.Port());
    s.user = QStringLiteral("ponderix");
    s.passwordFile = password.isEmpty()
                         ? journal.Folder() + QStringLiteral("/missing")
                         : journal.WriteFile(QStringLiteral("mqtt-password"), password.toUtf8());
    // Set after writing and by chmod, which the umask does not alter, so the file has exactly the
    // mode of the data row.
    if (!password.isEmpty())
        QCOMPARE(::chmod(QFile::encodeName(s.passwordFile).constData(), mode_t(mode)), 0);
    s.caFile = rightCa ? m_secure.CaFile() : m_secure.OtherCaFile();
    CMqttOutput output(s, QStringLiteral("collector-a"), journal.Path());
    output.SetRetryPauses({std::chrono::milliseconds(100), std::chrono::milliseconds(300)});
    QSignalSpy status(&output, &CMqttOutput::StatusChanged);
    QSignalSpy forwarded(&output, &CMqttOutput::Forwarded);
    output.Start();
    QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), kWait);
    const QString said = status.at(0).at(1).toString();
    QVERIFY2(said.contains(line), qPrintable(said));
    // The status line is meant to be read by people, so the broker's password must not appear in
    // it.
    QVERIFY(!said.contains(QStringLiteral("weigh-it")));
    // Only the row with the right CA, password and mode comes up; its last Forwarded signal must
    // carry position 20, that of the last row. In the others the 20 rows must be reported as
    // waiting.
    if (status.at(0).at(0).toBool()) {
        QTRY_VERIFY_WITH_TIMEOUT(!forwarded.isEmpty() && forwarded.last().at(0).toLongLong() == 20,
                                 kWait);
    } else {
        QVERIFY2(said.contains(QStringLiteral("20 rows wait in the journal")), qPrintable(said));
    }
}

// MQTT allows + and # in subscription filters but not in the topic of a published message, and a
// NUL in neither.
void TestMqttOutput::unpublishablePrefix_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("collector");
    QTest::addColumn<QString>("line");
    QTest::newRow("+ in the prefix")
        << QStringLiteral("plant/+/line") << QStringLiteral("collector-a")
        << QStringLiteral("the topic prefix \"plant/+/line\" ([MQTT] TopicPrefix) holds \"+\"");
    QTest::newRow("# in the prefix")
        << QStringLiteral("plant/#") << QStringLiteral("collector-a")
        << QStringLiteral("the topic prefix \"plant/#\" ([MQTT] TopicPrefix) holds \"#\"");
    QTest::newRow("NUL in the prefix")
        << QStringLiteral("plant") + QChar(0) << QStringLiteral("collector-a")
        << QStringLiteral("holds a NUL");
    // With no prefix set, the prefix is made from the collector id, so the line has to name the id
    // as the setting to change.
    QTest::newRow("+ in the collector id")
        << QString() << QStringLiteral("line+3")
        << QStringLiteral("the collector id \"line+3\" ([Collector] Id), which the topic prefix"
                          " ponderix/line+3 is made of, holds \"+\"");
}

void TestMqttOutput::unpublishablePrefix()
{
    // Refused at the start, said once, and no row ever counted as sent.
    CJournalFixture journal;
    QVERIFY(journal.Open());
    journal.AddRows(1, 5);
    QFETCH(QString, prefix);
    QFETCH(QString, collector);
    SMqttSettings s = Loopback(m_broker.Port());
    s.topicPrefix = prefix;
    CMqttOutput output(s, collector, journal.Path());
    QSignalSpy status(&output, &CMqttOutput::StatusChanged);
    output.Start();
    // Compared without waiting: Start() must report the refusal before it returns.
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.at(0).at(0).toBool(), false);
    const QString said = status.at(0).at(1).toString();
    QVERIFY2(said.startsWith(QStringLiteral("MQTT output off: ")), qPrintable(said));
    QFETCH(QString, line);
    QVERIFY2(said.contains(line), qPrintable(said));
    // Time in which a retry would show; a bad prefix stays bad, so no second line may come.
    QTest::qWait(300);
    QCOMPARE(status.size(), 1);
    QVERIFY(!output.IsUp());
    // The position stays 0, so the five rows still count as unsent.
    QCOMPARE(journal.OutputPosition(CMqttOutput::kName), 0);
}

void TestMqttOutput::placeOncePerRow()
{
    // Half of the rows and places wait in the journal when the output starts (more than the
    // window: places wait for their rows), half come while it runs.
    constexpr int kRows = 300;
    CJournalFixture journal;
    QVERIFY(journal.Open());
    journal.AddRows(1, kRows / 2, true);
    // The sheet row is 100 plus the sequence, so row 7 lands in 107. The list names the sequences
    // whose outcome is "kept", which the end of this test checks on row 7.
    journal.SettleRows(1, kRows / 2, 100, {7});
    // One subscriber takes both rows and places, because their order can be judged only within a
    // single list of arrivals.
    CMqttSubscriber subscriber(m_broker.Port(), "ponderix/collector-a/#");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.IsSubscribed(), kWait);
    auto output = MakeOutput(journal);
    QSignalSpy placed(output.get(), &CMqttOutput::PlacementsForwarded);
    output->Start();
    QTRY_VERIFY_WITH_TIMEOUT(output->IsUp(), kWait);
    journal.AddRows(kRows / 2 + 1, kRows, true);
    journal.SettleRows(kRows / 2 + 1, kRows, 100);
    // Gathers a list and not a set, so a place sent twice raises the count above kRows.
    const auto places = [&] {
        QList<QJsonObject> found;
        for (const auto &m : subscriber.Messages())
            if (m.topic.endsWith("/placement"))
                found << QJsonDocument::fromJson(m.payload).object();
        return found;
    };
    QTRY_COMPARE_WITH_TIMEOUT(places().size(), kRows, kWait);
    QTRY_VERIFY(!placed.isEmpty() && placed.last().at(0).toLongLong() == kRows);
    // The count passes as soon as it touches 300; this pause lets a surplus message arrive before
    // the list is examined.
    QTest::qWait(300); // and no more
    const auto messages = subscriber.Messages();
    std::set<int> rowsSeen;
    std::set<int> placesSeen;
    for (const auto &m : messages) {
        const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
        const int sequence = o.value("sequence").toInt();
        if (m.topic.endsWith("/row")) {
            rowsSeen.insert(sequence);
        } else if (m.topic.endsWith("/placement")) {
            // Walks the messages in order of arrival, so a place whose row has not been met yet
            // fails here. A repeated row is accepted, a repeated place is not.
            QVERIFY2(rowsSeen.count(sequence), "a place before its row");
            QVERIFY2(placesSeen.insert(sequence).second, "a place twice");
            QCOMPARE(
                m.topic,
                QStringLiteral("ponderix/collector-a/%1/placement").arg(sequence % 4 + 1).toUtf8());
        }
    }
    QCOMPARE(placesSeen.size(), size_t(kRows));
    // places() builds a new list at each call, so both iterators must come from this copy.
    const QList<QJsonObject> got = places();
    const auto found = std::find_if(got.begin(), got.end(), [](const QJsonObject &o) {
        return o.value("sequence").toInt() == 7;
    });
    QVERIFY(found != got.end());
    const QJsonObject seventh = *found;
    QCOMPARE(seventh.value("collector").toString(), QStringLiteral("collector-a"));
    QCOMPARE(seventh.value("run").toString(), journal.Run().runId.toString(QUuid::WithoutBraces));
    QCOMPARE(seventh.value("connection").toInt(), 4);
    QCOMPARE(seventh.value("sheet").toString(), QStringLiteral("Sheet2"));
    QCOMPARE(seventh.value("sheetNumber").toInt(), 2);
    QCOMPARE(seventh.value("row").toInt(), 107);
    QCOMPARE(seventh.value("outcome").toString(), QStringLiteral("kept"));
    // Ended first, so that the position read next is final. Places have a position of their own,
    // apart from that of the rows.
    output.reset();
    QCOMPARE(journal.OutputPosition(CMqttOutput::kPlacementsName), kRows);
}

void TestMqttOutput::positionPastTheJournal()
{
    CJournalFixture journal;
    QVERIFY(journal.Open());
    // The position must be in the journal before an output is made that would read it.
    QVERIFY(PutPositionPastTheEnd(journal, CMqttOutput::kName));
    // The temporary pointer lives until the whole statement ends, so the output exists for as long
    // as the check runs.
    ExpectPositionFault(*MakeOutput(journal), QStringLiteral("MQTT"));
}

// Returns the result of qExec, which is 0 when no test failed. It makes no application object, so
// the caller must hold one for the waits to process events.
int RunMqttTests(int argc, char **argv)
{
    TestMqttOutput test;
    return QTest::qExec(&test, argc, argv);
}

void TestMqttOutput::anchorsRetained()
{
    CJournalFixture journal(true);
    QVERIFY(journal.Open());
    journal.AddRows(1, 4);
    journal.Journal().WorkbookSaved(
        {QStringLiteral("/tmp/w.ods"), QDateTime::currentDateTime(), 1});
    QVERIFY(journal.NextRun());
    // The anchors read next are the expected list, so nothing may add another after this.
    journal.Journal().Flush();
    CJournalReader reader;
    QVERIFY(reader.Open(journal.Path()));
    // The limit must exceed the number of anchors, or back() would not be the newest. The size
    // check below also keeps back() from being called on an empty list.
    const std::vector<SJournalAnchor> anchors = reader.AnchorsAfter(0, 100);
    QVERIFY(anchors.size() >= 3);
    // All anchors share one topic, and a broker retains one message per topic, so only a
    // subscriber already present sees each of them. An anchor retained by an earlier test would
    // arrive here first and upset the count.
    CMqttSubscriber subscriber(m_broker.Port(), "ponderix/collector-a/anchor");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.IsSubscribed(), kWait);
    auto output = MakeOutput(journal);
    QSignalSpy forwarded(output.get(), &CMqttOutput::AnchorsForwarded);
    output->Start();
    QTRY_VERIFY_WITH_TIMEOUT(
        !forwarded.isEmpty() && forwarded.last().at(0).toLongLong() == anchors.back().id, kWait);
    QTRY_COMPARE(subscriber.Messages().size(), qsizetype(anchors.size()));
    const auto messages = subscriber.Messages();
    for (size_t i = 0; i < anchors.size(); ++i) {
        const SJournalAnchor &a = anchors[i];
        const QJsonObject o = QJsonDocument::fromJson(messages[qsizetype(i)].payload).object();
        QCOMPARE(o.value("collector").toString(), QStringLiteral("collector-a"));
        // An anchor without a run must carry "run" as an explicit null: a missing key is undefined
        // in Qt, for which isNull() is false.
        QCOMPARE(o.value("run").isNull(), a.runId.isNull());
        if (!a.runId.isNull())
            QCOMPARE(o.value("run").toString(), a.runId.toString(QUuid::WithoutBraces));
        QCOMPARE(o.value("anchor").toInteger(), a.id);
        QCOMPARE(o.value("link").toInteger(), a.link);
        QCOMPARE(o.value("head").toString(), QString::fromLatin1(a.head.toHex()));
        QCOMPARE(o.value("mac").toString(), QString::fromLatin1(a.mac.toHex()));
        QCOMPARE(o.value("keyFingerprint").toString(), a.keyId);
        // Compared as instants in milliseconds, so the text must keep its fraction of a second.
        QCOMPARE(
            QDateTime::fromString(o.value("at").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch(),
            a.atMs);
    }
    // Whoever subscribes later finds the newest.
    CMqttSubscriber late(m_broker.Port(), "ponderix/collector-a/anchor");
    QTRY_VERIFY_WITH_TIMEOUT(late.IsSubscribed(), kWait);
    // Exactly one message, since each anchor replaced the one retained before it; its id must be
    // that of the last.
    QTRY_COMPARE(late.Messages().size(), 1);
    QVERIFY(late.Messages()[0].retained);
    QCOMPARE(QJsonDocument::fromJson(late.Messages()[0].payload)["anchor"].toInteger(),
             anchors.back().id);
}

#include "tst_mqtt.moc"
