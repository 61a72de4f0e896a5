/*
 * Tests the status page from the request parser up to a running collector seen in a browser.
 * Parser and Host rules are called directly; the server tests publish a made-up SRunSnapshot on a
 * CStatusBoard, start a server on a free port and talk to it over real sockets. Since the port is
 * known only after the start, the Host header is built from it afterwards. The last two tests
 * start the collector as a process with simulated terminals and check its page, its health answer
 * and its output. Steps that need chromium or promtool are skipped where these are not installed.
 */
#include "CCollectRun.h"
#include "CDevToolsPage.h"
#include "CTerminalProcess.h"
#include "HttpGet.h"
#include "TestMain.h"
#include "config/CInstallSettings.h"
#include "engine/RunStatus.h"
#include "status/CStatusServer.h"
#include "status/HttpRequest.h"
#include "status/StatusPages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

namespace {

const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));
// Quotes, a backslash and a line feed must be escaped in JSON and in metrics labels, and the
// closing script tag must not end up as markup in the page. One text thus serves the three
// formats.
const QByteArray kAwkward = "Silo \"7\" \\ A\n</script>";

// Builds a healthy run with one connection that has data. Tests rely on its values, such as the
// name line-1, slot 2, weight 7.25 and 4 rows written. It is returned as changeable, so that a
// test can alter it before publishing.
std::shared_ptr<SRunSnapshot> MakeSnapshot()
{
    auto s = std::make_shared<SRunSnapshot>();
    s->collector = {QStringLiteral("line-1"), QStringLiteral("/etc/a.cfg"), QStringLiteral("2")};
    s->runId = QStringLiteral("0b9e2c1c-8a43-4f77-9d0c-2f3c5a7e6b10");
    s->collecting = true;
    s->started = QDateTime::currentDateTime().addSecs(-90);
    s->taken = QDateTime::currentDateTime();
    // The health check's age follows this steady time and not the wall clock: the health test
    // moves only this field back to make the snapshot old.
    s->takenSteady = std::chrono::steady_clock::now();
    SConnectionStatus c;
    // Slot and connection number differ on purpose: the connection index is left at its default
    // and is published as 1, so a mix-up of the two shows in the metrics.
    c.slot = 2;
    c.description = QString::fromUtf8(kAwkward);
    c.address = QStringLiteral("127.0.0.1:4001");
    c.state = LinkState::Data;
    // The leading blanks belong to the weight as received; the JSON is expected to give "7.25"
    // without them.
    c.lastValues = {"  7.25", "kg", ""};
    c.lastDataAgeMs = 300;
    c.rowsWritten = 4;
    s->connections.push_back(c);
    s->sheet.up = true;
    s->journal.enabled = true;
    s->journal.writable = true;
    s->outputs.push_back({QStringLiteral("mqtt"), true, s->taken, 3});
    s->delays.Add(0.02);
    return s;
}

SStatusSettings LoopbackSettings()
{
    SStatusSettings settings;
    settings.address = kLoopback;
    return settings; // port 0: any free one
}

// Only meaningful after Start has succeeded, since port 0 is replaced by a real number when the
// server begins to listen.
QByteArray HostOf(const CStatusServer &server)
{
    return "127.0.0.1:" + QByteArray::number(server.Port());
}

// Creates or empties the file, writes the bytes and then sets the mode, so the file has its final
// permissions by the time it returns. Empty bytes give false, because write then returns 0; the
// callers here pass some content.
bool WriteFile(const QString &path, const QByteArray &bytes, QFile::Permissions mode)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) &&
           file.setPermissions(mode);
}

// Lets the system choose a port and gives it back when the probe is destroyed on return. It is
// needed where the number has to stand in a settings file before the collector starts. Nothing
// reserves the port in between.
quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(kLoopback);
    return probe.serverPort();
}

/// The status codes of every answer a raw exchange got, in order, and whether the server
/// closed the connection within the wait.
struct SExchange
{
    // In the order received; left empty when the connection could not be made.
    QList<int> codes;
    bool closed = false;
};

// Sends the bytes in one go and reads until the server closes or waitMs is over. A connection the
// server keeps open therefore costs the full wait. The waits block this thread without running its
// event loop, so a server in the same process must not depend on that loop.
SExchange Exchange(quint16 port, const QByteArray &bytes, int waitMs = 2000)
{
    SExchange result;
    QTcpSocket socket;
    socket.connectToHost(kLoopback, port);
    if (!socket.waitForConnected(5000))
        return result;
    socket.write(bytes);
    QByteArray raw;
    QElapsedTimer clock;
    clock.start();
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < waitMs)
        if (socket.waitForReadyRead(50))
            raw += socket.readAll();
    // Takes what arrived together with the close, after the loop's last read.
    raw += socket.readAll();
    result.closed = socket.state() != QAbstractSocket::ConnectedState;
    // Each answer starts with its status line; bodies here never hold one.
    for (qsizetype at = raw.indexOf("HTTP/1.1 "); at >= 0; at = raw.indexOf("HTTP/1.1 ", at + 1))
        result.codes.append(raw.mid(at + 9, 3).toInt());
    return result;
}

/// The page as a headless Chromium renders it once its script had time to fetch: the DOM.
QByteArray RenderedPage(const QString &url, const QString &profile)
{
    // The virtual time budget lets the page's timers and fetches run for 3000 ms of browser time
    // before the DOM is printed. The profile folder is the test's own, so no user's browser data
    // are touched.
    QProcess chromium;
    chromium.start(QStringLiteral("chromium"),
                   {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                    QStringLiteral("--disable-gpu"), QStringLiteral("--user-data-dir=") + profile,
                    QStringLiteral("--virtual-time-budget=3000"), QStringLiteral("--dump-dom"),
                    url});
    // A browser that hangs is ended after a minute. Whatever it printed is still returned, and the
    // caller's checks fail on it with the text at hand.
    if (!chromium.waitForFinished(60000)) {
        chromium.kill();
        chromium.waitForFinished();
    }
    return chromium.readAllStandardOutput();
}

/// The tile of connection number n in a rendered page, up to the next tile.
QByteArray TileOf(const QByteArray &dom, int n)
{
    // The closing quote is part of the mark, so number 1 does not match the tile of number 10.
    const QByteArray mark = "data-connection=\"" + QByteArray::number(n) + '"';
    const qsizetype at = dom.indexOf(mark);
    // No such tile gives an empty text, on which the callers' contains checks fail.
    if (at < 0)
        return {};
    // The attribute stands inside the opening tag, so the tile begins at the last "<div" before
    // it. It ends at the "<div" that holds the next data-connection; for the last tile the length
    // is -1, which makes mid run to the end.
    const qsizetype start = dom.lastIndexOf("<div", at);
    const qsizetype next = dom.indexOf("data-connection=", at + mark.size());
    return dom.mid(start, next < 0 ? -1 : dom.lastIndexOf("<div", next) - start);
}

} // namespace

