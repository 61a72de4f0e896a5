// The engine with real links (loopback sockets, ptys, the terminal simulator) and, where it
// matters, a real headless LibreOffice.

#include "CCalcApplication.h"
#include "CCalcLauncher.h"
#include "CETermSock.h"
#include "CMemorySpreadsheet.h"
#include "CMyGathra.h"
#include "CRecordingMonitor.h"
#include "CScriptedQuestions.h"
#include "ConfigFile.h"
#include "EngineSetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr auto kLong = std::chrono::hours(1);
constexpr quint32 kLoopback = 0x7F000001;

// A pty whose slave the serial link opens as COM5 through the installation's port map.
struct SPty
{
    int master = -1;
    int slave = -1;
    QString path;

    bool Open()
    {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return false;
        path = QString::fromLocal8Bit(name);
        return true;
    }
    QByteArray Read()
    {
        QByteArray all;
        char buffer[256];
        fcntl(master, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            all.append(buffer, n);
        return all;
    }
    ~SPty()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
};

// Keeps the application the engine started, so the test can end the process it belongs to.
class CKeepingLauncher : public CSheetLauncher
{
public:
    explicit CKeepingLauncher(SCalcOptions options)
        : m_launcher(std::move(options))
    {}
    ~CKeepingLauncher() override { Kill(); }

    SSheetResult<std::shared_ptr<CSheetApplication>> Create() override
    {
        auto app = m_launcher.Create();
        if (app.Ok())
            pid = static_cast<CCalcApplication &>(*app.value).ProcessId();
        return app;
    }
    void Kill()
    {
        if (pid > 0) {
            ::kill(pid_t(pid), SIGKILL);
            ::waitpid(pid_t(pid), nullptr, 0);
        }
        pid = 0;
    }
    qint64 pid = 0;

private:
    CCalcLauncher m_launcher;
};

} // namespace

class TestCollection : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void tcpRowsAndLamp();
    void failedConnectionIsRetried();
    void floodAndGarbage();
    void serialPollWritesEveryString();
    void printBufferCommand();
    void unrecordedDataHoldsThePrintBufferCommand();
    void realSpreadsheet();
    void collectTool();
    void recordChoices();

private:
    void WriteSettings(const QString &extra = {});
    void StartTcp(CMyGathra &engine, int count, quint16 port);

    std::unique_ptr<QTemporaryDir> m_dir;
    CMemorySpreadsheet m_sheets;
    CRecordingMonitor m_monitor;
    CScriptedQuestions m_questions;
};

void TestCollection::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("PONDERIX_DATA_DIR", m_dir->filePath(QStringLiteral("data")).toLocal8Bit());
    WriteSettings();
    m_sheets.OpenWorkbooks().clear();
    m_sheets.AddOpenWorkbook(QStringLiteral("/plant/Book.xls"), 1);
    m_monitor = CRecordingMonitor();
}

void TestCollection::cleanup()
{
    qunsetenv("PONDERIX_DATA_DIR");
    qunsetenv("PONDERIX_SETTINGS");
}

