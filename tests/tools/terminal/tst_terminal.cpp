/*
 * Runs the terminal simulator as a child process and checks it from both sides: Control gives it
 * commands on standard input, while a TCP socket, or a pseudo-terminal in one test, plays the peer
 * that polls it. Each test starts a terminal of its own, because load, zero, unit and held lines
 * persist from one command to the next. Most tests pass an interval of 0 and get their lines by
 * asking for them. Reads from the peer side have deadlines, so a silent terminal ends in a failed
 * comparison instead of a hang.
 */
#include "CTerminalProcess.h"

#include "protocols/ScaleProtocol.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kWait = 10000; // ms; generous, for a loaded machine

// The line end is part of the pattern, so a cut line fails. "   0.00 kg GR\r\n" matches; " M"
// after GR marks motion.
const QRegularExpression kSimpleLine(QStringLiteral("^ *-?\\d+\\.\\d\\d (lb|kg) GR( M)?\\r\\n$"));

// The terminal program, started with the given arguments, spoken to on standard input.
using CTerminal = CTerminalProcess;

// Reads whole lines from a socket until count of them have come.
QByteArrayList ReadLines(QTcpSocket &socket, int count)
{
    QByteArrayList lines;
    QDeadlineTimer deadline(kWait);
    while (lines.size() < count && !deadline.hasExpired()) {
        // Lines already buffered are looked for first, since waitForReadyRead waits for new data
        // only. The short wait lets the deadline be checked again; once it has passed, the caller
        // gets fewer lines than it asked for.
        if (!socket.canReadLine() && !socket.waitForReadyRead(100))
            continue;
        // Lines beyond count stay in the socket for the next call.
        while (socket.canReadLine() && lines.size() < count)
            lines.append(socket.readLine());
    }
    return lines;
}

// Reads until size bytes have come, or until nothing more comes for a while.
QByteArray ReadBytes(QTcpSocket &socket, qsizetype size)
{
    QByteArray bytes;
    // With size 0 the caller expects silence: the loop then listens for the whole 200 ms and
    // returns whatever came, so an unwanted answer shows up in the comparison.
    QDeadlineTimer deadline(size > 0 ? kWait : 200);
    while (bytes.size() < size || size == 0) {
        if (deadline.hasExpired())
            break;
        // Takes all that is there, even beyond size, so an answer that is too long is not cut to
        // fit.
        if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(50))
            bytes += socket.readAll();
    }
    return bytes;
}

bool Connect(QTcpSocket &socket, quint16 port)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(kWait);
}

double Weight(const QByteArray &line)
{
    // Without the trim, the padding in "   0.00 kg GR" would make the first piece empty, and each
    // padded weight would read as 0.
    return line.trimmed().split(' ').first().toDouble();
}

} // namespace

class TestTerminal : public QObject
{
    Q_OBJECT
private slots:
    void formats_data();
    void formats();
    void peerCommands();
    void protocols_data();
    void protocols();
    void framesParse_data();
    void framesParse();
    void printBuffer();
    void linesAtInterval();
    void dropRefuseAccept();
    void pty();
    void badArguments_data();
    void badArguments();
    void continuousStream();
};

void TestTerminal::formats_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("pattern");

    QTest::newRow("simple") << QStringList{} << kSimpleLine.pattern();
    QTest::newRow("stx") << QStringList{"--format", "stx"}
                         << "^\\x02 *-?\\d+\\.\\d\\d (lb|kg) GR( M)?\\r\\n$";
    QTest::newRow("asterisks") << QStringList{"--format", "asterisks"}
                               << "^\\* *-?\\d+\\.\\d\\d \\*(lb|kg) GR( M)?\\*\\r\\n$";
    // This format has no padding and names the state in each line, M or S, where the others add M
    // only in motion.
    QTest::newRow("fields") << QStringList{"--format", "fields", "--delimiter", ";"}
                            << "^\\d{4};-?\\d+\\.\\d\\d;(lb|kg);[MS]\\r\\n$";
}

