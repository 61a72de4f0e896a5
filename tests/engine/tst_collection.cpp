// The engine with real links (loopback sockets, ptys, the terminal simulator) and, where it
// matters, a real headless LibreOffice.

#include "CMemoryArchive.h"
#include "CMemorySpreadsheet.h"
#include "CRecordingMonitor.h"
#include "CScriptedQuestions.h"
#include "CTerminalProcess.h"
#include "OfficeProcess.h"
#include "ProcessState.h"
#include "SmallDisk.h"
#include "TestMain.h"
#include "config/CDataFolderLock.h"
#include "config/ConfigFile.h"
#include "engine/CMyGathra.h"
#include "engine/EngineSetup.h"
#include "engine/RowRecord.h"
#include "engine/spreadsheet/CCalcApplication.h"
#include "engine/spreadsheet/CCalcLauncher.h"
#include "journal/CJournalReader.h"
#include "links/CETermSock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(SProtocol)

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
        // A later run joins the same process, which tells no id: keep the first one.
        if (app.Ok() && static_cast<CCalcApplication &>(*app.value).ProcessId() > 0)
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

// Takes every settled row of a run.
class CRowsSeen : public CRowSink
{
public:
    void RunStarted(const SRunInfo &) override {}
    void RowArrived(const SRowRecord &) override {}
    void RowSettled(const SRowRecord &row) override { rows.push_back(row); }
    void WorkbookSaved(const SWorkbookSave &) override {}
    void RunEnded() override {}
    std::vector<SRowRecord> rows;
};

// What a flat OpenDocument file says of its cells and columns: the automatic styles (number
// formats, column widths) and the tables. Row heights are left out: rows written while heights
// are held keep theirs until the run gives the setting back.
QString CellsAndStyles(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString xml = QString::fromUtf8(file.readAll());
    auto element = [&](const QString &name) {
        const qsizetype from = xml.indexOf(u'<' + name);
        const qsizetype to = xml.indexOf(QStringLiteral("</") + name + u'>', from);
        return from < 0 || to < 0 ? QString() : xml.mid(from, to - from);
    };
    QString all = element(QStringLiteral("office:automatic-styles")) + u'\n' +
                  element(QStringLiteral("office:spreadsheet"));
    static const QRegularExpression rowStyles(QStringLiteral(
        "<style:style style:name=\"ro\\d+\"[^>]*>\\s*<style:table-row-properties[^>]*/>"
        "\\s*</style:style>|table:style-name=\"ro\\d+\""));
    all.remove(rowStyles);
    // Rows that differ only in their height are stored apart, or together with a count.
    static const QRegularExpression repeated(
        QStringLiteral(" table:number-rows-repeated=\"\\d+\""));
    all.remove(repeated);
    static const QRegularExpression between(QStringLiteral(">\\s+<"));
    all.replace(between, QStringLiteral("><"));
    return all;
}