// Qt Test pairs a slot with the _data slot of the same name and runs it once for each row. A test
// builds its own board, server or folder, so none leans on what another left behind.
class TestStatus : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void hostAllowed_data();
    void hostAllowed();
    void answers_data();
    void answers();
    void hostileInput_data();
    void hostileInput();
    void clientsThatSendNothing();
    void tokenRule_data();
    void tokenRule();
    void operatorTextIsEscaped();
    void health_data();
    void health();
    void layout();
    void collectorPage();
    void portTakenCollectionGoesOn();
};

// Each row is the bytes of one head and what the parser must make of them. Rows that expect 0 or
// an error leave the later columns at their defaults, because parse returns before it compares
// these.
void TestStatus::parse_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("outcome"); // 0 need more, 200 a request, else the error
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("close");
    QTest::addColumn<bool>("hasBody");
    const auto row = [](const char *name, const QByteArray &input, int outcome,
                        const QByteArray &target = {}, const QByteArray &host = {},
                        bool close = false, bool hasBody = false) {
        QTest::newRow(name) << input << outcome << target << host << close << hasBody;
    };
    row("plain", "GET /a?b HTTP/1.1\r\nHost: h:1\r\n\r\n", 200, "/a?b", "h:1");
    // One line end after the last header is not the end of the head: the parser must ask for more
    // instead of guessing.
    row("no blank line yet", "GET / HTTP/1.1\r\nHost: h\r\n", 0);
    row("empty lines before", "\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", 200, "/", "h");
    row("names in any case, blanks", "GET / HTTP/1.1\r\nhOsT:\t h \t\r\n\r\n", 200, "/", "h");
    // HTTP/1.0 closes after the answer unless keep-alive is asked for, while HTTP/1.1 stays open
    // unless told to close. The next rows cover both exceptions, the second with close as one item
    // of a list.
    row("HTTP/1.0 closes", "GET / HTTP/1.0\r\nHost: h\r\n\r\n", 200, "/", "h", true);
    row("HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nHost: h\r\nConnection: Keep-Alive\r\n\r\n", 200,
        "/", "h", false);
    row("close among others", "GET / HTTP/1.1\r\nHost: h\r\nConnection: TE, close\r\n\r\n", 200,
        "/", "h", true);
    // A repeated Host is no parse error here. The host comes out empty, just as when it is absent,
    // and an empty host is turned down later by HostAllowed.
    row("two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 200, "/", "");
    row("no Host", "GET / HTTP/1.1\r\n\r\n", 200, "/", "");
    // The length is compared as a number, so "000" means no body. The two rows below have one,
    // announced by a length or by chunked coding.
    row("zero length", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 000\r\n\r\n", 200, "/", "h");
    row("a body", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n", 200, "/", "h", false,
        true);
    row("chunked", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", 200, "/",
        "h", false, true);
    // A length that is not plain digits is an error, because the two ends could then disagree on
    // where the next request begins.
    row("length not a number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400);
    row("length a list", "POST / HTTP/1.1\r\nContent-Length: 1, 1\r\n\r\n", 400);
    row("two spaces", "GET  / HTTP/1.1\r\n\r\n", 400);
    row("no version", "GET /\r\n\r\n", 400);
    row("another version", "GET / HTTP/2.0\r\n\r\n", 400);
    row("absolute form", "GET http://h/ HTTP/1.1\r\n\r\n", 400);
    row("control in target", "GET /\x01 HTTP/1.1\r\n\r\n", 400);
    row("method not a token", "G(T / HTTP/1.1\r\n\r\n", 400);
    // Blanks before the colon are refused, although blanks around the value are taken, as a row
    // above shows.
    row("blank before colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400);
    row("folded line", "GET / HTTP/1.1\r\nHost: h\r\n x\r\n\r\n", 400);
    row("line without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400);
    row("bare LF", "GET / HTTP/1.1\nHost: h\r\n\r\n", 400);
    row("bare CR", "GET / HTTP/1.1\r\nHost: h\rX: y\r\n\r\n", 400);
    // The length has to be given, since the literal would otherwise end at the NUL: 16 bytes of
    // request line, 7 of "Host: h", the NUL and the 4 that end the head make 28.
    row("NUL", QByteArray("GET / HTTP/1.1\r\nHost: h\0\r\n\r\n", 28), 400);
    // The text before the x characters is 19 bytes long, so this head is 19 over the limit. It
    // must be refused even without its blank line; waiting for the end would let it grow without
    // bound.
    const QByteArray longHeader = "GET / HTTP/1.1\r\nX: " + QByteArray(kMaxRequestHead, 'x');
    row("endless head", longHeader, 431);
    row("long head complete", longHeader + "\r\n\r\n", 431);
    // The boundary itself: 19 bytes and kMaxRequestHead - 19 more are exactly the limit. The blank
    // line that ends the head is thus not counted in it.
    row("longest head taken",
        "GET / HTTP/1.1\r\nX: " + QByteArray(kMaxRequestHead - 19, 'x') + "\r\n\r\n", 200, "/");
}

// Checks the outcome first, as the fields of the request are compared only when there is one.
void TestStatus::parse()
{
    QFETCH(QByteArray, input);
    QFETCH(int, outcome);
    const SHttpParse parse = ParseHttpRequest(input);
    if (outcome == 0) {
        QCOMPARE(parse.kind, SHttpParse::Kind::NeedMore);
        return;
    }
    if (outcome != 200) {
        QCOMPARE(parse.kind, SHttpParse::Kind::Error);
        QCOMPARE(parse.error, outcome);
        return;
    }
    QCOMPARE(parse.kind, SHttpParse::Kind::Request);
    // The input is one head with nothing behind it, so all of it must be consumed. For the rows
    // with a body this means that the body is not waited for.
    QCOMPARE(parse.consumed, input.size());
    QTEST(parse.request.target, "target");
    QTEST(parse.request.host, "host");
    QTEST(parse.request.close, "close");
    QTEST(parse.request.hasBody, "hasBody");
    // What follows the head is the next request's, not this one's.
    QCOMPARE(ParseHttpRequest(input + "GET /next HTTP/1.1\r\n\r\n").consumed, input.size());
}

// The server's port is 8470 in these rows. The header must name the listening address or a listed
// name, and a port in it must fit; a header without a port is accepted for these.
void TestStatus::hostAllowed_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("names"); // [Status] Host
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("allowed");
    const QString v4 = QStringLiteral("127.0.0.1");
    const QString v6 = QStringLiteral("::1");
    const QString any = QStringLiteral("0.0.0.0");
    const QString plant = QStringLiteral("Collector-3.plant.example");
    QTest::newRow("address and port") << v4 << QString() << QByteArray("127.0.0.1:8470") << true;
    QTest::newRow("address alone") << v4 << QString() << QByteArray("127.0.0.1") << true;
    QTest::newRow("localhost in capitals")
        << v4 << QString() << QByteArray("LOCALHOST:8470") << true;
    QTest::newRow("another port") << v4 << QString() << QByteArray("127.0.0.1:8471") << false;
    // A colon promises a port: an empty one is refused, unlike a header with no colon at all.
    QTest::newRow("empty port") << v4 << QString() << QByteArray("127.0.0.1:") << false;
    QTest::newRow("port with junk") << v4 << QString() << QByteArray("127.0.0.1:8470x") << false;
    // Being a loopback address is not enough; it must be the very address that is listened on.
    QTest::newRow("another loopback") << v4 << QString() << QByteArray("127.0.0.2:8470") << false;
    QTest::newRow("a rebound name") << v4 << QString() << QByteArray("evil.example:8470") << false;
    QTest::newRow("user part") << v4 << QString() << QByteArray("evil@127.0.0.1:8470") << false;
    QTest::newRow("empty") << v4 << QString() << QByteArray() << false;
    QTest::newRow("IPv6 literal") << v6 << QString() << QByteArray("[::1]:8470") << true;
    QTest::newRow("IPv6 unbracketed") << v6 << QString() << QByteArray("::1") << false;
    // The address is compared by value and not by spelling, so the long form equals ::1. The
    // brackets remain compulsory, as the row with the bare form shows.
    QTest::newRow("IPv6 long form") << v6 << QString() << QByteArray("[0:0:0:0:0:0:0:1]") << true;
    QTest::newRow("IPv6, IPv4 asked") << v6 << QString() << QByteArray("127.0.0.1:8470") << false;
    QTest::newRow("listed name, any case")
        << any << plant << QByteArray("collector-3.PLANT.example") << true;
    QTest::newRow("listed name, our port")
        << any << plant << QByteArray("collector-3.plant.example:8470") << true;
    // A name listed without a port stands for the server's own port only, so 8443 does not fit
    // here.
    QTest::newRow("listed name, another port")
        << any << plant << QByteArray("collector-3.plant.example:8443") << false;
    // A name listed with a port admits that port, for example when a proxy listens on 8443 and
    // hands the request on to 8470.
    QTest::newRow("listed with its port")
        << any << QStringLiteral("Proxy.example:8443") << QByteArray("proxy.example:8443") << true;
    QTest::newRow("wildcard address itself")
        << any << QString() << QByteArray("0.0.0.0:8470") << true;
    // The name localhost is accepted when the server listens on the loopback address, as above,
    // but not on the wildcard address unless it is listed.
    QTest::newRow("localhost off loopback") << any << QString() << QByteArray("localhost") << false;
}

void TestStatus::hostAllowed()
{
    // No server is started: the settings object decides by itself, from its address, port and
    // hosts.
    QFETCH(QString, listen);
    QFETCH(QString, names);
    QFETCH(QByteArray, header);
    SStatusSettings settings;
    settings.address = QHostAddress(listen);
    settings.port = 8470;
    // The listed name is lowered as it goes into hosts, while the header keeps its capitals.
    // Folding the header's case is thus the work of HostAllowed.
    if (!names.isEmpty())
        settings.hosts = {names.toLower()};
    QTEST(settings.HostAllowed(header), "allowed");
}

// One request per row, each to a fresh server. The published column tells whether the board holds
// a snapshot, which separates 200 from 503 for the JSON and the health check.
void TestStatus::answers_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("host"); // "*": the listen address and port
    QTest::addColumn<bool>("published");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("type");
    const QByteArray json = "application/json";
    const QByteArray text = "text/plain";
    QTest::newRow("page") << QByteArray("GET") << QByteArray("/") << QByteArray("*") << true << 200
                          << QByteArray("text/html; charset=utf-8");
    QTest::newRow("page's head") << QByteArray("HEAD") << QByteArray("/") << QByteArray("*") << true
                                 << 200 << QByteArray("text/html; charset=utf-8");
    QTest::newRow("script") << QByteArray("GET") << QByteArray("/status.js") << QByteArray("*")
                            << true << 200 << QByteArray("text/javascript; charset=utf-8");
    QTest::newRow("json") << QByteArray("GET") << QByteArray("/status.json") << QByteArray("*")
                          << true << 200 << json;
    QTest::newRow("json before any snapshot") << QByteArray("GET") << QByteArray("/status.json")
                                              << QByteArray("*") << false << 503 << text;
    QTest::newRow("history") << QByteArray("GET") << QByteArray("/history?since=0")
                             << QByteArray("*") << true << 200 << json;
    QTest::newRow("history, bad since") << QByteArray("GET") << QByteArray("/history?since=x")
                                        << QByteArray("*") << true << 400 << text;
    // A negative number is still a whole number and is taken; only text that is not a whole number
    // in range gives 400.
    QTest::newRow("history, negative since") << QByteArray("GET") << QByteArray("/history?since=-5")
                                             << QByteArray("*") << true << 200 << json;
    // Twenty nines are more than 64 bits can hold, so the conversion must report failure and not
    // wrap around to some other time.
    QTest::newRow("history, since past any integer")
        << QByteArray("GET") << QByteArray("/history?since=99999999999999999999") << QByteArray("*")
        << true << 400 << text;
    QTest::newRow("history, since not whole")
        << QByteArray("GET") << QByteArray("/history?since=1e3") << QByteArray("*") << true << 400
        << text;
    QTest::newRow("metrics") << QByteArray("GET") << QByteArray("/metrics") << QByteArray("*")
                             << true << 200
                             << QByteArray("text/plain; version=0.0.4; charset=utf-8");
    QTest::newRow("health") << QByteArray("GET") << QByteArray("/healthz") << QByteArray("*")
                            << true << 200 << text;
    QTest::newRow("health before any snapshot")
        << QByteArray("GET") << QByteArray("/healthz") << QByteArray("*") << false << 503 << text;
    QTest::newRow("unknown path") << QByteArray("GET") << QByteArray("/etc/passwd")
                                  << QByteArray("*") << true << 404 << text;
    QTest::newRow("no listing") << QByteArray("GET") << QByteArray("/page/") << QByteArray("*")
                                << true << 404 << text;
    // The path exists, but only GET and HEAD are served, so the method decides and the answer is
    // 405, not 404.
    QTest::newRow("POST") << QByteArray("POST") << QByteArray("/status.json") << QByteArray("*")
                          << true << 405 << text;
    QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("/") << QByteArray("*") << true << 405
                         << text;
    QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray("/") << QByteArray("*") << true
                            << 405 << text;
    QTest::newRow("OPTIONS") << QByteArray("OPTIONS") << QByteArray("/") << QByteArray("*") << true
                             << 405 << text;
    QTest::newRow("localhost") << QByteArray("GET") << QByteArray("/") << QByteArray("localhost")
                               << true << 200 << QByteArray("text/html; charset=utf-8");
    // A page elsewhere whose name was pointed at 127.0.0.1 (DNS rebinding) sends its own name.
    QTest::newRow("another name") << QByteArray("GET") << QByteArray("/status.json")
                                  << QByteArray("plant.example:8470") << true << 421 << text;
    QTest::newRow("another port") << QByteArray("GET") << QByteArray("/status.json")
                                  << QByteArray("127.0.0.1:1") << true << 421 << text;
    // HTTP/1.1 requires a Host. Its absence is answered like a foreign name, with 421, so leaving
    // the header out does not get round the Host rule.
    QTest::newRow("no Host") << QByteArray("GET") << QByteArray("/status.json") << QByteArray()
                             << true << 421 << text;
}

// Sends the row's request and checks the code and type, then the headers that must be on errors as
// well as on pages.
void TestStatus::answers()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, host);
    QFETCH(bool, published);
    QFETCH(int, code);
    QFETCH(QByteArray, type);
    CStatusBoard board;
    if (published)
        board.Publish(MakeSnapshot());
    CStatusServer server(LoopbackSettings(), board);
    QVERIFY2(server.Start(), qPrintable(server.Error()));
    // The port exists only now, so the "*" of the table is replaced here and not in answers_data.
    const SHttpAnswer answer =
        HttpRequest(kLoopback, server.Port(), method, target, host == "*" ? HostOf(server) : host);
    QCOMPARE(answer.code, code);
    // The headers from here on are checked for each row, since a refusal must carry them just like
    // the page itself.
    QCOMPARE(answer.headers.value("content-type"), type);
    QCOMPARE(answer.headers.value("x-frame-options"), QByteArray("DENY"));
    QVERIFY(answer.headers.value("content-security-policy").contains("frame-ancestors 'none'"));
    QCOMPARE(answer.headers.value("x-content-type-options"), QByteArray("nosniff"));
    // Without such a header a browser keeps the answer from scripts of other origins, so its mere
    // presence is a failure, whatever its value.
    for (const QByteArray &name : answer.headers.keys())
        QVERIFY2(!name.startsWith("access-control-"), name.constData());
    // HTTP demands that a 405 names the methods that are allowed.
    if (code == 405)
        QCOMPARE(answer.headers.value("allow"), QByteArray("GET, HEAD"));
    // A HEAD answer has no body but still announces the length that GET would send. For other
    // methods the announced length must equal the bytes received.
    const qsizetype length = answer.headers.value("content-length").toLongLong();
    QCOMPARE(answer.body.size(), method == "HEAD" ? 0 : length);
    if (method == "HEAD")
        QVERIFY(length > 0);
}

