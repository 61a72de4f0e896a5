// The whole program as an operator uses it: the real main window with its collection commands,
// the real engine and monitor, simulated terminals on loopback and on a pty, and a headless
// LibreOffice. The operator presses "Collect Data", the terminals send, the operator closes the
// monitor and answers Yes.

#include "CScriptedQuestions.h"
#include "HttpGet.h"
#include "TestMain.h"
#include "commands/CDlgMonitor.h"
#include "commands/CQtConnectionMonitor.h"
#include "config/CInstallSettings.h"
#include "config/ConfigFile.h"
#include "config/DataFolder.h"
#include "engine/CMyGathra.h"
#include "engine/spreadsheet/CCalcApplication.h"
#include "engine/spreadsheet/CCalcLauncher.h"
#include "journal/CJournalReader.h"
#include "journal/JournalSettings.h"
#include "mainwnd/CGathraApp.h"
#include "mainwnd/CGathraDlg.h"
#include "mainwnd/CQtPageView.h"
#include "mainwnd/PageIds.h"
#include "outputs/CJournalOutputs.h"
#include "status/CStatusPage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <thread>

using namespace PageId;

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void operatorsFirstRun();
    void journalSeenByAnotherProcessInEachRun();
};

namespace {

// The child of journalSeenByAnotherProcessInEachRun, in a process of its own as any other reader
// of the journal is: opens the journal anew every few milliseconds, so it sees what is at its
// path, and says each new count of rows. Ends when its parent closes its input.
int WatchJournal(const char *path)
{
    qint64 said = -1;
    for (int turn = 0; turn < 60000; ++turn) {
        CJournalReader reader;
        if (reader.Open(QString::fromLocal8Bit(path))) {
            const qint64 rows = reader.CountAfter(0);
            if (rows != said) {
                std::printf("rows %lld\n", static_cast<long long>(rows));
                std::fflush(stdout);
                said = rows;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

// Writes list as the configuration name in the data folder and makes it the one the program
// opens at its start; its path, empty when a file could not be written.
QString WriteStartConfig(const CConnectionList &list, const QString &name)
{
    const QString config = GetDataFolder() + name;
    QFile file(config);
    QFile last(GetDataFolder() + QLatin1String(kLastConfigFileName));
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.write(ConfigFileBytes(list, SConfigSettings{})) > 0 && file.flush() &&
                         last.open(QIODevice::WriteOnly) &&
                         last.write(QFile::encodeName(config)) > 0;
    return written ? config : QString();
}

} // namespace

void TestEndToEnd::operatorsFirstRun()
{
    QTemporaryDir dir;
    qputenv("PONDERIX_DATA_DIR", dir.filePath(QStringLiteral("data")).toLocal8Bit());

    // Two simulated terminals that send on command.
    QProcess tcp, serial;
    for (auto [process, args] : {std::pair{&tcp, QStringList{"--interval", "0"}},
                                 {&serial, QStringList{"--pty", "--interval", "0"}}}) {
        process->start(QStringLiteral(PONDERIX_TERMINAL), args);
        QVERIFY(process->waitForStarted());
        QVERIFY(process->waitForReadyRead(10000));
    }
    const QString tcpAt = QString::fromLatin1(tcp.readLine()).trimmed();
    const QString ptyAt = QString::fromLatin1(serial.readLine()).trimmed();
    QVERIFY2(tcpAt.startsWith("tcp 127.0.0.1:") && ptyAt.startsWith("pty "),
             qPrintable(tcpAt + ptyAt));

    const QString settingsPath = dir.filePath(QStringLiteral("ponderix.conf"));
    QFile settings(settingsPath);
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("[Ports]\nCOM9=%1\n[Spreadsheet]\nHeadless=true\nProfile=%2\n"
                                  "[Status]\nListen=127.0.0.1:0\n")
                       .arg(ptyAt.mid(4), dir.filePath(QStringLiteral("profile")))
                       .toUtf8());
    settings.close();
    qputenv("PONDERIX_SETTINGS", settingsPath.toLocal8Bit());

    // The demo configuration, as the last one used.
    CConnectionList list;
    list.Append();
    list.SetLinkType(LINK_TCP);
    list.SetIpAddress(0x7F000001);
    list.SetTcpPort(tcpAt.section(QLatin1Char(':'), 1).toInt());
    list.SetDescription("Scale on TCP");
    list.Append();
    list.SetLinkType(LINK_COM);
    list.SetComPortIndex(8);
    list.SetDescription("Scale on COM9");
    list.SetSheetIndex(1);
    const QString config = WriteStartConfig(list, QStringLiteral("Demo.bin"));
    QVERIFY(!config.isEmpty());

    CScriptedQuestions questions;
    CScriptedQuestions monitorQuestions;
    CGathraDlg window(&questions, SStartUpProbes{});
    CCalcLauncher launcher(SCalcOptions::FromSettings(CInstallSettings()));
    CQtConnectionMonitor monitor(monitorQuestions);
    CStatusPage statusPage;
    QVERIFY(statusPage.Start(CInstallSettings(), {}, nullptr));
    const QUrl statusUrl(statusPage.Url());
    QVERIFY2(statusUrl.port() > 0, qPrintable(statusPage.Line()));
    const auto status = [&] {
        const QByteArray host = "127.0.0.1:" + QByteArray::number(statusUrl.port());
        return QJsonDocument::fromJson(HttpRequest(QHostAddress(QStringLiteral("127.0.0.1")),
                                                   quint16(statusUrl.port()), "GET", "/status.json",
                                                   host)
                                           .body)
            .object();
    };
    CGathraApp::ConnectCollection(window, launcher, monitor, nullptr, &statusPage);
    window.show();
    QCOMPARE(window.Configuration().CurrentFileName(), config);
    QCOMPARE(window.View().As<QListWidget>(kConnectionList)->count(), 2);
    window.View().As<QListWidget>(kConnectionList)->setCurrentRow(0);

    auto *collect = window.View().As<QPushButton>(kCollectData);
    QCOMPARE(collect->text(), QStringLiteral("Collect Data"));
    QTest::mouseClick(collect, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 90000);
    QVERIFY(monitor.HasWindow());
    QCOMPARE(collect->text(), QStringLiteral("Stop Collecting"));
    CMyGathra *engine = window.CollectionControl()->Engine();
    QVERIFY(engine);
    qint64 calcPid = 0;
    if (auto calc = std::dynamic_pointer_cast<CCalcApplication>(engine->Application()))
        calcPid = calc->ProcessId();
    QCOMPARE(monitor.Lamps().ConnectionText(1), QStringLiteral("Scale on COM9"));
    QCOMPARE(monitor.Lamps().State(1), CMonitorLamps::LAMP_YELLOW); // the port opened

    QTRY_COMPARE_WITH_TIMEOUT(engine->ConnectWait(0), 20, 20000); // yellow about 2 s after
    QCOMPARE(monitor.Lamps().State(0), CMonitorLamps::LAMP_YELLOW);
    tcp.write("send 3\n");
    serial.write("send 2\n");
    QTRY_VERIFY_WITH_TIMEOUT(engine->NextRow(0) == 4 && engine->NextRow(1) == 3, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(monitor.Lamps().State(0), CMonitorLamps::LAMP_GREEN, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(monitor.Lamps().State(1), CMonitorLamps::LAMP_GREEN, 5000);
    // The status page shows the run, each connection under its slot number.
    QTRY_COMPARE_WITH_TIMEOUT(
        status()[QLatin1String("connections")][1][QLatin1String("rowsWritten")].toInt(), 2, 5000);
    const QJsonArray shown = status()[QLatin1String("connections")].toArray();
    QCOMPARE(shown[1][QLatin1String("description")].toString(), QStringLiteral("Scale on COM9"));
    QCOMPARE(shown[1][QLatin1String("slot")].toInt(), 2);
    QCOMPARE(shown[1][QLatin1String("link")].toString(), QStringLiteral("serial"));
    QCOMPARE(shown[0][QLatin1String("state")].toString(), QStringLiteral("data"));

    // The rows are in the workbook: the serial connection asked for sheet 2, added in front.
    const auto sheets = engine->Workbook()->Sheets().value;
    const auto tcpSheet = sheets->Item(engine->SheetNumber(0)).value;
    const auto comSheet = sheets->Item(engine->SheetNumber(1)).value;
    QCOMPARE(tcpSheet->UsedRange().value->RowCount().value, 3);
    QCOMPARE(comSheet->UsedRange().value->RowCount().value, 2);
    QCOMPARE(comSheet->Range(QStringLiteral("E2")).value->Value().value.size() > 0, true);
    const QString weight = tcpSheet->Range(QStringLiteral("C1")).value->Value().value;
    bool numeric = false;
    weight.toDouble(&numeric);
    QVERIFY2(numeric, qPrintable(weight));

    // The operator closes the monitor and confirms.
    monitorQuestions.AnswerMessage(CModalQuestions::Answer::Yes);
    monitor.Window()->reject();
    QCOMPARE(monitorQuestions.messages[0].text,
             QStringLiteral("Do you wish to stop collecting data?"));
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 20000);
    QCOMPARE(collect->text(), QStringLiteral("Collect Data"));
    QVERIFY(!window.CollectionControl()->Engine());
    QVERIFY(window.View().IsEnabled(kConnectionList));
    QTRY_VERIFY(!monitor.HasWindow());
    // Between runs the page shows none, and never the engine that is gone.
    QTRY_COMPARE(status()[QLatin1String("run")][QLatin1String("collecting")].toBool(true), false);
    QVERIFY(status()[QLatin1String("connections")].toArray().isEmpty());

    // The configuration that ran is the one on disk.
    CConnectionList onDisk;
    SConfigSettings diskSettings;
    QVERIFY(LoadConfigFile(config, onDisk, diskSettings).ok());
    QCOMPARE(onDisk.GetCount(), 2);
    QCOMPARE(onDisk.At(1).comPortIndex, 8);
    QVERIFY(questions.Exhausted());

    for (QProcess *terminal : {&tcp, &serial}) {
        terminal->write("quit\n");
        terminal->waitForFinished(5000);
    }
    if (calcPid > 0) {
        ::kill(pid_t(calcPid), SIGKILL);
        ::waitpid(pid_t(calcPid), nullptr, 0);
    }
    qunsetenv("PONDERIX_DATA_DIR");
    qunsetenv("PONDERIX_SETTINGS");
}

void TestEndToEnd::journalSeenByAnotherProcessInEachRun()
{
    // Three collections in one instance of the window program, LibreOffice killed in each: from
    // the first row to the last, another process reading the journal sees every row soon after
    // it came, and the -wal it is written through is there.
    QTemporaryDir dir;
    qputenv("PONDERIX_DATA_DIR", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    // The terminal: each run's link is a connection of its own, sent to line by line.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString settingsPath = dir.filePath(QStringLiteral("ponderix.conf"));
    QFile settings(settingsPath);
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("[Spreadsheet]\nHeadless=true\nProfile=%1\n")
                       .arg(dir.filePath(QStringLiteral("profile")))
                       .toUtf8());
    settings.close();
    qputenv("PONDERIX_SETTINGS", settingsPath.toLocal8Bit());
    CConnectionList list;
    list.Append();
    list.SetLinkType(LINK_TCP);
    list.SetIpAddress(0x7F000001);
    list.SetTcpPort(server.serverPort());
    const QString config = WriteStartConfig(list, QStringLiteral("One.bin"));
    QVERIFY(!config.isEmpty());

    CScriptedQuestions questions;
    CScriptedQuestions monitorQuestions;
    CGathraDlg window(&questions, SStartUpProbes{});
    CCalcLauncher launcher(SCalcOptions::FromSettings(CInstallSettings()));
    CQtConnectionMonitor monitor(monitorQuestions);
    // As the program makes them: one journal for every run of the instance.
    CJournalOutputs keeping(CInstallSettings(), GetDataFolder());
    QVERIFY(keeping.Start(&questions));
    CGathraApp::ConnectCollection(window, launcher, monitor, &keeping);
    const auto endRun = qScopeGuard([&] { window.SetCollectionControl(nullptr); });
    window.show();
    const QString journal = GetDataFolder() + QLatin1String(kJournalFileName);

    QProcess watcher;
    watcher.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--watch"), journal});
    QVERIFY(watcher.waitForStarted());
    const auto leftovers = qScopeGuard([&] {
        watcher.kill();
        watcher.waitForFinished(5000);
    });
    qint64 seen = 0;
    QByteArray said;
    const auto seenByWatcher = [&] {
        said += watcher.readAllStandardOutput();
        const qsizetype at = said.lastIndexOf("rows ");
        if (at >= 0)
            seen = said.mid(at + 5, said.indexOf('\n', at) - at - 5).toLongLong();
        return seen;
    };
    qint64 rows = 0;
    qint64 slowest = 0;
    QTcpSocket *terminal = nullptr;
    const auto sendOne = [&] {
        terminal->write(QByteArray::number(rows + 1) + " kg\r\n");
        terminal->flush();
        QElapsedTimer took;
        took.start();
        ++rows;
        // A row the writer keeps where no one else can read it shows only at its end.
        QTRY_COMPARE_WITH_TIMEOUT(seenByWatcher(), rows, 5000);
        slowest = std::max(slowest, took.elapsed());
    };

    auto *collect = window.View().As<QPushButton>(kCollectData);
    for (int run = 1; run <= 3; ++run) {
        QTest::mouseClick(collect, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 90000);
        CMyGathra *engine = window.CollectionControl()->Engine();
        QVERIFY(engine);
        QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 20000);
        terminal = server.nextPendingConnection();
        for (int n = 0; n < 2; ++n)
            sendOne();
        QVERIFY2(QFile::exists(journal + QStringLiteral("-wal")), qPrintable(QString::number(run)));
        const auto calc = std::dynamic_pointer_cast<CCalcApplication>(engine->Application());
        QVERIFY(calc && calc->ProcessId() > 0);
        ::kill(pid_t(calc->ProcessId()), SIGKILL);
        for (int n = 0; n < 2; ++n)
            sendOne();
        QVERIFY2(QFile::exists(journal + QStringLiteral("-wal")), qPrintable(QString::number(run)));
        // Stop; the rows the lost workbook held stay in the journal.
        monitorQuestions.AnswerMessage(CModalQuestions::Answer::Yes);
        questions.AnswerMessage(CModalQuestions::Answer::No);
        monitor.Window()->reject();
        QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 30000);
        QTRY_VERIFY(!monitor.HasWindow());
    }
    QVERIFY(questions.Exhausted() && monitorQuestions.Exhausted());
    QCOMPARE(seenByWatcher(), qint64(12));
    qInfo("the slowest of 12 rows took %lld ms to reach another process", slowest);
    CJournalReader reader;
    QVERIFY(reader.Open(journal));
    QCOMPARE(reader.Runs().size(), size_t(3));
    qunsetenv("PONDERIX_DATA_DIR");
    qunsetenv("PONDERIX_SETTINGS");
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--watch") == 0)
        return WatchJournal(argv[2]);
    CGathraApp app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    IgnoreBrokenPipes();
    TestEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_endtoend.moc"
