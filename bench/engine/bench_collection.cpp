// The whole collection under load: 100 simulated TCP terminals on loopback, the real engine
// and LibreOffice (headless, or visible with --visible under an X server), simple mode.
// Prints the bare write rates of the same spreadsheet, then, for paced loads, whether every
// data string became a row, whether any terminal found its socket buffer full, the delay from a
// terminal's line feed to its row being written, and the program's peak memory:
//   (a) 2,000 data strings a second on one sheet for 30 s,
//   (b) 2,000 a second on 20 sheets (five terminals a sheet) for 60 s,
//   (c) rising rates on 20 sheets for 30 s each, up to the highest with p99 under 200 ms.
//
// With --journal every row is also kept in a journal, as the programs do; the CPU time per row
// tells what it costs.
//
//   bench_collection [--visible] [--rates] [--journal] [--scale F]
//   (--rates: only (c); F shortens every run, for a quick look)

#include "config/CModalQuestions.h"
#include "engine/CConnectionMonitor.h"
#include "engine/CMyGathra.h"
#include "engine/DataString.h"
#include "engine/spreadsheet/CCalcApplication.h"
#include "engine/spreadsheet/CCalcLauncher.h"
#include "journal/CJournal.h"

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
// Sends paced weighing lines from 100 local terminals through the engine into one LibreOffice and
// compares what went out with what arrived. main measures bare writes first, then calls Run once
// for each load, with the same ports and spreadsheet. The farm stamps each line as it sends it,
// Run stamps each row as it is written, and the two lists are paired by terminal and position to
// give the delays. The farm has its own thread; the engine lives on the main thread, whose events
// WaitFor keeps running. A mutex guards the send times, which both threads use.
constexpr int kTerminals = 100;
bool g_journal = false;

// Adds user and system time over every thread of this process, the farm's included. LibreOffice is
// a separate process and is not counted. An example: 2 s and 500,000 us give 2.5.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes the place of the status window and does nothing, so that no drawing enters the measured
// times.
class CQuietMonitor : public CConnectionMonitor
{
public:
    void SetConnectionCount(int) override {}
    void SetConnectionText(int, const QString &) override {}
    bool MarkDisconnected(int) override { return true; }
    bool MarkConnected(int) override { return true; }
    void NoteDataReceived(int) override {}
    void SetStatusLine(const QString &) override {}
    void CreateWindow() override {}
    void ShowWindow() override {}
    void DestroyWindow() override {}
    bool HasWindow() const override { return false; }
};

