// ponderix-collect under a service manager: the notify protocol on a datagram socket the test
// owns, and log lines on a pipe the test names as journald's stream.
#include "CCollectRun.h"
#include "CTerminalProcess.h"
#include "config/CConnectionList.h"
#include "config/ConfigFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

/// The service manager's end of NOTIFY_SOCKET: a datagram socket bound in a folder of the test.
/// As systemd's, it takes one message a datagram, lines of NAME=value.
class CNotifySocket
{
public:
    struct SMessage
    {
        qint64 ms; // since the socket was made
        QByteArray text;
    };

    explicit CNotifySocket(const QString &path)
        : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (m_fd < 0 || size_t(name.size()) >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_clock.start();
    }
    ~CNotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool IsValid() const { return m_fd >= 0; }
    QString Path() const { return m_path; }

    /// Takes what has arrived; the messages so far.
    const std::vector<SMessage> &Read()
    {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof(buffer), 0)) > 0;)
            m_messages.push_back({m_clock.elapsed(), QByteArray(buffer, n)});
        return m_messages;
    }
    /// The first message from index from on that has line among its lines, or -1.
    qsizetype Find(const QByteArray &line, qsizetype from = 0)
    {
        Read();
        for (qsizetype k = from; k < qsizetype(m_messages.size()); ++k)
            for (const QByteArray &part : m_messages[size_t(k)].text.split('\n'))
                if (part == line || (line.endsWith('*') && part.startsWith(line.chopped(1))))
                    return k;
        return -1;
    }
    /// When the watchdog pings from ms fromMs to toMs came.
    std::vector<qint64> Pings(qint64 fromMs, qint64 toMs)
    {
        std::vector<qint64> at;
        for (const SMessage &m : Read())
            if (m.text == "WATCHDOG=1" && m.ms >= fromMs && m.ms <= toMs)
                at.push_back(m.ms);
        return at;
    }
    qint64 Now() const { return m_clock.elapsed(); }

private:
    QString m_path;
    int m_fd = -1;
    QElapsedTimer m_clock;
    std::vector<SMessage> m_messages;
};

/// The longest gap between pings over fromMs to toMs, the ends included.
qint64 LongestGap(const std::vector<qint64> &pings, qint64 fromMs, qint64 toMs)
{
    qint64 last = fromMs;
    qint64 longest = 0;
    for (const qint64 at : pings) {
        longest = std::max(longest, at - last);
        last = at;
    }
    return std::max(longest, toMs - last);
}

} // namespace

class TestService : public QObject
{
    Q_OBJECT
private slots:
    void journalPriorities_data();
    void journalPriorities();
    void notifyProtocol();
};

void TestService::journalPriorities_data()
{
    QTest::addColumn<bool>("journal");
    QTest::newRow("standard error is the journal's") << true;
    QTest::newRow("JOURNAL_STREAM names another file") << false;
}

// The collector opens its journal and says a refused setting, then cannot start a spreadsheet
// program that is not there: info lines, warnings, a message and errors, on the stream.
void TestService::journalPriorities()
{
    QFETCH(bool, journal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString data = dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkdir(data));
    QVERIFY(QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString settings = dir.filePath(QStringLiteral("ponderix.conf"));
    QVERIFY(WriteFile(settings, "[Journal]\nEnabled=true\nMaxMegabytes=0\n[Spreadsheet]\n"
                                "Headless=true\nProgram=/nonexistent/soffice\n"));
    CConnectionList list;
    list.Append();
    list.SetLinkType(LINK_TCP);
    list.SetIpAddress(0x7F000001);
    list.SetTcpPort(9); // nothing listens: the link's failure is a line too
    const QString config = dir.filePath(QStringLiteral("Config.bin"));
    QVERIFY(WriteFile(config, ConfigFileBytes(list, SConfigSettings())));

    int pipe[2];
    QVERIFY(::pipe2(pipe, O_CLOEXEC) == 0);
    struct stat info = {};
    QVERIFY(::fstat(pipe[1], &info) == 0);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PONDERIX_DATA_DIR"), data);
    environment.insert(QStringLiteral("PONDERIX_SETTINGS"), settings);
    environment.insert(QStringLiteral("JOURNAL_STREAM"),
                       QStringLiteral("%1:%2")
                           .arg(quint64(info.st_dev))
                           .arg(quint64(info.st_ino) + (journal ? 0 : 1)));
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    process.setProcessEnvironment(environment);
    const int writeEnd = pipe[1];
    process.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDERR_FILENO); });
    process.start(QStringLiteral(PONDERIX_COLLECT), {config});
    QVERIFY(process.waitForFinished(30000));
    ::close(pipe[1]);
    QByteArray said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof(buffer))) > 0;)
        said.append(buffer, n);
    ::close(pipe[0]);
    QCOMPARE(process.exitCode(), 2);

    const QList<QByteArray> lines = said.trimmed().split('\n');
    const std::vector<std::pair<const char *, QByteArray>> expected = {
        {"ponderix.journal: ", "<6>"},
        {"ponderix.journal: [Journal] MaxMegabytes=0 is refused", "<4>"},
        {"ponderix.spreadsheet: LibreOffice could not be reached", "<4>"},
        {"LibreOffice could not be started", "<3>"}, // a message box of the window program
        {"ponderix-collect: the collection could not start", "<3>"},
    };
    for (const auto &[text, priority] : expected) {
        const QByteArray line = (journal ? priority : QByteArray()) + text;
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [&](const QByteArray &l) { return l.startsWith(line); }),
                 said.constData());
    }
    for (const QByteArray &line : lines)
        QVERIFY2(journal ? line.startsWith('<') : !line.startsWith('<'), line.constData());
}