void TestTerminal::formats()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, pattern);

    CTerminal terminal(QStringList{"--interval", "0"} + arguments);
    QVERIFY2(terminal.First().startsWith("tcp 127.0.0.1:"), terminal.First());
    QTcpSocket socket;
    QVERIFY(Connect(socket, terminal.Port()));
    QVERIFY(terminal.Control("send 20"));
    const QByteArrayList lines = ReadLines(socket, 20);
    // Checked before the loop, which would pass on an empty list.
    QCOMPARE(lines.size(), 20);
    const QRegularExpression expression(pattern);
    for (const QByteArray &line : lines)
        QVERIFY2(expression.match(QString::fromLatin1(line)).hasMatch(), line.constData());
}

void TestTerminal::peerCommands()
{
    CTerminal terminal({"--interval", "0"});
    QTcpSocket socket;
    QVERIFY(Connect(socket, terminal.Port()));

    socket.write("W");
    const QByteArray pounds = ReadLines(socket, 1).value(0);
    QVERIFY2(kSimpleLine.match(QString::fromLatin1(pounds)).hasMatch(), pounds.constData());
    QVERIFY(pounds.contains(" lb "));

    // U gives no line of its own, so the one line read is the answer to W, already in the new
    // unit.
    socket.write("U\rW\r");
    const QByteArray kilograms = ReadLines(socket, 1).value(0);
    QVERIFY(kilograms.contains(" kg "));
    // The load is unchanged between the two polls, so only unit and rounding differ: 12.34 lb
    // would be 5.597, shown as 5.60 kg.
    QCOMPARE(Weight(kilograms), qRound(Weight(pounds) / 2.20462 * 100) / 100.0);

    // Two commands in one write, with nothing between them; the unit stays kg from the step
    // before.
    socket.write("ZW");
    QCOMPARE(ReadLines(socket, 1).value(0), QByteArray("   0.00 kg GR\r\n"));
}

void TestTerminal::protocols_data()
{
    // Each step is either a control command (after "!") or what the peer sends, followed by
    // the answer expected to it exactly; an empty answer means none comes.
    QTest::addColumn<QString>("protocol");
    // The steps of a row share one terminal, so their order matters: a load, a zero or a unit set
    // in one step holds for those after it.
    QTest::addColumn<QList<QByteArrayList>>("steps");

    // Z makes the 50 lb on the platform the new zero, and later loads are measured from there:
    // 1200 lb reads (1200 - 50) / 2.20462 = 521.63 kg, with O in front because it is over the
    // capacity of 1000. Right after a load W answers with M, but P without it.
    QTest::newRow("standard") << "standard"
                              << QList<QByteArrayList>{
                                     {"\nW\r", "\n 1G      12.34lb\r"},
                                     {"!load 50"},
                                     {"\nW\r", "\n 1GM     50.00lb\r"},
                                     {"\nP\r", "\n 1G      50.00lb\r"},
                                     {"\nT\r", "\n 1T      50.00lb\r"},
                                     {"\nW\r", "\nZ1N       0.00lb\r"},
                                     {"\nZ\r", "\nZ1G       0.00lb\r"},
                                     {"\nU\r", "\nZ1G       0.00kg\r"},
                                     {"!load 1200"},
                                     {"\nP\r", "\nO1G     521.63kg\r"},
                                     {"\nD\r", "\nOK\r"},
                                     {"\nX\r", "\n?\r"},
                                 };
    // Z and U are carried out without an answer. With the zero at 50, a load of -100 lb reads -150
    // lb, which is -68.04 kg.
    QTest::newRow("two-line") << "twoLine"
                              << QList<QByteArrayList>{
                                     {"W\r", "\n     12.34 lb\r\n000\r\x03"},
                                     {"!load 50"},
                                     {"W\r", "\n     50.00 lb\r\n100\r\x03"},
                                     {"Z\r", ""},
                                     {"W\r", "\n      0.00 lb\r\n200\r\x03"},
                                     {"S\r", "\n200\r\x03"},
                                     {"U\r", ""},
                                     {"!load -100"},
                                     {"W\r", "\n    -68.04 kg\r\n500\r\x03"},
                                     {"D\r", "\n?\r\x03"},
                                 };
    // SI answers at once, with D while the load settles; S gives the stable weight. Outside the
    // range a sign replaces the weight.
    QTest::newRow("level-0/1") << "level01"
                               << QList<QByteArrayList>{
                                      {"SI\r\n", "S S      12.34 lb\r\n"},
                                      {"!load 50"},
                                      {"SI\r\n", "S D      50.00 lb\r\n"},
                                      {"S\r\n", "S S      50.00 lb\r\n"},
                                      {"T\r\n", "T S      50.00 lb\r\n"},
                                      {"SI\r\n", "S S       0.00 lb\r\n"},
                                      {"Z\r\n", "Z A\r\n"},
                                      {"U\r\n", "U A\r\n"},
                                      {"!load 1100"},
                                      {"SI\r\n", "S +\r\n"},
                                      {"!load -30"},
                                      {"SI\r\n", "S -\r\n"},
                                      {"D\r\n", "ES\r\n"},
                                      {"W\r\n", "ES\r\n"},
                                  };
    // The zero is taken at 5 lb, so the load of 1500 reads 1495.00.
    QTest::newRow("continuous") << "continuous"
                                << QList<QByteArrayList>{
                                       {"W", "    12.34 lb S\r\n"}, {"!load 5"},
                                       {"W", "     5.00 lb M\r\n"}, {"Z", ""},
                                       {"W", "     0.00 lb S\r\n"}, {"!load 1500"},
                                       {"W", "  1495.00 lb O\r\n"}, {"D", "?\r\n"},
                                   };
    // A command it does not know gets no answer here, and neither does D with nothing held.
    QTest::newRow("generic") << "generic"
                             << QList<QByteArrayList>{
                                    {"!load 50"},
                                    {"W", "  50.00 lb GR M\r\n"},
                                    {"D\r", ""},
                                    {"X", ""},
                                };
}