// Answers every question at once, because nobody is there to reply and a waiting dialog would
// stall the run. Message texts go to stderr, so that a complaint from the engine can still be
// read.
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
    // Starts the spreadsheet on the first call and hands out the same instance afterwards. A
    // failed start is returned without being kept, so a later call tries again.
    SSheetResult<std::shared_ptr<CSheetApplication>> Create() override
    {
        if (!m_app) {
            auto made = m_launcher.Create();
            if (!made.Ok())
                return made;
            m_app = made.value;
            // Kept apart from the application object, because main needs the process id after
            // Release has dropped that object.
            pid = static_cast<CCalcApplication &>(*m_app).ProcessId();
        }
        return m_app;
    }
    // Gives up this launcher's share only; whoever else still holds the pointer keeps the
    // application object alive.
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
    // Must run on the farm's thread, since the servers and their sockets belong to the thread that
    // creates them. The ports it returns serve every run, as the servers keep listening.
    std::vector<quint16> Listen()
    {
        std::vector<quint16> ports;
        for (int i = 0; i < kTerminals; ++i) {
            auto *server = new QTcpServer(this);
            // No port is given, so the system picks a free one, which serverPort reports on the
            // next line.
            server->listen(QHostAddress::LocalHost);
            ports.push_back(server->serverPort());
            // The index is captured by value, which ties this server to slot i. Run gives ports[i]
            // to connection i, so terminal and connection share one index throughout.
            connect(server, &QTcpServer::newConnection, this, [this, server, i] {
                m_sockets[i] = server->nextPendingConnection();
                // Counted after the pointer is stored, so that a count of 100 means the slots Send
                // uses are filled.
                ++connected;
            });
            m_servers.push_back(server);
        }
        // Sizing the lists after the loop is early enough: the connection handlers above need this
        // thread's event loop, which cannot run until Listen returns.
        m_sockets.assign(kTerminals, nullptr);
        sent.assign(kTerminals, {});
        return ports;
    }
    // Closes the connections but leaves the servers listening for the next run. Setting the count
    // to zero is what makes that run wait for its own connections.
    void Disconnect()
    {
        for (QTcpSocket *&socket : m_sockets) {
            delete socket;
            socket = nullptr;
        }
        connected = 0;
    }

    void Send(int i)
    {
        // The weights run from 10.00 (counter 0) to 99.99 (counter 8999) and then start again.
        const QByteArray line =
            QByteArray::number(10.0 + (m_counter++ % 9000) / 100.0, 'f', 2) + " kg GR\r\n";
        {
            // The time is taken before the write, so the delay includes the way through the
            // socket. The lock covers the push alone and is free again before any socket work.
            std::lock_guard lock(mutex);
            sent[i].push_back(Clock::now());
        }
        m_sockets[i]->write(line);
        // Hands the bytes to the kernel now instead of at the next turn of the event loop. Without
        // this, the bytes counted below would include some that had merely not been offered yet.
        m_sockets[i]->flush();
        // What the kernel would not take waits in the socket object: the terminal's buffer is
        // full.
        maxBacklog = std::max<qint64>(maxBacklog, m_sockets[i]->bytesToWrite());
    }

    void Flood(int perTerminal)
    {
        for (int n = 0; n < perTerminal; ++n)
            for (int i = 0; i < kTerminals; ++i)
                Send(i);
    }

    // perSecond data strings a second in all, round the terminals, for the given time; every
    // millisecond the strings that are due go out.
    void Paced(int perSecond, double seconds)
    {
        auto *timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(1);
        const auto start = Clock::now();
        const qint64 total = qint64(perSecond * seconds);
        // Paced returns long before the timer is finished, so the counters live in shared
        // pointers, which the handler's copies keep alive.
        auto done = std::make_shared<qint64>(0);
        auto next = std::make_shared<int>(0);
        connect(timer, &QTimer::timeout, this, [=, this] {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            // The number due comes from the time elapsed, not from the ticks, so a late tick
            // catches up. At 2,000 a second, 10 ms calls for 20 strings in all; if the next tick
            // comes at 15 ms, it sends the 10 missing up to 30.
            const qint64 due = std::min(total, qint64(elapsed * perSecond));
            for (; *done < due; ++*done) {
                Send(*next);
                *next = (*next + 1) % kTerminals;
            }
            // The timer is inside its own signal here, so it is deleted later, from the event
            // loop, and not on the spot.
            if (*done >= total)
                timer->deleteLater();
        });
        timer->start();
    }
    // Run calls this from the main thread once the links are up, hence the lock. The inner lists
    // are emptied but the outer one keeps its 100 entries, which Send indexes without a check.
    void Reset()
    {
        std::lock_guard lock(mutex);
        for (auto &times : sent)
            times.clear();
        maxBacklog = 0;
    }

    // Atomic, because the main thread polls it while the farm's thread changes it.
    std::atomic<int> connected{0};
    // The largest number of bytes left in one socket object after a flush, since the last Reset.
    std::atomic<qint64> maxBacklog{0};
    std::mutex mutex;
    // One list for each terminal, in the order of sending; Run relies on that order to find the
    // row belonging to a line.
    std::vector<std::vector<Clock::time_point>> sent;

private:
    std::vector<QTcpServer *> m_servers;
    std::vector<QTcpSocket *> m_sockets;
    int m_counter = 0;
};

// Polls the condition while running the main thread's events, at most about 5 ms at a time. A
// plain sleep would stop the engine, whose work arrives through that event loop. Returns false
// when the limit passes, and the condition is tested before the limit, so one that already holds
// succeeds at once.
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

