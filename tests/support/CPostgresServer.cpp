/*
 * Runs a private PostgreSQL server in a temporary folder for tests, and can freeze, wake and end
 * it. The first Start creates the database cluster and picks the port; later ones reuse both, so
 * data outlives a Stop. m_pid is above 0 while the server counts as running, and m_paused lists
 * the processes Pause has frozen until Resume clears it. Query reaches the server by its Unix
 * socket, ConnectionString by TCP.
 */
#include "CPostgresServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QThread>

#include <libpq-fe.h>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr char kPostgresUser[] = "postgres";

// PostgreSQL's server programs refuse to run as root, so under root they run as the postgres user,
// who must then own what they use. For any other user there is nothing to hand over.
bool ChownToPostgres(const QString &path)
{
    if (::geteuid() != 0)
        return true;
    const passwd *pw = ::getpwnam(kPostgresUser);
    return pw && ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) == 0;
}

QString FindBin()
{
    // The first folder with an executable initdb wins, in the order written; an empty result makes
    // Start fail with a message.
    for (const char *dir :
         {"/usr/lib/postgresql/15/bin", "/usr/lib/postgresql/16/bin", "/usr/lib/postgresql/14/bin"})
        if (QFileInfo(QString::fromLatin1(dir) + QStringLiteral("/initdb")).isExecutable())
            return QString::fromLatin1(dir);
    return {};
}

} // namespace

// Port 0 lets the system choose. The probe closes on return, which leaves the port for the server
// to bind; 0 is returned when listening fails.
int FreeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

CPostgresServer::CPostgresServer()
    : m_dir(QDir::tempPath() + QStringLiteral("/ponderix-pg-XXXXXX"))
    , m_bin(FindBin())
{
    m_data = m_dir.path() + QStringLiteral("/data");
    m_sockets = m_dir.path() + QStringLiteral("/sockets");
}

CPostgresServer::~CPostgresServer()
{
    Stop();
}

bool CPostgresServer::RunAsPostgres(const QString &program, const QStringList &args)
{
    QProcess process;
    if (::geteuid() == 0)
        process.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), QLatin1String(kPostgresUser),
                                  QStringLiteral("--"), program} +
                          args);
    else
        process.start(program, args);
    // Also true of a program that could not be started. The exit status is tested besides the
    // code, since a crashed program has no meaningful exit code.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_error =
            QStringLiteral("%1 failed: %2%3")
                .arg(QFileInfo(program).fileName(),
                     QString::fromLocal8Bit(process.readAllStandardError()), process.errorString());
        return false;
    }
    return true;
}

