/*
 * Tests how COM numbers map to device paths, the serial link, serial port discovery and the TCP
 * link, with kernel ptys and loopback sockets in place of hardware. A serial test writes on a
 * pty's master side, waits until the bytes are queued, polls the link once and takes the finished
 * strings. A TCP test runs the event loop and watches the link's signals, with a QTcpServer or a
 * simulated terminal process as the peer. One test object runs all the slots, so they share its
 * temporary directory and use different file names in it. The tests of log messages share one
 * global list and clear it before use.
 */
#include "CTerminalProcess.h"
#include "Descriptors.h"
#include "TermiosProbe.h"
#include "config/CInstallSettings.h"
#include "links/CETermSock.h"
#include "links/CMyCommPort.h"
#include "links/CPortMap.h"
#include "links/SerialDiscovery.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int kWait = 10000; // ms; generous, for a loaded machine

// A pty pair: the test plays the terminal on the master side, the link opens the slave path.
// The test keeps a slave descriptor too, to look at the line settings and the input queue.
class CPty
{
public:
    CPty()
    {
        // If openpty fails, the path stays empty and IsValid() says so; the descriptors stay -1,
        // and the fcntl below then fails without effect.
        char name[256] = {};
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0)
            m_path = QString::fromLocal8Bit(name);
        // A read of the empty master side has to return at once, or the loop in Received() would
        // block on its last round instead of ending.
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~CPty() { Close(); }
    void Close()
    {
        // Setting the descriptors to -1 lets Close() run again from the destructor without closing
        // a number that has since gone to another file.
        for (int *fd : {&m_master, &m_slave}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }
    bool IsValid() const { return !m_path.isEmpty(); }
    QString Path() const { return m_path; }
    int Slave() const { return m_slave; }
    // Bytes that arrived on the slave side and have not been read.
    int Waiting() const
    {
        // Linux counts unfinished lines here only when the tty is out of canonical mode. Send()
        // therefore needs the link to have opened the device first: on a fresh pty, a chunk
        // without a line feed would not show up and the wait would run out.
        int n = 0;
        ioctl(m_slave, FIONREAD, &n);
        return n;
    }
    // Writes bytes as the terminal and waits until all of them can be read in one go.
    bool Send(const QByteArray &bytes) const
    {
        // Bytes already queued are added to the target: with 2 waiting and 5 sent, the loop waits
        // for 7.
        const int before = Waiting();
        // The master does not block, so a chunk too big for the pty is written in part. That
        // counts as a failure, as the rest would not arrive in the same read.
        if (::write(m_master, bytes.constData(), size_t(bytes.size())) != bytes.size())
            return false;
        QDeadlineTimer deadline(kWait);
        // The kernel hands the bytes from master to slave in the background, so they may not be
        // readable yet when write returns.
        while (Waiting() < before + bytes.size()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(1);
        }
        return true;
    }
    QByteArray Received() const
    {
        QByteArray all;
        char chunk[512];
        // Ends when the read gives -1 because nothing is left, or 0. What has arrived so far is
        // returned, possibly nothing, so a caller waiting for more has to collect over several
        // calls.
        for (ssize_t n; (n = ::read(m_master, chunk, sizeof chunk)) > 0;)
            all.append(chunk, n);
        return all;
    }

private:
    int m_master = -1;
    // Kept open for the whole test: the pty then keeps its settings and queue when the link closes
    // its own descriptor, and the settings put back can still be read.
    int m_slave = -1;
    QString m_path;
};

// Sends bytes and polls the link once, so that everything sent arrives in one read.
bool Feed(const CPty &pty, CMyCommPort &port, const QByteArray &bytes)
{
    if (!pty.Send(bytes))
        return false;
    // A single poll has to empty the queue. If bytes stayed behind, a later poll would read them
    // together with the next chunk, and the case would no longer test the chunks it lists.
    port.ReadPending();
    return pty.Waiting() == 0;
}

// Takes finished strings until the link has none left. The buffer has one byte more than size for
// the closing zero, and the copy ends at the first zero, so this suits data strings without zero
// bytes. With the default size a string may have up to 258 bytes.
QByteArrayList TakeAll(CMyCommPort &port, qint32 size = 259)
{
    QByteArrayList strings;
    QByteArray destination(size + 1, '\0');
    while (port.GetDataString(destination.data(), size))
        strings.append(QByteArray(destination.constData()));
    return strings;
}

// Plays both owners of a TCP link: takes every pending byte at each data notification.
class COwner : public QObject
{
public:
    // With take = false the owner only notes the indexes and leaves the bytes in the link, which
    // lets a test look at a growing pending buffer. The link is captured by reference and must
    // exist while notifications can arrive.
    explicit COwner(CETermSock &link, bool take = true)
    {
        connect(&link, &CETermSock::TermData, this, [&link, this, take](int index) {
            indexes.append(index);
            if (!take)
                return;
            // Takes whatever is pending, not a frame it looked for. Two frames in one chunk come
            // out as two strings only if the link notifies for the first before it adds bytes of
            // the second, so the framing tests check that as well.
            const qint32 n = link.GetPendingLength();
            QByteArray bytes(n, '\0');
            if (link.TakePending(bytes.data(), n))
                strings.append(bytes);
        });
    }
    QByteArrayList strings;
    QList<int> indexes;
};

// In network byte order, as both Connect() and sockaddr_in get it here; the port numbers are
// passed to Connect() in host order.
quint32 Loopback()
{
    return htonl(INADDR_LOOPBACK);
}

int SocketOption(int fd, int level, int name)
{
    // Stays -1 if the call fails, which matches neither the 0 nor the 1 a switch option is
    // compared with.
    int value = -1;
    socklen_t size = sizeof value;
    getsockopt(fd, level, name, &value, &size);
    return value;
}

int Ioctl(int fd, unsigned long request)
{
    // Stays -1 if the call fails. The caller waits for 0, so a failed request runs into its
    // deadline and is not taken for an empty queue.
    int value = -1;
    ioctl(fd, request, &value);
    return value;
}

// The simulated terminal, run as its own process, on loopback; lines only on command.
class CTerminal : public CTerminalProcess
{
public:
    bool Start(const QStringList &arguments = {})
    {
        return CTerminalProcess::Start(
                   QStringList{QStringLiteral("--interval"), QStringLiteral("0")} + arguments) &&
               Port() != 0;
    }
};

} // namespace

class TestLinks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    // The serial port map
    void portMap_data();
    void portMap();
    void portNumberOfDevice();
    void setPortNumber_data();
    void setPortNumber();

    // Serial link
    void lineSettings_data();
    void lineSettings();
    void serialFraming_data();
    void serialFraming();
    void serialFrameEndsAndSevenBits_data();
    void serialFrameEndsAndSevenBits();
    void serialLimits_data();
    void serialLimits();
    void serialOverflow_data();
    void serialOverflow();
    void pendingKeptAcrossReopen();
    void closedLink();
    void exclusiveOpen();
    void failedSetupReleasesDevice();
    void serialWrite();
    void serialWriteGivesUp();
    void deviceDisappearsAndComesBack();

    // Serial port discovery
    void completeSerInfo_data();
    void completeSerInfo();
    void portMarking_data();
    void portMarking();
    void serInfoForPorts();
    void discoverThisMachine();
    void discoverMappedDevice();

    // TCP link
    void tcpFraming_data();
    void tcpFraming();
    void connectionIndex();
    void takePending_data();
    void takePending();
    void tcpOverflow();
    void ownerClosesWhileHandlingData();
    void connectionRefused();
    void connectTimesOut();
    void closedByPeerAndReconnect();
    void closedWhileConnecting();
    void reconnectWhilePending();
    void keepAlive_data();
    void keepAlive();
    void linkEventsAreLogged();
    void serialErrorsKeepTheReason_data();
    void serialErrorsKeepTheReason();
    void linksAreNotInherited();

private:
    // A connected link and the server side of its connection.
    bool ConnectLink(CETermSock &link, QTcpServer &server, QTcpSocket *&peer);
    // Lives as long as the test object, so files made by one test are still there in the next.
    // QFile::link fails on a name that exists, so a new test needs a name of its own.
    QTemporaryDir m_dir;
};

void TestLinks::initTestCase()
{
    // A failure here stops the run before the first test; otherwise the tests that put files or
    // links in the directory would fail one after another with misleading messages.
    QVERIFY(m_dir.isValid());
}

// ---- The serial port map

