/*
 * Runs a real mosquitto process for tests and collects its messages through libmosquitto.
 * RequirePassword and RequireTls create their files with command-line tools and append settings to
 * m_extra, which Start copies into the configuration, so they have to come first. Folder and port
 * stay the same over Stop and Start, which lets sessions and clients carry on. The subscriber's
 * callbacks run on the library's thread and share m_messages and m_subscribed with the test under
 * m_mutex.
 */
#include "CMosquittoBroker.h"

#include "CPostgresServer.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QThread>
#include <QUuid>

#include <mosquitto.h>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

CMosquittoBroker::CMosquittoBroker()
    : m_dir(QDir::tempPath() + QStringLiteral("/ponderix-mqtt-XXXXXX"))
{}

// Stops the broker before the members go, so that it has ended when m_dir deletes its folder.
CMosquittoBroker::~CMosquittoBroker()
{
    Stop();
}

// The folder is the working directory, so bare names such as ca.key land in it. A program that
// fails to start, takes over 30 s or exits non-zero gives false.
bool CMosquittoBroker::Run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        m_error = QStringLiteral("%1: %2").arg(
            program, QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}

bool CMosquittoBroker::RequirePassword(const QString &user, const QString &password)
{
    const QString file = m_dir.path() + QStringLiteral("/passwords");
    // -c creates the file afresh, so just the user of the last call can log in.
    if (!Run(QStringLiteral("mosquitto_passwd"),
             {QStringLiteral("-b"), QStringLiteral("-c"), file, user, password}))
        return false;
    m_extra += "allow_anonymous false\npassword_file " + QFile::encodeName(file) + "\n";
    return true;
}

bool CMosquittoBroker::RequireTls()
{
    const QString openssl = QStringLiteral("openssl");
    // Clients connect to an IP address, and a certificate is matched to one by this extension.
    QFile ext(m_dir.path() + QStringLiteral("/san.ext"));
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") < 0)
        return false;
    ext.close();
    const auto ca = [&](const QString &name, const QString &subject) {
        return Run(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                             name + ".key", "-out", name + ".crt", "-days", "2", "-subj", subject});
    };
    // The order matters: ca must exist before it signs server.csr. The CA called other signs
    // nothing, so a client that trusts it alone must reject the broker.
    if (!ca(QStringLiteral("ca"), QStringLiteral("/CN=Ponderix test CA")) ||
        !ca(QStringLiteral("other"), QStringLiteral("/CN=Another CA")) ||
        !Run(openssl, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
                       "server.csr", "-subj", "/CN=127.0.0.1"}) ||
        !Run(openssl,
             {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
              "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "san.ext"}))
        return false;
    const QByteArray dir = QFile::encodeName(m_dir.path());
    m_extra += "cafile " + dir + "/ca.crt\ncertfile " + dir + "/server.crt\nkeyfile " + dir +
               "/server.key\n";
    return true;
}

bool CMosquittoBroker::Start()
{
    if (m_process.state() != QProcess::NotRunning)
        return true;
    // Chosen once and kept, so clients find a restarted broker on the same port.
    if (m_port == 0)
        m_port = FreeLoopbackPort();
    // m_extra comes after the listener line because its TLS settings apply to the listener above
    // them. Anonymous logins are switched on just when RequirePassword has not written its own
    // setting.
    QByteArray config =
        "listener " + QByteArray::number(m_port) + " 127.0.0.1\n" +
        (m_extra.contains("allow_anonymous") ? QByteArray()
                                             : QByteArray("allow_anonymous true\n")) +
        m_extra +
        "persistence true\n"
        "persistence_location " +
        QFile::encodeName(m_dir.path()) +
        "/\n"
        "log_dest stderr\n";
    // Started as root it would drop to its own user, who cannot write this folder.
    if (::geteuid() == 0)
        config += "user root\n";
    const QString path = m_dir.path() + QStringLiteral("/mosquitto.conf");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(config) < 0) {
        m_error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    file.close();
    m_process.setStandardErrorFile(m_dir.path() + QStringLiteral("/log"), QIODevice::Append);
    // A test that crashes takes its broker with it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), path});
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("mosquitto: %1").arg(m_process.errorString());
        return false;
    }
    // A started process need not be listening yet, so the port is probed: up to 100 tries of at
    // most 200 ms plus a 50 ms pause, about 25 s.
    for (int tries = 0; tries < 100; ++tries) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        if (probe.waitForConnected(200))
            return true;
        if (m_process.state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("the broker does not answer on port %1").arg(m_port);
    return false;
}

bool CMosquittoBroker::Stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    m_process.terminate(); // SIGTERM to its process id
    if (m_process.waitForFinished(10000))
        return true;
    // Reached after 10 s without an exit. The result is still true if the broker ends now.
    m_process.kill();
    return m_process.waitForFinished(5000);
}

CMqttSubscriber::CMqttSubscriber(int port, const QByteArray &topic)
    : m_topic(topic)
{
    mosquitto_lib_init();
    const QByteArray id = "test-sub-" + QUuid::createUuid().toByteArray(QUuid::Id128).left(12);
    // The false asks the broker to keep the session under this id while the client is away; this
    // comes back to the callbacks as self.
    m_mosq = mosquitto_new(id.constData(), false, this);
    mosquitto_connect_callback_set(m_mosq, [](mosquitto *mosq, void *self, int rc) {
        auto *me = static_cast<CMqttSubscriber *>(self);
        if (rc == 0)
            mosquitto_subscribe(mosq, nullptr, me->m_topic.constData(), 1);
    });
    mosquitto_subscribe_callback_set(m_mosq, [](mosquitto *, void *self, int, int, const int *) {
        auto *me = static_cast<CMqttSubscriber *>(self);
        std::lock_guard lock(me->m_mutex);
        me->m_subscribed = true;
    });
    // The message belongs to the library and is gone after the callback, so it is copied, the
    // payload by length because it may hold NUL bytes.
    mosquitto_message_callback_set(m_mosq, [](mosquitto *, void *self, const mosquitto_message *m) {
        auto *me = static_cast<CMqttSubscriber *>(self);
        std::lock_guard lock(me->m_mutex);
        me->m_messages.push_back({QByteArray(m->topic),
                                  QByteArray(static_cast<const char *>(m->payload), m->payloadlen),
                                  m->retain, QDateTime::currentDateTime()});
    });
    mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
    mosquitto_connect_async(m_mosq, "127.0.0.1", port, 10);
    // Comes last because the callbacks can run from here on. The constructor does not wait, so
    // poll IsSubscribed() before publishing.
    mosquitto_loop_start(m_mosq);
}

CMqttSubscriber::~CMqttSubscriber()
{
    mosquitto_disconnect(m_mosq);
    // The thread must have ended before the client and the members it writes to are destroyed.
    mosquitto_loop_stop(m_mosq, true);
    mosquitto_destroy(m_mosq);
}

bool CMqttSubscriber::IsSubscribed()
{
    std::lock_guard lock(m_mutex);
    return m_subscribed;
}

QList<CMqttSubscriber::SMessage> CMqttSubscriber::Messages()
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}
