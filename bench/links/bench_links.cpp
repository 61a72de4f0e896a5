// Framing through both links: 20-byte lines over a pty and over loopback TCP, and one poll of
// 100 idle serial links (the engine polls every 100 ms).

#include "links/CETermSock.h"
#include "links/CMyCommPort.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Measures how fast the serial and TCP links cut a stream of bytes into lines, and what it costs
// to poll serial links that have nothing to say. The two line benchmarks write a batch into the
// far end and read until every line has come out, so nothing is left over for the next pass. The
// serial link is read by direct calls, while the TCP link reports through signals and needs the
// application object that main creates first.
constexpr char kLine[] = "     12.34 lb GR M\r\n"; // 20 bytes with its line feed
// Without the terminating zero that sizeof counts.
constexpr int kLineSize = sizeof kLine - 1;
static_assert(kLineSize == 20);

QByteArray Lines(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(kLine, kLineSize);
    return bytes;
}

// Owns both ends of a pty and closes them when destroyed, so a copy would close them twice; the
// poll benchmark therefore holds these by pointer. If openpty fails, the path stays empty.
struct SPty
{
    int master = -1;
    int slave = -1;
    QString path;
    SPty()
    {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = QString::fromLocal8Bit(name);
    }
    ~SPty()
    {
        ::close(master);
        ::close(slave);
    }
};

void BM_SerialLines(benchmark::State &state)
{
    SPty pty;
    CMyCommPort port;
    port.SetDevicePath(pty.path);
    if (!port.OpenPort()) {
        state.SkipWithError("cannot open the pty");
        return;
    }
    // Under the pty's 4 KB input buffer, so one write always goes through.
    constexpr int kBatch = 150;
    // 150 lines of 20 bytes are 3,000 bytes.
    const QByteArray batch = Lines(kBatch);
    char destination[260];
    for (auto _ : state) {
        if (::write(pty.master, batch.constData(), size_t(batch.size())) != batch.size()) {
            state.SkipWithError("short write");
            return;
        }
        int lines = 0;
        // One read may bring only part of the batch, so reading and taking out lines alternate
        // until all 150 have been counted.
        while (lines < kBatch) {
            port.ReadPending();
            while (port.GetDataString(destination, 259))
                ++lines;
        }
    }
    state.SetBytesProcessed(state.iterations() * batch.size());
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SerialLines);

void BM_TcpLines(benchmark::State &state)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at zero, so bind picks a free one and getsockname writes it back into
    // address for Connect.
    socklen_t size = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr *>(&address), size);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size);

    CETermSock link;
    long lines = 0;
    char destination[65531];
    // Each signal stands for one line, whose length is asked for first and then used to take it.
    QObject::connect(&link, &CETermSock::TermData, [&] {
        const qint32 n = link.GetPendingLength();
        if (link.TakePending(destination, n))
            ++lines;
    });
    bool connected = false;
    QObject::connect(&link, &CETermSock::TermConnected, [&] { connected = true; });
    link.Connect(address.sin_addr.s_addr, ntohs(address.sin_port));
    // Works on the same thread as Connect, because the kernel completes the connection from the
    // listen queue.
    const int peer = ::accept(listener, nullptr, nullptr);
    while (!connected)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    constexpr int kBatch = 1000;
    const QByteArray batch = Lines(kBatch);
    for (auto _ : state) {
        // The count is never set back, so each pass aims 1,000 lines beyond the last.
        const long target = lines + kBatch;
        if (::send(peer, batch.constData(), size_t(batch.size()), 0) != batch.size()) {
            state.SkipWithError("short send");
            break;
        }
        while (lines < target)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    state.SetBytesProcessed(state.iterations() * batch.size());
    state.SetItemsProcessed(state.iterations() * kBatch);
    ::close(peer);
    ::close(listener);
}
BENCHMARK(BM_TcpLines);

void BM_PollIdleSerialLinks(benchmark::State &state)
{
    constexpr int kLinks = 100;
    // Declared before the ports, so the ports are destroyed first, while their ptys are still
    // open.
    std::vector<std::unique_ptr<SPty>> ptys;
    std::vector<std::unique_ptr<CMyCommPort>> ports;
    for (int i = 0; i < kLinks; ++i) {
        ptys.push_back(std::make_unique<SPty>());
        ports.push_back(std::make_unique<CMyCommPort>());
        ports.back()->SetDevicePath(ptys.back()->path);
        if (!ports.back()->OpenPort()) {
            state.SkipWithError("cannot open a pty");
            return;
        }
    }
    char destination[260];
    // One pass polls all 100 links once. Nothing is ever written to them, so this is the cost of
    // finding no data.
    for (auto _ : state) {
        for (auto &port : ports) {
            port->ReadPending();
            benchmark::DoNotOptimize(port->GetDataString(destination, 259));
        }
    }
    state.SetItemsProcessed(state.iterations() * kLinks);
}
BENCHMARK(BM_PollIdleSerialLinks);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the options it knows; anything left over is reported and ends the
    // program.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