// An X server of the test's own on a free display, stopped by its process id.
class CXvfb
{
public:
    bool Start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty())
            return false;
        for (int display = 70 + int(::getpid() % 50); display < 200; ++display) {
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(display);
            if (QFileInfo::exists(socket) ||
                QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
                continue;
            m_process.start(program, {QStringLiteral(":%1").arg(display), QStringLiteral("-screen"),
                                      QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                      QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!m_process.waitForStarted(5000))
                return false;
            QDeadlineTimer deadline(10000);
            while (!QFileInfo::exists(socket) && !deadline.hasExpired() &&
                   m_process.state() == QProcess::Running)
                QTest::qWait(50);
            if (QFileInfo::exists(socket) && m_process.state() == QProcess::Running) {
                m_display = QStringLiteral(":%1").arg(display);
                return true;
            }
            Stop();
        }
        return false;
    }
    void Stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate(); // lets it remove its lock file and socket
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    ~CXvfb() { Stop(); }
    QString Display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

// True once the process is gone; reaps it when it is a child of this one.
bool ProcessGone(qint64 pid)
{
    int status = 0;
    if (::waitpid(pid_t(pid), &status, WNOHANG) == pid_t(pid))
        return true;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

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
    void serialNulIsData();
    void printBufferCommand();
    void protocolOnPty_data();
    void protocolOnPty();
    void unrecordedDataHoldsThePrintBufferCommand();
    void realSpreadsheet();
    void blocksAndSingleCellsAgree();
    void burstFromOneRead();
    void floodFromOneTerminal();
    void collectToolStopsDuringABurst_data();
    void collectToolStopsDuringABurst();
    void collectToolStopsDuringTheStart();
    void collectToolEndsAFrozenSpreadsheet();
    void collectToolBringsTheSpreadsheetBack();
    void collectToolGivesBackWhatTheSaveLacks();
    void collectTool();
    void secondRunRealSpreadsheet();
    void visibleCalcWithoutDocumentEnds();
    void closingTheRunsWorkbookKeepsTheOther();
    void serialBytesBeforeTheOpenAreDropped();
    void collectToolRefusesUnusableValues();
    void collectToolRefusesABusyDataFolder();
    void collectToolRefusesBadSeconds_data();
    void collectToolRefusesBadSeconds();
    void recordChoices();
    void collectToolProtocols();
    void collectToolRescuesAFailedSave();
    void collectToolRescuesOnAFullDisk_data();
    void collectToolRescuesOnAFullDisk();
    void collectToolRecoversARunThatNeverEnded();
    void collectToolSavesWhatAnOrphanedSpreadsheetHolds();

private:
    void WriteSettings(const QString &extra = {});
    /// ponderix-collect on one loopback terminal (server, which it listens on) that sends rows
    /// of weights 1 to count; once the journal has every one written, the process id of the
    /// LibreOffice it started, else 0.
    qint64 CollectRows(QProcess &collect, QTcpServer &server, int count);
    /// The weights in column C of sheet 1 of the workbook at path.
    QList<int> WeightsIn(const QString &path);
    void StartTcp(CMyGathra &engine, int count, quint16 port);
    /// count loopback servers of the test's own, each the terminal of one TCP slot of list.
    static bool LoopbackTerminals(int count, std::vector<std::unique_ptr<QTcpServer>> &servers,
                                  CConnectionList &list);
    /// A configuration file of list in the test's folder.
    QString WriteConfig(const CConnectionList &list, const QString &name,
                        const SConfigSettings &settings = {});
    /// The workbook a ponderix-collect run said it saved ("workbook saved as PATH"), or empty.
    static QString SavedWorkbook(const QByteArray &out);
    /// A headless LibreOffice on a profile of its own, for reading what a run saved.
    SCalcOptions ReaderOptions() const;
    /// The sheets of the workbook at path, opened in calc's LibreOffice; null when it cannot be.
    static std::shared_ptr<CSheetList> OpenSaved(CKeepingLauncher &calc, const QString &path);
    /// One serial connection on the pty as COM5, weight in C and units in D.
    void StartOnPty(CMyGathra &engine, const SPty &pty);

    std::unique_ptr<QTemporaryDir> m_dir;
    CMemorySpreadsheet m_sheets;
    CRecordingMonitor m_monitor;
    CScriptedQuestions m_questions;
};

void TestCollection::init()
{
    IgnoreBrokenPipes();
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("PONDERIX_DATA_DIR", m_dir->filePath(QStringLiteral("data")).toLocal8Bit());
    WriteSettings();
    m_sheets.OpenWorkbooks().clear();
    m_sheets.AddOpenWorkbook(QStringLiteral("/plant/Book.xls"), 1);
    m_sheets.SlowCalls(SheetCall::Any, {});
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

QString TestCollection::SavedWorkbook(const QByteArray &out)
{
    static const QRegularExpression saved(QStringLiteral("workbook saved as (\\S+)"));
    return saved.match(QString::fromUtf8(out)).captured(1);
}

void TestCollection::StartTcp(CMyGathra &engine, int count, quint16 port)
{
    engine.SetTimerPeriods(kLong, kLong, kLong); // the test drives the ticks
    engine.AllocateConnections(count, 0);
    for (int i = 0; i < count; ++i) {
        engine.SetTcpAddress(i, qToBigEndian(kLoopback));
        engine.SetTcpPortNumber(i, port);
        engine.SetSheetNumber(i, 1);
        engine.SetColumn(i, &SColumnFields::weight, 3);
        engine.SetColumn(i, &SColumnFields::time, 6);
        engine.SetAdvanceRows(i, true);
    }
    QVERIFY(engine.StartCollection());
}

bool TestCollection::LoopbackTerminals(int count, std::vector<std::unique_ptr<QTcpServer>> &servers,
                                       CConnectionList &list)
{
    for (int t = 0; t < count; ++t) {
        servers.push_back(std::make_unique<QTcpServer>());
        if (!servers.back()->listen(QHostAddress::LocalHost))
            return false;
        list.Append();
        list.SetLinkType(LINK_TCP);
        list.SetIpAddress(kLoopback);
        list.SetTcpPort(servers.back()->serverPort());
    }
    return true;
}

QString TestCollection::WriteConfig(const CConnectionList &list, const QString &name,
                                    const SConfigSettings &settings)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(ConfigFileBytes(list, settings)) < 0 ||
        !file.flush())
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

SCalcOptions TestCollection::ReaderOptions() const
{
    SCalcOptions options;
    options.headless = true;
    options.profile = m_dir->filePath(QStringLiteral("profile2"));
    return options;
}

std::shared_ptr<CSheetList> TestCollection::OpenSaved(CKeepingLauncher &calc, const QString &path)
{
    const auto app = calc.Create();
    if (!app.Ok()) {
        qWarning("LibreOffice: %s", qPrintable(app.status.message));
        return nullptr;
    }
    const auto book = app.value->Workbooks().value->Open(path);
    if (!book.Ok()) {
        qWarning("%s: %s", qPrintable(path), qPrintable(book.status.message));
        return nullptr;
    }
    return book.value->Sheets().value;
}

void TestCollection::StartOnPty(CMyGathra &engine, const SPty &pty)
{
    WriteSettings(QStringLiteral("[Ports]\nCOM5=%1\n").arg(pty.path));
    engine.SetTimerPeriods(kLong, kLong, kLong);
    engine.AllocateConnections(0, 1);
    QVERIFY(engine.SetSerialSettings(0, 5, 4, 0));
    engine.SetColumn(0, &SColumnFields::weight, 3);
    engine.SetColumn(0, &SColumnFields::units, 4);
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

    // Every buffer's worth thrown away is one record of the unwritten-rows file.
    QFile kept(engine.UnwrittenRows().Path());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = kept.readAll().trimmed().split('\n');
    const QRegularExpression discard(QStringLiteral(
        R"(^1,"[^"]*","[^"]+","[^"]+","x{64}","discarded (\d+) bytes without a line feed",$)"));
    qint64 discarded = 0;
    for (const QByteArray &line : lines.mid(1)) {
        const auto match = discard.match(QString::fromLatin1(line));
        QVERIFY2(match.hasMatch(), line.left(200).constData());
        discarded += match.captured(1).toLongLong();
    }
    qInfo("%lld bytes thrown away in %lld records", discarded, qint64(lines.size() - 1));
    QCOMPARE(engine.UnwrittenRows().Count(), lines.size() - 1);
    QVERIFY2(discarded > (1 << 20) - CETermSock::kBufferSize && discarded <= (1 << 20),
             qPrintable(QString::number(discarded)));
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
    engine.OnTermFailed(1);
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
    CMyGathra engine(m_sheets, m_monitor, m_questions);
    StartOnPty(engine, pty);
    QVERIFY(engine.IsCollecting());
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

void TestCollection::serialNulIsData()
{
    // A NUL inside a serial data string is data like any other byte, as it is over TCP.
    SPty pty;
    QVERIFY(pty.Open());
    CMyGathra engine(m_sheets, m_monitor, m_questions);
    StartOnPty(engine, pty);
    QVERIFY(engine.IsCollecting());
    const QByteArray line("12\x00.5 kg\r\n", 11);
    QCOMPARE(::write(pty.master, line.constData(), line.size()), line.size());
    QTest::qWait(50);
    engine.OnTimer(CMyGathra::kPollTimer);
    QTRY_COMPARE(engine.NextRow(0), 2);
    const auto &sheet = *m_sheets.OpenWorkbooks()[0]->sheets[0];
    QCOMPARE(CMemorySpreadsheet::Cell(sheet, "C1")->text, QString::fromLatin1("12\x00.5 ", 6));
    QCOMPARE(CMemorySpreadsheet::Cell(sheet, "D1")->text, QStringLiteral("kg"));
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

void TestCollection::protocolOnPty_data()
{
    QTest::addColumn<SProtocol>("protocol");
    QTest::addColumn<int>("lineFormat");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QStringList>("cells"); // C weight, D units, E motion, F status
    QTest::addColumn<QByteArray>("poll");
    QTest::newRow("generic") << SProtocol{} << 0 << QByteArray("  12.34 kg M\r\n")
                             << QStringList{"  12.34 ", "kg", "Motion", ""} << QByteArray("D\r");
    // Cut at its CR: cut at a line feed, it would wait for the next frame.
    QTest::newRow("standard") << SProtocol{EProtocol::Standard} << 1
                              << QByteArray("\nO1NM    999.99lb\r")
                              << QStringList{"999.99", "lb", "Motion", "Net, over"}
                              << QByteArray("\nW\r");
    // 7 data bits: the parity bit a pty hands over must never reach the parser; the status byte
    // is an asterisk, which this profile keeps.
    QTest::newRow("two-line 7E1") << SProtocol{EProtocol::TwoLine} << 2
                                  << QByteArray("\n    250.00 lb\r\n*00\r\x03")
                                  << QStringList{"250.00", "lb", "Stable", "Zero, over"}
                                  << QByteArray("W\r");
    QTest::newRow("level-0/1 7O1")
        << SProtocol{EProtocol::Level01} << 3 << QByteArray("S S     100.00 g\r\n")
        << QStringList{"100.00", "g", "Stable", ""} << QByteArray("SI\r\n");
    QTest::newRow("continuous 7N2")
        << SProtocol{EProtocol::Continuous, 13, 'M'} << 5 << QByteArray("    12.34 mg S\r\n")
        << QStringList{"    12.34 ", "mg", "Stable", ""} << QByteArray();
}

void TestCollection::protocolOnPty()
{
    // A serial connection reads its profile's frames and is polled with its profile's command.
    QFETCH(SProtocol, protocol);
    QFETCH(int, lineFormat);
    QFETCH(QByteArray, frame);
    QFETCH(QStringList, cells);
    SPty pty;
    QVERIFY(pty.Open());
    WriteSettings(QStringLiteral("[Ports]\nCOM5=%1\n").arg(pty.path));
    CMyGathra engine(m_sheets, m_monitor, m_questions);
    engine.SetTimerPeriods(kLong, kLong, kLong);
    engine.SetPrintBufferMode(true);
    engine.AllocateConnections(0, 1);
    QVERIFY(engine.SetSerialSettings(0, 5, 4, lineFormat));
    QVERIFY(engine.SetProtocol(0, protocol));
    engine.SetColumn(0, &SColumnFields::weight, 3);
    engine.SetColumn(0, &SColumnFields::units, 4);
    engine.SetColumn(0, &SColumnFields::motion, 5);
    engine.SetColumn(0, &SColumnFields::status, 6);
    QVERIFY(engine.StartCollection());

    engine.OnTimer(CMyGathra::kPrintBufferTimer);
    QTest::qWait(50);
    QTEST(pty.Read(), "poll");

    QByteArray sent = frame;
    if (lineFormat >= 2)
        for (char &c : sent)
            c = char(c | 0x80);
    QCOMPARE(::write(pty.master, sent.constData(), sent.size()), sent.size());
    QTest::qWait(50);
    engine.OnTimer(CMyGathra::kPollTimer);
    QTRY_COMPARE(engine.NextRow(0), 2);
    const auto &sheet = *m_sheets.OpenWorkbooks()[0]->sheets[0];
    QStringList texts;
    for (const char *column : {"C1", "D1", "E1", "F1"}) {
        const SMemoryCell *cell = CMemorySpreadsheet::Cell(sheet, column);
        texts << (cell ? cell->text : QString());
    }
    QCOMPARE(texts, cells);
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
    for (auto [field, column] : {std::pair{&SColumnFields::weight, 3},
                                 {&SColumnFields::units, 4},
                                 {&SColumnFields::motion, 5},
                                 {&SColumnFields::time, 6},
                                 {&SColumnFields::date, 7}})
        engine.SetColumn(0, field, column);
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

void TestCollection::blocksAndSingleCellsAgree()
{
    // Three connections on two sheets: one with a gap in its columns, one plain, one in
    // advanced mode with fields in A, C and AA; texts that look like formulas among them.
    SCalcOptions options;
    options.headless = true;
    options.profile = m_dir->filePath(QStringLiteral("profile"));
    CKeepingLauncher calc(options);
    CMyGathra engine(calc, m_monitor, m_questions);
    CRowsSeen seen;
    engine.SetRowSink(&seen);
    engine.SetTimerPeriods(kLong, kLong, kLong);
    engine.AllocateConnections(0, 3);
    for (int k = 0; k < 3; ++k)
        engine.SetSerialSettings(k, 200, 4, 0); // no device: rows are handed over directly
    for (auto [field, column] : {std::pair{&SColumnFields::weight, 3},
                                 {&SColumnFields::motion, 5},
                                 {&SColumnFields::time, 6},
                                 {&SColumnFields::date, 7}}) {
        engine.SetColumn(0, field, column);
        engine.SetColumn(1, field, column);
    }
    engine.SetColumn(1, &SColumnFields::units, 4);
    engine.SetSheetNumber(1, 2);
    engine.SetAdvancedMode(2, true);
    engine.SetDelimiterChar(2, ',');
    for (auto [field, column] : {std::pair{0, 1}, {1, 3}, {2, 27}}) {
        engine.SetUserFieldRange(2, field, 0, 0);
        engine.SetUserFieldColumn(2, field, column);
    }
    engine.SetColumn(2, &SColumnFields::time, 28);
    QVERIFY(engine.StartCollection());
    const QList<std::pair<int, QByteArray>> arrivals{
        {0, "\x02  12.34 lb GR\r\n"}, {1, "=1+1 kg\r\n"},     {2, "+A1,@SUM(A1),-2+3\r\n"},
        {0, "-2+3 kg M\r\n"},         {1, "  7 kg\r\n"},      {2, "5,x,=1+1\r\n"},
        {0, "  8.5 kg\r\n"},          {1, "@SUM(A1) kg\r\n"}, {2, "  1.5,kg,Stable\r\n"}};
    for (int round = 0; round < 40; ++round)
        for (const auto &[i, line] : arrivals)
            engine.TakeDataString(line, i);
    const size_t total = size_t(arrivals.size()) * 40;
    QTRY_COMPARE_WITH_TIMEOUT(seen.rows.size(), total, 60000);
    QCOMPARE(engine.UnwrittenRows().Count(), 0);

    // The same cells, one SetValue each in the order of arrival, into a workbook of the same
    // sheets.
    const auto books = engine.Application()->Workbooks().value;
    const auto single = books->Add().value;
    const auto blockSheets = engine.Workbook()->Sheets().value;
    const auto singleSheets = single->Sheets().value;
    const int sheetCount = blockSheets->Count().value;
    while (singleSheets->Count().value < sheetCount)
        QVERIFY(singleSheets->Add().Ok());
    for (int n = 1; n <= sheetCount; ++n)
        QVERIFY(
            singleSheets->Item(n).value->SetName(blockSheets->Item(n).value->Name().value).Ok());
    std::sort(seen.rows.begin(), seen.rows.end(),
              [](const SRowRecord &a, const SRowRecord &b) { return a.sequence < b.sequence; });
    for (const SRowRecord &row : seen.rows) {
        const auto sheet = singleSheets->Item(row.sheetNumber).value;
        for (const SRowCell &cell : row.cells) {
            const auto range = sheet->Range(*CMyGathra::MakeCellRef(cell.column, row.row)).value;
            QVERIFY(range->SetValue(QString::fromLatin1(cell.text)).Ok());
        }
    }
    const QString blockFile = m_dir->filePath(QStringLiteral("blocks.fods"));
    const QString singleFile = m_dir->filePath(QStringLiteral("single.fods"));
    QVERIFY(engine.Workbook()->SaveAs(blockFile).Ok());
    QVERIFY(single->SaveAs(singleFile).Ok());
    const QString blocks = CellsAndStyles(blockFile);
    QVERIFY(blocks.contains(QLatin1String("=1+1")) && blocks.contains(QLatin1String("@SUM(A1)")));
    QVERIFY(!blocks.contains(QLatin1String("table:formula")));
    QVERIFY(blocks.count(QLatin1String("office:value-type=\"date\"")) >= int(total));
    QCOMPARE(blocks, CellsAndStyles(singleFile));
    engine.StopCollection();
}

void TestCollection::burstFromOneRead()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    CMyGathra engine(m_sheets, m_monitor, m_questions);
    StartTcp(engine, 1, server.serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
    QTcpSocket *terminal = server.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(engine.ConnectWait(0), 1, 10000);

    QByteArray burst;
    for (int n = 1; n <= 500; ++n)
        burst += QByteArray::number(n) + " kg\r\n";
    const int before = m_sheets.Calls(SheetCall::SetValues);
    terminal->write(burst);
    terminal->flush();
    QTRY_COMPARE_WITH_TIMEOUT(engine.NextRow(0), 501, 10000);
    const auto &sheet = *m_sheets.OpenWorkbooks()[0]->sheets[0];
    for (int n = 1; n <= 500; ++n)
        QCOMPARE(CMemorySpreadsheet::Cell(sheet, QStringLiteral("C%1").arg(n))->text,
                 QString::number(n) + u' ');
    // Weight in C and time in F: two runs of columns, at most 100 rows a call.
    const int calls = m_sheets.Calls(SheetCall::SetValues) - before;
    QVERIFY2(calls <= 10, qPrintable(QString::number(calls)));
}

void TestCollection::floodFromOneTerminal()
{
    // One terminal sends far more than the spreadsheet takes while another sends now and then:
    // the flooding link is read only while few of its rows wait, the other one all the while,
    // and every line of both becomes a row.
    constexpr int kFlood = 30000;
    constexpr int kHealthy = 20;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    m_sheets.SlowCalls(SheetCall::SetValues, std::chrono::milliseconds(10));
    CMemoryArchive archive;
    CMyGathra engine(m_sheets, m_monitor, m_questions);
    engine.SetRowSink(&archive);
    StartTcp(engine, 2, server.serverPort());
    std::vector<QTcpSocket *> terminals;
    for (int t = 0; t < 2; ++t) {
        QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
        terminals.push_back(server.nextPendingConnection());
    }
    QTRY_VERIFY_WITH_TIMEOUT(engine.ConnectWait(0) == 1 && engine.ConnectWait(1) == 1, 10000);

    QByteArray flood;
    for (int n = 1; n <= kFlood; ++n)
        flood += QByteArray::number(n) + " kg\r\n";
    terminals[0]->write(flood);
    int mostWaiting = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (int i = 0; i < 2; ++i)
            mostWaiting = std::max(mostWaiting, engine.WaitingRows(i));
    });
    watch.start(1);
    for (int n = 1; n <= kHealthy; ++n) {
        terminals[1]->write("-" + QByteArray::number(n) + " kg\r\n");
        QTest::qWait(20);
    }
    QTRY_COMPARE_WITH_TIMEOUT(int(archive.records.size()), kFlood + kHealthy, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(archive.settlements, kFlood + kHealthy, 30000);
    watch.stop();
    QVERIFY2(mostWaiting <= CMyGathra::kMaxWaitingRows + CETermSock::kMaxFramesPerTurn,
             qPrintable(QString::number(mostWaiting)));
    // The other terminal's lines were taken while the flood was still being read.
    quint64 lastHealthy = 0;
    for (const SRowRecord &record : archive.records)
        if (record.received.startsWith('-'))
            lastHealthy = record.sequence;
    QVERIFY(lastHealthy > 0);
    QVERIFY2(lastHealthy < quint64(kFlood), qPrintable(QString::number(lastHealthy)));
    QCOMPARE(engine.NextRow(0), kFlood + kHealthy + 1);
    QCOMPARE(engine.UnwrittenRows().Count(), 0);
}

void TestCollection::collectToolStopsDuringABurst_data()
{
    QTest::addColumn<int>("stopSignal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP, as when its terminal closes") << int(SIGHUP);
}

void TestCollection::collectToolStopsDuringABurst()
{
    // Ten terminals of the test's own send a burst each; the stop follows at once. Every line
    // that was sent is in the saved workbook or in the unwritten-rows file.
    QFETCH(int, stopSignal);
    constexpr int kTerminals = 10;
    constexpr int kLines = 300;
    std::vector<std::unique_ptr<QTcpServer>> servers;
    CConnectionList list;
    QVERIFY(LoopbackTerminals(kTerminals, servers, list));
    const QString config = WriteConfig(list, QStringLiteral("burst.bin"));

    QProcess collect;
    collect.start(QStringLiteral(PONDERIX_COLLECT), {config});
    QVERIFY(collect.waitForStarted());
    std::vector<QTcpSocket *> terminals;
    for (auto &server : servers) {
        QTRY_VERIFY_WITH_TIMEOUT(server->hasPendingConnections(), 90000);
        terminals.push_back(server->nextPendingConnection());
    }
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += collect.readAllStandardOutput()).contains("collecting"),
                             30000);
    QTest::qWait(500); // the links have heard of their connections and read
    for (int t = 0; t < kTerminals; ++t) {
        QByteArray burst;
        for (int n = 0; n < kLines; ++n)
            burst += QByteArray::number(t * 1000 + n) + " kg\r\n";
        terminals[size_t(t)]->write(burst);
    }
    for (QTcpSocket *terminal : terminals)
        QVERIFY(terminal->waitForBytesWritten(5000) || terminal->bytesToWrite() == 0);
    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(collect.processId()), stopSignal);
    QVERIFY(collect.waitForFinished(60000));
    out += collect.readAllStandardOutput();
    QCOMPARE(collect.exitStatus(), QProcess::NormalExit);
    QCOMPARE(collect.exitCode(), 0);
    qInfo("from the signal to exit: %lld ms", qint64(stopping.elapsed()));

    const QString savedPath = SavedWorkbook(out);
    QVERIFY2(!savedPath.isEmpty(), out.constData());
    const int kept = int(out.count("kept in "));
    CKeepingLauncher calc(ReaderOptions());
    const auto sheetsList = OpenSaved(calc, savedPath);
    QVERIFY(sheetsList);
    const auto sheet = sheetsList->Item(1).value;
    const auto used = sheet->UsedRange().value;
    const int rows = used->RowCount().value;
    qInfo("sent %d, in the workbook %d, in the unwritten-rows file %d", kTerminals * kLines, rows,
          kept);
    QCOMPARE(rows + kept, kTerminals * kLines);
}

void TestCollection::collectToolStopsDuringTheStart()
{
    // A spreadsheet program that never answers: the start would wait for it for a minute.
    const QString fake = m_dir->filePath(QStringLiteral("silent-office"));
    QFile script(fake);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec sleep 120\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    WriteSettings(QStringLiteral("Program=%1\n").arg(fake));

    std::vector<std::unique_ptr<QTcpServer>> servers;
    CConnectionList list;
    QVERIFY(LoopbackTerminals(1, servers, list));
    const QString config = WriteConfig(list, QStringLiteral("start.bin"));

    QProcess collect;
    collect.start(QStringLiteral(PONDERIX_COLLECT), {config});
    QVERIFY(collect.waitForStarted());
    QTest::qWait(1500);
    QCOMPARE(collect.state(), QProcess::Running);
    ::kill(pid_t(collect.processId()), SIGTERM);
    QVERIFY2(collect.waitForFinished(10000), "the start ignored the stop");
    QCOMPARE(collect.exitCode(), 0);
    QVERIFY(collect.readAllStandardOutput().contains("stopped before the collection started"));
}

void TestCollection::collectToolEndsAFrozenSpreadsheet()
{
    // Without the journal nothing brings the spreadsheet back: its rows are kept, and at the end
    // the frozen LibreOffice must still go.
    WriteSettings(QStringLiteral("[Journal]\nEnabled=false\n"));
    std::vector<std::unique_ptr<QTcpServer>> servers;
    CConnectionList list;
    QVERIFY(LoopbackTerminals(1, servers, list));
    const QString config = WriteConfig(list, QStringLiteral("frozen.bin"));

    QProcess collect;
    collect.start(QStringLiteral(PONDERIX_COLLECT), {config});
    QVERIFY(collect.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(servers[0]->hasPendingConnections(), 90000);
    QTcpSocket *terminal = servers[0]->nextPendingConnection();
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += collect.readAllStandardOutput()).contains("collecting"),
                             30000);
    // The LibreOffice that the collector started for the test's own profile.
    const qint64 office = OfficeOnProfile(m_dir->filePath(QStringLiteral("profile")));
    QVERIFY(office > 0);
    QCOMPARE(::kill(pid_t(office), SIGSTOP), 0);
    QTRY_VERIFY(ProcessState(office) == 'T');
    terminal->write("  1.5 kg\r\n");
    terminal->flush();
    QTRY_VERIFY_WITH_TIMEOUT((out += collect.readAllStandardOutput()).contains("kept in"), 30000);
    ::kill(pid_t(collect.processId()), SIGTERM);
    QVERIFY(collect.waitForFinished(60000));
    // Frozen, it would have stayed for good with the workbook nobody can reach.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(office), 0) != 0, 20000);
}

void TestCollection::collectToolBringsTheSpreadsheetBack()
{
    // 200 data strings a second from four terminals; LibreOffice is killed, then the new one
    // frozen. Every data string ends up in the saved workbook exactly once.
    constexpr int kTerminals = 4;
    std::vector<std::unique_ptr<QTcpServer>> servers;
    CConnectionList list;
    QVERIFY(LoopbackTerminals(kTerminals, servers, list));
    const QString config = WriteConfig(list, QStringLiteral("recover.bin"));

    QProcess collect;
    collect.setProcessChannelMode(QProcess::MergedChannels);
    collect.start(QStringLiteral(PONDERIX_COLLECT), {config});
    QVERIFY(collect.waitForStarted());
    std::vector<QTcpSocket *> terminals;
    for (auto &server : servers) {
        QTRY_VERIFY_WITH_TIMEOUT(server->hasPendingConnections(), 90000);
        terminals.push_back(server->nextPendingConnection());
    }
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += collect.readAll()).contains("collecting"), 30000);
    const QString profile = m_dir->filePath(QStringLiteral("profile"));

    int sent = 0;
    QTimer pace;
    pace.setInterval(20);
    connect(&pace, &QTimer::timeout, this, [&] {
        for (QTcpSocket *terminal : terminals)
            terminal->write(QByteArray::number(++sent) + " kg\r\n");
    });
    pace.start();
    QTest::qWait(2000);
    const qint64 first = OfficeOnProfile(profile);
    QVERIFY(first > 0);
    QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT((out += collect.readAll()).contains("is back"), 60000);
    QTest::qWait(1000);
    const qint64 second = OfficeOnProfile(profile);
    QVERIFY(second > 0 && second != first);
    QCOMPARE(::kill(pid_t(second), SIGSTOP), 0);
    QTRY_VERIFY(ProcessState(second) == 'T');
    QTRY_VERIFY_WITH_TIMEOUT((out += collect.readAll()).count("is back") == 2, 60000);
    QTest::qWait(1000);
    pace.stop();
    for (QTcpSocket *terminal : terminals)
        QVERIFY(terminal->waitForBytesWritten(5000) || terminal->bytesToWrite() == 0);
    QTest::qWait(500);
    ::kill(pid_t(collect.processId()), SIGTERM);
    QVERIFY(collect.waitForFinished(60000));
    out += collect.readAll();
    QCOMPARE(collect.exitCode(), 0);
    QVERIFY2(!out.contains("kept in"), out.constData());

    const QString savedPath = SavedWorkbook(out);
    QVERIFY2(!savedPath.isEmpty(), out.constData());
    CKeepingLauncher calc(ReaderOptions());
    const auto sheetsList = OpenSaved(calc, savedPath);
    QVERIFY(sheetsList);
    const auto sheet = sheetsList->Item(1).value;
    const int rows = sheet->UsedRange().value->RowCount().value;
    qInfo("sent %d, in the workbook %d", sent, rows);
    QCOMPARE(rows, sent);
    QSet<int> seen;
    for (int r = 1; r <= rows; ++r)
        seen.insert(sheet->Range(QStringLiteral("C%1").arg(r)).value->Value().value.toInt());
    QCOMPARE(int(seen.size()), sent);
}