void TestLinks::portMap_data()
{
    QTest::addColumn<QByteArray>("ports"); // the [Ports] group
    QTest::addColumn<int>("k");
    QTest::addColumn<QString>("path");

    // The defaults are three blocks of 32 numbers, each counting its devices from 0: COM1 to COM32
    // are ttyS, COM33 to COM64 ttyUSB and COM65 to COM96 ttyACM. COM33 is thus ttyUSB0, as 33 - 33
    // = 0.
    QTest::newRow("COM1") << QByteArray() << 1 << "/dev/ttyS0";
    QTest::newRow("COM32") << QByteArray() << 32 << "/dev/ttyS31";
    QTest::newRow("COM33") << QByteArray() << 33 << "/dev/ttyUSB0";
    QTest::newRow("COM64") << QByteArray() << 64 << "/dev/ttyUSB31";
    QTest::newRow("COM65") << QByteArray() << 65 << "/dev/ttyACM0";
    QTest::newRow("COM96") << QByteArray() << 96 << "/dev/ttyACM31";
    // Past the third block there is no default and the path is empty, though a number such as 200
    // can still be given a device in the settings.
    QTest::newRow("COM97 has none") << QByteArray() << 97 << "";
    QTest::newRow("COM255 has none") << QByteArray() << 255 << "";
    QTest::newRow("out of range") << QByteArray() << 256 << "";
    QTest::newRow("override") << QByteArray("COM5=/dev/serial/by-id/usb-x\n") << 5
                              << "/dev/serial/by-id/usb-x";
    QTest::newRow("override of one without default")
        << QByteArray("COM200=/dev/ttyXR0\n") << 200 << "/dev/ttyXR0";
    QTest::newRow("override leaves others")
        << QByteArray("COM5=/dev/ttyUSB3\n") << 6 << "/dev/ttyS5";
    // Settings readers such as QSettings take an unquoted comma as a list separator; the path has
    // to come back whole.
    QTest::newRow("comma in path") << QByteArray("COM6=/dev/serial/by-path/usb-0:1,2-port0\n") << 6
                                   << "/dev/serial/by-path/usb-0:1,2-port0";
    // An empty value is a setting too: it removes the default ttyUSB0 instead of falling back to
    // it.
    QTest::newRow("taken away") << QByteArray("COM33=\n") << 33 << "";
}

void TestLinks::portMap()
{
    QFETCH(QByteArray, ports);
    QFETCH(int, k);
    QFETCH(QString, path);

    const QString file = m_dir.filePath(QStringLiteral("ponderix.conf"));
    QFile ini(file);
    // The rows share one file, so the entries of the row before have to be cut away.
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write("[Ports]\n" + ports);
    // Closed before the map is made, or the text could still be in the QFile's buffer when the
    // settings are read.
    ini.close();

    // The braces matter: with round brackets this line would declare a function named map that
    // takes a CInstallSettings.
    const CPortMap map{CInstallSettings(file)};
    QCOMPARE(map.DevicePath(k), path);
}

// The way back from a device to its COM number, where 0 means that no number reaches it. A pty has
// no default number, so it shows whether a set path is found.
void TestLinks::portNumberOfDevice()
{
    CPty pty;
    QVERIFY(pty.IsValid());
    // A by-id name is a link to the kernel's name; both must reach the same number.
    const QString byId = m_dir.filePath(QStringLiteral("usb-adapter-if00"));
    QVERIFY(QFile::link(pty.Path(), byId));

    CPortMap map;
    QCOMPARE(map.PortNumber(QStringLiteral("/dev/ttyS3")), 4);
    QCOMPARE(map.PortNumber(QStringLiteral("/dev/ttyACM31")), 96);
    QCOMPARE(map.PortNumber(pty.Path()), 0);
    QCOMPARE(map.PortNumber(QString()), 0);

    // Only the by-id link is entered, yet the pty's own name has to give 5 as well, so the
    // comparison must follow links on both sides.
    map.SetDevicePath(5, byId);
    QCOMPARE(map.PortNumber(pty.Path()), 5);
    QCOMPARE(map.PortNumber(byId), 5);
    // A number set for a device wins over the device's default number.
    map.SetDevicePath(7, QStringLiteral("/dev/ttyS2"));
    // By default ttyS2 would be COM3.
    QCOMPARE(map.PortNumber(QStringLiteral("/dev/ttyS2")), 7);
}

void TestLinks::setPortNumber_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("path");

    // Two kinds of refusal that differ in what they leave behind: 0 is no port number and changes
    // nothing, while 255 is a number without a device and clears the path. With the old path still
    // in place, the next open would reach a terminal nobody chose.
    QTest::newRow("0 refused, path kept") << 0 << false << "/dev/previous";
    QTest::newRow("12") << 12 << true << "/dev/ttyS11";
    QTest::newRow("40") << 40 << true << "/dev/ttyUSB7";
    // The previous device must not stay chosen.
    QTest::newRow("255 without device") << 255 << false << "";
}

void TestLinks::setPortNumber()
{
    QFETCH(int, n);
    QFETCH(bool, result);
    QFETCH(QString, path);

    CMyCommPort port;
    QVERIFY(port.DevicePath().isEmpty());
    port.SetDevicePath(QStringLiteral("/dev/previous"));
    QCOMPARE(port.SetPortNumber(quint8(n), CPortMap()), result);
    QCOMPARE(port.DevicePath(), path);
}

// ---- Serial link

void TestLinks::lineSettings_data()
{
    QTest::addColumn<int>("baudCode");
    QTest::addColumn<int>("formatCode");
    QTest::addColumn<quint32>("baud");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<bool>("parity");
    QTest::addColumn<bool>("odd");
    QTest::addColumn<bool>("twoStop");

    // The name gives the code and the expected setting. Baud codes above 10 fall back to 9600 and
    // format codes above 5 to 8N1, so an unknown code still gives a line that can be opened.
    QTest::newRow("0: 300 8N1") << 0 << 0 << 300u << 8 << false << false << false;
    QTest::newRow("1: 1200") << 1 << 0 << 1200u << 8 << false << false << false;
    QTest::newRow("2: 2400") << 2 << 0 << 2400u << 8 << false << false << false;
    QTest::newRow("3: 4800") << 3 << 0 << 4800u << 8 << false << false << false;
    QTest::newRow("4: 9600") << 4 << 0 << 9600u << 8 << false << false << false;
    // 14400 and 56000 have no constant in the classic termios interface, so a link that went
    // through a table of B constants could not set them.
    QTest::newRow("5: 14400, no B constant") << 5 << 0 << 14400u << 8 << false << false << false;
    QTest::newRow("6: 19200") << 6 << 0 << 19200u << 8 << false << false << false;
    QTest::newRow("7: 38400") << 7 << 0 << 38400u << 8 << false << false << false;
    QTest::newRow("8: 56000, no B constant") << 8 << 0 << 56000u << 8 << false << false << false;
    QTest::newRow("9: 57600") << 9 << 0 << 57600u << 8 << false << false << false;
    QTest::newRow("10: 115200") << 10 << 0 << 115200u << 8 << false << false << false;
    QTest::newRow("11: 9600") << 11 << 0 << 9600u << 8 << false << false << false;
    QTest::newRow("255: 9600") << 255 << 0 << 9600u << 8 << false << false << false;
    QTest::newRow("8E1") << 6 << 1 << 19200u << 8 << true << false << false;
    QTest::newRow("7E1") << 6 << 2 << 19200u << 7 << true << false << false;
    QTest::newRow("7O1") << 6 << 3 << 19200u << 7 << true << true << false;
    QTest::newRow("7N1") << 6 << 4 << 19200u << 7 << false << false << false;
    QTest::newRow("7N2") << 6 << 5 << 19200u << 7 << false << false << true;
    QTest::newRow("format 6: 8N1") << 6 << 6 << 19200u << 8 << false << false << false;
}

