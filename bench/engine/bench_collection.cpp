// The whole collection under load: 100 simulated TCP terminals on loopback, the real engine
// and a headless LibreOffice, simple mode. Prints the sustained row rate against the bare
// single-cell write rate of the same spreadsheet, the delay from a terminal's line feed to its
// row being written at a steady 50 data strings per second, and the program's peak memory.
//
//   bench_collection [--seconds N] [--flood LINES_PER_TERMINAL]

#include "CCalcApplication.h"
#include "CCalcLauncher.h"
#include "CConnectionMonitor.h"
#include "CModalQuestions.h"
#include "CMyGathra.h"
#include "DataString.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTerminals = 100;

class CQuietMonitor : public CConnectionMonitor
{
public:
    void SetConnectionCount(int) override {}
    void SetConnectionText(int, const QString &) override {}
    bool MarkDisconnected(int) override { return true; }
    bool MarkConnected(int) override { return true; }
    void NoteDataReceived(int) override {}
    void CreateWindow() override {}
    void ShowWindow() override {}
    void DestroyWindow() override {}
    bool HasWindow() const override { return false; }
};

class CNoQuestions : public CModalQuestions
{
public:
    Answer Message(const QString &text, const QString &, Buttons, Icon) override
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        return Answer::Ok;
    }
    QString ChooseFile(const SFileRequest &) override { return {}; }
    std::optional<SUserDataAnswers> GetUserData(const SUserDataRequest &) override { return {}; }
    std::optional<QString> AskFieldName(const QString &) override { return {}; }
    int AskReconnectTime(int choice) override { return choice; }
    bool ConfirmRemoveFields() override { return false; }
    std::optional<int> AskCopySource() override { return {}; }
};

// One spreadsheet for the whole run: the bare write rate and the engine use the same instance.
class CSharedLauncher : public CSheetLauncher
{
public:
    explicit CSharedLauncher(SCalcOptions options)
        : m_launcher(std::move(options))
    {}
    SSheetResult<std::shared_ptr<CSheetApplication>> Create() override
    {
        if (!m_app) {
            auto made = m_launcher.Create();
            if (!made.Ok())
                return made;
            m_app = made.value;
            pid = static_cast<CCalcApplication &>(*m_app).ProcessId();
        }
        return m_app;
    }
    void Release() { m_app.reset(); }
    qint64 pid = 0;

private:
    CCalcLauncher m_launcher;
    std::shared_ptr<CSheetApplication> m_app;
};

// The terminals, on a thread of their own so that sending does not wait for the engine.
class CTerminalFarm : public QObject
{
public:
    std::vector<quint16> Listen()
    {
        std::vector<quint16> ports;
        for (int i = 0; i < kTerminals; ++i) {
            auto *server = new QTcpServer(this);
            server->listen(QHostAddress::LocalHost);
            ports.push_back(server->serverPort());
            connect(server, &QTcpServer::newConnection, this, [this, server, i] {
                m_sockets[i] = server->nextPendingConnection();
                ++connected;
            });
            m_servers.push_back(server);
        }
        m_sockets.assign(kTerminals, nullptr);
        sent.assign(kTerminals, {});
        return ports;
    }

    void Send(int i)
    {
        const QByteArray line =
            QByteArray::number(10.0 + (m_counter++ % 9000) / 100.0, 'f', 2) + " kg GR\r\n";
        {
            std::lock_guard lock(mutex);
            sent[i].push_back(Clock::now());
        }
        m_sockets[i]->write(line);
        m_sockets[i]->flush();
    }

    void Flood(int perTerminal)
    {
        for (int n = 0; n < perTerminal; ++n)
            for (int i = 0; i < kTerminals; ++i)
                Send(i);
    }

    void Paced(int perSecond, int seconds)
    {
        auto *timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(1000 / perSecond);
        auto remaining = std::make_shared<int>(perSecond * seconds);
        auto next = std::make_shared<int>(0);
        connect(timer, &QTimer::timeout, this, [=, this] {
            Send(*next);
            *next = (*next + 1) % kTerminals;
            if (--*remaining == 0)
                timer->deleteLater();
        });
        timer->start();
    }

    std::atomic<int> connected{0};
    std::mutex mutex;
    std::vector<std::vector<Clock::time_point>> sent;

private:
    std::vector<QTcpServer *> m_servers;
    std::vector<QTcpSocket *> m_sockets;
    int m_counter = 0;
};

