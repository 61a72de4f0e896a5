// What 50 clients polling the status page cost a collector under load: ponderix-collect on 100
// paced loopback terminals sending 2,000 data strings a second, run twice for the same span,
// once alone and once while 50 clients ask for /status.json every 100 ms and /history every
// second over kept-alive connections. Printed for each run: the p99 and worst time lines waited
// unread (send to arrival, from the journal), the p99 of arrival to the sheet (from the page's
// own histogram, a bucket's upper bound), and in the polled run the answers, their p99 time and
// the CPU of the collector's status thread and of the whole collector. Goal: the p99 waits rise
// by at most 10 %.
//
//   bench_status [--seconds N] [--clients N]   (30 s and 50 clients unless told)

#include "CCollectRun.h"
#include "CPacedTerminals.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));

/// One client: a kept-alive connection, one request at a time; a tick that finds the last
/// answer still on its way is counted as skipped.
class CPoller : public QObject
{
public:
    // Only stores its arguments; times and mutex are held by reference and must outlive the
    // poller. The socket and timer wait for Begin, because Qt objects have to be created in the
    // thread that will run them.
    CPoller(quint16 port, std::vector<qint64> &times, std::mutex &mutex)
        : m_port(port)
        , m_times(times)
        , m_mutex(mutex)
    {}

    void Begin()
    {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { Read(); });
        m_socket->connectToHost(kLoopback, m_port);
        auto *tick = new QTimer(this);
        connect(tick, &QTimer::timeout, this, [this] { Tick(); });
        tick->start(100);
    }
    qint64 answers = 0;
    qint64 skipped = 0;
    qint64 failed = 0;

private:
    void Tick()
    {
        // Ticks before the connection is up send nothing and are not counted as skipped.
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (!m_pending.isEmpty()) {
            ++skipped;
            return;
        }
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Counts requests sent, not ticks, as a skipped tick returns above. Every tenth request
        // asks for the last second of history, which at 100 ms a tick is about once a second.
        if (++m_ticks % 10 == 0)
            Ask("/history?since=" + QByteArray::number(now - 1000));
        else
            Ask("/status.json");
    }
    void Ask(const QByteArray &target)
    {
        // Set until the whole answer has been read; while it is not empty, Tick sends nothing.
        // That keeps a single request on the connection, so one timer is enough.
        m_pending = target;
        m_asked.start();
        m_socket->write("GET " + target +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n\r\n");
    }
    void Read()
    {
        // An answer may arrive in pieces, so bytes gather here and the method returns until
        // headers and body are complete.
        m_buffer += m_socket->readAll();
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const qsizetype at = m_buffer.indexOf("Content-Length: ");
        // 16 is the length of the header's name, colon and space. The next 12 bytes hold the
        // number, cut at the carriage return. Without the header the body counts as empty.
        const qint64 length =
            at < 0 ? 0 : m_buffer.mid(at + 16, 12).split('\r').first().toLongLong();
        // The 4 is the blank line's two line ends: headers ending at 100 with a body of 500 need
        // 604 bytes.
        if (m_buffer.size() < end + 4 + length)
            return;
        // An answer with another status is still counted and timed below, so failed is a part of
        // answers.
        if (!m_buffer.startsWith("HTTP/1.1 200"))
            ++failed;
        m_buffer.remove(0, end + 4 + length);
        ++answers;
        {
            const std::lock_guard lock(m_mutex);
            // Microseconds from just before the request was written to the end of the body.
            m_times.push_back(m_asked.nsecsElapsed() / 1000);
        }
        m_pending.clear();
    }

    quint16 m_port;
    std::vector<qint64> &m_times;
    std::mutex &m_mutex;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_buffer;
    QByteArray m_pending;
    QElapsedTimer m_asked;
    int m_ticks = 0;
};

quint16 FreePort()
{
    QTcpServer probe;
    // Listening without a port lets the system pick a free one. The probe closes on return, which
    // leaves the number for the collector to bind.
    probe.listen(kLoopback);
    return probe.serverPort();
}