void TestCollection::collectToolGivesBackWhatTheSaveLacks()
{
    // Two terminals share a sheet from rows 2 and 1000; the auto-save comes between the rows,
    // then LibreOffice is killed. The workbook brought back is the saved one, which gets from
    // the journal exactly the rows written after the save.
    CTerminalProcess terminals[2];
    CConnectionList list;
    const int startRows[] = {2, 1000};
    for (int t = 0; t < 2; ++t) {
        QVERIFY(terminals[t].Start({"--interval", "0"}));
        list.Append();
        list.SetLinkType(LINK_TCP);
        list.SetIpAddress(kLoopback);
        list.SetTcpPort(terminals[t].Port());
        list.SetRowChoice(startRows[t]);
    }
    list.SetAutoSaveChoice(1); // minutes: the shortest there is
    const QString config = WriteConfig(list, QStringLiteral("saved.bin"));
    const QString data = m_dir->filePath(QStringLiteral("data"));

    QProcess collect;
    collect.setProcessChannelMode(QProcess::MergedChannels);
    collect.start(QStringLiteral(PONDERIX_COLLECT), {config});
    QVERIFY(collect.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += collect.readAll()).contains("collecting"), 90000);
    QTest::qWait(2000); // the TCP links connect
    // Each data string its own weight: terminal t sends t * 100 + n.
    int sent = 0;
    const auto send = [&](int count) {
        for (int n = 0; n < count; ++n)
            for (int t = 0; t < 2; ++t)
                terminals[t].Command("raw " + QByteArray::number((t + 1) * 100 + sent / 2 + n) +
                                     " kg\\r\\n");
        sent += 2 * count;
    };
    CJournalReader journal;
    QTRY_VERIFY(journal.Open(data + QStringLiteral("/Journal.sqlite")));
    const auto written = [&] {
        const auto runs = journal.Runs();
        int n = 0;
        for (const SJournalRow &row :
             runs.empty() ? std::vector<SJournalRow>{} : journal.RowsOfRun(runs.back().id))
            n += row.record.outcome == RowOutcome::Written;
        return n;
    };
    send(5);
    QTRY_COMPARE_WITH_TIMEOUT(written(), sent, 20000);
    const auto savedFile = [&] {
        return QDir(data).entryList({QStringLiteral("*.xls"), QStringLiteral("*.ods")},
                                    QDir::Files);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(!savedFile().isEmpty(), qPrintable(QDir(data).entryList().join(' ')),
                              90000);
    QTest::qWait(1000); // the save ends
    send(5);
    QTRY_COMPARE_WITH_TIMEOUT(written(), sent, 20000);
    const qint64 office = OfficeOnProfile(m_dir->filePath(QStringLiteral("profile")));
    QVERIFY(office > 0);
    QCOMPARE(::kill(pid_t(office), SIGKILL), 0);
    send(5); // the first of them finds the spreadsheet gone
    QTRY_VERIFY2_WITH_TIMEOUT((out += collect.readAll()).contains("is back"), out.constData(),
                              60000);
    QTRY_COMPARE_WITH_TIMEOUT(written(), sent, 20000);
    ::kill(pid_t(collect.processId()), SIGTERM);
    QVERIFY(collect.waitForFinished(60000));
    out += collect.readAll();
    QVERIFY2(collect.exitCode() == 0 && !out.contains("kept in"), out.right(3000).constData());

    // The journal holds each row once, where its cell went.
    const auto runs = journal.Runs();
    QCOMPARE(runs.size(), size_t(1));
    const std::vector<SJournalRow> rows = journal.RowsOfRun(runs[0].id);
    QCOMPARE(int(rows.size()), sent);
    QMap<int, int> weightAt; // sheet row, weight
    for (const SJournalRow &row : rows) {
        QCOMPARE(row.record.outcome, RowOutcome::Written);
        QVERIFY(!weightAt.contains(row.record.row));
        weightAt[row.record.row] = row.record.values.value(0).trimmed().toInt();
    }

    // Every data string once in the saved workbook, at the row the journal names.
    const QString savedPath = SavedWorkbook(out);
    QVERIFY2(!savedPath.isEmpty(), out.constData());
    CKeepingLauncher calc(ReaderOptions());
    const auto sheets = OpenSaved(calc, savedPath);
    QVERIFY(sheets);
    const auto sheet = sheets->Item(1).value;
    QMap<int, int> inBook;
    QSet<int> weights;
    for (const int first : startRows)
        for (int r = first - 1; r < first + sent + 2; ++r) {
            const QString text = sheet->Range(QStringLiteral("C%1").arg(r)).value->Value().value;
            if (!text.trimmed().isEmpty()) {
                inBook[r] = text.trimmed().toInt();
                weights.insert(inBook[r]);
            }
        }
    QCOMPARE(inBook, weightAt);
    QCOMPARE(int(weights.size()), sent);
}