bool WaitFor(const std::function<bool()> &done, std::chrono::seconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > std::chrono::milliseconds(limit).count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

std::shared_ptr<CWorksheet> ScratchSheet(CSheetLauncher &launcher)
{
    const auto app = launcher.Create().value;
    const auto book = app->Workbooks().value->Add().value;
    return book->Sheets().value->Item(1).value;
}

// Single cells straight through the spreadsheet layer, as the row writer makes them.
double BareCellWrites(CWorksheet &sheet, int count)
{
    const auto start = Clock::now();
    for (int r = 1; r <= count; ++r)
        sheet.Range(QStringLiteral("C%1").arg(r)).value->SetValue(QStringLiteral("  12.34 "));
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// The five cells of a simple-mode row, stamps included, with no engine around them.
double BareRows(CWorksheet &sheet, int count)
{
    const auto start = Clock::now();
    for (int r = 1; r <= count; ++r) {
        const SStamps stamps = MakeStamps();
        const QString texts[] = {QStringLiteral("  12.34 "), QStringLiteral("kg"),
                                 QStringLiteral("Stable"), QString::fromLatin1(stamps.time),
                                 QString::fromLatin1(stamps.date)};
        for (int c = 0; c < 5; ++c)
            sheet.Range(QStringLiteral("%1%2").arg(QChar(u'J' + c)).arg(r))
                .value->SetValue(texts[c]);
    }
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 60;
    int flood = 30;
    for (int a = 1; a + 1 < argc; ++a) {
        if (qstrcmp(argv[a], "--seconds") == 0)
            seconds = std::atoi(argv[a + 1]);
        else if (qstrcmp(argv[a], "--flood") == 0)
            flood = std::atoi(argv[a + 1]);
    }

    QTemporaryDir dir;
    qputenv("PONDERIX_DATA_DIR", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("PONDERIX_SETTINGS", dir.filePath(QStringLiteral("none.conf")).toLocal8Bit());
    SCalcOptions options;
    options.headless = true;
    options.profile = dir.filePath(QStringLiteral("profile"));
    CSharedLauncher launcher(options);
    if (!launcher.Create().Ok()) {
        std::fprintf(stderr, "LibreOffice did not start\n");
        return 1;
    }
    const auto scratch = ScratchSheet(launcher);
    const double bare = BareCellWrites(*scratch, 3000);
    const double bareRows = BareRows(*scratch, 600);
    std::printf("single-cell writes:        %8.0f /s\n", bare);
    std::printf("bare simple-mode rows:     %8.0f /s (5 cells, stamps as date-times)\n", bareRows);

    QThread farmThread;
    CTerminalFarm farm;
    farm.moveToThread(&farmThread);
    farmThread.start();
    std::vector<quint16> ports;
    QMetaObject::invokeMethod(
        &farm, [&] { ports = farm.Listen(); }, Qt::BlockingQueuedConnection);

    CQuietMonitor monitor;
    CNoQuestions questions;
    auto engine = std::make_unique<CMyGathra>(launcher, monitor, questions);
    engine->AllocateConnections(kTerminals, 0);
    for (int i = 0; i < kTerminals; ++i) {
        engine->SetTcpAddress(i, qToBigEndian(quint32(0x7F000001)));
        engine->SetTcpPortNumber(i, ports[i]);
        engine->SetSheetNumber(i, 2); // a new sheet, in front of the scratch one
        engine->SetNextRow(i, 0);
        int column = 3;
        for (auto set :
             {&CMyGathra::SetWeightColumn, &CMyGathra::SetUnitsColumn, &CMyGathra::SetMotionColumn,
              &CMyGathra::SetTimeColumn, &CMyGathra::SetDateColumn})
            (engine.get()->*set)(i, column++);
        engine->SetAdvanceRows(i, true);
    }
    std::vector<std::vector<Clock::time_point>> written(kTerminals);
    int rows = 0;
    QObject::connect(engine.get(), &CMyGathra::RowWritten, [&](int i, int) {
        written[i].push_back(Clock::now());
        ++rows;
    });
    if (!engine->StartCollection())
        return 1;
    if (!WaitFor([&] { return farm.connected == kTerminals; }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "only %d terminals connected\n", farm.connected.load());
        return 1;
    }

    // Sustained rate: every terminal sends its lines at once.
    const int floodRows = flood * kTerminals;
    const auto floodStart = Clock::now();
    QMetaObject::invokeMethod(&farm, [&] { farm.Flood(flood); });
    WaitFor([&] { return rows >= floodRows; }, std::chrono::seconds(600));
    const double sustained =
        rows / std::chrono::duration<double>(Clock::now() - floodStart).count();
    std::printf("sustained rows:            %8.0f /s (%d rows)\n", sustained, rows);
    std::printf("rows x 5 vs single cells:  %8.2f\n", sustained * 5 / bare);
    std::printf("rows vs bare rows:         %8.2f (engine overhead %.1f %%)\n",
                sustained / bareRows, (1 - sustained / bareRows) * 100);

    // Steady load: 50 data strings a second for the given time.
    std::vector<size_t> floodSent(kTerminals);
    for (int i = 0; i < kTerminals; ++i)
        floodSent[i] = written[i].size();
    const int paced = 50 * seconds;
    QMetaObject::invokeMethod(&farm, [&] { farm.Paced(50, seconds); });
    WaitFor([&] { return rows >= floodRows + paced; }, std::chrono::seconds(seconds + 120));
    std::vector<double> delays;
    {
        std::lock_guard lock(farm.mutex);
        for (int i = 0; i < kTerminals; ++i)
            for (size_t k = floodSent[i]; k < written[i].size() && k < farm.sent[i].size(); ++k)
                delays.push_back(
                    std::chrono::duration<double, std::milli>(written[i][k] - farm.sent[i][k])
                        .count());
    }
    std::printf("steady 50/s for %d s:      %d of %d data strings written\n", seconds,
                rows - floodRows, paced);
    std::printf("line feed to row written:  median %.1f ms, 99th percentile %.1f ms\n",
                Percentile(delays, 0.5), Percentile(delays, 0.99));

    const QString saved = engine->SaveWorkbook();
    const auto used =
        engine->Workbook()->Sheets().value->Item(engine->SheetNumber(0)).value->UsedRange();
    std::printf("rows in the saved workbook: %d (%s)\n", used.value->RowCount().value,
                qPrintable(saved));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of the program: %.1f MiB (LibreOffice not counted)\n",
                usage.ru_maxrss / 1024.0);

    engine.reset();
    launcher.Release();
    farmThread.quit();
    farmThread.wait();
    if (launcher.pid > 0) {
        ::kill(pid_t(launcher.pid), SIGTERM);
        ::waitpid(pid_t(launcher.pid), nullptr, 0);
    }
    return rows >= floodRows + paced ? 0 : 1;
}