void TestLinks::lineSettings()
{
    QFETCH(int, baudCode);
    QFETCH(int, formatCode);
    QFETCH(quint32, baud);
    QFETCH(int, dataBits);
    QFETCH(bool, parity);
    QFETCH(bool, odd);
    QFETCH(bool, twoStop);

    CPty pty;
    QVERIFY(pty.IsValid());
    // Kept to compare with after the close. A fresh pty is not raw, and the check below makes sure
    // of it: otherwise the later raw checks would pass without the link having done anything.
    const STtyProbe before = ProbeTty(pty.Slave());
    QVERIFY(!before.raw);

    CMyCommPort port;
    port.SetDevicePath(pty.Path());
    QVERIFY(port.SetBaudCode(quint8(baudCode)));
    QVERIFY(port.SetDataFormat(quint8(formatCode)));
    QCOMPARE(port.BaudRate(), baud);
    QVERIFY(port.OpenPort());

    const SSerialLine line = port.Line();
    QCOMPARE(int(line.byteSize), dataBits);
    // The line's codes are 0 for no parity, 1 for odd and 2 for even, and for stop bits 0 for one
    // and 2 for two. So 7O1 expects parity 1 and stop bits 0, and 8E1 expects parity 2.
    QCOMPARE(line.parity, quint8(parity ? (odd ? 1 : 2) : 0));
    QCOMPARE(line.stopBits, quint8(twoStop ? 2 : 0));
    // A pty keeps the baud rate, the modes, the sense of parity and the stop bits; it forces 8
    // bits without parity, so those are read from what the link applies.
    const STtyProbe open = ProbeTty(pty.Slave());
    QCOMPARE(open.baudRate, baud);
    QVERIFY(open.raw);
    QVERIFY(!open.flowControl);
    QCOMPARE(open.odd, odd);
    QCOMPARE(open.twoStop, twoStop);
    // This probe starts with every flag set, so it also shows flags that the link has to clear and
    // that were already clear on the pty.
    const STtyProbe applied = ProbeApplied(line);
    QCOMPARE(applied.dataBits, dataBits);
    QCOMPARE(applied.parity, parity);
    QCOMPARE(applied.odd, odd);
    QCOMPARE(applied.twoStop, twoStop);
    QCOMPARE(applied.baudRate, baud);
    QVERIFY(applied.raw);
    QVERIFY(!applied.flowControl);

    // The device gets back the settings it had, also after a reopen.
    QVERIFY(port.OpenPort());
    QVERIFY(port.ClosePort());
    const STtyProbe after = ProbeTty(pty.Slave());
    QCOMPARE(after.baudRate, before.baudRate);
    QCOMPARE(after.raw, before.raw);
}

void TestLinks::serialFraming_data()
{
    // Each chunk arrives in one read; after its poll the link hands out the strings listed.
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QList<QByteArrayList>>("strings");
    QTest::addColumn<int>("left"); // pending bytes at the end

    // Nothing comes out after the first two polls, as the line feed is still missing; the third
    // completes the string from all three chunks.
    QTest::newRow("over several polls")
        << QByteArrayList{"  12", ".34 lb", " GR\r\n"}
        << QList<QByteArrayList>{{}, {}, {"  12.34 lb GR\r\n"}} << 0;
    QTest::newRow("three in one read") << QByteArrayList{"1\r\n2\r\n3\r\n"}
                                       << QList<QByteArrayList>{{"1\r\n", "2\r\n", "3\r\n"}} << 0;
    // Asterisks vanish before framing and before counting: the two after the line feed and the one
    // sent alone leave nothing pending, and the next string is just 7 and its line feed.
    QTest::newRow("asterisks dropped everywhere")
        << QByteArrayList{"*  1*2.34 lb*\r\n**", "*", "*7\n"}
        << QList<QByteArrayList>{{"  12.34 lb\r\n"}, {}, {"7\n"}} << 0;
    // The STX after the line feed belongs to the next string and stays as the one pending byte.
    QTest::newRow("STX and CR kept, no start looked for")
        << QByteArrayList{"x\x02  5.00 kg\r\n\x02"} << QList<QByteArrayList>{{"x\x02  5.00 kg\r\n"}}
        << 1;
    QTest::newRow("tail waits for its line feed")
        << QByteArrayList{"a\nb", "c"} << QList<QByteArrayList>{{"a\n"}, {}} << 2;
}

void TestLinks::serialFraming()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QList<QByteArrayList>, strings);
    QFETCH(int, left);

    CPty pty;
    CMyCommPort port;
    port.SetDevicePath(pty.Path());
    QVERIFY(port.OpenPort());
    // The strings are compared after each poll and not at the end, so a string that comes out too
    // early or too late fails at its own chunk.
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        QVERIFY(Feed(pty, port, chunks[i]));
        QCOMPARE(TakeAll(port), strings[i]);
    }
    QCOMPARE(port.PendingCount(), left);
}

void TestLinks::serialFrameEndsAndSevenBits_data()
{
    QTest::addColumn<char>("end");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QByteArray>("bytes"); // in one read
    QTest::addColumn<QByteArrayList>("strings");
    QTest::addColumn<int>("left");

    // With CR as the end, the LF of a CR LF pair opens the next frame. The eight bytes left are
    // that LF and the seven characters of " 1G 2.0".
    QTest::newRow("CR ends, the LF starts the next")
        << '\r' << 0 << false << QByteArray("\n 1G 1.00lb\r\n 1G 2.0")
        << QByteArrayList{"\n 1G 1.00lb\r"} << 8;
    // Raw mode keeps the asterisk between the zeros, which would otherwise be dropped. The three
    // bytes after the ETX wait for the next one.
    QTest::newRow("ETX ends, CR LF inside")
        << '\x03' << 0 << true << QByteArray("\n 1.00 lb\r\n0*0\r\x03\n 2")
        << QByteArrayList{"\n 1.00 lb\r\n0*0\r\x03"} << 3;
    QTest::newRow("LF is no end for ETX")
        << '\x03' << 0 << false << QByteArray("a\nb\n") << QByteArrayList{} << 4;
    QTest::newRow("8N1 keeps high bits")
        << '\n'
        << 0 << false << QByteArray("\xb1\xb5 g\n") << QByteArrayList{"\xb1\xb5 g\n"} << 0;
    // Masked with 0x7F, 0xB1 becomes 1, 0xEB becomes k and 0x8D becomes CR, so the bytes read 12.5
    // kg and a line end. The literal is split before the last 1 because a hex escape takes in
    // every hex digit that follows, and \xaa1 would be one number too big for a char.
    for (const auto &[name, format] : {std::pair{"7E1", 2}, {"7O1", 3}, {"7N1", 4}, {"7N2", 5}}) {
        // The parity bit goes before framing: 0x8A is a line feed, 0xAA an asterisk.
        QTest::addRow("%s masks high bits", name) << '\n'
                                                  << format << false
                                                  << QByteArray("\xb1\xb2.\xb5 \xeb\xe7\x8d\x8a\xaa"
                                                                "1\n")
                                                  << QByteArrayList{"12.5 kg\r\n", "1\n"} << 0;
    }
    // 0x8D is a CR once its top bit is gone, so the end of the frame has to be looked for after
    // masking. Without that this string would not end.
    QTest::newRow("7 bits, CR end masked in")
        << '\r' << 2 << false << QByteArray("\n S\x8d") << QByteArrayList{"\n S\r"} << 0;
}

void TestLinks::serialFrameEndsAndSevenBits()
{
    QFETCH(char, end);
    QFETCH(int, format);
    QFETCH(bool, raw);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArrayList, strings);
    QFETCH(int, left);

    CPty pty;
    CMyCommPort port;
    // The default that the tests which set no frame end depend on.
    QCOMPARE(port.FrameEnd(), '\n');
    port.SetDevicePath(pty.Path());
    port.SetDataFormat(quint8(format));
    // End, format and raw mode are set before the open and the first poll, so no byte of the case
    // is handled under the defaults.
    port.SetFrameEnd(end);
    port.SetRawMode(raw);
    QVERIFY(port.OpenPort());
    QVERIFY(Feed(pty, port, bytes));
    QCOMPARE(TakeAll(port), strings);
    QCOMPARE(port.PendingCount(), left);
}

void TestLinks::serialLimits_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("discarded"); // bytes reported thrown away; 0: no discard

    // The names count the line feed: 257 characters and the line feed make 258 bytes.
    const QByteArray line258 = QByteArray(257, 'x') + '\n';
    const QByteArray line259 = QByteArray(258, 'x') + '\n';
    // The frame end has to be among the first size - 1 bytes, here 258, which leaves room for the
    // closing zero. Once size bytes are pending and no end is found there, the whole buffer is
    // thrown away.
    QTest::newRow("258 with size 259") << line258 + "ab" << 259 << true << 2 << 0;
    QTest::newRow("259 with size 259") << line259 << 259 << false << 0 << 259;
    QTest::newRow("259 without line feed") << QByteArray(259, 'x') << 259 << false << 0 << 259;
    // One byte below the limit nothing is decided yet: the next byte may still be the line feed
    // that is too late, but the string is kept until then.
    QTest::newRow("258 without line feed waits")
        << QByteArray(258, 'x') << 259 << false << 258 << 0;
    // The line feed is byte 259, one past the reach. The abc behind it goes too, so 258 + 1 + 3 =
    // 262 bytes are reported.
    QTest::newRow("line feed just too late")
        << QByteArray(258, 'x') + "\nabc" << 259 << false << 0 << 262;
    QTest::newRow("test window size") << QByteArray(3000, 'x') + '\n' << 65529 << true << 0 << 0;
}