void TestStatus::hostileInput_data()
{
    // What a client sends over one connection, with "H" standing for "Host: <ours>\r\n"; the
    // codes it is answered with, and whether the server then closes the connection.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<bool>("closed");
    // Three requests arrive in one write and must be answered in order. The 404 in the middle is
    // an ordinary answer and does not end the connection.
    QTest::newRow("pipelined") << QByteArray("GET /healthz HTTP/1.1\r\nH\r\nGET /nope HTTP/1.1\r\n"
                                             "H\r\nHEAD / HTTP/1.1\r\nH\r\n")
                               << QList<int>{200, 404, 200} << false;
    // The second request is complete and well formed, yet must stay unanswered, because the client
    // itself asked for the close.
    QTest::newRow("nothing after close")
        << QByteArray("GET / HTTP/1.1\r\nHConnection: close\r\n\r\nGET / HTTP/1.1\r\nH\r\n")
        << QList<int>{200} << true;
    // A body is not read: what it holds must not be taken for a request of its own.
    QTest::newRow("request in a body")
        << QByteArray("POST / HTTP/1.1\r\nHContent-Length: 26\r\n\r\n"
                      "GET /healthz HTTP/1.1\r\nH\r\n")
        << QList<int>{405} << true;
    // The blank before the colon spoils the second head. After that the server cannot tell where a
    // request begins, so the good one behind it gets no answer.
    QTest::newRow("malformed after good")
        << QByteArray("GET / HTTP/1.1\r\nH\r\nGET / HTTP/1.1\r\nHost : x\r\n\r\nGET / HTTP/1.1\r\n"
                      "H\r\n")
        << QList<int>{200, 400} << true;
    QTest::newRow("endless head") << "GET / HTTP/1.1\r\nX: " + QByteArray(200000, 'x')
                                  << QList<int>{431} << true;
    QTest::newRow("endless request line")
        << "GET /" + QByteArray(200000, 'x') << QList<int>{431} << true;
}