// A workbook only for the bare measurements, so their cells never mix with the rows counted in a
// load's workbook. Sheets are numbered from 1.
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
    // Writes a second: 3,000 cells in 1.5 s give 2,000.
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// The five cells of a simple-mode row, stamps included, with no engine around them.
double BareRows(CWorksheet &sheet, int count)
{
    const auto start = Clock::now();
    for (int r = 1; r <= count; ++r) {
        // Made anew for each row, so that the cost of the time stamps is part of the bare figure.
        const SStamps stamps = MakeStamps();
        const QString texts[] = {QStringLiteral("  12.34 "), QStringLiteral("kg"),
                                 QStringLiteral("Stable"), QString::fromLatin1(stamps.time),
                                 QString::fromLatin1(stamps.date)};
        // Columns J to N (c = 0 to 4), clear of column C, which BareCellWrites has filled on the
        // same sheet.
        for (int c = 0; c < 5; ++c)
            sheet.Range(QStringLiteral("%1%2").arg(QChar(u'J' + c)).arg(r))
                .value->SetValue(texts[c]);
    }
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes the list by value and sorts that copy, so the caller's order survives. The index is p
// times the count, rounded down: for 5 values the median is index 2, and with 10 values the p99 is
// index 9, the largest. The cap keeps p = 1 inside the list; an empty list gives 0.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// One load to run. The name is a borrowed pointer, so its text must live until the result has been
// printed.
struct SLoad
{
    const char *name;
    int sheets;
    int perSecond;
    double seconds;
};

// What one run gave. The three counts come from different places: sent is the planned number,
// written counts the engine's signals, and inWorkbook is read back from the sheets.
struct SResult
{
    qint64 sent = 0;
    qint64 written = 0;
    qint64 inWorkbook = 0;
    qint64 backlog = 0;
    // Milliseconds from the sending of a line to the signal that its row was written, as is p99
    // below.
    double median = 0;
    double p99 = 0;
    std::vector<double> windowP99; // of the rows sent in each second of the run
    double cpuPerRow = 0;          // seconds of the whole program
};

// One run of the engine under one load, into a workbook of its own.
SResult Run(CSharedLauncher &launcher, CTerminalFarm &farm, const std::vector<quint16> &ports,
            const SLoad &load, const QString &workbookPath)
{
    SResult result;
    CQuietMonitor monitor;
    CNoQuestions questions;
    {
        // Puts an empty workbook at the path the engine is given below. The scope drops these
        // references before the engine starts.
        const auto app = launcher.Create().value;
        const auto book = app->Workbooks().value->Add().value;
        book->SaveAs(workbookPath);
    }
    std::unique_ptr<CJournal> journal; // outlives the engine, which tells it of the run's end
    if (g_journal) {
        CJournal::SOptions o;
        // Named after the workbook, so each run gets a journal of its own.
        o.path = workbookPath + QStringLiteral(".journal.sqlite");
        o.collectorId = QStringLiteral("bench");
        journal = std::make_unique<CJournal>(o);
        journal->Open();
    }
    auto engine = std::make_unique<CMyGathra>(launcher, monitor, questions);
    // Null when the journal is off.
    engine->SetRowSink(journal.get());
    engine->SetWorkbookPath(workbookPath);
    engine->AllocateConnections(kTerminals, 0);
    for (int i = 0; i < kTerminals; ++i) {
        engine->SetTcpAddress(i, qToBigEndian(quint32(0x7F000001)));
        engine->SetTcpPortNumber(i, ports[size_t(i)]);
        // Deals the connections round the sheets. With 20 sheets, connections 0, 20, 40, 60 and 80
        // share sheet 1; with one sheet all of them land there.
        engine->SetSheetNumber(i, 1 + i % load.sheets);
        engine->SetNextRow(i, 0);
        int column = 3;
        // The fields take columns 3 to 7 in the order of this list.
        for (auto field : {&SColumnFields::weight, &SColumnFields::units, &SColumnFields::motion,
                           &SColumnFields::time, &SColumnFields::date})
            engine->SetColumn(i, field, column++);
        engine->SetAdvanceRows(i, true);
    }
    std::vector<std::vector<Clock::time_point>> written(kTerminals);
    QObject::connect(engine.get(), &CMyGathra::RowWritten, [&](int i, int row) {
        // Rows past kMaxRow are still counted but get no time, so they stay out of the delays.
        if (row <= CMyGathra::kMaxRow)
            written[size_t(i)].push_back(Clock::now());
        ++result.written;
    });
    if (!engine->StartCollection())
        return result;
    if (!WaitFor([&] { return farm.connected == kTerminals; }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "only %d terminals connected\n", farm.connected.load());
        return result;
    }
    // The condition is never true, so this just runs the event loop for one second.
    WaitFor([] { return false; }, std::chrono::seconds(1)); // every link reads
    farm.Reset();
    // The same product that Paced uses for its total; the two must agree, or the wait below would
    // end early or run to its limit. 2,000 a second for 30 s is 60,000.
    result.sent = qint64(load.perSecond * load.seconds);
    const double cpuBefore = CpuSeconds();
    // The farm lives on another thread, so this call is queued and returns at once, leaving this
    // thread to run the engine while the lines go out.
    QMetaObject::invokeMethod(&farm, [&] { farm.Paced(load.perSecond, load.seconds); });
    // Ends as soon as every row is counted. The extra 60 s let a slow run catch up, and bound the
    // wait if some rows never come.
    WaitFor([&] { return result.written >= result.sent; },
            std::chrono::seconds(int(load.seconds) + 60));
    // Flushed before the CPU time is read, so that the journal's outstanding work is charged to
    // the rows that caused it.
    if (journal)
        journal->Flush();
    // The minimum of 1 avoids a division by zero when no row was written.
    result.cpuPerRow = (CpuSeconds() - cpuBefore) / double(std::max<qint64>(1, result.written));
    std::vector<double> delays;
    // Two windows more than the whole seconds of the load, for lines sent late: a 30 s load gets
    // 32.
    std::vector<std::vector<double>> windows(size_t(load.seconds) + 2);
    {
        // If the wait ran out, the farm may still be sending, so its lists are read under the
        // lock.
        std::lock_guard lock(farm.mutex);
        // The earliest send of any terminal becomes second 0 of the windows.
        Clock::time_point first = Clock::time_point::max();
        for (int i = 0; i < kTerminals; ++i)
            if (!farm.sent[size_t(i)].empty())
                first = std::min(first, farm.sent[size_t(i)].front());
        // The k-th row of a connection is matched with the k-th line of its terminal, up to the
        // end of the shorter list.
        for (int i = 0; i < kTerminals; ++i)
            for (size_t k = 0; k < written[size_t(i)].size() && k < farm.sent[size_t(i)].size();
                 ++k) {
                const double delay = std::chrono::duration<double, std::milli>(
                                         written[size_t(i)][k] - farm.sent[size_t(i)][k])
                                         .count();
                delays.push_back(delay);
                // Grouped by when the line was sent, not when its row appeared: a line sent 2.7 s
                // after the first belongs to window 2. Anything beyond the last window is put into
                // it.
                const auto second =
                    size_t(std::chrono::duration<double>(farm.sent[size_t(i)][k] - first).count());
                windows[std::min(second, windows.size() - 1)].push_back(delay);
            }
    }
    for (const auto &window : windows)
        result.windowP99.push_back(Percentile(window, 0.99));
    result.median = Percentile(delays, 0.5);
    result.p99 = Percentile(delays, 0.99);
    result.backlog = farm.maxBacklog;
    engine->EndIntake();
    engine->SaveWorkbook();
    const auto sheets = engine->Workbook()->Sheets().value;
    // Counts the used rows in the sheets themselves, as a check that does not depend on the
    // engine's signals. It needs the engine's workbook, so it comes before the reset.
    for (int s = 1; s <= load.sheets; ++s)
        result.inWorkbook += sheets->Item(s).value->UsedRange().value->RowCount().value;
    // The engine goes before the terminals hang up, so it does not see 100 links drop.
    engine.reset();
    // Blocks until the farm has set its count back to zero; otherwise the next run could take the
    // old 100 for its own connections.
    QMetaObject::invokeMethod(
        &farm, [&] { farm.Disconnect(); }, Qt::BlockingQueuedConnection);
    return result;
}

void Print(const SLoad &load, const SResult &r)
{
    std::printf("%-34s %6lld sent, %6lld rows written, %6lld in the saved workbook, socket "
                "backlog %s; line feed to row: median %.1f ms, p99 %.1f ms; CPU %.1f us a row\n",
                load.name, r.sent, r.written, r.inWorkbook,
                r.backlog > 0 ? "seen (a buffer was full)" : "never", r.median, r.p99,
                r.cpuPerRow * 1e6);
    std::printf("    p99 of each second:");
    for (const double p : r.windowP99)
        std::printf(" %.0f", p);
    std::printf(" ms\n");
    // Shows each result as its run ends, even when the output goes to a pipe or a file.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bool visible = false;
    bool onlyRates = false;
    double scale = 1;
    for (int a = 1; a < argc; ++a) {
        if (qstrcmp(argv[a], "--visible") == 0)
            visible = true;
        else if (qstrcmp(argv[a], "--rates") == 0)
            onlyRates = true;
        else if (qstrcmp(argv[a], "--journal") == 0)
            g_journal = true;
        else if (qstrcmp(argv[a], "--scale") == 0 && a + 1 < argc)
            scale = std::atof(argv[++a]);
    }

    // Declared before the launcher and the farm, so it is destroyed after them, and the workbooks
    // and the profile are removed last.
    QTemporaryDir dir;
    // Set before the launcher and any engine exist, so that they find the temporary paths from the
    // start.
    qputenv("PONDERIX_DATA_DIR", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("PONDERIX_SETTINGS", dir.filePath(QStringLiteral("none.conf")).toLocal8Bit());
    SCalcOptions options;
    options.headless = !visible;
    options.profile = dir.filePath(QStringLiteral("profile"));
    CSharedLauncher launcher(options);
    // This call starts LibreOffice; the later ones reuse it.
    if (!launcher.Create().Ok()) {
        std::fprintf(stderr, "LibreOffice did not start\n");
        return 1;
    }
    std::printf("LibreOffice %s, journal %s\n", visible ? "visible" : "headless",
                g_journal ? "on" : "off");
    const auto scratch = ScratchSheet(launcher);
    const double bare = BareCellWrites(*scratch, 3000);
    const double bareRows = BareRows(*scratch, 600);
    std::printf("single-cell writes:        %8.0f /s\n", bare);
    std::printf("bare simple-mode rows:     %8.0f /s (5 single cells each)\n", bareRows);

    QThread farmThread;
    CTerminalFarm farm;
    // Moved before Listen runs, so the servers are created on the farm's thread.
    farm.moveToThread(&farmThread);
    farmThread.start();
    std::vector<quint16> ports;
    // Blocks until the list is filled, because the ports are used right afterwards and the lambda
    // writes to a local variable.
    QMetaObject::invokeMethod(
        &farm, [&] { ports = farm.Listen(); }, Qt::BlockingQueuedConnection);

    int run = 0;
    // Gives a new file name at each call, load1.ods, load2.ods and so on, so no run opens the
    // workbook of another.
    auto path = [&] {
        return dir.filePath(QStringLiteral("load%1.ods").arg(++run));
    };
    bool ok = true;
    // The scale shortens the time and leaves the rate alone: with 0.1 this is 3 s and 6,000
    // strings, though the printed name still says 30 s.
    const SLoad one{"(a) 2,000/s on one sheet, 30 s", 1, 2000, 30 * scale};
    if (!onlyRates) {
        const SResult a = Run(launcher, farm, ports, one, path());
        Print(one, a);
        ok = ok && a.inWorkbook == a.sent;
        const SLoad twenty{"(b) 2,000/s on 20 sheets, 60 s", 20, 2000, 60 * scale};
        const SResult b = Run(launcher, farm, ports, twenty, path());
        Print(twenty, b);
        ok = ok && b.inWorkbook == b.sent;
        rusage usage{};
        // The peak since the program started, which Linux gives in KiB, hence the division by
        // 1024. It is read before (c), so the higher rates do not raise it.
        getrusage(RUSAGE_SELF, &usage);
        std::printf("peak memory of the program at 2,000/s: %.1f MiB (LibreOffice not counted)\n",
                    usage.ru_maxrss / 1024.0);
    }

    // Stays 0 if even the first rate fails.
    int best = 0;
    for (const int rate : {4000, 8000, 10000, 12000, 16000, 20000, 25000, 30000}) {
        // A local variable rather than a temporary, because the load only points to this text and
        // Print still reads it.
        const QByteArray name = "(c) " + QByteArray::number(rate) + "/s on 20 sheets, 30 s";
        const SLoad load{name.constData(), 20, rate, 30 * scale};
        const SResult c = Run(launcher, farm, ports, load, path());
        Print(load, c);
        // The first rate that loses a row or reaches 200 ms ends the search, so the higher ones
        // are not tried. This does not change the exit status, which depends on (a) and (b).
        if (c.inWorkbook != c.sent || c.p99 >= 200)
            break;
        best = rate;
    }
    std::printf("highest rate on 20 sheets with every row written and p99 under 200 ms: %d/s\n",
                best);

    launcher.Release();
    // The thread must have ended before its QThread object is destroyed at the end of main.
    farmThread.quit();
    farmThread.wait();
    if (launcher.pid > 0) {
        ::kill(pid_t(launcher.pid), SIGTERM);
        ::waitpid(pid_t(launcher.pid), nullptr, 0);
    }
    return ok ? 0 : 1;
}