void TestCollection::collectTool()
{
    // Two simulated TCP terminals and one on a pty, a few seconds, then SIGTERM.
    CTerminalProcess tcpA, tcpB, serial;
    QVERIFY(tcpA.Start({"--interval", "0"}));
    QVERIFY(tcpB.Start({"--interval", "0", "--format", "stx"}));
    QVERIFY(serial.Start({"--pty", "--interval", "0"}));
    const QString a = QString::fromLatin1(tcpA.First()), b = QString::fromLatin1(tcpB.First()),
                  s = QString::fromLatin1(serial.First());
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
    const QString config = WriteConfig(list, QStringLiteral("c.bin"));

    QProcess collect;
    collect.start(QStringLiteral(PONDERIX_COLLECT), {config});
    QVERIFY(collect.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += collect.readAllStandardOutput()).contains("collecting"),
                             90000);
    QTRY_VERIFY_WITH_TIMEOUT(
        (out += collect.readAllStandardOutput()).contains("lamp 3 (slot 3) yellow"), 10000);
    QTest::qWait(2000); // the TCP links connect
    for (CTerminalProcess *terminal : {&tcpA, &tcpB, &serial})
        terminal->Command("send 4");
    QTRY_VERIFY_WITH_TIMEOUT((out += collect.readAllStandardOutput()).count("green") >= 3, 20000);
    QTest::qWait(1000);
    ::kill(pid_t(collect.processId()), SIGTERM);
    QVERIFY(collect.waitForFinished(60000));
    out += collect.readAllStandardOutput();
    QCOMPARE(collect.exitCode(), 0);

    const QString workbook = SavedWorkbook(out);
    QVERIFY2(!workbook.isEmpty(), out.constData());
    QVERIFY(QFile::exists(workbook));
    // Nothing is left running or locked.
    const QFileInfo info(workbook);
    // The journal and its disk reserve, the collector's id and the folder's lock are the data
    // folder's own, closed with the run.
    QStringList left = QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(QStringLiteral("Journal.sqlite"));
    left.removeAll(QStringLiteral("Journal.reserve"));
    left.removeAll(QStringLiteral("CollectorId"));
    left.removeAll(QLatin1String(CDataFolderLock::kFileName));
    QCOMPARE(left, QStringList{info.fileName()});

    // Every row is in the saved workbook: the serial terminal's 4 on the sheet added for it in
    // front, the TCP terminals' 8 on the first sheet, now second.
    CKeepingLauncher calc(ReaderOptions());
    const auto sheets = OpenSaved(calc, workbook);
    QVERIFY(sheets);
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
    CTerminalProcess terminals[kCount];
    CConnectionList list;
    for (int c = 0; c < kCount; ++c) {
        QVERIFY(terminals[c].Start({"--format", "continuous", "--rate", "20", "--cycle", "600",
                                    "--weighings", QString::number(kWeighings), "--seed", "11"}));
        list.Append();
        list.SetLinkType(LINK_TCP);
        list.SetIpAddress(kLoopback);
        list.SetTcpPort(terminals[c].Port());
        for (auto column : {&SColumnFields::units, &SColumnFields::motion, &SColumnFields::time,
                            &SColumnFields::date})
            list.Current().columns.*column = 0;
        list.SetColumn(&SColumnFields::weight, c + 1);
        SRecordSetting setting;
        setting.record = choices[c].record;
        setting.rearmOn = choices[c].rearm;
        setting.changeThreshold = 0.25; // half the smallest step between loads
        list.SetRecordSetting(setting);
    }
    list.MoveTo(1);
    list.SetColumn(&SColumnFields::motion, 6);
    const QString config = WriteConfig(list, QStringLiteral("weighings.bin"));

    QProcess collect;
    collect.start(QStringLiteral(PONDERIX_COLLECT), {config});
    QVERIFY(collect.waitForStarted());

    // Each terminal reports its settled loads and, at the end, how much it sent.
    QByteArray reports[kCount];
    auto ended = [&] {
        for (int c = 0; c < kCount; ++c)
            if (!(reports[c] += terminals[c].Process().readAll()).contains("end "))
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

    const QString savedPath = SavedWorkbook(out);
    QVERIFY2(!savedPath.isEmpty(), out.constData());
    CKeepingLauncher calc(ReaderOptions());
    const auto sheetsList = OpenSaved(calc, savedPath);
    QVERIFY(sheetsList);
    const auto sheet = sheetsList->Item(1).value;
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
// Two runs into the same open workbook of a real LibreOffice: the second run finds the sheet
// that the first one added by its name, although it now stands in front.
void TestCollection::secondRunRealSpreadsheet()
{
    SCalcOptions options;
    options.headless = true;
    options.profile = m_dir->filePath(QStringLiteral("profile"));
    CKeepingLauncher calc(options);
    for (int run = 1; run <= 2; ++run) {
        CMyGathra engine(calc, m_monitor, m_questions);
        engine.SetTimerPeriods(kLong, kLong, kLong);
        engine.AllocateConnections(0, 2);
        for (int i = 0; i < 2; ++i) {
            engine.SetSerialSettings(i, 200, 4, 0); // no device: rows are fed directly
            engine.SetSheetNumber(i, i == 0 ? 1 : 3);
            engine.SetColumn(i, &SColumnFields::weight, 3);
            engine.SetAdvanceRows(i, true);
        }
        QVERIFY(engine.StartCollection());
        QVERIFY(calc.pid > 0);
        for (int i = 0; i < 2; ++i) {
            const QByteArray line = QByteArray::number(run * 100 + i) + " kg\r\n";
            engine.WriteDataRow(line.constData(), line.size(), i);
        }
        const auto sheets = engine.Workbook()->Sheets().value;
        QCOMPARE(sheets->Count().value, 3);
        QStringList names;
        for (int s = 1; s <= 3; ++s)
            names << sheets->Item(s).value->Name().value;
        QCOMPARE(names, (QStringList{"Newsheet3", "Newsheet2", "Sheet1"}));
        for (auto [sheet, connection] : {std::pair{3, 0}, std::pair{1, 1}}) {
            const auto worksheet = sheets->Item(sheet).value;
            for (int r = 1; r <= run; ++r)
                QCOMPARE(worksheet->Range(QStringLiteral("C%1").arg(r)).value->Value().value,
                         QString::number(r * 100 + connection));
        }
        engine.StopCollection(); // the workbook stays open in LibreOffice for the next run
    }
}

// A visible LibreOffice that the run started and whose workbook the operator closed shows only
// its Start Center: the end of the run ends it.
void TestCollection::visibleCalcWithoutDocumentEnds()
{
    CXvfb xvfb;
    if (!xvfb.Start())
        QSKIP("No X server could be started here (Xvfb, which scripts/setup installs, is needed)");
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", xvfb.Display().toLocal8Bit());
    SCalcOptions options;
    options.profile = m_dir->filePath(QStringLiteral("visible-profile"));
    CKeepingLauncher calc(options);
    CMyGathra engine(calc, m_monitor, m_questions);
    engine.SetTimerPeriods(kLong, kLong, kLong);
    engine.AllocateConnections(0, 1);
    engine.SetSerialSettings(0, 200, 4, 0);
    engine.SetColumn(0, &SColumnFields::weight, 3);
    const bool started = engine.StartCollection();
    if (display.isEmpty())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", display);
    QVERIFY(started);
    const qint64 pid = calc.pid;
    QVERIFY(pid > 0);
    engine.WriteDataRow("1 kg\r\n", 6, 0);

    auto *application = dynamic_cast<CCalcApplication *>(engine.Application().get());
    QVERIFY(application);
    QVERIFY(application->CloseDocuments().Ok());
    QCOMPARE(engine.Workbook() ? 1 : 0, 1); // the engine still holds its reference
    engine.StopCollection();
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(pid), 10000);
    calc.pid = 0;
}