// Puts the real Host into the input, sends it over one connection and compares the codes and the
// state of the connection at the end.
void TestStatus::hostileInput()
{
    QFETCH(QByteArray, input);
    QFETCH(QList<int>, codes);
    QFETCH(bool, closed);
    CStatusBoard board;
    board.Publish(MakeSnapshot());
    CStatusServer server(LoopbackSettings(), board);
    QVERIFY(server.Start());
    // A lone H becomes the Host line together with the blank line that ends the head. HConnection
    // and HContent become the Host line only, so that their own header still belongs to the same
    // head.
    input.replace("H\r\n", "Host: " + HostOf(server) + "\r\n\r\n");
    input.replace("HConnection", "Host: " + HostOf(server) + "\r\nConnection");
    input.replace("HContent", "Host: " + HostOf(server) + "\r\nContent");
    // Where a close is expected, the exchange ends with it and 5000 ms is only an upper bound.
    // Otherwise the whole 1500 ms passes, which must stay below the server's idle limit for the
    // connection to count as open.
    const SExchange exchange = Exchange(server.Port(), input, closed ? 5000 : 1500);
    QCOMPARE(exchange.codes, codes);
    QCOMPARE(exchange.closed, closed);
}

// Tries the three limits in turn with short values: the number of clients, the time for a head and
// the idle time. The idle limit is well above the head limit, so the time a connection lasted
// tells which one ended it.
void TestStatus::clientsThatSendNothing()
{
    CStatusBoard board;
    board.Publish(MakeSnapshot());
    SStatusSettings settings = LoopbackSettings();
    settings.limits.maxClients = 4;
    settings.limits.head = std::chrono::milliseconds(600);
    settings.limits.idle = std::chrono::milliseconds(1500);
    CStatusServer server(settings, board);
    QVERIFY(server.Start());
    // As many connections as are allowed, sending nothing: a new client is answered anyway.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // Connected one after the other, so idle[0] is the oldest. That order decides which one must
    // give way below.
    for (int k = 0; k < settings.limits.maxClients; ++k) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(kLoopback, server.Port());
        QVERIFY(idle.back()->waitForConnected(5000));
    }
    // A connect succeeds as soon as the system has queued it. The pause gives the server time to
    // accept the four before the fifth arrives.
    QTest::qWait(100);
    const QByteArray request = "GET /healthz HTTP/1.1\r\nHost: " + HostOf(server) + "\r\n\r\n";
    // Asks for a close, so that Exchange returns with the answer and does not wait out its 5000
    // ms.
    QCOMPARE(Exchange(server.Port(),
                      "GET /healthz HTTP/1.1\r\nHost: " + HostOf(server) +
                          "\r\nConnection: close\r\n\r\n",
                      5000)
                 .codes,
             QList<int>{200});
    // The one that waited longest made room.
    QTRY_COMPARE_WITH_TIMEOUT(idle[0]->state(), QAbstractSocket::UnconnectedState, 2000);
    // Only as much room is made as needed: the second oldest is still connected.
    QCOMPARE(idle[1]->state(), QAbstractSocket::ConnectedState);
    // A head dripped a byte at a time, each well within the idle limit, ends at the head limit.
    QTcpSocket drip;
    drip.connectToHost(kLoopback, server.Port());
    QVERIFY(drip.waitForConnected(5000));
    QElapsedTimer clock;
    clock.start();
    // One byte goes out about every 100 ms, far below the idle limit of 1500 ms. The index runs
    // over the first ten bytes of the request only, which hold no line end, so a complete head
    // cannot come about. waitForDisconnected sets the pace and notices the close.
    for (int k = 0; drip.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 5000;
         ++k) {
        drip.write(request.mid(k % 10, 1));
        drip.waitForDisconnected(100);
    }
    QCOMPARE(drip.state(), QAbstractSocket::UnconnectedState);
    // The head limit is 600 ms. An end before 1500 ms shows that this limit did it, since the idle
    // limit could not have run out yet.
    QVERIFY2(clock.elapsed() < 1500, QByteArray::number(clock.elapsed()).constData());
    // A connection that sends nothing more after an answer ends at the idle limit.
    QTcpSocket quiet;
    quiet.connectToHost(kLoopback, server.Port());
    QVERIFY(quiet.waitForConnected(5000));
    // This request does not ask for a close, so after the answer the server keeps the connection
    // until its idle limit.
    quiet.write(request);
    QVERIFY(quiet.waitForReadyRead(2000));
    QVERIFY(quiet.waitForDisconnected(5000));
}