void TestLinks::serialLimits()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, size);
    QFETCH(bool, delivered);
    QFETCH(int, left);
    QFETCH(int, discarded);

    CPty pty;
    CMyCommPort port;
    QList<std::pair<qint64, QByteArray>> discards;
    port.SetDiscardHandler([&](qint64 count, const QByteArray &first) {
        discards.append({count, first});
    });
    port.SetDevicePath(pty.Path());
    QVERIFY(port.OpenPort());
    QVERIFY(Feed(pty, port, bytes));

    // Filled with a byte that is not zero, so the check behind the string shows that the link
    // wrote the closing zero itself.
    QByteArray destination(size + 1, '\x7f');
    QCOMPARE(port.GetDataString(destination.data(), size), delivered);
    if (delivered) {
        const qsizetype length = bytes.indexOf('\n') + 1;
        QCOMPARE(destination.left(length), bytes.left(length));
        QCOMPARE(destination.at(length), '\0');
    }
    QCOMPARE(port.PendingCount(), left);
    // A discard is reported once for the whole buffer, not once for each byte or chunk, and a
    // string that is delivered or still waiting reports none.
    QCOMPARE(discards.size(), discarded > 0 ? 1 : 0);
    if (discarded > 0) {
        QCOMPARE(discards[0].first, discarded);
        QCOMPARE(discards[0].second, bytes.left(CMyCommPort::kDiscardSample));
    }
}

void TestLinks::serialOverflow_data()
{
    QTest::addColumn<int>("pending");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("left");

    // The limit is on the bytes received: 65000 + 530 = 65530 is too many, while 65000 + 529 =
    // 65529 fits. One byte of the second chunk is an asterisk, so 65528 are kept.
    QTest::newRow("reaches 65530: all discarded") << 65000 << 530 << 0;
    QTest::newRow("65529 kept, less the asterisk") << 65000 << 529 << 65528;
}

void TestLinks::serialOverflow()
{
    QFETCH(int, pending);
    QFETCH(int, chunk);
    QFETCH(int, left);

    CPty pty;
    CMyCommPort port;
    QList<std::pair<qint64, QByteArray>> discards;
    port.SetDiscardHandler([&](qint64 count, const QByteArray &first) {
        discards.append({count, first});
    });
    port.SetDevicePath(pty.Path());
    QVERIFY(port.OpenPort());
    // The pty holds at most 4 KB at a time.
    for (int fed = 0; fed < pending; fed += 2500)
        QVERIFY(Feed(pty, port, QByteArray(qMin(2500, pending - fed), 'x')));
    // The filling has no line feed and GetDataString is not called in between, so the limit of a
    // single string does not come into play and the bytes pile up, 2500 to a poll.
    QCOMPARE(port.PendingCount(), pending);
    QVERIFY(discards.isEmpty());
    // Asterisks are dropped from what is kept, but a discard counts every byte received.
    QVERIFY(Feed(pty, port, "*" + QByteArray(chunk - 1, 'y')));
    QCOMPARE(port.PendingCount(), left);
    if (left > 0) {
        QVERIFY(discards.isEmpty());
        return;
    }
    QCOMPARE(discards.size(), 1);
    // The count takes in the asterisk, although it would not have been stored: 65530, not 65529.
    QCOMPARE(discards[0].first, pending + chunk);
    const QByteArray all = QByteArray(pending, 'x') + "*" + QByteArray(chunk - 1, 'y');
    QCOMPARE(discards[0].second, all.left(CMyCommPort::kDiscardSample));
}

void TestLinks::pendingKeptAcrossReopen()
{
    CPty pty;
    CMyCommPort port;
    port.SetDevicePath(pty.Path());
    QVERIFY(port.OpenPort());
    // The four bytes after the line feed are the ones that have to survive. Two reopens follow,
    // one without and one with a close before it, and a part of the string arrives after each, so
    // a buffer cleared at either shows up in the final 56.78.
    QVERIFY(Feed(pty, port, "  12.34 lb\r\n  56"));
    QCOMPARE(TakeAll(port), QByteArrayList{"  12.34 lb\r\n"});

    QVERIFY(port.OpenPort()); // reopening an open link, as a reset does
    QVERIFY(Feed(pty, port, ".7"));
    QVERIFY(port.ClosePort());
    QVERIFY(port.OpenPort());
    QVERIFY(Feed(pty, port, "8 lb\r\n"));
    QCOMPARE(TakeAll(port), QByteArrayList{"  56.78 lb\r\n"});
}

void TestLinks::closedLink()
{
    CMyCommPort port;
    // Closing a link that is not open reports false and does no more. The same holds after a
    // failed open, which the end of this test checks.
    QVERIFY(!port.ClosePort());
    QVERIFY(!port.IsOpen());
    QVERIFY(!port.WriteBytes("W", 1));
    QVERIFY(!port.OpenPort()); // no device chosen

    port.SetDevicePath(m_dir.filePath(QStringLiteral("no-such-device")));
    QVERIFY(!port.OpenPort());
    QCOMPARE(port.LastError(), ESerialError::NotFound);
    // A poll of a closed link tries to open its device again, so with nothing at that path it has
    // to fail quietly.
    QVERIFY(!port.ReadPending());
    QVERIFY(!port.ClosePort());
}

void TestLinks::exclusiveOpen()
{
    CPty pty;
    CMyCommPort first;
    CMyCommPort second;
    first.SetDevicePath(pty.Path());
    second.SetDevicePath(pty.Path());
    QVERIFY(first.OpenPort());
    // A flock belongs to the open file and not to the process, so two links in this one process
    // keep each other out as two programs would.
    QVERIFY(!second.OpenPort());
    QCOMPARE(second.LastError(), ESerialError::Busy);

    // Another program that locks the device is kept out too.
    const int other = ::open(QFile::encodeName(pty.Path()).constData(), O_RDWR | O_NOCTTY);
    // If the open is refused, the other program is already kept out. If it gets through, the lock
    // must stop it.
    if (other >= 0) {
        QCOMPARE(flock(other, LOCK_EX | LOCK_NB), -1);
        ::close(other);
    }

    // A reopen of the holder does not let the other one in, and a close does.
    QVERIFY(first.OpenPort());
    // The second link must find no moment between the holder's close and its new open in which the
    // device is left unlocked.
    QVERIFY(!second.OpenPort());
    QVERIFY(first.ClosePort());
    QVERIFY(second.OpenPort());
}