void TestTerminal::protocols()
{
    QFETCH(QString, protocol);
    QFETCH(QList<QByteArrayList>, steps);

    CTerminal terminal({"--interval", "0", "--protocol", protocol, "--capacity", "1000"});
    QTcpSocket socket;
    QVERIFY(Connect(socket, terminal.Port()));
    for (const QByteArrayList &step : steps) {
        // A control step has a single element, so it must not reach the step[1] below.
        if (step[0].startsWith('!')) {
            QVERIFY(terminal.Control(step[0].mid(1)));
            continue;
        }
        socket.write(step[0]);
        // The expected size also picks the way of reading: an empty answer makes ReadBytes listen
        // for silence.
        QCOMPARE(ReadBytes(socket, step[1].size()), step[1]);
    }
}

void TestTerminal::framesParse_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QByteArray>("poll");
    QTest::newRow("generic") << "generic" << QByteArray("W");
    QTest::newRow("standard") << "standard" << QByteArray("\nW\r");
    QTest::newRow("two-line") << "twoLine" << QByteArray("W\r");
    QTest::newRow("level-0/1") << "level01" << QByteArray("SI\r\n");
    QTest::newRow("continuous") << "continuous" << QByteArray("W");
}

void TestTerminal::framesParse()
{
    // What the simulator says is what the profiles read: weight, motion while a load settles,
    // and over capacity where the frame can say so.
    QFETCH(QString, protocol);
    QFETCH(QByteArray, poll);
    const EProtocol profile = ProtocolFromKey(protocol.toLatin1()).value();
    QCOMPARE(Commands(profile).print.isEmpty(), false);

    CTerminal terminal({"--interval", "0", "--protocol", protocol, "--capacity", "1000"});
    QTcpSocket socket;
    QVERIFY(Connect(socket, terminal.Port()));
    const auto reading = [&] {
        socket.write(poll);
        QByteArray frame;
        QDeadlineTimer deadline(kWait);
        // A frame may arrive in pieces, so reading goes on to the end mark of the profile. After
        // the deadline the incomplete frame is parsed as it is, and the checks on it fail.
        while (!frame.endsWith(FrameEnd(profile)) && !deadline.hasExpired()) {
            if (socket.waitForReadyRead(50))
                frame += socket.readAll();
        }
        return ParseFrame(SProtocol{profile}, frame);
    };
    QVERIFY(terminal.Control("load 250.5"));
    SScaleReading settling = reading();
    QVERIFY(settling.motion);
    QCOMPARE(settling.weight.trimmed().toDouble(), 250.5);
    QVERIFY(settling.weightIsNumber);
    QCOMPARE(settling.units, "lb");
    // Settling is counted in polls here: the first two after a load report motion, the third is
    // stable. The two discarded readings after the next load serve the same purpose.
    QVERIFY(reading().motion);
    const SScaleReading settled = reading();
    QVERIFY(!settled.motion);
    QVERIFY(!settled.Has(kStatusOver));

    QVERIFY(terminal.Control("load 1500"));
    reading();
    reading();
    const SScaleReading over = reading();
    // At 1500 on a capacity of 1000, standard, twoLine and level01 must give kStatusOver; the
    // other two profiles are expected to read without it.
    const bool saysOver = profile != EProtocol::Generic && profile != EProtocol::Continuous;
    QCOMPARE(over.Has(kStatusOver), saysOver);
}