void TestCollection::WriteSettings(const QString &extra)
{
    const QString path = m_dir->filePath(QStringLiteral("ponderix.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("[Spreadsheet]\nHeadless=true\nProfile=%1\n%2")
                   .arg(m_dir->filePath(QStringLiteral("profile")), extra)
                   .toUtf8());
    qputenv("PONDERIX_SETTINGS", path.toLocal8Bit());
}

void TestCollection::StartTcp(CMyGathra &engine, int count, quint16 port)
{
    engine.SetTimerPeriods(kLong, kLong, kLong); // the test drives the ticks
    engine.AllocateConnections(count, 0);
    for (int i = 0; i < count; ++i) {
        engine.SetTcpAddress(i, qToBigEndian(kLoopback));
        engine.SetTcpPortNumber(i, port);
        engine.SetSheetNumber(i, 1);
        engine.SetWeightColumn(i, 3);
        engine.SetTimeColumn(i, 6);
        engine.SetAdvanceRows(i, true);
    }
    QVERIFY(engine.StartCollection());
}

void TestCollection::tcpRowsAndLamp()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    CMyGathra engine(m_sheets, m_monitor, m_questions);
    StartTcp(engine, 1, server.serverPort());
    QCOMPARE(m_monitor.lamps[0], CRecordingMonitor::Red);
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
    QTcpSocket *terminal = server.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(engine.ConnectWait(0), 1, 10000);

    // Yellow on the 19th poll after the link reported the connection.
    for (int poll = 1; poll < 19; ++poll)
        engine.OnTimer(CMyGathra::kPollTimer);
    QCOMPARE(m_monitor.lamps[0], CRecordingMonitor::Red);
    engine.OnTimer(CMyGathra::kPollTimer);
    QCOMPARE(m_monitor.lamps[0], CRecordingMonitor::Yellow);

    // Two lines in one chunk and one over three chunks: three rows, in order.
    terminal->write("  1.5 kg\r\n  2.5 kg\r\n  3.");
    terminal->flush();
    QTRY_COMPARE_WITH_TIMEOUT(engine.NextRow(0), 3, 10000);
    terminal->write("5 k");
    terminal->flush();
    QTest::qWait(50);
    terminal->write("g\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(engine.NextRow(0), 4, 10000);
    const auto &sheet = *m_sheets.OpenWorkbooks()[0]->sheets[0];
    QCOMPARE(CMemorySpreadsheet::Cell(sheet, "C1")->text, QStringLiteral("  1.5 "));
    QCOMPARE(CMemorySpreadsheet::Cell(sheet, "C3")->text, QStringLiteral("  3.5 "));

    // The terminal hangs up: red at once, and the link connects again.
    terminal->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(m_monitor.lamps[0], CRecordingMonitor::Red, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
}

void TestCollection::floodAndGarbage()
{
    // A terminal that floods a megabyte without a line feed, then sends binary garbage: the run
    // goes on, and the next real line is a row of its own.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    CMyGathra engine(m_sheets, m_monitor, m_questions);
    StartTcp(engine, 1, server.serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
    QTcpSocket *terminal = server.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(engine.ConnectWait(0), 1, 10000);

    terminal->write(QByteArray(1 << 20, 'x'));
    QByteArray garbage;
    for (int b = 0; b < 256; ++b)
        garbage += char(b);
    terminal->write(garbage + garbage);
    terminal->write("\n  5 kg\r\n");
    const auto &sheet = *m_sheets.OpenWorkbooks()[0]->sheets[0];
    auto lastWeight = [&] {
        const SMemoryCell *cell =
            CMemorySpreadsheet::Cell(sheet, QStringLiteral("C%1").arg(engine.NextRow(0) - 1));
        return cell ? cell->text : QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(lastWeight(), QStringLiteral("  5 "), 20000);
    QVERIFY(engine.IsCollecting());
}

void TestCollection::failedConnectionIsRetried()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    server.close(); // refused from now on

    CMyGathra engine(m_sheets, m_monitor, m_questions);
    StartTcp(engine, 2, port);
    QTRY_COMPARE_WITH_TIMEOUT(engine.ReconnectList().size(), 2, 10000);
    // A second failure before the tick does not queue the connection twice.
    engine.OnTermData(1, 1);
    QCOMPARE(engine.ReconnectList(), (QList<int>{0, 1}));
    QCOMPARE(m_monitor.lamps[1], CRecordingMonitor::Red);

    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    engine.OnTimer(CMyGathra::kReconnectTimer);
    QVERIFY(engine.ReconnectList().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(engine.ConnectWait(0) == 1 && engine.ConnectWait(1) == 1, 10000);
}

void TestCollection::serialPollWritesEveryString()
{
    SPty pty;
    QVERIFY(pty.Open());
    WriteSettings(QStringLiteral("[Ports]\nCOM5=%1\n").arg(pty.path));

    CMyGathra engine(m_sheets, m_monitor, m_questions);
    engine.SetTimerPeriods(kLong, kLong, kLong);
    engine.AllocateConnections(0, 1);
    QVERIFY(engine.SetSerialSettings(0, 5, 4, 0));
    engine.SetWeightColumn(0, 3);
    engine.SetUnitsColumn(0, 4);
    QVERIFY(engine.StartCollection());
    QCOMPARE(m_monitor.lamps[0], CRecordingMonitor::Yellow);

    const QByteArray lines("\x02  1.0 lb\r\n\x02  2.0 lb\r\n*3.0* lb\r\n\x02  4.");
    QCOMPARE(::write(pty.master, lines.constData(), lines.size()), lines.size());
    QTest::qWait(50);
    engine.OnTimer(CMyGathra::kPollTimer);
    // The poll queues the rows; they are written from the event loop.
    QTRY_COMPARE(engine.NextRow(0), 4);
    const auto &sheet = *m_sheets.OpenWorkbooks()[0]->sheets[0];
    QCOMPARE(CMemorySpreadsheet::Cell(sheet, "C1")->text, QStringLiteral("  1.0 "));
    QCOMPARE(CMemorySpreadsheet::Cell(sheet, "C2")->text, QStringLiteral("  2.0 "));
    QCOMPARE(CMemorySpreadsheet::Cell(sheet, "C3")->text, QStringLiteral("3.0 "));
    QCOMPARE(CMemorySpreadsheet::Cell(sheet, "D3")->text, QStringLiteral("lb"));
    QCOMPARE(m_monitor.dataCount[0], 3);
}

void TestCollection::printBufferCommand()
{
    SPty pty;
    QVERIFY(pty.Open());
    WriteSettings(QStringLiteral("[Ports]\nCOM5=%1\n").arg(pty.path));
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));

    CMyGathra engine(m_sheets, m_monitor, m_questions);
    engine.SetTimerPeriods(kLong, std::chrono::seconds(10), kLong);
    engine.SetPrintBufferMode(true);
    engine.AllocateConnections(1, 1);
    engine.SetTcpAddress(0, qToBigEndian(kLoopback));
    engine.SetTcpPortNumber(0, server.serverPort());
    engine.SetSerialSettings(0, 5, 4, 0);
    QVERIFY(engine.StartCollection());
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
    QTcpSocket *terminal = server.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(engine.ConnectWait(0), 1, 10000);
    QVERIFY(engine.IsTimerRunning(CMyGathra::kPrintBufferTimer));

    engine.OnTimer(CMyGathra::kPrintBufferTimer);
    QByteArray received;
    QTRY_COMPARE_WITH_TIMEOUT(received += terminal->readAll(), QByteArray("D\r"), 10000);
    QCOMPARE(pty.Read(), QByteArray("D\r"));

    // Data holds the command back: the timer starts over after every row.
    QTest::qWait(200);
    const int before = engine.IsTimerRunning(CMyGathra::kPrintBufferTimer) ? 1 : 0;
    terminal->write("1 kg\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(engine.NextRow(0), 2, 10000);
    QCOMPARE(before, 1);
    QVERIFY(engine.IsTimerRunning(CMyGathra::kPrintBufferTimer));
}

void TestCollection::unrecordedDataHoldsThePrintBufferCommand()
{
    // The platform stays empty: "one row per weighing" records nothing, yet the terminal is
    // alive, so the print buffer is not asked for while its data strings keep coming.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    CMyGathra engine(m_sheets, m_monitor, m_questions);
    engine.SetTimerPeriods(kLong, std::chrono::seconds(2), kLong);
    engine.SetPrintBufferMode(true);
    engine.AllocateConnections(1, 0);
    engine.SetTcpAddress(0, qToBigEndian(kLoopback));
    engine.SetTcpPortNumber(0, server.serverPort());
    SRecordSetting weighing;
    weighing.record = ERecordChoice::Weighing;
    engine.SetRecordSetting(0, weighing);
    QVERIFY(engine.StartCollection());
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
    QTcpSocket *terminal = server.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(engine.ConnectWait(0), 1, 10000);

    QByteArray received;
    for (int n = 0; n < 15; ++n) {
        terminal->write("   0.00 lb GR\r\n");
        QTest::qWait(200);
        received += terminal->readAll();
    }
    QCOMPARE(received, QByteArray());
    QCOMPARE(m_monitor.dataCount[0], 15);
    QCOMPARE(engine.NextRow(0), 1);
    QTRY_COMPARE_WITH_TIMEOUT(received += terminal->readAll(), QByteArray("D\r"), 10000);
}

void TestCollection::realSpreadsheet()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    SCalcOptions options;
    options.headless = true;
    options.profile = m_dir->filePath(QStringLiteral("profile"));
    CKeepingLauncher calc(options);

    CMyGathra engine(calc, m_monitor, m_questions);
    engine.SetTimerPeriods(kLong, kLong, kLong);
    engine.AllocateConnections(1, 0);
    engine.SetTcpAddress(0, qToBigEndian(kLoopback));
    engine.SetTcpPortNumber(0, server.serverPort());
    for (auto [set, column] : {std::pair{&CMyGathra::SetWeightColumn, 3},
                               {&CMyGathra::SetUnitsColumn, 4},
                               {&CMyGathra::SetMotionColumn, 5},
                               {&CMyGathra::SetTimeColumn, 6},
                               {&CMyGathra::SetDateColumn, 7}})
        (engine.*set)(0, column);
    engine.SetSheetNumber(0, 2);
    QVERIFY(engine.StartCollection());
    QVERIFY(calc.pid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
    QTcpSocket *terminal = server.nextPendingConnection();

    terminal->write("\x02  12.34 lb GR\r\n=1+1 kg\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(engine.NextRow(0), 3, 30000);
    const auto sheets = engine.Workbook()->Sheets().value;
    QCOMPARE(sheets->Count().value, 2);
    const auto sheet = sheets->Item(engine.SheetNumber(0)).value;
    QCOMPARE(sheet->Name().value, QStringLiteral("Newsheet2"));
    auto text = [&](const char *reference) {
        return sheet->Range(QLatin1String(reference)).value->Value().value;
    };
    QCOMPARE(text("C1"), QStringLiteral("12.34"));
    QCOMPARE(text("D1"), QStringLiteral("lb"));
    QCOMPARE(text("E1"), QStringLiteral("Stable"));
    QVERIFY2(QRegularExpression(R"(^\d\d:\d\d:\d\d \d\d/\d\d/\d{4}$)").match(text("F1")).hasMatch(),
             qPrintable(text("F1")));
    QCOMPARE(text("C2"), QStringLiteral("=1+1 ")); // never a formula

    // The spreadsheet dies mid-run: rows are kept, none is lost, and the check stops the run.
    calc.Kill();
    terminal->write("  7 kg\r\n  8 kg\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(engine.UnwrittenRows().Count(), 2, 30000);
    QCOMPARE(engine.NextRow(0), 3);
    QFile kept(engine.UnwrittenRows().Path());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    const QByteArray csv = kept.readAll();
    QVERIFY(csv.contains("\"  7 kg\\r\\n\""));
    QVERIFY(csv.contains("\"  8 kg\\r\\n\""));

    engine.SetPrintBufferMode(true);
    QSignalSpy stop(&engine, &CMyGathra::StopRequested);
    engine.OnTimer(CMyGathra::kPrintBufferTimer);
    QVERIFY(stop.wait(10000));
}

void TestCollection::collectTool()
{
    // Two simulated TCP terminals and one on a pty, a few seconds, then SIGTERM.
    auto startTerminal = [&](QProcess &process, const QStringList &args) {
        process.start(QStringLiteral(PONDERIX_TERMINAL), args);
        QVERIFY(process.waitForStarted());
        QVERIFY(process.waitForReadyRead(10000));
    };
    QProcess tcpA, tcpB, serial;
    startTerminal(tcpA, {"--interval", "0"});
    startTerminal(tcpB, {"--interval", "0", "--format", "stx"});
    startTerminal(serial, {"--pty", "--interval", "0"});
    auto endpoint = [](QProcess &p) {
        return QString::fromLatin1(p.readLine()).trimmed();
    };
    const QString a = endpoint(tcpA), b = endpoint(tcpB), s = endpoint(serial);
    QVERIFY2(a.startsWith("tcp 127.0.0.1:") && s.startsWith("pty "), qPrintable(a + s));
    WriteSettings(QStringLiteral("[Ports]\nCOM7=%1\n").arg(s.mid(4)));

    CConnectionList list;
    for (const QString &tcp : {a, b}) {
        list.Append();
        list.SetLinkType(LINK_TCP);
        list.SetIpAddress(kLoopback);
        list.SetTcpPort(tcp.section(QLatin1Char(':'), 1).toInt());
    }
    list.Append();
    list.SetLinkType(LINK_COM);
    list.SetComPortIndex(6);
    list.SetSheetIndex(1);
    const QString config = m_dir->filePath(QStringLiteral("c.bin"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ConfigFileBytes(list, SConfigSettings{}));
    file.close();

    QProcess collect;
    collect.start(QStringLiteral(PONDERIX_COLLECT), {config});
    QVERIFY(collect.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += collect.readAllStandardOutput()).contains("collecting"),
                             90000);
    QTRY_VERIFY_WITH_TIMEOUT((out += collect.readAllStandardOutput()).contains("lamp 3 yellow"),
                             10000);
    QTest::qWait(2000); // the TCP links connect
    for (QProcess *terminal : {&tcpA, &tcpB, &serial})
        terminal->write("send 4\n");
    QTRY_VERIFY_WITH_TIMEOUT((out += collect.readAllStandardOutput()).count("green") >= 3, 20000);
    QTest::qWait(1000);
    ::kill(pid_t(collect.processId()), SIGTERM);
    QVERIFY(collect.waitForFinished(60000));
    out += collect.readAllStandardOutput();
    QCOMPARE(collect.exitCode(), 0);
    for (QProcess *terminal : {&tcpA, &tcpB, &serial}) {
        terminal->write("quit\n");
        terminal->waitForFinished(5000);
    }

    const QRegularExpressionMatch saved =
        QRegularExpression(QStringLiteral("workbook saved as (\\S+)"))
            .match(QString::fromUtf8(out));
    QVERIFY2(saved.hasMatch(), out.constData());
    const QString workbook = saved.captured(1);
    QVERIFY(QFile::exists(workbook));
    // Nothing is left running or locked.
    const QFileInfo info(workbook);
    QCOMPARE(QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{info.fileName()});

    // Every row is in the saved workbook: the serial terminal's 4 on the sheet added for it in
    // front, the TCP terminals' 8 on the first sheet, now second.
    SCalcOptions options;
    options.headless = true;
    options.profile = m_dir->filePath(QStringLiteral("profile2"));
    CKeepingLauncher calc(options);
    const auto app = calc.Create();
    QVERIFY2(app.Ok(), qPrintable(app.status.message));
    const auto book = app.value->Workbooks().value->Open(workbook);
    QVERIFY2(book.Ok(), qPrintable(book.status.message));
    const auto sheets = book.value->Sheets().value;
    auto usedRows = [&](int n) {
        return sheets->Item(n).value->UsedRange().value->RowCount().value;
    };
    QCOMPARE(sheets->Item(1).value->Name().value, QStringLiteral("Newsheet2"));
    QCOMPARE(usedRows(1), 4);
    QCOMPARE(usedRows(2), 8);
}

void TestCollection::recordChoices()
{
    // One repeatable continuous stream of weighings, 20 data strings a second, sent by five
    // terminals to five connections that record it each in its own way. They share a sheet:
    // connection c writes its weights into column c + 1 (the stable one its motion into F),
    // so every row holds one connection's reading.
    constexpr int kWeighings = 20;
    struct SChoice
    {
        ERecordChoice record;
        ERearmOn rearm;
    };
    const SChoice choices[] = {{ERecordChoice::Every, ERearmOn::Zero},
                               {ERecordChoice::Stable, ERearmOn::Zero},
                               {ERecordChoice::Weighing, ERearmOn::Zero},
                               {ERecordChoice::Weighing, ERearmOn::Motion},
                               {ERecordChoice::Change, ERearmOn::Zero}};
    constexpr int kCount = int(std::size(choices));
    QProcess terminals[kCount];
    CConnectionList list;
    for (int c = 0; c < kCount; ++c) {
        terminals[c].start(QStringLiteral(PONDERIX_TERMINAL),
                           {"--format", "continuous", "--rate", "20", "--cycle", "600",
                            "--weighings", QString::number(kWeighings), "--seed", "11"});
        QVERIFY(terminals[c].waitForStarted());
        QVERIFY(terminals[c].waitForReadyRead(10000));
        const QString endpoint = QString::fromLatin1(terminals[c].readLine()).trimmed();
        QVERIFY2(endpoint.startsWith("tcp 127.0.0.1:"), qPrintable(endpoint));
        list.Append();
        list.SetLinkType(LINK_TCP);
        list.SetIpAddress(kLoopback);
        list.SetTcpPort(endpoint.section(QLatin1Char(':'), 1).toInt());
        for (auto column : {&SConnection::unitsColumn, &SConnection::motionColumn,
                            &SConnection::timeColumn, &SConnection::dateColumn})
            list.Current().*column = 0;
        list.SetWeightColumn(c + 1);
        SRecordSetting setting;
        setting.record = choices[c].record;
        setting.rearmOn = choices[c].rearm;
        setting.changeThreshold = 0.25; // half the smallest step between loads
        list.SetRecordSetting(setting);
    }
    list.MoveTo(1);
    list.SetMotionColumn(6);
    const QString config = m_dir->filePath(QStringLiteral("weighings.bin"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ConfigFileBytes(list, SConfigSettings{}));
    file.close();

    QProcess collect;
    collect.start(QStringLiteral(PONDERIX_COLLECT), {config});
    QVERIFY(collect.waitForStarted());

    // Each terminal reports its settled loads and, at the end, how much it sent.
    QByteArray reports[kCount];
    auto ended = [&] {
        for (int c = 0; c < kCount; ++c)
            if (!(reports[c] += terminals[c].readAll()).contains("end "))
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(ended(), 120000);
    QTest::qWait(1500); // the last data strings reach their rows
    ::kill(pid_t(collect.processId()), SIGTERM);
    QVERIFY(collect.waitForFinished(60000));
    const QByteArray out = collect.readAllStandardOutput();
    QCOMPARE(collect.exitCode(), 0);
    QVERIFY2(!out.contains("kept"), out.constData());
    for (QProcess &terminal : terminals) {
        terminal.write("quit\n");
        terminal.waitForFinished(5000);
    }

    // All five terminals sent the same stream.
    for (const QByteArray &report : reports)
        QCOMPARE(report, reports[0]);
    QList<double> settled;
    int lines = 0;
    int stable = 0;
    for (const QByteArray &line : reports[0].split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words[0] == "settled")
            settled << words.value(1).toDouble();
        else if (words[0] == "end")
            lines = words.value(1).toInt(), stable = words.value(3).toInt();
    }
    QCOMPARE(settled.size(), kWeighings);

    const QRegularExpressionMatch saved =
        QRegularExpression(QStringLiteral("workbook saved as (\\S+)"))
            .match(QString::fromUtf8(out));
    QVERIFY2(saved.hasMatch(), out.constData());
    SCalcOptions options;
    options.headless = true;
    options.profile = m_dir->filePath(QStringLiteral("profile2"));
    CKeepingLauncher calc(options);
    const auto app = calc.Create();
    QVERIFY2(app.Ok(), qPrintable(app.status.message));
    const auto book = app.value->Workbooks().value->Open(saved.captured(1));
    QVERIFY2(book.Ok(), qPrintable(book.status.message));
    const auto sheet = book.value->Sheets().value->Item(1).value;
    const int rows = sheet->UsedRange().value->RowCount().value;
    QList<double> weights[kCount];
    QStringList motions;
    for (int r = 1; r <= rows; ++r) {
        for (int c = 0; c < kCount; ++c) {
            const QString cell =
                sheet->Range(QChar(u'A' + c) + QString::number(r)).value->Value().value;
            if (cell.isEmpty())
                continue;
            weights[c] << cell.toDouble();
            if (c == 1)
                motions << sheet->Range(QStringLiteral("F%1").arg(r)).value->Value().value;
        }
    }

    QCOMPARE(weights[0].size(), lines);
    QCOMPARE(weights[1].size(), stable);
    QCOMPARE(motions, QStringList(stable, QStringLiteral("Stable")));
    // One row per settled load, with its settled weight, in order, for both re-arm choices.
    QCOMPARE(weights[2], settled);
    QCOMPARE(weights[3], settled);
    // A row each time the stable weight changes: the empty platform between the loads.
    QList<double> changes{0};
    for (const double load : settled)
        changes << load << 0;
    QCOMPARE(weights[4], changes);
}

QTEST_GUILESS_MAIN(TestCollection)
#include "tst_collection.moc"
