// LibreOffice is started with posix_spawn, not QProcess: QProcess ends its child when it is
// destroyed, which would close the operator's workbook with the run that opened it.

#include "engine/spreadsheet/calc/CalcSession.h"

#include "engine/spreadsheet/SpreadsheetLog.h"
#include "engine/spreadsheet/calc/PipeGuard.h"

#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridgeFactory2.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/connection/XConnection.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// POSIX leaves this declaration to the program; Spawn passes it on so that the child gets this
// process's environment.
extern char **environ;

using namespace std::chrono_literals;
namespace uno = css::uno;

namespace {

constexpr int kRestartExitCode = 81; // LibreOffice asks to be started again
// Counts the starts after the first: exits with 81 are answered by a new start three times, and
// the fourth makes Launch report the exit code.
constexpr int kMaxRestarts = 3;
constexpr auto kConnectRetry = 100ms;
// The watchdog's tick, and so the most a passed deadline goes unnoticed; CArmed takes two of these
// off each timeout.
constexpr auto kWatchPeriod = 50ms;
constexpr auto kQuitWait = 10s;

// A steady clock, so setting the system time can't move a deadline; a plain integer, so the
// deadline can be stored and read in one atomic step.
qint64 NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The local UNO context lives as long as the process: tearing it down while other threads of the
// URE still run is not safe, so it is made once and never released.
uno::Reference<uno::XComponentContext> LocalContext(QString &error)
{
    // The outcome of the first call holds for the process: after a failure every later call
    // returns null with the same message, without another try.
    static std::once_flag once;
    static uno::XComponentContext *context = nullptr;
    static QString failure;
    std::call_once(once, [] {
        try {
            rtl::Bootstrap::set("URE_BOOTSTRAP",
                                "vnd.sun.star.pathname:" PONDERIX_LIBREOFFICE_PROGRAM
                                "/fundamentalrc");
            auto made = cppu::defaultBootstrap_InitialComponentContext(
                "file://" PONDERIX_LIBREOFFICE_PROGRAM "/unorc");
            // This extra reference is what keeps the context alive, since `made` gives up its own
            // at the end of the block.
            made->acquire();
            context = made.get();
        } catch (const uno::Exception &e) {
            failure =
                QStringLiteral("The UNO runtime could not start: %1").arg(ToQString(e.Message));
        }
    });
    error = failure;
    return context;
}

// Turns the configured program into the path Spawn runs. Empty means the built-in path, a bare
// name is looked up on the PATH, and anything with a slash is taken as a path.
QString ResolveProgram(const QString &configured)
{
    QString program = configured.isEmpty()
                          ? QStringLiteral(PONDERIX_LIBREOFFICE_PROGRAM "/soffice.bin")
                          : configured;
    if (!program.contains(u'/'))
        program = QStandardPaths::findExecutable(program);
    const QFileInfo info(program);
    // Links are followed first, so that a link such as /usr/bin/soffice leads to the program
    // folder where soffice.bin lies beside the script. A path that doesn't exist gives an empty
    // string; the program is then returned as it is, and Spawn's access check reports it.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        return program;
    // The soffice script starts soffice.bin under a splash process; starting soffice.bin
    // directly makes the child the office itself, so its end is seen and it can be stopped.
    const QFileInfo bin(QFileInfo(canonical).dir(), QStringLiteral("soffice.bin"));
    if (QFileInfo(canonical).fileName() == QStringLiteral("soffice") && bin.isExecutable())
        return bin.filePath();
    return canonical;
}

} // namespace

QString SCalcOptions::ProgramPath() const
{
    return ResolveProgram(program);
}

// Both string types hold UTF-16, so the units are copied without conversion; the explicit length
// keeps embedded nulls.
QString ToQString(const rtl::OUString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getStr()), text.getLength());
}

rtl::OUString ToOUString(const QString &text)
{
    return rtl::OUString(reinterpret_cast<const sal_Unicode *>(text.utf16()), text.size());
}