// The operator closes the run's workbook with "Don't Save" while another, unsaved one is open
// in the LibreOffice this program started: the rows are kept (a block written into the closed
// workbook used to make LibreOffice abort, taking the other with it), Bring back puts every row
// into a workbook of its own in that same LibreOffice, and after the stop LibreOffice goes on
// running with both, the other as it was.
void TestCollection::closingTheRunsWorkbookKeepsTheOther()
{
    CXvfb xvfb;
    if (!xvfb.Start())
        QSKIP("No X server could be started here (Xvfb, which scripts/setup installs, is needed)");
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", xvfb.Display().toLocal8Bit());
    const auto restore = qScopeGuard([&] {
        if (display.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", display);
    });
    SCalcOptions options;
    options.profile = m_dir->filePath(QStringLiteral("two-documents-profile"));
    CKeepingLauncher calc(options);
    CMemoryArchive archive;
    CMyGathra engine(calc, m_monitor, m_questions);
    engine.SetRowSink(&archive);
    engine.SetRowArchive(&archive);
    engine.SetBringBack(false); // as the window program runs
    engine.SetTimerPeriods(kLong, kLong, kLong);
    engine.AllocateConnections(0, 1);
    engine.SetSerialSettings(0, 200, 4, 0);
    engine.SetColumn(0, &SColumnFields::weight, 3);
    QVERIFY(engine.StartCollection());
    const qint64 pid = calc.pid;
    QVERIFY(pid > 0);
    engine.WriteDataRow("1 kg\r\n", 6, 0);

    // The other workbook: made in the same LibreOffice, changed, never saved.
    auto *application = dynamic_cast<CCalcApplication *>(engine.Application().get());
    QVERIFY(application);
    const auto other = application->Workbooks().value->Add();
    QVERIFY(other.Ok());
    const QString otherName = other.value->FullName().value;
    QVERIFY(other.value->Sheets().value->Item(1).value->Range("A1").value->SetValue("kept").Ok());
    const QString runName = engine.Workbook()->FullName().value;
    QVERIFY(runName != otherName);

    QVERIFY(application->CloseDocuments(runName).Ok());
    engine.WriteDataRow("2 kg\r\n", 6, 0);
    QTRY_COMPARE(engine.UnwrittenRows().Count(), 1);
    QVERIFY(engine.SaveWorkbook().isEmpty()); // an auto-save finds nothing to save
    QVERIFY(!ProcessGone(pid));
    QVERIFY(m_monitor.bringBackOffered);

    QVERIFY(engine.BringBack());
    QTRY_VERIFY_WITH_TIMEOUT(m_monitor.statusLine.isEmpty(), 30000);
    engine.WriteDataRow("3 kg\r\n", 6, 0);
    const QString backName = engine.Workbook()->FullName().value;
    QVERIFY(backName != otherName);
    engine.StopCollection();
    QTest::qWait(2000); // a LibreOffice told to quit ends well within this
    QVERIFY(!ProcessGone(pid));

    const auto joined = calc.Create();
    QVERIFY(joined.Ok());
    const auto books = joined.value->Workbooks();
    QVERIFY(books.Ok());
    QCOMPARE(books.value->Count().value, 2);
    QMap<QString, std::shared_ptr<CWorksheet>> firstSheets;
    for (int k = 1; k <= 2; ++k) {
        const auto book = books.value->Item(k).value;
        firstSheets[book->FullName().value] = book->Sheets().value->Item(1).value;
    }
    QCOMPARE(firstSheets.value(otherName)->Range("A1").value->Value().value,
             QStringLiteral("kept"));
    for (int r = 1; r <= 3; ++r)
        QCOMPARE(firstSheets.value(backName)
                     ->Range(QStringLiteral("C%1").arg(r))
                     .value->Value()
                     .value.trimmed(),
                 QStringLiteral("%1").arg(r));
}

// Bytes that waited in the device while no one had it open are old: the run does not take them
// as data strings of its first second.
void TestCollection::serialBytesBeforeTheOpenAreDropped()
{
    SPty pty;
    QVERIFY(pty.Open());
    WriteSettings(QStringLiteral("[Ports]\nCOM5=%1\n").arg(pty.path));
    const QByteArray old("\x02  1.0 lb\r\n\x02  2.0 lb\r\n");
    QCOMPARE(::write(pty.master, old.constData(), old.size()), old.size());
    QTest::qWait(50);

    CMyGathra engine(m_sheets, m_monitor, m_questions);
    StartOnPty(engine, pty);
    QVERIFY(engine.IsCollecting());
    const QByteArray fresh("\x02  3.0 lb\r\n");
    QCOMPARE(::write(pty.master, fresh.constData(), fresh.size()), fresh.size());
    QTest::qWait(50);
    engine.OnTimer(CMyGathra::kPollTimer);
    QTRY_COMPARE(engine.NextRow(0), 2);
    const auto &sheet = *m_sheets.OpenWorkbooks()[0]->sheets[0];
    QCOMPARE(CMemorySpreadsheet::Cell(sheet, "C1")->text, QStringLiteral("  3.0 "));
}

// A sheet no workbook has would make the start add sheets for minutes: the collector refuses to
// start, naming the slot, the field and the range, before it starts anything.
void TestCollection::collectToolRefusesUnusableValues()
{
    CConnectionList list;
    list.Append();
    list.Append();
    list.SetLinkType(LINK_TCP);
    list.SetIpAddress(kLoopback);
    list.SetSheetIndex(19999);
    const QString config = WriteConfig(list, QStringLiteral("sheet20000.bin"));

    QProcess collect;
    collect.start(QStringLiteral(PONDERIX_COLLECT), {config});
    QVERIFY(collect.waitForFinished(30000));
    QCOMPARE(collect.exitCode(), 2);
    const QByteArray err = collect.readAllStandardError();
    QVERIFY2(err.contains("Connection slot 2: the sheet is 20000; it must be from 1 to 256."),
             err.constData());
}

void TestCollection::collectToolRefusesBadSeconds_data()
{
    QTest::addColumn<QString>("seconds");
    for (const char *seconds : {"abc", "", "0", "-5", "2.5s", "nan", "inf", "1e9"})
        QTest::newRow(*seconds ? seconds : "empty") << QString::fromLatin1(seconds);
}

void TestCollection::collectToolRefusesABusyDataFolder()
{
    // Another instance holds the data folder: the collector says who and does not start.
    const QString data = m_dir->filePath(QStringLiteral("data")) + QLatin1Char('/');
    QVERIFY(QDir().mkpath(data));
    CDataFolderLock holder;
    QVERIFY(holder.Take(data));
    std::vector<std::unique_ptr<QTcpServer>> servers;
    CConnectionList list;
    QVERIFY(LoopbackTerminals(1, servers, list));
    QProcess collect;
    collect.start(QStringLiteral(PONDERIX_COLLECT),
                  {WriteConfig(list, QStringLiteral("busy.bin"))});
    QVERIFY(collect.waitForFinished(30000));
    QCOMPARE(collect.exitCode(), 2);
    const QByteArray err = collect.readAllStandardError();
    QVERIFY2(err.contains("is in use by another Ponderix (process " +
                          QByteArray::number(QCoreApplication::applicationPid()) + ")"),
             err.constData());
    QVERIFY(!servers[0]->hasPendingConnections());
}

void TestCollection::collectToolRefusesBadSeconds()
{
    QFETCH(QString, seconds);
    // Refused before the configuration is read, so a missing file never gets that far.
    QProcess collect;
    collect.start(QStringLiteral(PONDERIX_COLLECT), {QStringLiteral("--seconds=") + seconds,
                                                     m_dir->filePath(QStringLiteral("none.bin"))});
    QVERIFY(collect.waitForFinished(30000));
    QCOMPARE(collect.exitCode(), 2);
    const QByteArray err = collect.readAllStandardError();
    QVERIFY2(err.contains("--seconds takes a positive number of seconds"), err.constData());
    QVERIFY2(err.contains('"' + seconds.toLatin1() + '"'), err.constData());
}

void TestCollection::collectToolProtocols()
{
    // One simulated terminal per profile, all polled in print-buffer mode; two more of the
    // standard profile that send the same heavy load in "one row per weighing", one of them
    // with a capacity below it. Slot c writes weight, units, motion and status into columns
    // 4c + 1 to 4c + 4, so each row tells whose it is.
    struct STerminal
    {
        EProtocol profile;
        QStringList extra;
        QByteArray before; // control commands before the run
        QByteArray heard;  // the poll, as the terminal reports it; empty: nothing is sent
        bool weighing = false;
    };
    const QList<STerminal> table = {
        {EProtocol::Generic, {"--hold"}, "send 1\n", "D\\r"},
        {EProtocol::Standard, {}, "load 12.5\n", "\\nW\\r"},
        {EProtocol::TwoLine, {}, "load 12.5\n", "W\\r"},
        {EProtocol::Level01, {}, "load 12.5\n", "SI\\r\\n"},
        {EProtocol::Continuous, {}, "load 12.5\n", {}},
        {EProtocol::Standard, {"--capacity", "50"}, "load 100\n", "\\nW\\r", true},
        {EProtocol::Standard, {}, "load 100\n", "\\nW\\r", true},
    };
    const int count = int(table.size());
    std::vector<std::unique_ptr<CTerminalProcess>> terminals;
    CConnectionList list;
    for (int c = 0; c < count; ++c) {
        const STerminal &t = table[c];
        auto &terminal = terminals.emplace_back(std::make_unique<CTerminalProcess>());
        QVERIFY(terminal->Start(QStringList{"--interval", "0", "--tell", "--protocol",
                                            QString::fromLatin1(ProtocolKey(t.profile))} +
                                t.extra));
        const QString endpoint = QString::fromLatin1(terminal->First());
        terminal->Process().write(t.before);
        list.Append();
        list.SetLinkType(LINK_TCP);
        list.SetIpAddress(kLoopback);
        list.SetTcpPort(endpoint.section(QLatin1Char(':'), 1).toInt());
        list.SetColumn(&SColumnFields::weight, 4 * c + 1);
        list.SetColumn(&SColumnFields::units, 4 * c + 2);
        list.SetColumn(&SColumnFields::motion, 4 * c + 3);
        list.SetColumn(&SColumnFields::status, 4 * c + 4);
        list.SetColumn(&SColumnFields::time, 0);
        list.SetColumn(&SColumnFields::date, 0);
        list.SetProtocol({t.profile, t.profile == EProtocol::Continuous ? 13 : -1, 'M'});
        if (t.weighing)
            list.SetRecordSetting({ERecordChoice::Weighing, 0.5, 0, ERearmOn::Zero, 0});
    }
    SConfigSettings settings;
    settings.printBufferMode = 1;
    const QString config = WriteConfig(list, QStringLiteral("protocols.bin"), settings);

    QProcess collect;
    collect.start(QStringLiteral(PONDERIX_COLLECT), {config});
    QVERIFY(collect.waitForStarted());
    std::vector<QByteArray> reports(count);
    auto polled = [&] {
        bool all = true;
        for (int c = 0; c < count; ++c) {
            reports[c] += terminals[c]->Process().readAll();
            all = all && (table[c].heard.isEmpty() || reports[c].contains("heard "));
        }
        return all;
    };
    // The poll comes once the print-buffer period has passed without data.
    QTRY_VERIFY_WITH_TIMEOUT(polled(), 120000);
    terminals[4]->Process().write("send 1\n");
    terminals[5]->Process().write("send 6\n");
    terminals[6]->Process().write("send 6\n");
    QTest::qWait(1500);
    ::kill(pid_t(collect.processId()), SIGTERM);
    QVERIFY(collect.waitForFinished(60000));
    const QByteArray out = collect.readAllStandardOutput();
    QCOMPARE(collect.exitCode(), 0);
    for (int c = 0; c < count; ++c) {
        terminals[c]->Process().write("quit\n");
        terminals[c]->Process().waitForFinished(5000);
        reports[c] += terminals[c]->Process().readAll();
        QByteArrayList heard;
        for (const QByteArray &line : reports[c].split('\n'))
            if (line.startsWith("heard "))
                heard << line.mid(6);
        // Exactly the profile's poll: the level-0/1 terminal never hears a "D".
        QCOMPARE(heard,
                 table[c].heard.isEmpty() ? QByteArrayList() : QByteArrayList{table[c].heard});
    }

    const QString savedPath = SavedWorkbook(out);
    QVERIFY2(!savedPath.isEmpty(), out.constData());
    CKeepingLauncher calc(ReaderOptions());
    const auto sheetsList = OpenSaved(calc, savedPath);
    QVERIFY(sheetsList);
    const auto sheet = sheetsList->Item(1).value;
    const int rows = sheet->UsedRange().value->RowCount().value;
    std::vector<QList<QStringList>> seen(count);
    for (int r = 1; r <= rows; ++r) {
        for (int c = 0; c < count; ++c) {
            QStringList cells;
            for (int k = 1; k <= 4; ++k) {
                const auto reference = CMyGathra::MakeCellRef(4 * c + k, r);
                cells << sheet->Range(*reference).value->Value().value;
            }
            if (!cells.join(QString()).isEmpty())
                seen[c] << cells;
        }
    }
    QCOMPARE(seen[0].size(), 1);
    QCOMPARE(seen[0][0][1], QStringLiteral("lb"));
    // The poll's answers while the load settles.
    QCOMPARE(seen[1], (QList<QStringList>{{"12.5", "lb", "Motion", "Gross"}}));
    QCOMPARE(seen[2], (QList<QStringList>{{"12.5", "lb", "Motion", ""}}));
    QCOMPARE(seen[3], (QList<QStringList>{{"12.5", "lb", "Motion", ""}}));
    QCOMPARE(seen[4].size(), 1);
    QCOMPARE(seen[4][0][1], QStringLiteral("lb"));
    QCOMPARE(seen[4][0][2], QStringLiteral("Motion"));
    // The same readings make a weighing without a capacity and none above it.
    QCOMPARE(seen[6].size(), 1);
    QVERIFY2(seen[6][0][0].toDouble() > 50, qPrintable(seen[6][0].join(u'|')));
    QCOMPARE(seen[6][0][3], QStringLiteral("Gross"));
    QCOMPARE(seen[5].size(), 0);
}

#include "tst_collection.moc"

namespace {

CConnectionList OneTerminal(const QTcpServer &server)
{
    CConnectionList list;
    list.Append();
    list.SetLinkType(LINK_TCP);
    list.SetIpAddress(kLoopback);
    list.SetTcpPort(server.serverPort());
    return list;
}

} // namespace

qint64 TestCollection::CollectRows(QProcess &collect, QTcpServer &server, int count)
{
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    collect.setProcessChannelMode(QProcess::MergedChannels);
    collect.start(QStringLiteral(PONDERIX_COLLECT),
                  {WriteConfig(OneTerminal(server), QStringLiteral("r.bin"))});
    if (!collect.waitForStarted() || !server.waitForNewConnection(90000))
        return 0;
    QTcpSocket *terminal = server.nextPendingConnection();
    for (int n = 1; n <= count; ++n)
        terminal->write(QByteArray::number(n) + " kg\r\n");
    terminal->flush();
    CJournalReader journal;
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        QTest::qWait(200);
        if (!journal.Open(m_dir->filePath(QStringLiteral("data/Journal.sqlite"))))
            continue;
        const auto runs = journal.Runs();
        int written = 0;
        for (const SJournalRow &row :
             runs.empty() ? std::vector<SJournalRow>{} : journal.RowsOfRun(runs.back().id))
            written += row.record.outcome == RowOutcome::Written;
        if (written == count)
            return OfficeOnProfile(m_dir->filePath(QStringLiteral("profile")));
    }
    return 0;
}