void TestLinks::failedSetupReleasesDevice()
{
    // A file that opens but is no terminal fails after the open and the lock.
    const QString path = m_dir.filePath(QStringLiteral("not-a-tty"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    CMyCommPort port;
    port.SetDevicePath(path);
    QVERIFY(!port.OpenPort());
    QCOMPARE(port.LastError(), ESerialError::NotSerial);
    QVERIFY(!port.IsOpen());

    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    // The lock can be had only if the failed open closed its descriptor. One left open would still
    // hold the lock and keep the device busy until the program ends.
    QCOMPARE(flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

void TestLinks::serialWrite()
{
    CPty pty;
    CMyCommPort port;
    port.SetDevicePath(pty.Path());
    QVERIFY(port.OpenPort());
    // Writing no bytes is reported as a failure, also on an open link.
    QVERIFY(!port.WriteBytes("W", 0));
    QVERIFY(port.WriteBytes("W\r", 2));
    QVERIFY(port.WriteBytes("D\r", 2));
    QByteArray received;
    // Each try empties the master side, so the parts have to be added up over the tries; comparing
    // a single read would miss an answer that comes in two pieces.
    QTRY_VERIFY_WITH_TIMEOUT((received += pty.Received()) == "W\rD\r", kWait);
}

void TestLinks::serialWriteGivesUp()
{
    // A terminal that takes nothing: the pty's output fills up, and a write must not hang.
    CPty pty;
    CMyCommPort port;
    port.SetDevicePath(pty.Path());
    QVERIFY(port.OpenPort());
    // A second, non-blocking descriptor fills the same output queue. Filling it through the link
    // itself would already run into the wait that is to be tested.
    const int filler = ::open(QFile::encodeName(pty.Path()).constData(), O_WRONLY | O_NONBLOCK);
    QVERIFY(filler >= 0);
    // The pty moves bytes on in the background; it is full when pauses make no more room.
    const char byte = 'x';
    // Three rounds in a row without a single byte taken count as full, with 50 ms after each
    // round. A byte that does get in sets the count back to 0, as the kernel may still be moving
    // data to the master side.
    for (int quiet = 0; quiet < 3; QThread::msleep(50)) {
        bool wrote = false;
        while (::write(filler, &byte, 1) == 1)
            wrote = true;
        quiet = wrote ? 0 : quiet + 1;
    }
    ::close(filler);
    QVERIFY(!port.WriteBytes("W\r", 2));
    QCOMPARE(port.LastError(), ESerialError::Timeout);
}

void TestLinks::deviceDisappearsAndComesBack()
{
    // A fixed name for a device that comes and goes, as /dev/serial/by-id gives an adapter.
    const QString path = m_dir.filePath(QStringLiteral("usb-scale-adapter"));
    // On the heap so that it can be destroyed in the middle of the test, which closes both ends as
    // an unplugged adapter would.
    auto first = std::make_unique<CPty>();
    QVERIFY(QFile::link(first->Path(), path));

    CMyCommPort port;
    port.SetDevicePath(path);
    QVERIFY(port.OpenPort());
    QVERIFY(Feed(*first, port, "  1.00 lb\r\n  2"));
    QCOMPARE(TakeAll(port), QByteArrayList{"  1.00 lb\r\n"});

    // Unplugged: the link lets the device go, and fails to find it while it is away.
    first.reset();
    QVERIFY(QFile::remove(path));
    // The comma expression polls on each try and looks only at whether the link is still open, as
    // the hangup may take a few polls to show.
    QTRY_VERIFY_WITH_TIMEOUT((port.ReadPending(), !port.IsOpen()), kWait);
    QVERIFY(!port.ReadPending());
    QVERIFY(!port.IsOpen());

    // Plugged in again: the next poll opens it, and the bytes after the last line feed remain.
    CPty second;
    QVERIFY(QFile::link(second.Path(), path));
    // The poll that opens the device again still returns false, so its result alone does not tell
    // whether the link is open; IsOpen() does.
    QVERIFY(!port.ReadPending());
    QVERIFY(port.IsOpen());
    QVERIFY(Feed(second, port, ".00 lb\r\n"));
    // The 2 came from the first pty and the rest from the second, so the pending bytes outlived
    // the loss of the device.
    QCOMPARE(TakeAll(port), QByteArrayList{"  2.00 lb\r\n"});
}

// ---- Serial port discovery

void TestLinks::completeSerInfo_data()
{
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("friendlyName");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("friendlyAfter");
    QTest::addColumn<QString>("descriptionAfter");

    // The description is made from the friendly name by cutting the bracketed port name and the
    // space before it. That happens only when the description is empty and the bracket closes the
    // name.
    QTest::newRow("bracketed port cut") << "COM5"
                                        << "USB Serial (COM5)"
                                        << ""
                                        << "USB Serial (COM5)"
                                        << "USB Serial";
    QTest::newRow("no friendly name") << "COM3"
                                      << ""
                                      << ""
                                      << "COM3"
                                      << "COM3";
    // The cut depends on the first closing bracket being the last character. Here the first one
    // belongs to (A), so the name is taken over uncut.
    QTest::newRow("first ) not last") << "COM5"
                                      << "Port (A) (COM5)"
                                      << ""
                                      << "Port (A) (COM5)"
                                      << "Port (A) (COM5)";
    QTest::newRow("text after bracket") << "COM5"
                                        << "Port (COM5) x"
                                        << ""
                                        << "Port (COM5) x"
                                        << "Port (COM5) x";
    // Cutting here would leave an empty description, so the whole name is used.
    QTest::newRow("bracket at the start") << "COM5"
                                          << " (COM5)"
                                          << ""
                                          << " (COM5)"
                                          << " (COM5)";
    QTest::newRow("description kept") << "COM5"
                                      << "X (COM5)"
                                      << "FT232R USB UART"
                                      << "X (COM5)"
                                      << "FT232R USB UART";
}

void TestLinks::completeSerInfo()
{
    QFETCH(QString, portName);
    QFETCH(QString, friendlyName);
    QFETCH(QString, description);

    SSerInfo info{QString(), portName, friendlyName, false, description};
    CompleteSerInfo(info);
    // QTEST compares with the column of that name in the current data row, so these two columns
    // need no QFETCH.
    QTEST(info.friendlyName, "friendlyAfter");
    QTEST(info.description, "descriptionAfter");
}

void TestLinks::portMarking_data()
{
    QTest::addColumn<QStringList>("friendlyNames");
    QTest::addColumn<int>("k");
    QTest::addColumn<bool>("marked");

    QTest::newRow("bracketed") << QStringList{"USB Serial (COM5)"} << 5 << true;
    QTest::newRow("another port") << QStringList{"USB Serial (COM5)"} << 6 << false;
    // The port name must be followed by another character; at the very end of the text it does not
    // count.
    QTest::newRow("ends with the port name") << QStringList{"COM1"} << 1 << false;
    // For a one-digit port the next character has to be the closing bracket, or COM1 would be
    // marked by COM12.
    QTest::newRow("COM1 is not COM12") << QStringList{"X (COM12)"} << 1 << false;
    QTest::newRow("COM12") << QStringList{"X (COM12)"} << 12 << true;
    // Two digits are not checked that way: COM12 is found in COM123. A change to the search that
    // alters this fails here.
    QTest::newRow("two digits take any next") << QStringList{"X (COM123)"} << 12 << true;
    // The search goes on after a hit that does not count: the first COM1 is followed by a 2, the
    // second by a space and the third by the bracket.
    QTest::newRow("later occurrence") << QStringList{"COM12 and COM1 (COM1)"} << 1 << true;
    QTest::newRow("second record") << QStringList{"A (COM3)", "B (COM40)"} << 40 << true;
    QTest::newRow("none present") << QStringList{} << 1 << false;
}

void TestLinks::portMarking()
{
    QFETCH(QStringList, friendlyNames);
    QFETCH(int, k);
    QFETCH(bool, marked);

    QList<SSerInfo> ports;
    for (const QString &name : friendlyNames)
        ports.append(SSerInfo{QString(), QString(), name, false, QString()});
    QCOMPARE(IsPortMarked(ports, k), marked);
}

void TestLinks::serInfoForPorts()
{
    CPty pty;
    const QString byId = m_dir.filePath(QStringLiteral("usb-FTDI_FT232R-if00-port0"));
    QVERIFY(QFile::link(pty.Path(), byId));
    CPortMap map;
    // The map knows the adapter by its by-id link, while the list of present ports below names the
    // pty itself. The two have to be matched for the port to become COM5.
    map.SetDevicePath(5, byId);

    const QList<SPresentPort> present = {
        {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("ttyUSB0"),
         QStringLiteral("FT232R USB UART"), true},
        {QStringLiteral("/dev/ttyS0"), QStringLiteral("ttyS0"), QString(), false},
        {QStringLiteral("/dev/ttyXR0"), QStringLiteral("ttyXR0"), QStringLiteral("Card"), false},
        {pty.Path(), pty.Path().mid(5), QStringLiteral("Scale adapter"), true},
    };
    const QList<SSerInfo> ports = SerInfoForPorts(present, map);
    // A port without a COM number is left out of the result, as the user could not choose it. The
    // others keep their order, which the checks by index need.
    QCOMPARE(ports.size(), 3); // no number reaches /dev/ttyXR0

    QCOMPARE(ports[0].devicePath, "/dev/ttyUSB0");
    QCOMPARE(ports[0].portName, "COM33");
    QCOMPARE(ports[0].friendlyName, "FT232R USB UART (COM33)");
    QCOMPARE(ports[0].description, "FT232R USB UART");
    QVERIFY(ports[0].usb);
    QCOMPARE(ports[1].portName, "COM1");
    // Without a description the device's short name takes its place, in the friendly name and in
    // the description.
    QCOMPARE(ports[1].friendlyName, "ttyS0 (COM1)");
    QCOMPARE(ports[1].description, "ttyS0");
    QVERIFY(!ports[1].usb);
    QCOMPARE(ports[2].portName, "COM5");
    QCOMPARE(ports[2].friendlyName, "Scale adapter (COM5)");

    for (int k : {1, 5, 33})
        QVERIFY2(IsPortMarked(ports, k), qPrintable(QString::number(k)));
    for (int k : {2, 3, 34})
        QVERIFY2(!IsPortMarked(ports, k), qPrintable(QString::number(k)));
}

// A pty that the installation maps to COM9 is marked like a port the system lists; a mapped
// path with no device behind it is not.
void TestLinks::discoverMappedDevice()
{
    CPty pty;
    QVERIFY(pty.IsValid());
    CPortMap map;
    map.SetDevicePath(9, pty.Path());
    map.SetDevicePath(10, m_dir.filePath(QStringLiteral("no-such-device")));
    // A directory exists at its path but is no device, so being there is not enough for a mapped
    // path to be listed.
    map.SetDevicePath(11, m_dir.path());
    const auto discovered = DiscoverSerialPorts(map);
    if (!discovered.Ok())
        QSKIP(qPrintable(discovered.Error()));
    const QList<SSerInfo> ports = discovered.Value();
    QVERIFY(IsPortMarked(ports, 9));
    QVERIFY(!IsPortMarked(ports, 10));
    QVERIFY(!IsPortMarked(ports, 11));
    const auto found = std::find_if(ports.cbegin(), ports.cend(),
                                    [](const SSerInfo &info) { return info.portName == "COM9"; });
    QVERIFY(found != ports.cend());
    QCOMPARE(found->devicePath, pty.Path());
}

void TestLinks::discoverThisMachine()
{
    const auto discovered = DiscoverSerialPorts(CPortMap());
    if (!discovered.Ok())
        QSKIP(qPrintable(discovered.Error()));
    const QList<SSerInfo> ports = discovered.Value();
    // Whatever this machine has, every record marks the port it names.
    for (const SSerInfo &info : std::as_const(ports)) {
        QVERIFY(info.portName.startsWith(QLatin1String("COM")));
        // What follows COM in the port name has to be a number, and the record's own friendly name
        // has to mark it, which ties the naming to the search that the user's choice depends on.
        QVERIFY(IsPortMarked(ports, info.portName.mid(3).toInt()));
        QVERIFY(!info.devicePath.isEmpty());
    }
}

// ---- TCP link

bool TestLinks::ConnectLink(CETermSock &link, QTcpServer &server, QTcpSocket *&peer)
{
    // A server that already listens is used as it is, so a test may set one up itself before it
    // connects.
    if (!server.isListening() && !server.listen(QHostAddress::LocalHost))
        return false;
    // Made before Connect() so that a signal sent early is not missed.
    QSignalSpy connected(&link, &CETermSock::TermConnected);
    if (link.Connect(Loopback(), server.serverPort()) != CETermSock::ConnectStart::Started)
        return false;
    if (!connected.wait(kWait))
        return false;
    // The link can be connected before the server object has accepted, because the kernel finishes
    // the handshake by itself. The server side therefore needs a wait of its own.
    if (!server.hasPendingConnections() && !server.waitForNewConnection(kWait))
        return false;
    // The socket is a child of the server and is deleted with it, so the caller uses it only while
    // the server exists.
    peer = server.nextPendingConnection();
    return peer != nullptr;
}

void TestLinks::tcpFraming_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QByteArrayList>("strings");
    QTest::addColumn<char>("end");
    QTest::addColumn<int>("left"); // pending bytes after the last frame

    QTest::newRow("two in one chunk") << QByteArrayList{"  1.00 lb\r\n  2.00 lb\r\n"} << false
                                      << QByteArrayList{"  1.00 lb\r\n", "  2.00 lb\r\n"} << '\n'
                                      << 0;
    QTest::newRow("one over three chunks") << QByteArrayList{"  12", ".34 l", "b GR\r\n"} << false
                                           << QByteArrayList{"  12.34 lb GR\r\n"} << '\n'
                                           << 0;
    // The second chunk is reduced to its line feed, which is still a data string of its own.
    QTest::newRow("asterisks dropped")
        << QByteArrayList{"*1*2*\r\n", "**\n"} << false << QByteArrayList{"12\r\n", "\n"} << '\n'
        << 0;
    QTest::newRow("raw keeps asterisks")
        << QByteArrayList{"*1*2*\r\n"} << true << QByteArrayList{"*1*2*\r\n"} << '\n'
        << 0;
    QTest::newRow("STX kept") << QByteArrayList{"\x02  5 kg\r\n"} << false
                              << QByteArrayList{"\x02  5 kg\r\n"} << '\n'
                              << 0;
    QTest::newRow("STX kept, raw")
        << QByteArrayList{"\x02  5 kg\r\n"} << true << QByteArrayList{"\x02  5 kg\r\n"} << '\n'
        << 0;
    QTest::newRow("CR ends a frame")
        << QByteArrayList{"\n 1G 1.00lb\r\n 1G", " 2.00lb\r"} << false
        << QByteArrayList{"\n 1G 1.00lb\r", "\n 1G 2.00lb\r"} << '\r' << 0;
    // The CR LF inside the first frame does not end it. The eleven bytes left are the whole second
    // line, which ends in a line feed but has no ETX yet.
    QTest::newRow("ETX ends a frame")
        << QByteArrayList{"\n 1.00 lb\r\n00\r\x03\n 2.00 lb\r\n"} << false
        << QByteArrayList{"\n 1.00 lb\r\n00\r\x03"} << '\x03' << 11;
}

void TestLinks::tcpFraming()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(bool, raw);
    QFETCH(QByteArrayList, strings);
    QFETCH(char, end);
    QFETCH(int, left);

    CETermSock link;
    QCOMPARE(link.FrameEnd(), '\n');
    link.SetRawMode(raw);
    link.SetFrameEnd(end);
    COwner owner(link);
    QTcpServer server;
    QTcpSocket *peer = nullptr;
    QVERIFY(ConnectLink(link, server, peer));
    // TCP may join or split these writes on the way, so the expected strings must hold for any
    // division of the bytes. A case that needs exact chunks belongs in tcpOverflow.
    for (const QByteArray &chunk : chunks) {
        peer->write(chunk);
        QVERIFY(peer->waitForBytesWritten(kWait));
    }
    QTRY_COMPARE_WITH_TIMEOUT(owner.strings.size(), strings.size(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(link.GetPendingLength(), left, kWait);
    QCOMPARE(owner.strings, strings);
}

void TestLinks::connectionIndex()
{
    CETermSock link;
    // Until the owner sets an index the signals carry -1; after that they carry the index held
    // when they are sent, as the two closing checks show.
    QCOMPARE(link.Index(), -1);
    QSignalSpy connected(&link, &CETermSock::TermConnected);
    QSignalSpy closed(&link, &CETermSock::TermClosed);
    COwner owner(link);
    QTcpServer server;
    QTcpSocket *peer = nullptr;
    QVERIFY(ConnectLink(link, server, peer));
    QCOMPARE(connected.at(0).at(0).toInt(), -1);

    link.SetIndex(7);
    peer->write("a\nb\n");
    QTRY_COMPARE_WITH_TIMEOUT(owner.indexes.size(), 2, kWait);
    QCOMPARE(owner.indexes, (QList<int>{7, 7}));
    peer->disconnectFromHost();
    QVERIFY(closed.wait(kWait));
    QCOMPARE(closed.at(0).at(0).toInt(), 7);
}

void TestLinks::takePending_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("taken");
    QTest::addColumn<int>("left");

    // A request for none, for more than is pending or for a negative number is refused as a whole:
    // nothing is copied and the eight bytes stay.
    QTest::newRow("0") << 0 << false << QByteArray() << 8;
    QTest::newRow("more than pending") << 9 << false << QByteArray() << 8;
    QTest::newRow("negative") << -1 << false << QByteArray() << 8;
    QTest::newRow("all") << 8 << true << QByteArray("ab\ncd\nef") << 0;
    QTest::newRow("part, rest moved up") << 3 << true << QByteArray("ab\n") << 5;
}

void TestLinks::takePending()
{
    QFETCH(int, n);
    QFETCH(bool, result);
    QFETCH(QByteArray, taken);
    QFETCH(int, left);

    CETermSock link;
    COwner owner(link, false); // an owner that does not take lets the strings pile up
    QTcpServer server;
    QTcpSocket *peer = nullptr;
    QVERIFY(ConnectLink(link, server, peer));
    peer->write("ab\ncd\nef");
    QTRY_COMPARE_WITH_TIMEOUT(link.GetPendingLength(), 8, kWait);
    // Two line feeds give two notifications. The two bytes behind the last one are pending too but
    // announce nothing.
    QCOMPARE(owner.indexes.size(), 2);

    QByteArray destination(16, '\0');
    QCOMPARE(link.TakePending(destination.data(), n), result);
    QCOMPARE(destination.left(taken.size()), taken);
    QCOMPARE(link.GetPendingLength(), left);
    if (left > 0) {
        // Taking the rest as well shows that the remaining bytes moved to the front of the buffer
        // in the right order.
        QVERIFY(link.TakePending(destination.data(), left));
        QCOMPARE(destination.left(left), QByteArray("ab\ncd\nef").right(left));
    }
}

void TestLinks::tcpOverflow()
{
    CETermSock link;
    QTcpServer server;
    QTcpSocket *peer = nullptr;
    QVERIFY(ConnectLink(link, server, peer));

    // Sends a chunk and waits until the link has read it, so the next one is a chunk of its own.
    auto sendChunk = [&](const QByteArray &bytes) {
        peer->write(bytes);
        if (!peer->waitForBytesWritten(kWait))
            return false;
        QDeadlineTimer deadline(kWait);
        // Both queues have to be empty: the first says that the peer's bytes have been
        // acknowledged, the second that the link has read them out of its socket. With one check
        // alone, bytes could still be on the way and join the next chunk.
        while (Ioctl(int(peer->socketDescriptor()), SIOCOUTQ) != 0 ||
               Ioctl(link.SocketDescriptor(), FIONREAD) != 0) {
            if (deadline.hasExpired())
                return false;
            // Runs the event loop, without which the link would not get to read at all.
            QTest::qWait(5);
        }
        return true;
    };
    // Pending bytes that hold a line feed are kept and a chunk that does not fit is dropped.
    QSignalSpy discards(&link, &CETermSock::TermDiscarded);
    // 65449 + 1 = 65450 bytes. Another 100 would make 65550, over the limit of 65530, and are
    // dropped; 80 more make exactly 65530 and still fit.
    QVERIFY(sendChunk(QByteArray(65449, 'x') + '\n'));
    QCOMPARE(link.GetPendingLength(), 65450);
    QVERIFY(sendChunk(QByteArray(100, 'y')));
    QCOMPARE(link.GetPendingLength(), 65450);
    QVERIFY(sendChunk(QByteArray(80, 'z')));
    QCOMPARE(link.GetPendingLength(), 65530);
    QByteArray all(65530, '\0');
    QVERIFY(link.TakePending(all.data(), 65530));
    QCOMPARE(all, QByteArray(65449, 'x') + '\n' + QByteArray(80, 'z'));

    // Without a line feed they can never become a data string: they give way to the new chunk,
    // so a terminal that flooded the link is heard again.
    QCOMPARE(discards.size(), 0);
    QVERIFY(sendChunk("\x02" + QByteArray(65449, 'x')));
    QVERIFY(sendChunk(QByteArray(100, 'y')));
    // 65450 + 100 is again too much, but this time the old bytes hold no line feed, so they go and
    // the new 100 stay.
    QCOMPARE(link.GetPendingLength(), 100);
    // Each such discard is told, with its size and its first bytes.
    QCOMPARE(discards.size(), 1);
    QCOMPARE(discards[0][1].toLongLong(), 65450);
    QCOMPARE(discards[0][2].toByteArray(),
             "\x02" + QByteArray(CETermSock::kDiscardSample - 1, 'x'));
    QVERIFY(sendChunk(QByteArray(80, 'z')));
    QCOMPARE(link.GetPendingLength(), 180);

    // A partial data string that a full chunk ends within the buffer is no flood: it stays.
    QVERIFY(sendChunk('\n' + QByteArray(65529, 'w')));
    // 180 pending bytes and a chunk of 65530 are over the limit together. The chunk starts with
    // the line feed, though, so a string of 181 bytes is complete well within the buffer and
    // nothing pending may be dropped.
    QCOMPARE(discards.size(), 1);
    QByteArray first(181, '\0');
    QVERIFY(link.TakePending(first.data(), 181));
    QCOMPARE(first, QByteArray(100, 'y') + QByteArray(80, 'z') + '\n');
}

void TestLinks::ownerClosesWhileHandlingData()
{
    // The owner may end the link from inside a data notification; nothing after it may run.
    auto link = std::make_unique<CETermSock>();
    int notifications = 0;
    QTcpServer server;
    QTcpSocket *peer = nullptr;
    QVERIFY(ConnectLink(*link, server, peer));
    connect(link.get(), &CETermSock::TermData, this, [&](int) {
        ++notifications;
        // Destroys the sender while its signal is being delivered. Once the slot returns, the link
        // must not touch its members again.
        link.reset();
    });
    peer->write("1\n2\n3\n");
    QTRY_VERIFY_WITH_TIMEOUT(!link, kWait);
    // Gives a second or third notification time to turn up before they are counted.
    QTest::qWait(50);
    QCOMPARE(notifications, 1);
}

void TestLinks::connectionRefused()
{
    CTerminal terminal;
    QVERIFY(terminal.Start());
    QVERIFY(terminal.Control("refuse"));

    CETermSock link;
    link.SetIndex(3);
    QSignalSpy failed(&link, &CETermSock::TermFailed);
    QSignalSpy connected(&link, &CETermSock::TermConnected);
    // A refusal is no failure to start: the attempt is under way, and how it ended comes later as
    // a signal.
    QCOMPARE(link.Connect(Loopback(), terminal.Port()), CETermSock::ConnectStart::Started);
    QVERIFY(link.IsConnectPending());
    QVERIFY(failed.wait(kWait));
    QCOMPARE(failed.at(0).at(0).toInt(), 3);
    QVERIFY(!link.IsConnected());
    QVERIFY(!link.IsConnectPending());
    QVERIFY(link.SocketDescriptor() >= 0); // kept until the owner decides

    // The terminal takes connections again: a reconnect gets through.
    QVERIFY(terminal.Control("accept"));
    link.Reconnect();
    QVERIFY(connected.wait(kWait));
    // Still the one failure from before, so the reconnect reported nothing of the old attempt.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(link.Send("W\r", 2), 2);
}

void TestLinks::connectTimesOut()
{
    // A listener whose queue is full drops new handshakes: a host that never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = Loopback();
    socklen_t size = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), size) == 0);
    // Nobody accepts on this socket, so connections stay in its queue. With a backlog of 0 the
    // three fillers are more than enough to fill it, and they are kept in a list so that their
    // places stay taken.
    QVERIFY(::listen(listener, 0) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) == 0);
    const quint16 port = ntohs(address.sin_port);
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    QTest::qWait(100);

    CETermSock link;
    // Far below kWait, so the failure can come only from the link's own limit and not from the end
    // of the test's wait.
    link.SetConnectTimeout(300ms);
    QSignalSpy failed(&link, &CETermSock::TermFailed);
    QSignalSpy connected(&link, &CETermSock::TermConnected);
    QCOMPARE(link.Connect(Loopback(), port), CETermSock::ConnectStart::Started);
    QVERIFY(failed.wait(kWait));
    QCOMPARE(connected.size(), 0);
    QVERIFY(!link.IsConnected());
    ::close(listener);
}