void TestTerminal::printBuffer()
{
    CTerminal terminal({"--interval", "0", "--hold"});
    QTcpSocket socket;
    QVERIFY(Connect(socket, terminal.Port()));
    QVERIFY(terminal.Control("send 3"));
    QVERIFY(!socket.waitForReadyRead(200)); // held, not sent
    socket.write("D\r");
    QCOMPARE(ReadLines(socket, 3).size(), 3);
    socket.write("D\r"); // emptied by the first
    // A second D that sent the lines again would put them ahead of the marker, and the next line
    // read would not be "end". With the hold off, the marker itself goes out directly.
    QVERIFY(terminal.Control("hold off"));
    QVERIFY(terminal.Control("raw end\\r\\n"));
    QCOMPARE(ReadLines(socket, 1).value(0), QByteArray("end\r\n"));
}

void TestTerminal::linesAtInterval()
{
    CTerminal terminal({"--interval", "20"});
    QTcpSocket socket;
    QVERIFY(Connect(socket, terminal.Port()));
    QCOMPARE(ReadLines(socket, 5).size(), 5);
}

void TestTerminal::dropRefuseAccept()
{
    CTerminal terminal({"--interval", "0"});
    QTcpSocket socket;
    QVERIFY(Connect(socket, terminal.Port()));
    QVERIFY(terminal.Control("drop"));
    // The socket learns of the close only while events are processed, which this macro does
    // between its tries.
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, kWait);

    QVERIFY(terminal.Control("refuse"));
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, terminal.Port());
    QVERIFY(!refused.waitForConnected(kWait));
    // waitForConnected also returns false on a timeout; the error tells a closed port from a
    // silent one.
    QCOMPARE(refused.error(), QAbstractSocket::ConnectionRefusedError);

    QVERIFY(terminal.Control("accept"));
    QTcpSocket again;
    QVERIFY(Connect(again, terminal.Port()));
    again.write("W");
    QCOMPARE(ReadLines(again, 1).size(), 1);
}

void TestTerminal::pty()
{
    CTerminal terminal({"--pty", "--interval", "0"});
    QVERIFY2(terminal.First().startsWith("pty /dev/"), terminal.First());
    const QByteArray path = terminal.First().mid(4);
    // O_NOCTTY keeps the device from becoming the controlling terminal of the test, and O_NONBLOCK
    // makes a read without data return -1 instead of blocking.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    QVERIFY(::write(fd, "W\r", 2) == 2);
    QByteArray received;
    char chunk[256];
    // The expression runs again on each try and adds to received. A read that returns -1 counts as
    // 0 bytes, since a negative length would make QByteArray look for a terminating NUL in chunk.
    QTRY_VERIFY_WITH_TIMEOUT(
        (received += QByteArray(chunk, qMax<ssize_t>(0, ::read(fd, chunk, sizeof chunk))))
            .endsWith('\n'),
        kWait);
    QVERIFY2(kSimpleLine.match(QString::fromLatin1(received)).hasMatch(), received.constData());
    ::close(fd);
}