QList<int> TestCollection::WeightsIn(const QString &path)
{
    CKeepingLauncher calc(ReaderOptions());
    const auto sheets = OpenSaved(calc, path);
    QList<int> weights;
    if (!sheets)
        return weights;
    const auto sheet = sheets->Item(1).value;
    const int rows = sheet->UsedRange().value->RowCount().value;
    for (int r = 1; r <= rows; ++r)
        weights.append(sheet->Range(QStringLiteral("C%1").arg(r)).value->Value().value.toInt());
    return weights;
}

namespace {

QList<int> OneTo(int count)
{
    QList<int> all;
    for (int n = 1; n <= count; ++n)
        all.append(n);
    return all;
}

QString Captured(const QByteArray &out, const char *pattern)
{
    return QRegularExpression(QString::fromLatin1(pattern))
        .match(QString::fromUtf8(out))
        .captured(1);
}

} // namespace

void TestCollection::collectToolRescuesAFailedSave()
{
    // LibreOffice freezes after the rows reached the sheet: no save can be had, so the rows
    // that no saved workbook holds go from the journal to the unwritten-rows file before the
    // frozen LibreOffice is ended.
    WriteSettings(QStringLiteral("SaveSeconds=2\n"));
    constexpr int kRows = 40;
    QTcpServer server;
    QProcess collect;
    const qint64 office = CollectRows(collect, server, kRows);
    QVERIFY(office > 0);
    QCOMPARE(::kill(pid_t(office), SIGSTOP), 0);
    QTRY_VERIFY(ProcessState(office) == 'T');
    ::kill(pid_t(collect.processId()), SIGTERM);
    QVERIFY(collect.waitForFinished(90000));
    const QByteArray out = collect.readAll();
    QVERIFY2(collect.exitCode() == 1, out.constData());
    const QString file = Captured(out, "40 rows that no saved workbook holds are in (\\S+)");
    QVERIFY2(!file.isEmpty(), out.constData());
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray kept = csv.readAll();
    QVERIFY2(kept.count('\n') == 1 + kRows, kept.constData()); // a header, then the rows
    QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(office), 20000);
}