void TestLinks::closedByPeerAndReconnect()
{
    CTerminal terminal;
    QVERIFY(terminal.Start());
    CETermSock link;
    COwner owner(link);
    QSignalSpy connected(&link, &CETermSock::TermConnected);
    QSignalSpy closed(&link, &CETermSock::TermClosed);
    link.Connect(Loopback(), terminal.Port());
    QVERIFY(connected.wait(kWait));

    // Commands reach the terminal and its answers come back as data strings.
    link.Send("W\r", 2);
    QTRY_COMPARE_WITH_TIMEOUT(owner.strings.size(), 1, kWait);
    QVERIFY(owner.strings[0].endsWith(" lb GR\r\n") || owner.strings[0].endsWith(" M\r\n"));

    QVERIFY(terminal.Control("drop"));
    QVERIFY(closed.wait(kWait));
    // Leaves time for a second close signal, which would make an owner reconnect twice.
    QTest::qWait(50);
    QCOMPARE(closed.size(), 1);
    // The link reports the loss and keeps its state. Closing or reconnecting is left to the owner.
    QVERIFY(link.IsConnected()); // until the owner acts

    link.Reconnect();
    QVERIFY(link.IsConnectPending());
    QVERIFY(connected.wait(kWait));
    QVERIFY(terminal.Control("send 2"));
    // One string from before the drop and two from after it.
    QTRY_COMPARE_WITH_TIMEOUT(owner.strings.size(), 3, kWait);
}