// A row gives the token file's content, its readability for others, the header sent and the code
// expected. The first two rows must not get as far as a request, because the server does not
// start.
void TestStatus::tokenRule_data()
{
    QTest::addColumn<QByteArray>("tokenFile"); // "": none
    QTest::addColumn<bool>("othersRead");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("code"); // 0: refused at start
    QTest::newRow("no token file") << QByteArray() << false << QByteArray() << 0;
    QTest::newRow("token file others read") << QByteArray("s3cret") << true << QByteArray() << 0;
    QTest::newRow("no token") << QByteArray("s3cret") << false << QByteArray() << 401;
    // Differs in the case of the last letter alone: the token is compared exactly, while the
    // scheme's name may be in any case.
    QTest::newRow("wrong token") << QByteArray("s3cret") << false << QByteArray("Bearer s3creT")
                                 << 401;
    // A value that merely begins with the token must not pass.
    QTest::newRow("longer token") << QByteArray("s3cret") << false << QByteArray("Bearer s3cret2")
                                  << 401;
    QTest::newRow("another scheme")
        << QByteArray("s3cret") << false << QByteArray("Basic czNjcmV0") << 401;
    // The file ends with a line feed, as editors leave it; it does not belong to the token.
    QTest::newRow("right token") << QByteArray("s3cret\n") << false << QByteArray("Bearer s3cret")
                                 << 200;
    QTest::newRow("scheme in any case")
        << QByteArray("s3cret") << false << QByteArray("bEARER s3cret") << 200;
}