bool CPostgresServer::Start()
{
    if (m_pid > 0)
        return true;
    if (m_bin.isEmpty()) {
        m_error = QStringLiteral("no PostgreSQL server programs are installed");
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // Done once per object: initdb does not accept a data folder that already has content, and
    // clients can keep the same port across a restart.
    if (!m_made) {
        const QString pwfile = m_dir.path() + QStringLiteral("/pw");
        QFile pw(pwfile);
        if (!pw.open(QIODevice::WriteOnly) || pw.write(Password().toUtf8()) < 0)
            return false;
        pw.close();
        QDir().mkpath(m_sockets);
        // The temporary folder is open to its owner alone, so the postgres user could not even
        // enter it otherwise. The data folder is missing here because initdb creates it, already
        // under the right user.
        if (!ChownToPostgres(m_dir.path()) || !ChownToPostgres(pwfile) ||
            !ChownToPostgres(m_sockets)) {
            m_error = QStringLiteral("cannot hand the folder to the postgres user");
            return false;
        }
        if (!RunAsPostgres(m_bin + QStringLiteral("/initdb"),
                           {QStringLiteral("-D"), m_data, QStringLiteral("-U"), User(),
                            QStringLiteral("--pwfile=") + pwfile,
                            QStringLiteral("--auth-host=scram-sha-256"),
                            QStringLiteral("--auth-local=trust"), QStringLiteral("-E"),
                            QStringLiteral("UTF8"), QStringLiteral("--no-sync")}))
            return false;
        m_port = FreeLoopbackPort();
        m_made = true;
    }
    const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off")
                                .arg(m_port)
                                .arg(m_sockets);
    // With -w, pg_ctl returns only when the server is ready or the 60 seconds of -t are over, so
    // no further waiting is needed after it.
    if (!RunAsPostgres(m_bin + QStringLiteral("/pg_ctl"),
                       {QStringLiteral("-D"), m_data, QStringLiteral("-w"), QStringLiteral("-t"),
                        QStringLiteral("60"), QStringLiteral("-l"),
                        m_dir.path() + QStringLiteral("/log"), QStringLiteral("-o"), options,
                        QStringLiteral("start")}))
        return false;
    QFile pidFile(m_data + QStringLiteral("/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("the server left no process id");
        return false;
    }
    // The first line of postmaster.pid is the server's process id. pg_ctl's own id would not do,
    // as it has ended by now.
    m_pid = pidFile.readLine().trimmed().toLongLong();
    return m_pid > 0;
}

// Freezes the server without closing anything: the kernel keeps the connections open, so clients
// meet silence rather than an error. False when it is not running or is already paused.
bool CPostgresServer::Pause()
{
    if (m_pid <= 0 || !m_paused.empty())
        return false;
    // The server's own children (a backend for each session), found by their parent.
    m_paused.push_back(m_pid);
    QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // pid (name) state ppid ...: the name may hold spaces, so count from its end.
        const QByteArray text = stat.readAll();
        // For "812 (postgres) S 790 ..." the text after the bracket splits into "S", "790" and so
        // on, so after[1] is the parent: 812 is a child if m_pid is 790.
        const QList<QByteArray> after = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (after.size() > 1 && after[1].toLongLong() == m_pid)
            m_paused.push_back(pid);
    }
    Signal(SIGSTOP);
    return true;
}

// With nothing paused the list is empty and this does nothing, so Stop can call it in any state.
void CPostgresServer::Resume()
{
    Signal(SIGCONT);
    m_paused.clear();
}

void CPostgresServer::Signal(int signal)
{
    for (const qint64 pid : m_paused)
        ::kill(pid_t(pid), signal);
}

bool CPostgresServer::Stop()
{
    if (m_pid <= 0)
        return true;
    // A stopped process does not act on SIGINT until it is continued.
    Resume();
    ::kill(pid_t(m_pid), SIGINT); // fast shutdown: ends sessions, no waiting for clients
    // pg_ctl started the server, so it is no child of this process to wait for; signal 0 only asks
    // whether it still exists. 300 tries of 50 ms make about 15 seconds.
    for (int tries = 0; tries < 300 && ::kill(pid_t(m_pid), 0) == 0; ++tries)
        QThread::msleep(50);
    const bool gone = ::kill(pid_t(m_pid), 0) != 0;
    if (!gone) {
        ::kill(pid_t(m_pid), SIGKILL);
        QThread::msleep(200);
    }
    // Cleared after a forced end too, so that Start can run again; false tells the caller that the
    // server had to be killed.
    m_pid = 0;
    return gone;
}

// The password is not in it, though TCP logins need one (scram-sha-256): the caller has to supply
// it.
QString CPostgresServer::ConnectionString() const
{
    return QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres user=%2").arg(m_port).arg(User());
}

// Returns the first column of each row, with SQL NULL as an empty string. A statement without rows
// and a failed one both give an empty list; the failure also sets m_error.
QStringList CPostgresServer::Query(const QString &sql)
{
    // A host that is a folder path makes libpq use the Unix socket there, where initdb was told to
    // trust local users, so no password is needed.
    const QByteArray conninfo = QStringLiteral("host=%1 port=%2 dbname=postgres user=%3")
                                    .arg(m_sockets)
                                    .arg(m_port)
                                    .arg(User())
                                    .toUtf8();
    PGconn *conn = PQconnectdb(conninfo.constData());
    QStringList rows;
    if (PQstatus(conn) != CONNECTION_OK) {
        m_error = QString::fromUtf8(PQerrorMessage(conn));
        PQfinish(conn);
        return rows;
    }
    // Replaces libpq's default, which prints notices to standard error.
    PQsetNoticeProcessor(
        conn, [](void *, const char *) {}, nullptr);
    PGresult *result = PQexec(conn, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_TUPLES_OK) {
        for (int i = 0; i < PQntuples(result); ++i)
            rows << QString::fromUtf8(PQgetvalue(result, i, 0));
    } else if (status != PGRES_COMMAND_OK) {
        m_error = QString::fromUtf8(PQresultErrorMessage(result));
    }
    PQclear(result);
    PQfinish(conn);
    return rows;
}