void TestLinks::closedWhileConnecting()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    CETermSock link;
    QSignalSpy connected(&link, &CETermSock::TermConnected);
    QSignalSpy failed(&link, &CETermSock::TermFailed);
    QSignalSpy closed(&link, &CETermSock::TermClosed);

    // Closed by the owner before the outcome: nothing of that attempt arrives.
    QCOMPARE(link.Connect(Loopback(), server.serverPort()), CETermSock::ConnectStart::Started);
    link.CloseLink();
    QVERIFY(!link.IsConnectPending());
    // A signal already queued when the link was closed would be delivered during this wait.
    QTest::qWait(200);
    QCOMPARE(connected.size() + failed.size() + closed.size(), 0);

    // Accepted and closed at once by the terminal: connected first, then closed.
    QList<QByteArray> order;
    connect(&link, &CETermSock::TermConnected, this, [&] { order.append("connected"); });
    connect(&link, &CETermSock::TermClosed, this, [&] { order.append("closed"); });
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *peer = server.nextPendingConnection()) {
            // Data and close follow the accept at once, so the link may find all of it ready
            // together and still has to report the connection before its end.
            peer->write("x\n");
            peer->disconnectFromHost();
        }
    });
    link.Connect(Loopback(), server.serverPort());
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, kWait);
    QCOMPARE(order, (QList<QByteArray>{"connected", "closed"}));
}