void TestService::notifyProtocol()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CNotifySocket notify(dir.filePath(QStringLiteral("notify")));
    QVERIFY(notify.IsValid());
    CTerminalProcess terminal({QStringLiteral("--listen"), QStringLiteral("127.0.0.1")});
    QVERIFY(terminal.Port() != 0);

    CCollectRun run(dir.filePath(QStringLiteral("run")));
    CCollectRun::SSetup setup;
    setup.ports = {terminal.Port()};
    // A broker nobody runs: the output's state is on the status line.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 brokerPort = closed.serverPort();
    closed.close();
    setup.settings = "[MQTT]\nHost=127.0.0.1\nPort=" + QByteArray::number(brokerPort) + '\n';
    setup.environment = {{QStringLiteral("NOTIFY_SOCKET"), notify.Path()},
                         {QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000")}};
    QVERIFY(run.Start(setup));
    const QString journal = run.DataFolder() + QStringLiteral("/Journal.sqlite");
    // Ready once the spreadsheet runs and the journal is open, not before.
    bool readyTooSoon = false;
    QVERIFY2(run.Until(
                 [&] {
                     if (notify.Find("READY=1") < 0)
                         return false;
                     readyTooSoon = run.Office() == 0 || !QFile::exists(journal);
                     return true;
                 },
                 std::chrono::minutes(2)),
             run.Output().constData());
    QVERIFY(!readyTooSoon);
    QVERIFY2(run.Until([&] { return notify.Find("STATUS=1 of 1 connections up*") >= 0; },
                       std::chrono::seconds(30)),
             run.Output().constData());
    const auto &messages = notify.Read();
    const QByteArray status = messages[size_t(notify.Find("STATUS=1 of 1 connections up*"))].text;
    qInfo("%s", status.constData());
    QVERIFY2(status.contains("rows waiting; MQTT down since "), status.constData());

    // The terminal goes away: the status says so.
    QVERIFY(terminal.Control("refuse"));
    QVERIFY(run.Until([&] { return notify.Find("STATUS=0 of 1 connections up*") >= 0; },
                      std::chrono::seconds(30)));
    QVERIFY(terminal.Control("accept"));

    // At half of WATCHDOG_USEC from the event loop, also while LibreOffice is stopped and rows
    // arrive for it: the spreadsheet's calls wait on their own thread.
    const auto checkPings = [&](const char *what) {
        const qint64 from = notify.Now();
        // Read as they come, so that each gets its own time.
        run.Until(
            [&] {
                notify.Read();
                return notify.Now() - from >= 3000;
            },
            std::chrono::seconds(4));
        const qint64 to = notify.Now();
        const std::vector<qint64> pings = notify.Pings(from, to);
        const qint64 gap = LongestGap(pings, from, to);
        qInfo("%s: %zu pings in %lld ms, longest gap %lld ms", what, pings.size(), to - from, gap);
        return pings.size() >= 3 && gap < 1000;
    };
    QVERIFY(checkPings("running"));
    QVERIFY(run.Until([&] { return notify.Find("STATUS=1 of 1 connections up*") >= 0; },
                      std::chrono::seconds(30)));
    QVERIFY(run.SignalOffice(SIGSTOP) > 0);
    terminal.Command("send 5");
    const bool pingsWhileFrozen = checkPings("LibreOffice stopped");
    run.SignalOffice(SIGCONT);
    QVERIFY(pingsWhileFrozen);

    const qsizetype beforeStop = qsizetype(notify.Read().size());
    QVERIFY(notify.Find("STOPPING=1") < 0);
    QVERIFY(run.Stop(std::chrono::seconds(60)));
    QVERIFY2(notify.Find("STOPPING=1", beforeStop) >= 0, run.Output().constData());
}

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