// Goes through StartStatusServer with a real settings file, since the token rule is applied when
// the server is started from the settings.
void TestStatus::tokenRule()
{
    QFETCH(QByteArray, tokenFile);
    QFETCH(bool, othersRead);
    QFETCH(QByteArray, authorization);
    QFETCH(int, code);
    QTemporaryDir dir;
    QByteArray ini = "[Status]\nListen=127.0.0.2:0\n";
    // An empty content means that the key is left out of the settings altogether, not that an
    // empty file is named.
    if (!tokenFile.isEmpty()) {
        const QString path = dir.filePath(QStringLiteral("token"));
        QVERIFY(WriteFile(path, tokenFile,
                          QFile::ReadOwner | QFile::WriteOwner |
                              (othersRead ? QFile::ReadOther : QFile::Permissions())));
        ini += "TokenFile=" + QFile::encodeName(path) + '\n';
    }
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("ponderix.conf")), ini,
                      QFile::ReadOwner | QFile::WriteOwner));
    CStatusBoard board;
    board.Publish(MakeSnapshot());
    const SStatusStart start =
        StartStatusServer(CInstallSettings(dir.filePath(QStringLiteral("ponderix.conf"))), board);
    // A refusal must say so, give no server and name the TokenFile key in its line, so that the
    // operator knows what to set.
    if (code == 0) {
        QVERIFY(start.refused);
        QVERIFY(!start.server);
        QVERIFY2(start.line.contains(QLatin1String("TokenFile")), qPrintable(start.line));
        return;
    }
    QVERIFY2(start.server, qPrintable(start.line));
    const QHostAddress second(QStringLiteral("127.0.0.2"));
    // The Host header is right in each request, so that a refusal comes from the token and not
    // from the Host rule.
    const SHttpAnswer answer = HttpRequest(
        second, start.server->Port(), "GET", "/status.json",
        "127.0.0.2:" + QByteArray::number(start.server->Port()),
        authorization.isEmpty() ? QByteArray() : "Authorization: " + authorization + "\r\n");
    QCOMPARE(answer.code, code);
    if (code != 401)
        return;
    // The collector's name in the snapshot is line-1; a refusal must not give away anything of the
    // run.
    QVERIFY(!answer.body.contains("line-1"));
    // No path, method or unknown target gets past the token.
    for (const char *target : {"/", "/status.js", "/metrics", "/healthz", "/history", "/nope"})
        for (const char *method : {"GET", "HEAD", "POST"})
            QCOMPARE(HttpRequest(second, start.server->Port(), method, target,
                                 "127.0.0.2:" + QByteArray::number(start.server->Port()),
                                 authorization.isEmpty()
                                     ? QByteArray()
                                     : "Authorization: " + authorization + "\r\n")
                         .code,
                     401);
}