void TestLinks::reconnectWhilePending()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    int accepted = 0;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (server.nextPendingConnection())
            ++accepted;
    });
    CETermSock link;
    QSignalSpy connected(&link, &CETermSock::TermConnected);

    link.Connect(Loopback(), server.serverPort());
    const int socket = link.SocketDescriptor();
    link.Reconnect();
    // The same descriptor shows that the attempt under way went on and was not replaced by a new
    // one.
    QCOMPARE(link.SocketDescriptor(), socket);
    QVERIFY(connected.wait(kWait));

    // The pause before connecting again does not hold the thread, and a reconnect asked for
    // during it does nothing more.
    link.Reconnect();
    // During the pause there is no socket, yet the connect counts as pending. Code that asks
    // whether an attempt is running has to use IsConnectPending() and not the descriptor.
    QCOMPARE(link.SocketDescriptor(), -1);
    QVERIFY(link.IsConnectPending());
    link.Reconnect();
    QVERIFY(connected.wait(kWait));
    QTRY_COMPARE_WITH_TIMEOUT(accepted, 2, kWait);
    // A second connect from the doubled request would reach the server in this time and raise the
    // count to 3.
    QTest::qWait(200);
    QCOMPARE(accepted, 2);
    QCOMPARE(connected.size(), 2);

    // Closing during the pause cancels the connect.
    link.Reconnect();
    link.CloseLink();
    // Time for a connect that was not cancelled to reach the server.
    QTest::qWait(300);
    QCOMPARE(accepted, 2);
    QCOMPARE(link.SocketDescriptor(), -1);
}

void TestLinks::keepAlive_data()
{
    QTest::addColumn<bool>("on");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void TestLinks::keepAlive()
{
    QFETCH(bool, on);

    CETermSock link;
    link.SetKeepAlive(on);
    QTcpServer server;
    QTcpSocket *peer = nullptr;
    QVERIFY(ConnectLink(link, server, peer));
    const int fd = link.SocketDescriptor();
    QCOMPARE(SocketOption(fd, SOL_SOCKET, SO_KEEPALIVE), on ? 1 : 0);
    // The two times are in seconds: a silent connection is probed after 60 and then again every
    // 10. With keep-alive off they have no effect and are not checked.
    if (on) {
        QCOMPARE(SocketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
        QCOMPARE(SocketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
    }
}

namespace {

// Global because a Qt message handler is a plain function and cannot carry a pointer to the test.
// A test that reads it clears it first.
QStringList g_linkLog;

// Keeps messages of the links' category and drops the rest while it is installed. Whatever is not
// debug is noted as info, so a warning would look like info here.
void KeepLinkMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (qstrcmp(context.category, "ponderix.links") == 0)
        g_linkLog << QStringLiteral("%1 %2").arg(type == QtDebugMsg ? "debug" : "info", message);
}

} // namespace

// What an engineer reads when a plant calls: each state change of a TCP link with its peer and
// the reason, at info; every attempt only once debug is switched on.
void TestLinks::linkEventsAreLogged()
{
    g_linkLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(KeepLinkMessage);
    // Runs on the early returns of QVERIFY and QCOMPARE too; otherwise a failed check would leave
    // the handler and the filter in place for the tests that follow.
    const auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    });
    QLoggingCategory::setFilterRules(QString()); // the defaults, whatever the environment says

    CETermSock link;
    QTcpServer server;
    QTcpSocket *peer = nullptr;
    QVERIFY(ConnectLink(link, server, peer));
    const QString where = QStringLiteral("tcp 127.0.0.1:%1: ").arg(server.serverPort());
    QSignalSpy closed(&link, &CETermSock::TermClosed);
    peer->disconnectFromHost();
    QVERIFY(closed.wait(kWait));
    // The list has to match exactly, so the absence of a line for the attempt itself is checked as
    // well: with the default filter it must not appear.
    QCOMPARE(g_linkLog, QStringList({"info " + where + "connected",
                                     "info " + where + "closed by the terminal"}));

    // Nothing listens there any more: the attempt and its refusal.
    server.close();
    g_linkLog.clear();
    // Turned on only now, so the same kind of connect is seen once without its debug lines and
    // once with them.
    QLoggingCategory::setFilterRules(QStringLiteral("ponderix.links.debug=true"));
    QSignalSpy failed(&link, &CETermSock::TermFailed);
    link.Reconnect();
    QVERIFY(failed.wait(kWait));
    QCOMPARE(g_linkLog,
             QStringList({"debug " + where + "reconnecting", "debug " + where + "connecting",
                          "info " + where + "connect failed: " +
                              QString::fromLocal8Bit(strerror(ECONNREFUSED))}));
}

void TestLinks::serialErrorsKeepTheReason_data()
{
    QTest::addColumn<bool>("regularFile"); // else nothing at the path
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("kind");

    // The error number serves twice: it gives the expected system text and makes the file name
    // different for each row.
    QTest::newRow("missing device") << false << ENOENT << "no such device";
    QTest::newRow("not a terminal") << true << ENOTTY << "not a serial device";
}

// The kind of a serial failure alone does not tell a plant's engineer what the system said.
void TestLinks::serialErrorsKeepTheReason()
{
    QFETCH(bool, regularFile);
    QFETCH(int, error);
    QFETCH(QString, kind);

    const QString path = m_dir.filePath(QStringLiteral("reason-%1").arg(error));
    if (regularFile) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    g_linkLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(KeepLinkMessage);
    const auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    });
    QLoggingCategory::setFilterRules(QString());

    CMyCommPort port;
    port.SetDevicePath(path);
    QVERIFY(!port.OpenPort());
    const QString reason = QString::fromLocal8Bit(strerror(error));
    QCOMPARE(port.LastReason(), reason);
    // One failed open gives exactly one line, which holds the path, the link's own kind of error
    // and the system's reason.
    QCOMPARE(g_linkLog,
             QStringList(
                 {QStringLiteral("info serial %1: cannot open: %2 (%3)").arg(path, kind, reason)}));

    // A success leaves no reason behind.
    CPty pty;
    port.SetDevicePath(pty.Path());
    QVERIFY(port.OpenPort());
    // A reason left from the failed open would otherwise be shown beside a link that works.
    QVERIFY(port.LastReason().isEmpty());
}

// LibreOffice, which Ponderix starts, must hold no link open: a terminal that stays connected
// to it would not see Ponderix go, and a serial port would stay busy.
void TestLinks::linksAreNotInherited()
{
    CTerminal terminal;
    QVERIFY(terminal.Start());
    CPty pty;
    // Taken after the terminal and the pty are set up, so that their descriptors are not counted
    // as the links'.
    const QSet<int> before = OpenDescriptors();

    CETermSock tcp;
    QSignalSpy connected(&tcp, &CETermSock::TermConnected);
    tcp.Connect(Loopback(), terminal.Port());
    QVERIFY(connected.wait(kWait));
    CMyCommPort serial;
    serial.SetDevicePath(pty.Path());
    QVERIFY(serial.OpenPort());

    // Makes sure that both links really hold a descriptor. Without this the next check would also
    // pass if nothing had been opened.
    QVERIFY((OpenDescriptors() - before).size() >= 2);
    QCOMPARE(InheritedSince(before), QList<int>());
}

// Gives the tests a QCoreApplication, and with it the event loop that the TCP link and the QTRY
// checks need, without asking for a display.
QTEST_GUILESS_MAIN(TestLinks)
#include "tst_links.moc"