void TestCollection::collectToolRescuesOnAFullDisk_data()
{
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<int>("reserve");
    QTest::newRow("saved in the fallback folder") << true << 0;
    QTest::newRow("nowhere: LibreOffice keeps them") << false << 0;
    QTest::newRow("the reserve makes room for the save") << false << 1;
}

void TestCollection::collectToolRescuesOnAFullDisk()
{
    // The data folder is a small file system that a ballast file fills once the rows are in
    // the journal: the final save fails there and goes to the fallback folder instead. Without
    // one no file takes the rows, and the LibreOffice that holds them must not be ended. The
    // disk reserve, given back at the full disk, lets the save go where it belongs.
    QFETCH(bool, fallback);
    QFETCH(int, reserve);
    const QString data = m_dir->filePath(QStringLiteral("data"));
    const auto mounted = SmallDisk(data, QStringLiteral("size=4m,mode=0700"));
    if (!mounted)
        QSKIP("mounting a tmpfs is not allowed here");
    const QString spare = m_dir->filePath(QStringLiteral("fallback"));
    QVERIFY(QDir().mkpath(spare));
    WriteSettings(QStringLiteral("SaveSeconds=10\n[Journal]\nReserveMegabytes=%1\n").arg(reserve) +
                  (fallback ? QStringLiteral("FallbackFolder=%1\n").arg(spare) : QString()));
    constexpr int kRows = 60;
    QTcpServer server;
    QProcess collect;
    QVERIFY(CollectRows(collect, server, kRows) > 0);
    {
        QFile ballast(data + QStringLiteral("/ballast"));
        QVERIFY(FillDisk(ballast));
    }
    ::kill(pid_t(collect.processId()), SIGTERM);
    QVERIFY(collect.waitForFinished(90000));
    const QByteArray out = collect.readAll();
    if (reserve > 0) {
        QVERIFY2(collect.exitCode() == 0, out.constData());
        QCOMPARE(out.count("the reserve"), 1);
        QVERIFY(!QFile::exists(data + QStringLiteral("/Journal.reserve")));
        const QString saved = SavedWorkbook(out);
        QVERIFY2(saved.startsWith(data), out.constData());
        QCOMPARE(WeightsIn(saved), OneTo(kRows));
        return;
    }
    QVERIFY2(collect.exitCode() == 1, out.constData());
    if (fallback) {
        const QString saved = Captured(out, "workbook saved as (\\S+)");
        QVERIFY2(saved.startsWith(spare), out.constData());
        QCOMPARE(WeightsIn(saved), OneTo(kRows));
        return;
    }
    QVERIFY2(out.contains("no file took its 60 rows") && !out.contains("workbook saved as"),
             out.constData());
    const qint64 office = OfficeOnProfile(m_dir->filePath(QStringLiteral("profile")));
    QVERIFY2(office > 0 && out.contains(QByteArray::number(office) + ") is left running"),
             out.constData());
    const auto endOffice = qScopeGuard([&] { ::kill(pid_t(office), SIGKILL); });
    // Left on purpose, it is not taken for one a crash left: the next start joins it and ends
    // none of it.
    QVERIFY(QFile::remove(data + QStringLiteral("/ballast")));
    QProcess again;
    again.setProcessChannelMode(QProcess::MergedChannels);
    again.start(QStringLiteral(PONDERIX_COLLECT),
                {QStringLiteral("--seconds"), QStringLiteral("1"),
                 WriteConfig(OneTerminal(server), QStringLiteral("r2.bin"))});
    QVERIFY(again.waitForFinished(120000));
    const QByteArray next = again.readAll();
    QVERIFY2(!next.contains("left running by an instance") && next.contains("collecting from"),
             next.constData());
    QVERIFY(ProcessState(office) != 0 && ProcessState(office) != 'Z');
}