CCalcSession::CArmed::CArmed(CCalcSession &session, std::chrono::milliseconds timeout,
                             bool whileWorking)
    : m_session(session)
{
    // Given up a little early, so that with the watchdog's tick and the bridge's teardown the
    // call still returns within the bound.
    const std::chrono::nanoseconds giveUp =
        std::max<std::chrono::nanoseconds>(timeout - 2 * kWatchPeriod, kWatchPeriod);
    const pid_t office = m_session.m_officePid.load();
    m_session.m_whileWorking.store(whileWorking && office > 0);
    m_session.m_workTicks.store(whileWorking ? ProcessCpuTicks(office) : -1);
    m_session.m_boundNs.store(giveUp.count());
    m_session.m_deadlineNs.store(NowNs() + giveUp.count());
}

CCalcSession::CArmed::~CArmed()
{
    // Zero means that no call is being timed. The session has one deadline, so guards don't nest:
    // the end of an inner one would leave the outer call without a bound.
    m_session.m_deadlineNs.store(0);
}

CCalcSession::CCalcSession(const SCalcOptions &options)
    : m_options(options)
{}

// Hands out a session that is connected, or a status and no session. The watchdog is started
// before Launch, because Launch already makes calls over the bridge that need a bound.
SSheetResult<std::shared_ptr<CCalcSession>> CCalcSession::Start(const SCalcOptions &options)
{
    QString error;
    const auto local = LocalContext(error);
    if (!local.is())
        return SSheetStatus::Reported(error);
    // A write to the pipe of a LibreOffice that died must fail, not end this program.
    struct sigaction previous = {};
    // SIGPIPE is changed only from its default action; a handler the program has installed stays
    // in place.
    if (sigaction(SIGPIPE, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL)
        signal(SIGPIPE, SIG_IGN);

    std::shared_ptr<CCalcSession> session(new CCalcSession(options));
    session->m_context = local;
    // The thread gets a raw pointer: a shared one would keep the session alive from within, and
    // the destructor that stops the thread would not run.
    session->m_watchdog = std::thread([raw = session.get()] { raw->Watch(); });
    const SSheetStatus launched = session->Launch();
    if (!launched.Ok()) {
        qCWarning(lcSpreadsheet, "LibreOffice could not be reached: %s",
                  qPrintable(launched.message));
        // The bridge is dropped before the process is stopped. StopProcess touches just a child of
        // this session, so a LibreOffice that was merely joined keeps running.
        session->MarkGone(launched.message);
        session->StopProcess();
        return SSheetStatus::Reported(launched.message);
    }
    return session;
}

CCalcSession::~CCalcSession()
{
    bool unanswered = false;
    {
        std::lock_guard lock(m_mutex);
        m_stopWatch = true;
        unanswered = m_unanswered;
    }
    m_wake.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
    m_desktop.clear();
    // Dropping the bridge leaves LibreOffice and its documents to the operator.
    DisposeBridge();
    if (m_quit) {
        const auto until = std::chrono::steady_clock::now() + kQuitWait;
        while (ProcessRuns() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(kConnectRetry);
    }
    // A headless LibreOffice given up as not answering holds its workbook locked and serves
    // nobody: no window shows it, and a later run could join it but never get an answer. A
    // visible one stays for the operator to save from.
    if (unanswered && m_options.headless && !m_quit)
        Kill();
    // Left running on purpose: no later start may take it for one a crash left behind.
    if (ProcessRuns())
        SetInstanceOwner(m_stateFolder, m_pid, false);
    else if (m_claimed > 0 && ProcessAlive(m_claimed))
        SetInstanceOwner(m_stateFolder, m_claimed, false);
}

// Starts m_program listening on m_pipeName and records it as this session's child. Returning true
// means that the process exists, not that it accepts connections yet; Launch polls the pipe for
// that.
bool CCalcSession::Spawn(QString &error)
{
    // Checked up front because in headless mode the spawned program is /bin/sh: posix_spawn would
    // succeed even where LibreOffice can't be run, and the cause would be lost in the shell's exit
    // code.
    if (access(QFile::encodeName(m_program).constData(), X_OK) != 0) {
        error = QStringLiteral("LibreOffice (%1) could not be started: %2")
                    .arg(m_program, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    std::vector<QByteArray> args;
    if (m_options.headless) {
        // Its pipe, profile and files are its own: a private umask for this child alone, set
        // by a shell that then becomes LibreOffice, since posix_spawn cannot set one.
        args.emplace_back("/bin/sh");
        args.emplace_back("-c");
        // The program pushed next becomes $0 and the flags after it $@, so paths with spaces need
        // no quoting. Through exec LibreOffice keeps the shell's process id, so m_pid is the
        // office itself.
        args.emplace_back("umask 077 && exec \"$0\" \"$@\"");
    }
    args.push_back(QFile::encodeName(m_program));
    args.push_back("--accept=pipe,name=" + m_pipeName.toUtf8() + ";urp;");
    for (const char *flag : {"--norestore", "--nologo", "--nodefault", "--nolockcheck"})
        args.emplace_back(flag);
    if (m_options.headless)
        args.emplace_back("--headless");
    if (!m_options.profile.isEmpty())
        args.push_back("-env:UserInstallation=" + ProfileUrl().toUtf8());
    std::vector<char *> argv;
    // These pointers lead into the byte arrays of args, which must therefore stay unchanged until
    // posix_spawn has returned.
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // An empty mask, so that signals blocked in the calling thread aren't blocked in LibreOffice
    // as well.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so without this the child would inherit the
    // SIG_IGN that Start may have set.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Its own session: a Ctrl+C meant for this program must not close the operator's workbook.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, hence strerror(result) below.
    const int result = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        error = QStringLiteral("LibreOffice (%1) could not be started: %2")
                    .arg(m_program, QString::fromLocal8Bit(strerror(result)));
        return false;
    }
    qCInfo(lcSpreadsheet, "started %s as process %d%s", qPrintable(m_program), int(pid),
           m_options.headless ? ", headless" : "");
    m_pid = pid;
    // Cleared for each start, since a restart would otherwise inherit the ended state and the exit
    // code of the child before it.
    m_reaped = false;
    m_exitCode = -1;
    return true;
}

// Tells whether this session's child is alive, and reaps it once it has ended. A LibreOffice that
// was joined has no pid here and also gives false, so callers that take false for an end check
// m_pid first.
bool CCalcSession::ProcessRuns()
{
    if (m_pid <= 0 || m_reaped)
        return false;
    int status = 0;
    const pid_t got = waitpid(m_pid, &status, WNOHANG);
    if (got == 0)
        return true;
    // Set on an error from waitpid too. Once a child is reaped the system may give its number to
    // another process, so it must not be waited for or signalled again.
    m_reaped = true;
    // A child ended by a signal has no exit code; m_exitCode then stays at -1.
    if (got == m_pid && WIFEXITED(status))
        m_exitCode = WEXITSTATUS(status);
    return false;
}

// Marks the session gone before killing, which disposes the bridge and so releases a call still
// waiting on it. For a joined LibreOffice that is all that happens: the process is left alone.
void CCalcSession::Kill()
{
    MarkGone(QStringLiteral("LibreOffice was ended because it no longer answered"));
    if (!ProcessRuns())
        return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_reaped = true;
}

void CCalcSession::EndOrphan()
{
    if (m_orphanPid <= 0)
        return;
    MarkGone(QStringLiteral("LibreOffice was ended: an instance of this program that had ended "
                            "left it running"));
    DisposeBridge();
    // Not a child of this process: it cannot be reaped here, only watched until it is gone.
    const pid_t pid = m_orphanPid;
    m_orphanPid = 0;
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
    for (const auto bound : {10s, 5s}) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (ProcessAlive(pid) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(kConnectRetry);
        if (!ProcessAlive(pid))
            break;
        kill(pid, SIGKILL);
    }
    qCInfo(lcSpreadsheet, "ended LibreOffice process %d, which an ended instance left running",
           int(pid));
}

void CCalcSession::StopProcess()
{
    if (!ProcessRuns())
        return;
    kill(m_pid, SIGTERM);
    kill(m_pid, SIGCONT); // a stopped one takes the first signal only once it runs
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (ProcessRuns() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(kConnectRetry);
    if (ProcessRuns()) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_reaped = true;
    }
}

SSheetStatus CCalcSession::Launch()
{
    m_program = ResolveProgram(m_options.program);
    QString error;
    // One pipe per profile, its name kept in a folder only this user can read: a LibreOffice
    // that an earlier run left running with its workbooks is found again and joined, and no
    // one else can guess the name to listen there first.
    m_stateFolder = StateFolder(m_options.profile, error);
    if (m_stateFolder.isEmpty())
        return SSheetStatus::Reported(error);
    for (const QString &line : RemoveLeftovers(m_stateFolder, m_options.dataFolder)) {
        m_notices.append(QStringLiteral("Removed the leftover %1").arg(line));
        qCInfo(lcSpreadsheet, "%s", qPrintable(m_notices.back()));
    }
    m_pipeName = KeptPipeName(m_stateFolder, false, error);
    if (m_pipeName.isEmpty())
        return SSheetStatus::Reported(error);
    const auto deadline = std::chrono::steady_clock::now() + m_options.startTimeout;
    uno::Reference<css::connection::XConnection> connection;
    uno::Reference<css::bridge::XBridge> bridge; // the watchdog may drop the member at any time
    int restarts = 0;
    bool spawned = false; // nothing answered on the pipe at first: start one
    try {
        const auto connector = css::connection::Connector::create(m_context);
        while (!connection.is()) {
            const SPipeCheck check = CheckPipeSocket(PipeSocketPath(m_pipeName));
            if (check.foreign) {
                const QString refused =
                    QStringLiteral("Refused the LibreOffice pipe %1").arg(check.message);
                if (spawned)
                    return SSheetStatus::Reported(refused);
                m_notices.append(refused);
                qCWarning(lcSpreadsheet, "%s", qPrintable(refused));
                m_pipeName = KeptPipeName(m_stateFolder, true, error);
                if (m_pipeName.isEmpty())
                    return SSheetStatus::Reported(error);
                continue;
            }
            try {
                const rtl::OUString where = rtl::OUString("pipe,name=") + ToOUString(m_pipeName);
                connection = connector->connect(where);
                break;
            } catch (const css::connection::NoConnectException &) {
            }
            if (!spawned) {
                if (!Spawn(error))
                    return SSheetStatus::Reported(error);
                spawned = true;
            } else if (m_pid > 0 && !ProcessRuns()) {
                if (m_exitCode == kRestartExitCode && restarts++ < kMaxRestarts) {
                    if (!Spawn(error))
                        return SSheetStatus::Reported(error);
                } else if (m_exitCode == 0) {
                    // It handed the request to a LibreOffice already running on this profile,
                    // which opens the pipe in a moment; that instance is not ours to end.
                    m_pid = 0;
                } else {
                    return SSheetStatus::Reported(
                        QStringLiteral("LibreOffice (%1) ended with exit code %2 before accepting "
                                       "a connection")
                            .arg(m_program)
                            .arg(m_exitCode));
                }
            }
            if (m_options.cancelled && m_options.cancelled())
                return SSheetStatus::Reported(QStringLiteral("The start was given up"));
            if (std::chrono::steady_clock::now() >= deadline)
                return SSheetStatus::Reported(
                    QStringLiteral("LibreOffice (%1) did not accept a connection within %2 s")
                        .arg(m_program)
                        .arg(
                            std::chrono::duration_cast<std::chrono::seconds>(m_options.startTimeout)
                                .count()));
            std::this_thread::sleep_for(kConnectRetry);
        }
        if (m_pid > 0)
            RecordInstance(m_stateFolder, m_pid, ProfileUrl(), m_pipeName);
        // Who listens on the pipe is the process whose work shows a load or save going on;
        // for one this session started, it is that child.
        m_officePid.store(m_pid > 0 ? m_pid : CheckPipeSocket(PipeSocketPath(m_pipeName)).listener);
        // Only on a private profile: on the person's own, a LibreOffice is theirs.
        if (m_pid <= 0 && !m_options.profile.isEmpty()) {
            const pid_t orphan = OrphanedInstance(m_stateFolder);
            if (orphan > 0 && orphan == m_officePid.load()) {
                m_orphanPid = orphan;
            } else if (m_officePid.load() > 0) {
                // One this program started and left to the operator is held by this instance
                // again while it uses it: a crash now leaves it as an orphan too.
                SetInstanceOwner(m_stateFolder, m_officePid.load(), true);
                m_claimed = m_officePid.load();
            }
        }
        bridge = css::bridge::BridgeFactory::create(m_context)->createBridge(rtl::OUString(), "urp",
                                                                             connection, nullptr);
        std::lock_guard lock(m_mutex);
        m_bridge = bridge;
    } catch (const uno::Exception &e) {
        return SSheetStatus::Reported(
            QStringLiteral("Could not connect to LibreOffice: %1").arg(ToQString(e.Message)));
    }

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    uno::Reference<uno::XComponentContext> remote;
    const SSheetStatus ready = Call(
        [&] {
            remote.set(bridge->getInstance("StarOffice.ComponentContext"), uno::UNO_QUERY_THROW);
            m_desktop = css::frame::Desktop::create(remote);
        },
        std::max(left, m_options.callTimeout));
    if (!ready.Ok())
        return SSheetStatus::Reported(
            QStringLiteral("LibreOffice did not hand out its desktop: %1").arg(ready.message));
    m_context = remote;
    qCInfo(lcSpreadsheet, "connected to %s on the pipe %s",
           m_pid > 0 ? "the LibreOffice started for this run" : "a LibreOffice already running",
           qPrintable(m_pipeName));
    return {};
}

QString CCalcSession::ProfileUrl() const
{
    if (m_options.profile.isEmpty())
        return {};
    return QUrl::fromLocalFile(QFileInfo(m_options.profile).absoluteFilePath())
        .toString(QUrl::FullyEncoded);
}

QString CCalcSession::PipeSocket() const
{
    return PipeSocketPath(m_pipeName);
}

// Reads the flag and makes no call, so a LibreOffice that has died goes unnoticed here until a
// call fails or times out.
SSheetStatus CCalcSession::Check() const
{
    if (m_gone.load())
        return SSheetStatus::Gone(GoneReason());
    return {};
}

SSheetStatus CCalcSession::Failed(const QString &message, bool disposed)
{
    if (m_gone.load())
        return SSheetStatus::Gone(GoneReason());
    if (m_pid > 0 && !ProcessRuns()) {
        qCWarning(lcSpreadsheet, "LibreOffice has ended (exit code %d)", m_exitCode);
        MarkGone(QStringLiteral("LibreOffice has ended"));
        return SSheetStatus::Gone(GoneReason());
    }
    if (disposed) {
        // A document closed under us throws the same exception as a dead bridge; one more
        // call over the bridge tells them apart.
        bool answers = false;
        try {
            CArmed armed(*this, m_options.callTimeout, false);
            answers = m_context.is() && m_context->getServiceManager().is();
        } catch (const uno::Exception &) {
        }
        if (!answers || m_gone.load()) {
            qCWarning(lcSpreadsheet, "the connection to LibreOffice is gone: %s",
                      qPrintable(message));
            MarkGone(QStringLiteral("The connection to LibreOffice is gone: %1").arg(message));
            return SSheetStatus::Gone(GoneReason());
        }
    }
    qCInfo(lcSpreadsheet, "LibreOffice refused a call: %s", qPrintable(message));
    return SSheetStatus::Reported(message);
}

// Ends the session for good. It may be called repeatedly and from either thread: the first reason
// stays, and the bridge is disposed once.
void CCalcSession::MarkGone(const QString &why)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_goneReason.isEmpty())
            m_goneReason = why;
    }
    // Set after the reason, so whoever sees the flag finds the text, and before the disposal, so
    // that calls broken off by it are already reported as gone.
    m_gone.store(true);
    DisposeBridge();
}

