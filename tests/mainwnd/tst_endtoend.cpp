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
#include "mainwnd/CGathraApp.h"
#include "mainwnd/CGathraDlg.h"
#include "mainwnd/CQtPageView.h"
#include "mainwnd/PageIds.h"
#include "status/CStatusPage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/wait.h>

using namespace PageId;

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void operatorsFirstRun();
};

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
    const QString config = GetDataFolder() + QStringLiteral("Demo.bin");
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ConfigFileBytes(list, SConfigSettings{}));
    file.close();
    QFile last(GetDataFolder() + QLatin1String(kLastConfigFileName));
    QVERIFY(last.open(QIODevice::WriteOnly));
    last.write(QFile::encodeName(config));
    last.close();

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

int main(int argc, char **argv)
{
    CGathraApp app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    IgnoreBrokenPipes();
    TestEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_endtoend.moc"