// Sends the awkward description through the JSON and the metrics and checks that it arrives
// unchanged in the first and correctly escaped in the second.
void TestStatus::operatorTextIsEscaped()
{
    CStatusBoard board;
    board.Publish(MakeSnapshot());
    CStatusServer server(LoopbackSettings(), board);
    QVERIFY(server.Start());
    const SHttpAnswer json =
        HttpRequest(kLoopback, server.Port(), "GET", "/status.json", HostOf(server));
    QJsonParseError error;
    // A real parser reads the answer, so an escape that is missing or doubled shows as an error or
    // as a different text.
    const QJsonDocument document = QJsonDocument::fromJson(json.body, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QJsonObject connection = document[QLatin1String("connections")][0].toObject();
    QCOMPARE(connection[QLatin1String("description")].toString(), QString::fromUtf8(kAwkward));
    QCOMPARE(connection[QLatin1String("weight")].toString(), QStringLiteral("7.25"));

    const SHttpAnswer metrics =
        HttpRequest(kLoopback, server.Port(), "GET", "/metrics", HostOf(server));
    // In a label a quote becomes \" and a backslash \\, and the line feed becomes \n, which keeps
    // the sample on one line. The closing script tag needs no escape here. The 4 is the rows
    // written in the snapshot.
    QVERIFY2(metrics.body.contains(
                 "ponderix_rows_written_total{connection=\"1\",slot=\"2\",description=\"Silo "
                 "\\\"7\\\" \\\\ A\\n</script>\"} 4\n"),
             metrics.body.constData());
    // The checks above have already run when this skips; only the second opinion of Prometheus'
    // own tool is left out.
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        QSKIP("promtool is not installed (Debian's prometheus package)");
    QProcess check;
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    check.write(metrics.body);
    // promtool reads the metrics from its standard input until the end, so the channel must be
    // closed or it would wait for more.
    check.closeWriteChannel();
    QVERIFY(check.waitForFinished(30000));
    QVERIFY2(check.exitCode() == 0, check.readAll().constData());
}

void TestStatus::health_data()
{
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("journalWritable");
    QTest::addColumn<bool>("sheetLost");
    QTest::addColumn<bool>("bringingBack");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("normal") << 0 << true << false << false << 200 << QByteArray("ok\n");
    // The engine's thread has not published for 7 s: the server, on its own, says so.
    QTest::newRow("event loop behind")
        << 7 << true << false << false << 503 << QByteArray("the event loop is behind by 7 s\n");
    QTest::newRow("journal unwritable")
        << 0 << false << false << false << 503 << QByteArray("the journal cannot be written\n");
    // A lost spreadsheet is unhealthy only while nothing is being done about it. With bringingBack
    // set, as in the next row, the answer is 200 again.
    QTest::newRow("spreadsheet lost")
        << 0 << true << true << false << 503
        << QByteArray("the spreadsheet is lost and not being brought back\n");
    QTest::newRow("spreadsheet being brought back")
        << 0 << true << true << true << 200 << QByteArray("ok\n");
}

// Changes one aspect of the healthy snapshot for each row and asks for /healthz. The changes are
// made before Publish, because from then on the server may read the object.
void TestStatus::health()
{
    QFETCH(int, ageSeconds);
    QFETCH(bool, journalWritable);
    QFETCH(bool, sheetLost);
    QFETCH(bool, bringingBack);
    QFETCH(int, code);
    QFETCH(QByteArray, line);
    const auto snapshot = MakeSnapshot();
    // Makes the snapshot look old without waiting: 7 s taken off the steady time must read as
    // "behind by 7 s", with the short time of the request on top.
    snapshot->takenSteady -= std::chrono::seconds(ageSeconds);
    snapshot->journal.writable = journalWritable;
    snapshot->sheet.lost = sheetLost;
    snapshot->sheet.bringingBack = bringingBack;
    CStatusBoard board;
    board.Publish(snapshot);
    CStatusServer server(LoopbackSettings(), board);
    QVERIFY(server.Start());
    const SHttpAnswer answer =
        HttpRequest(kLoopback, server.Port(), "GET", "/healthz", HostOf(server));
    QCOMPARE(answer.code, code);
    QCOMPARE(answer.body, line);
}

// Lays the page out in a real browser at two sizes and measures the tiles by script, as only a
// browser can tell whether something runs over the edge.
void TestStatus::layout()
{
    if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
        QSKIP("chromium is not installed");
    // A hundred connections, with the texts that stretch a layout: an unbroken word, a long
    // address and error, and long paths in the header and panels.
    const auto snapshot = MakeSnapshot();
    snapshot->collector.configuration = QStringLiteral("/srv/ponderix/") + QString(90, u'c');
    snapshot->sheet.workbook = QStringLiteral("/srv/ponderix/data/") + QString(90, u'w');
    // A copy and not a reference, since the vector it comes from is cleared on the next line.
    const SConnectionStatus model = snapshot->connections.front();
    snapshot->connections.clear();
    int docks = 0;
    for (int k = 0; k < 100; ++k) {
        SConnectionStatus c = model;
        c.connection = k;
        c.slot = k + 1;
        // True for 3, 10, 17 and so on up to 94, which makes 14 docks among the 100. Connections 5
        // and 6, whose texts are replaced below, are not among them, so the count stays right.
        const bool dock = k % 7 == 3;
        docks += dock;
        c.description =
            dock ? QStringLiteral("Loading DOCK %1").arg(k) : QStringLiteral("Intake %1").arg(k);
        if (k == 5)
            c.description = QString(80, u'X');
        if (k == 6) {
            c.address = QStringLiteral("/dev/serial/by-id/usb-0403_6001_") + QString(40, u'a');
            c.serial = true;
            c.lastError = QString(120, u'e');
            c.state = LinkState::Disconnected;
        }
        snapshot->connections.push_back(c);
    }
    CStatusBoard board;
    board.Publish(snapshot);
    CStatusServer server(LoopbackSettings(), board);
    QVERIFY(server.Start());
    QTemporaryDir dir;
    CDevToolsPage browser;
    QVERIFY2(browser.Start(dir.filePath(QStringLiteral("profile"))), qPrintable(browser.Error()));

    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(server.Port());
    // Opens the page and polls up to 200 times, 50 ms apart, until its script has built the 100
    // tiles. The address is compared as well, so that tiles are counted only in the page asked
    // for.
    const auto open = [&](int width, int height, bool mobile) {
        if (!browser.Open(url, width, height, mobile))
            return false;
        for (int wait = 0; wait < 200; ++wait) {
            const auto tiles = browser.Evaluate(
                QStringLiteral(
                    "location.href === '%1' ? document.querySelectorAll('.tile').length : 0")
                    .arg(url));
            if (tiles && tiles->toInt() == 100)
                return true;
            QTest::qWait(50);
        }
        return false;
    };
    // How the tiles sit: rows of tiles, the right edge of the widest, and whether the page
    // scrolls sideways.
    const QString measure = QStringLiteral(
        "(() => { const shown = [...document.querySelectorAll('.tile')].filter(t => !t.hidden);"
        " const boxes = shown.map(t => t.getBoundingClientRect());"
        " return {shown: shown.length, rows: new Set(boxes.map(b => Math.round(b.top))).size,"
        " right: Math.max(...boxes.map(b => b.right)), inner: innerWidth,"
        " scroll: document.documentElement.scrollWidth,"
        " counts: document.getElementById('counts').textContent}; })()");
    // A failed evaluation gives an empty object, whose numbers read as 0. That would satisfy the
    // comparisons of widths, so the callers first check a value that cannot be 0.
    const auto measured = [&] {
        return browser.Evaluate(measure).value_or(QJsonValue()).toObject();
    };

    QVERIFY2(open(1366, 768, false), qPrintable(browser.Error()));
    QJsonObject at = measured();
    QCOMPARE(at[QLatin1String("shown")].toInt(), 100);
    // Several to a row, and more than one row.
    const int rows = at[QLatin1String("rows")].toInt();
    // At most 25 rows for 100 tiles means four or more to a row on average; more than one row
    // means that they do wrap.
    QVERIFY2(rows > 1 && rows <= 25, qPrintable(QString::number(rows)));
    QVERIFY(at[QLatin1String("right")].toDouble() <= at[QLatin1String("inner")].toDouble());
    QVERIFY(at[QLatin1String("scroll")].toInt() <= at[QLatin1String("inner")].toInt());

    // The filter narrows by description, in any case, and keeps doing so as the page refreshes.
    QVERIFY(browser.Evaluate(
        QStringLiteral("(() => { const f = document.getElementById('filter'); f.value = 'dock';"
                       " f.dispatchEvent(new Event('input')); return true; })()")));
    // The tiles say DOCK and the filter dock. Setting the value by script raises no input event,
    // which is why it was dispatched by hand.
    QCOMPARE(measured()[QLatin1String("shown")].toInt(), docks);
    // Long enough for the page to fetch again and redraw its tiles; a filter applied only on
    // typing would then show 100 once more.
    QTest::qWait(1500);
    at = measured();
    QCOMPARE(at[QLatin1String("shown")].toInt(), docks);
    QCOMPARE(at[QLatin1String("counts")].toString(), QStringLiteral("(%1 of 100)").arg(docks));

    // A phone: one tile a row, nothing wider than the screen.
    QVERIFY2(open(360, 640, true), qPrintable(browser.Error()));
    at = measured();
    // Shows first that the page is laid out at the width of the screen; the comparisons with 360
    // below would mean little otherwise.
    QCOMPARE(at[QLatin1String("inner")].toInt(), 360);
    QCOMPARE(at[QLatin1String("rows")].toInt(), 100);
    QVERIFY2(at[QLatin1String("scroll")].toInt() <= 360,
             qPrintable(QString::number(at[QLatin1String("scroll")].toInt())));
    QVERIFY(at[QLatin1String("right")].toDouble() <= 360);
}

// Follows a whole run from outside: connected, data, page, a lost link and a journal that cannot
// grow. Each step waits for the state that the next one needs.
void TestStatus::collectorPage()
{
    // Three terminals, one with a description a page must take as text; the page as a real
    // browser renders it; a terminal stopped; the journal made unwritable.
    QTemporaryDir dir;
    std::vector<std::unique_ptr<CTerminalProcess>> terminals;
    CCollectRun::SSetup setup;
    // Port 0 lets each terminal pick a free port, which is then passed to the collector. With
    // interval 0 they send nothing by themselves, so the links stay at "connected" until the test
    // sends a line.
    for (int k = 0; k < 3; ++k) {
        terminals.push_back(std::make_unique<CTerminalProcess>());
        QVERIFY(terminals.back()->Start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                         QStringLiteral("--port"), QStringLiteral("0"),
                                         QStringLiteral("--interval"), QStringLiteral("0")}));
        setup.ports.push_back(terminals.back()->Port());
    }
    setup.descriptions = {"Intake 1", kAwkward, "Dock 3"};
    const quint16 port = FreePort();
    setup.settings = "[Status]\nListen=127.0.0.1:" + QByteArray::number(port) + '\n';
    CCollectRun run(dir.path());
    QVERIFY(run.Start(setup));
    // The collector starts a spreadsheet program first, hence the long limit.
    QVERIFY2(run.WaitForOutput("collecting from 3 connections", 1, std::chrono::seconds(120)),
             run.Output().constData());
    QVERIFY(run.Output().contains("status page at http://127.0.0.1:" + QByteArray::number(port)));
    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    const auto status = [&] {
        return QJsonDocument::fromJson(
                   HttpRequest(kLoopback, port, "GET", "/status.json", host).body)
            .object();
    };
    // Fetches the status anew at each call, so that the QTRY comparisons see the state change.
    const auto stateOf = [&](int k) {
        return status()[QLatin1String("connections")][k][QLatin1String("state")].toString();
    };
    // This state must be seen before any weight is sent, since the first data string turns it into
    // "data".
    for (int k = 0; k < 3; ++k)
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(k), QStringLiteral("connected"), 10000);
    const char *loads[] = {"11.5", "22.25", "1234.75"};
    for (int k = 0; k < 3; ++k) {
        // The line end is sent as the characters \r\n within the control command, so the line feed
        // does not cut the command short.
        QVERIFY(terminals[size_t(k)]->Control("raw " + QByteArray(loads[k]) + " kg GR\\r\\n"));
    }
    for (int k = 0; k < 3; ++k)
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(k), QStringLiteral("data"), 10000);
    // Kept for the comparison with the page. No terminal sends anything in between, so the weights
    // in this copy and on the page are the same.
    const QJsonArray connections = status()[QLatin1String("connections")].toArray();
    QCOMPARE(connections[1][QLatin1String("description")].toString(), QString::fromUtf8(kAwkward));
    QCOMPARE(HttpRequest(kLoopback, port, "GET", "/healthz", host).code, 200);

    if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
        QSKIP("chromium is not installed");
    const QString profile = dir.filePath(QStringLiteral("chromium"));
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    QByteArray dom = RenderedPage(url, profile);
    for (int k = 0; k < 3; ++k) {
        // The loop counts from 0, the page numbers its connections from 1.
        const QByteArray tile = TileOf(dom, k + 1);
        QVERIFY2(tile.contains("class=\"tile data\""), dom.constData());
        // The weight as the terminal sent it, in the tile's weight line.
        const QByteArray weight = connections[k][QLatin1String("weight")].toString().toUtf8();
        // The text must be just as sent: 1234.75 may not come back with a thousands separator or
        // other decimals.
        QCOMPARE(weight, QByteArray(loads[k]));
        QVERIFY2(tile.contains("<div class=\"weight\">" + weight + ' '), tile.constData());
    }
    QVERIFY(TileOf(dom, 1).contains(">1. Intake 1<"));
    // Text, not markup: the description's </script> is escaped in the DOM and nothing broke.
    QVERIFY2(TileOf(dom, 2).contains(">2. Silo \"7\" \\ A\n&lt;/script&gt;<"),
             TileOf(dom, 2).constData());

    // Only this one link is lost; the tile of the first terminal must keep its data state in the
    // page rendered next.
    terminals[2].reset(); // ends by its process id
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(2), QStringLiteral("disconnected"), 5000);
    dom = RenderedPage(url, profile);
    QVERIFY2(TileOf(dom, 3).contains("class=\"tile disconnected\""), TileOf(dom, 3).constData());
    QVERIFY(TileOf(dom, 1).contains("class=\"tile data\""));

    // The journal cannot grow past what it has: the health check says so.
    qint64 largest = 0;
    // The larger of the database and its write-ahead file sets the limit, as it applies to each
    // file the process writes. A write-ahead file that does not exist counts as 0.
    for (const char *suffix : {"", "-wal"})
        largest = std::max(largest, QFileInfo(run.DataFolder() + QStringLiteral("/Journal.sqlite") +
                                              QLatin1String(suffix))
                                        .size());
    // Leaves 8192 bytes of growth beyond the larger file. Past the limit a write fails; by default
    // the kernel also sends SIGXFSZ, which would end the process, so the collector has to
    // withstand that too.
    const rlimit limit{rlim_t(largest + 8192), rlim_t(largest + 8192)};
    QCOMPARE(::prlimit(pid_t(run.ProcessId()), RLIMIT_FSIZE, &limit, nullptr), 0);
    SHttpAnswer health;
    // How many rows fit before a write fails is not known, so rows are sent in bursts until the
    // health check turns, at most 40 times 250 ms. Only the first two terminals can send, as the
    // third was destroyed above.
    for (int burst = 0; burst < 40 && health.code != 503; ++burst) {
        for (int k = 0; k < 2; ++k)
            terminals[size_t(k)]->Command("send 20");
        QTest::qWait(250);
        health = HttpRequest(kLoopback, port, "GET", "/healthz", host);
    }
    QCOMPARE(health.code, 503);
    QCOMPARE(health.body, QByteArray("the journal cannot be written\n"));
    // The collector must still stop in an orderly way with a journal it cannot write.
    QVERIFY(run.Stop(std::chrono::seconds(60)));
}