QString CCalcSession::GoneReason() const
{
    std::lock_guard lock(m_mutex);
    return m_goneReason;
}

// The reference is taken out under the lock, so of two threads arriving together one disposes and
// the other finds nothing. The disposal itself runs unlocked, as it may take time and would hold
// up everyone needing the mutex.
void CCalcSession::DisposeBridge()
{
    uno::Reference<css::lang::XComponent> component;
    {
        std::lock_guard lock(m_mutex);
        component.set(m_bridge, uno::UNO_QUERY);
        m_bridge.clear();
    }
    if (!component.is())
        return;
    try {
        component->dispose();
    } catch (const uno::Exception &) {
    }
}

bool CCalcSession::NoteWork(qint64 deadline)
{
    if (!m_whileWorking.load())
        return false;
    const qint64 ticks = ProcessCpuTicks(m_officePid.load());
    const qint64 before = m_workTicks.exchange(ticks);
    if (ticks < 0 || ticks <= before)
        return false;
    // Only the call that was looked at gets more time: one that ended meanwhile keeps its 0.
    qint64 expected = deadline;
    m_deadlineNs.compare_exchange_strong(expected, NowNs() + m_boundNs.load());
    return true;
}

void CCalcSession::Watch()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopWatch) {
        m_wake.wait_for(lock, kWatchPeriod);
        const qint64 deadline = m_deadlineNs.load();
        if (deadline == 0 || m_gone.load())
            continue;
        lock.unlock();
        const bool worked = NoteWork(deadline);
        if (worked || NowNs() < deadline) {
            lock.lock();
            continue;
        }
        const bool working = m_whileWorking.load();
        const qint64 bound = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::nanoseconds(m_boundNs.load()) + 2 * kWatchPeriod)
                                 .count();
        const QString why =
            working
                ? QStringLiteral("LibreOffice did no work for %1 ms on a load or save").arg(bound)
                : QStringLiteral("LibreOffice did not answer within %1 ms").arg(bound);
        qCWarning(lcSpreadsheet, "%s; taken as gone", qPrintable(why));
        {
            std::lock_guard guard(m_mutex);
            m_unanswered = true;
        }
        MarkGone(why);
        lock.lock();
    }
}