/// CPU seconds of process pid, or of its thread named thread.
double CpuSeconds(qint64 pid, const QByteArray &thread = {})
{
    const auto ticks = [](const QString &stat) {
        QFile file(stat);
        if (!file.open(QIODevice::ReadOnly))
            return 0.0;
        const QByteArray text = file.readAll();
        // The process name stands in parentheses and may itself hold spaces or parentheses, so
        // fields are counted from behind the last one. The first is then the state, and indexes 11
        // and 12 are user and system time in clock ticks: 250 ticks at 100 a second make 2.5 s.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
               double(::sysconf(_SC_CLK_TCK));
    };
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    if (thread.isEmpty())
        return ticks(proc + QStringLiteral("/stat"));
    for (const QString &task :
         QDir(proc + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(proc + QStringLiteral("/task/") + task + QStringLiteral("/comm"));
        // The kernel ends comm with a line feed, hence the trim. The first thread of that name is
        // taken.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == thread)
            return ticks(proc + QStringLiteral("/task/") + task + QStringLiteral("/stat"));
    }
    // No thread has that name. Two such readings subtract to 0 in the printed figure.
    return -1;
}

/// The row-delay histogram of /metrics: cumulative counts by upper bound.
std::vector<std::pair<double, double>> DelayBuckets(quint16 port)
{
    std::vector<std::pair<double, double>> buckets;
    QTcpSocket socket;
    socket.connectToHost(kLoopback, port);
    if (!socket.waitForConnected(5000))
        return buckets;
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\nConnection: close\r\n\r\n");
    QByteArray raw;
    // The request asks for the connection to be closed, so the loop ends when the server closes
    // it, or after 3 s without data.
    while (socket.waitForReadyRead(3000))
        raw += socket.readAll();
    for (const QByteArray &line : raw.split('\n')) {
        if (!line.startsWith("ponderix_row_delay_seconds_bucket{le=\""))
            continue;
        // 38 is the length of the prefix tested above, so the bound runs from there to the closing
        // quote. The overflow bucket becomes 1e9, which keeps the bounds numeric and in order.
        const QByteArray le = line.mid(38, line.indexOf('"', 38) - 38);
        buckets.emplace_back(le == "+Inf" ? 1e9 : le.toDouble(),
                             line.mid(line.lastIndexOf(' ') + 1).toDouble());
    }
    return buckets;
}

double HistogramP99(const std::vector<std::pair<double, double>> &before,
                    const std::vector<std::pair<double, double>> &after)
{
    // A failed request leaves its list empty; sizes that differ or nothing to compare give -1.
    if (before.size() != after.size() || after.empty())
        return -1;
    // The counts run since the collector started, and the last bucket holds all rows, so
    // differences leave just the rows of the measured span.
    const double total = after.back().second - before.back().second;
    for (size_t k = 0; k < after.size(); ++k)
        if (after[k].second - before[k].second >= 0.99 * total)
            return after[k].first;
    return -1;
}

// Takes a copy because it sorts, so the caller's order stays. An empty list gives -1.
qint64 Percentile(std::vector<qint64> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    // For 150 values and p 0.99 the index is 148, the second largest. The cap matters when p
    // reaches 1.
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// The -1 defaults stand for not measured; main takes a negative p99 as a failed run.
struct SFigures
{
    qint64 p99 = -1, worst = -1, rows = 0;
    double sheetP99 = -1;
};

// Runs one collector from start to stop: wait until it is collecting, start the load, let it
// settle, start the pollers, then read counters on both sides of a pause. With clients at 0 the
// same steps run without pollers, so the two runs differ in nothing else.
SFigures RunOnce(const QString &folder, int seconds, int clients)
{
    SFigures figures;
    CPacedTerminals terminals(100);
    const quint16 port = FreePort();
    CCollectRun run(folder);
    CCollectRun::SSetup setup;
    setup.ports = terminals.Ports();
    setup.settings = "[Status]\nListen=127.0.0.1:" + QByteArray::number(port) + '\n';
    if (!run.Start(setup) ||
        !run.WaitForOutput("collecting from 100 connections", 1, std::chrono::minutes(3))) {
        std::printf("the collector did not start:\n%s\n", run.Output().constData());
        return figures;
    }
    // The load starts after this wait, so that a terminal still connecting does not shorten the
    // measured stream.
    run.Until([&] { return terminals.Connected() == 100; }, std::chrono::seconds(30));
    terminals.Start(2000);
    run.Pause(std::chrono::seconds(5)); // past the first sheet writes

    // The pollers share one thread with its own event loop, so they keep polling while this thread
    // pauses or waits for /metrics.
    QThread clientThread;
    std::vector<std::unique_ptr<CPoller>> pollers;
    std::vector<qint64> answerTimes;
    std::mutex mutex;
    clientThread.start();
    for (int k = 0; k < clients; ++k) {
        pollers.push_back(std::make_unique<CPoller>(port, answerTimes, mutex));
        pollers.back()->moveToThread(&clientThread);
        // Begin is queued to clientThread, where moveToThread has just placed the poller. The
        // lambda takes the plain pointer by value, since later push_backs may move the vector's
        // elements.
        QMetaObject::invokeMethod(pollers.back().get(), [p = pollers.back().get()] { p->Begin(); });
    }
    const qint64 from = QDateTime::currentMSecsSinceEpoch();
    const auto bucketsBefore = DelayBuckets(port);
    // CPU is read right beside the pause, inside the two /metrics requests, so that serving those
    // adds little to the figures.
    const double statusCpu = CpuSeconds(run.ProcessId(), "status");
    const double allCpu = CpuSeconds(run.ProcessId());
    run.Pause(std::chrono::seconds(seconds));
    const double statusCpuAfter = CpuSeconds(run.ProcessId(), "status");
    const double allCpuAfter = CpuSeconds(run.ProcessId());
    const auto bucketsAfter = DelayBuckets(port);
    const qint64 to = QDateTime::currentMSecsSinceEpoch();
    // A poller's socket and timer must be destroyed in the thread that runs them. The blocking
    // call waits for that, which keeps the captured reference valid, and it has to come before
    // quit, while the event loop can still run it.
    for (auto &poller : pollers)
        QMetaObject::invokeMethod(
            poller.get(), [&poller] { poller.reset(); }, Qt::BlockingQueuedConnection);
    clientThread.quit();
    clientThread.wait();
    terminals.Stop();
    run.Stop(std::chrono::seconds(120));

    std::vector<qint64> waits;
    // Rows are picked by sending time, so those sent while settling or after the closing readings
    // are left out.
    for (const SRowWait &row : run.Waits())
        if (row.sentMs >= from && row.sentMs < to)
            waits.push_back(row.Wait());
    figures.rows = qint64(waits.size());
    figures.p99 = Percentile(waits, 0.99);
    figures.worst = waits.empty() ? -1 : *std::max_element(waits.begin(), waits.end());
    figures.sheetP99 = HistogramP99(bucketsBefore, bucketsAfter);
    std::printf("%2d clients: %lld rows in %d s; unread p99 %lld ms, worst %lld ms; arrival to "
                "sheet p99 <= %.3f s; collector CPU %.1f s (%.0f %%), status thread %.2f s "
                "(%.1f %%)\n",
                clients, figures.rows, seconds, figures.p99, figures.worst, figures.sheetP99,
                allCpuAfter - allCpu, 100 * (allCpuAfter - allCpu) / seconds,
                statusCpuAfter - statusCpu, 100 * (statusCpuAfter - statusCpu) / seconds);
    if (clients > 0) {
        const std::lock_guard lock(mutex);
        std::printf("            %zu answers, p99 %.1f ms, worst %.1f ms\n", answerTimes.size(),
                    Percentile(answerTimes, 0.99) / 1000.0,
                    answerTimes.empty()
                        ? -1.0
                        : *std::max_element(answerTimes.begin(), answerTimes.end()) / 1000.0);
    }
    std::fflush(stdout);
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 30;
    int clients = 50;
    for (int a = 1; a < argc; ++a) {
        if (qstrcmp(argv[a], "--seconds") == 0 && a + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++a]));
        else if (qstrcmp(argv[a], "--clients") == 0 && a + 1 < argc)
            clients = std::max(1, std::atoi(argv[++a]));
    }
    QTemporaryDir dir;
    // The runs follow one another, each with its own folder and collector, so that the first run's
    // load is gone before the second is measured.
    const SFigures alone = RunOnce(dir.filePath(QStringLiteral("alone")), seconds, 0);
    const SFigures polled = RunOnce(dir.filePath(QStringLiteral("polled")), seconds, clients);
    // Negative when the collector did not start or no row fell into the span.
    if (alone.p99 < 0 || polled.p99 < 0)
        return 1;
    // A p99 of 0 ms has no percentage to rise from, so the rise is given as 0.
    const double rise =
        alone.p99 > 0 ? 100.0 * double(polled.p99 - alone.p99) / double(alone.p99) : 0;
    // The goal is mentioned only when the rise is above 10 % and also more than 1 ms, the waits
    // being whole milliseconds: 5 to 6 ms is +20 % but passes, 20 to 23 ms does not. Missing the
    // goal leaves the exit code at 0.
    std::printf("unread p99 %lld ms alone, %lld ms polled: %+.0f %%%s\n", alone.p99, polled.p99,
                rise, rise > 10 && polled.p99 - alone.p99 > 1 ? "  goal: at most +10 %" : "");
    return 0;
}