// The status page is an extra: when its port is in use, the collector says so and collects all the
// same.
void TestStatus::portTakenCollectionGoesOn()
{
    QTemporaryDir dir;
    QTcpServer taken;
    // This server listens until the end of the test, so the port cannot become free while the
    // collector runs.
    QVERIFY(taken.listen(kLoopback));
    CTerminalProcess terminal;
    QVERIFY(terminal.Start({QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                            QStringLiteral("--port"), QStringLiteral("0")}));
    CCollectRun::SSetup setup;
    setup.ports = {terminal.Port()};
    setup.settings = "[Status]\nListen=127.0.0.1:" + QByteArray::number(taken.serverPort()) + '\n';
    CCollectRun run(dir.path());
    QVERIFY(run.Start(setup));
    QVERIFY2(run.WaitForOutput("collecting from 1 connections", 1, std::chrono::seconds(120)),
             run.Output().constData());
    // Counted and not merely searched for, so a message repeated on some retry would fail the
    // test.
    QCOMPARE(run.Output().count("the status page cannot listen on 127.0.0.1:" +
                                QByteArray::number(taken.serverPort())),
             1);
    QVERIFY(run.Stop(std::chrono::seconds(60)));
    // A saved workbook shows that the run went its full course despite the refused page.
    QVERIFY2(run.Output().contains("workbook saved as"), run.Output().constData());
}

int main(int argc, char **argv)
{
    // Sockets, processes and timed waits in these tests need an application object, which must
    // exist before qExec.
    QCoreApplication app(argc, argv);
    // Points Qt's standard locations for data and settings at test folders, so that a run does not
    // touch the user's own. It comes before the tests because they may ask for those paths.
    QStandardPaths::setTestModeEnabled(true);
    IgnoreBrokenPipes();
    TestStatus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_status.moc"