void TestCollection::collectToolRecoversARunThatNeverEnded()
{
    // The collector and its LibreOffice are killed before any save; the next start puts the
    // run's rows into a workbook of their own and marks the run ended.
    constexpr int kRows = 30;
    const QString data = m_dir->filePath(QStringLiteral("data"));
    {
        QTcpServer server;
        QProcess collect;
        const qint64 office = CollectRows(collect, server, kRows);
        QVERIFY(office > 0);
        collect.kill();
        QVERIFY(collect.waitForFinished(10000));
        QCOMPARE(::kill(pid_t(office), SIGKILL), 0);
        QTRY_VERIFY(ProcessGone(office));
    }
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QProcess collect;
    collect.setProcessChannelMode(QProcess::MergedChannels);
    collect.start(QStringLiteral(PONDERIX_COLLECT),
                  {QStringLiteral("--seconds"), QStringLiteral("1"),
                   WriteConfig(OneTerminal(server), QStringLiteral("r.bin"))});
    QVERIFY(collect.waitForFinished(120000));
    const QByteArray out = collect.readAll();
    QVERIFY2(collect.exitCode() == 0, out.constData());
    const QString recovered =
        Captured(out, "30 rows that no saved workbook held recovered into (\\S+)");
    QVERIFY2(QFileInfo(recovered).fileName().startsWith(QStringLiteral("Recovered")),
             out.constData());
    QCOMPARE(WeightsIn(recovered), OneTo(kRows));

    CJournalReader journal;
    QVERIFY(journal.Open(data + QStringLiteral("/Journal.sqlite")));
    const auto runs = journal.Runs();
    QCOMPARE(runs.size(), size_t(2));
    QVERIFY(!runs[0].ended.isEmpty());
}

void TestCollection::collectToolSavesWhatAnOrphanedSpreadsheetHolds()
{
    // Only the collector is killed: its LibreOffice runs on with the run's workbook. The next
    // start saves that workbook as a Recovered file, ends that LibreOffice and collects anew.
    constexpr int kRows = 30;
    const QString data = m_dir->filePath(QStringLiteral("data"));
    qint64 office = 0;
    {
        QTcpServer server;
        QProcess collect;
        office = CollectRows(collect, server, kRows);
        QVERIFY(office > 0);
        collect.kill();
        QVERIFY(collect.waitForFinished(10000));
    }
    QCOMPARE(ProcessState(office) == 0 || ProcessState(office) == 'Z', false);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QProcess collect;
    collect.setProcessChannelMode(QProcess::MergedChannels);
    collect.start(QStringLiteral(PONDERIX_COLLECT),
                  {QStringLiteral("--seconds"), QStringLiteral("2"),
                   WriteConfig(OneTerminal(server), QStringLiteral("r.bin"))});
    QVERIFY(collect.waitForFinished(120000));
    const QByteArray out = collect.readAll();
    QVERIFY2(collect.exitCode() == 0, out.constData());
    const QString saved = Captured(
        out, "left running by an instance of this program that ended: 1 of its 1 open documents "
             "saved as (\\S+); it is ended");
    QVERIFY2(QFileInfo(saved).fileName().startsWith(QStringLiteral("Recovered")) &&
                 saved.startsWith(data),
             out.constData());
    // Reparented, it is reaped by whoever took it; a zombie has ended too.
    QTRY_VERIFY(ProcessState(office) == 0 || ProcessState(office) == 'Z');
    QCOMPARE(WeightsIn(saved), OneTo(kRows));
    QVERIFY2(out.contains("collecting from 1 connections") && !SavedWorkbook(out).isEmpty(),
             out.constData());
    QVERIFY(OfficeOnProfile(m_dir->filePath(QStringLiteral("profile"))) == 0);
}