// Ends LibreOffice if this session started it and no document is open in it. An Ok status doesn't
// prove that it ended: with a document open, or when terminate is declined, the office stays and
// the session remains usable.
SSheetStatus CCalcSession::Quit()
{
    if (m_pid <= 0)
        return Check();
    bool terminating = false;
    bool ended = false;
    const SSheetStatus status = Call([&] {
        // The Start Center is a component too, but not a document: it does not keep the
        // process alive.
        const auto components = m_desktop->getComponents();
        if (components.is()) {
            const auto all = components->createEnumeration();
            while (all->hasMoreElements()) {
                const uno::Reference<css::frame::XModel> document(all->nextElement(),
                                                                  uno::UNO_QUERY);
                if (document.is())
                    return;
            }
        }
        // Set right before the call, so that a connection lost earlier, while the components were
        // listed, is not taken for a successful end.
        terminating = true;
        ended = m_desktop->terminate();
    });
    // The process may end before its answer arrives, which drops the bridge: that is success.
    if (terminating && status.IsGone())
        ended = true;
    if (!ended)
        return status;
    // Tells the destructor to wait for the process. Marking the session gone then makes later
    // calls fail at once with this reason.
    m_quit = true;
    MarkGone(QStringLiteral("LibreOffice was told to quit"));
    return {};
}
