#include "config/CInstallSettings.h"
#include "journal/CJournal.h"
#include "outputs/CJournalOutputs.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// What the programs make from the installation settings before their engine.
class TestJournalOutputs : public QObject
{
    Q_OBJECT
private slots:
    void fromSettings_data();
    void fromSettings();
    void statusLine();
};

namespace {

// Keeps the last status line and ignores the rest, so the tests need no window. The connection
// calls return a fixed true.
class CStatusMonitor : public CConnectionMonitor
{
public:
    void SetConnectionCount(int) override {}
    void SetConnectionText(int, const QString &) override {}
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

void TestJournalOutputs::fromSettings_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("sink");
    QTest::addColumn<QStringList>("lines");
    // An empty file still gives a sink and reports nothing, so the journal is on unless it is
    // switched off.
    QTest::newRow("nothing set") << QByteArray() << true << QStringList{};
    QTest::newRow("journal off") << QByteArray("[Journal]\nEnabled=false\n") << false
                                 << QStringList{QStringLiteral(
                                        "the journal is off ([Journal] Enabled=false)")};
    // Each configured output must say that it is off and why, in this order after the journal's
    // own line. Nothing listens for PostgreSQL or MQTT in this test, and nothing has to.
    QTest::newRow("journal off, outputs set")
        << QByteArray("[Journal]\nEnabled=false\n[PostgreSQL]\nConnection=\"host=127.0.0.1 "
                      "port=1\"\n[MQTT]\nHost=127.0.0.1\n")
        << false
        << QStringList{QStringLiteral("the journal is off ([Journal] Enabled=false)"),
                       QStringLiteral("PostgreSQL output off: it forwards the journal, and the "
                                      "journal is off ([Journal] Enabled=false)"),
                       QStringLiteral("MQTT output off: it forwards the journal, and the journal "
                                      "is off ([Journal] Enabled=false)")};
}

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
    // File names are appended directly to this string, so it needs the closing slash.
    const QString data = dir.path() + QLatin1Char('/');
    CJournalOutputs keeping{CInstallSettings(path), data};
    // Attached before Start, because a spy records only what is emitted after it is made.
    QSignalSpy said(&keeping, &CJournalOutputs::Line);
    // Start must return a sink exactly when the journal is on, and Sink must agree with it
    // afterwards.
    QCOMPARE(keeping.Start(nullptr) != nullptr, sink);
    QCOMPARE(keeping.Sink() != nullptr, sink);
    QStringList got;
    for (const auto &line : said)
        got << line.at(0).toString();
    QCOMPARE(got, lines);
    // With the journal off, neither the database nor the collector's id may be left on disk.
    QCOMPARE(QFile::exists(data + QStringLiteral("Journal.sqlite")), sink);
    QCOMPARE(QFile::exists(data + QStringLiteral("CollectorId")), sink);
}

void TestJournalOutputs::statusLine()
{
    // The engine's line and the outputs' share the monitor's status line; neither hides the
    // other.
    QTemporaryDir dir;
    // The file none.conf is never written, so this runs on the default settings.
    CJournalOutputs keeping{CInstallSettings(dir.filePath(QStringLiteral("none.conf"))),
                            dir.path() + QLatin1Char('/')};
    CStatusMonitor inner;
    // Declared last, so it is destroyed before the monitor and the outputs it was given.
    CMonitorRelay relay(inner, keeping);
    relay.SetStatusLine(QStringLiteral("Rows go to U.csv"));
    QCOMPARE(inner.status, QStringLiteral("Rows go to U.csv"));
    relay.SetOutputsLine(QStringLiteral("PostgreSQL output down"));
    // The engine's text comes first, and the semicolon appears only when both parts have text.
    QCOMPARE(inner.status, QStringLiteral("Rows go to U.csv; PostgreSQL output down"));
    // Clearing one part must leave the other without a stray separator; clearing both leaves an
    // empty line.
    relay.SetStatusLine({});
    QCOMPARE(inner.status, QStringLiteral("PostgreSQL output down"));
    relay.SetOutputsLine({});
    QCOMPARE(inner.status, QString());
}

// Returns the result of qExec, 0 when all tests passed.
int RunWiringTests(int argc, char **argv)
{
    TestJournalOutputs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wiring.moc"