void TestTerminal::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("format") << QStringList{"--format", "xml"};
    QTest::newRow("delimiter") << QStringList{"--delimiter", ";;"};
    QTest::newRow("port") << QStringList{"--port", "70000"};
    QTest::newRow("address") << QStringList{"--listen", "nowhere"};
    // Keys are case-sensitive: "standard" is accepted, this is not.
    QTest::newRow("protocol") << QStringList{"--protocol", "Standard"};
    QTest::newRow("capacity") << QStringList{"--capacity", "-5"};
}

void TestTerminal::badArguments()
{
    QFETCH(QStringList, arguments);
    QProcess process;
    process.start(CTerminalProcess::Program(), arguments);
    QVERIFY(process.waitForFinished(kWait));
    QCOMPARE(process.exitCode(), 2);
}

namespace {

struct SStream
{
    QByteArrayList lines;   // as the peer received them
    QByteArrayList reports; // what the terminal printed after its first line
};

// Runs one seeded stream to its end. Without a connection the result is empty, and the caller's
// check on the number of reports fails.
SStream ContinuousStream(const QString &seed)
{
    CTerminal terminal({"--format", "continuous", "--rate", "200", "--cycle", "100", "--weighings",
                        "5", "--seed", seed});
    QTcpSocket socket;
    SStream stream;
    if (!Connect(socket, terminal.Port()))
        return stream;
    QProcess &process = terminal.Process();
    QDeadlineTimer deadline(kWait);
    while (!deadline.hasExpired() &&
           (stream.reports.isEmpty() || !stream.reports.last().startsWith("end"))) {
        // Only the reports are read in this loop; the lines for the peer wait in the socket until
        // "end" has come.
        process.waitForReadyRead(50);
        while (process.canReadLine())
            stream.reports.append(process.readLine().trimmed());
    }
    // Whatever the terminal sent before it said "end" is on its way.
    socket.waitForReadyRead(200);
    while (socket.bytesAvailable() || socket.waitForReadyRead(200))
        while (socket.canReadLine())
            stream.lines.append(socket.readLine());
    return stream;
}

} // namespace

void TestTerminal::continuousStream()
{
    const SStream stream = ContinuousStream(QStringLiteral("7"));
    // Five settled weights, one for each weighing, and the closing "end".
    QCOMPARE(stream.reports.size(), 6);
    QList<double> settled;
    for (const QByteArray &report : stream.reports.first(5)) {
        QVERIFY2(report.startsWith("settled "), report.constData());
        settled.append(report.mid(8).toDouble());
    }
    // Of the words after "end", the first is compared with the number of lines received and the
    // third with the number of stable ones.
    const QByteArrayList end = stream.reports.last().split(' ');
    QCOMPARE(end.value(0), QByteArray("end"));
    QCOMPARE(end.value(1).toInt(), stream.lines.size());

    // Zero and stable on an empty platform, motion while a load comes and goes, and each
    // settled weight as one run of stable readings, in the order the terminal reported them.
    QList<double> runs;
    int stable = 0;
    bool inRun = false;
    for (const QByteArray &line : stream.lines) {
        QVERIFY2(kSimpleLine.match(QString::fromLatin1(line)).hasMatch(), line.constData());
        const bool motion = line.contains(" M");
        const double weight = Weight(line);
        stable += motion ? 0 : 1;
        const bool loaded = !motion && weight != 0;
        if (loaded && !inRun)
            runs.append(weight);
        // The weight may not change within a run. The test of loaded comes first, as runs is still
        // empty before the first load.
        QVERIFY(!loaded || weight == runs.last());
        inRun = loaded;
    }
    QCOMPARE(runs, settled);
    QCOMPARE(end.value(3).toInt(), stable);
    QVERIFY(Weight(stream.lines.first()) == 0 && Weight(stream.lines.last()) == 0);

    // The seed makes it repeatable; another seed gives other loads.
    QCOMPARE(ContinuousStream(QStringLiteral("7")).lines, stream.lines);
    QVERIFY(ContinuousStream(QStringLiteral("8")).lines != stream.lines);
}

QTEST_GUILESS_MAIN(TestTerminal)
#include "tst_terminal.moc"
