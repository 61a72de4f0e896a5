#pragma once

#include "engine/spreadsheet/CCalcLauncher.h"
#include "engine/spreadsheet/SheetResult.h"

#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/Reference.hxx>
#include <com/sun/star/uno/RuntimeException.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

QString ToQString(const rtl::OUString &text);
rtl::OUString ToOUString(const QString &text);

/// One connection to a LibreOffice process: the URP bridge over a private pipe, the remote
/// desktop, and a watchdog that gives a call that hangs up as gone. Every UNO call of the layer
/// goes through Call or CallWhileWorking, so no UNO exception leaves it. Once gone, the session
/// stays gone.
class CCalcSession
{
public:
    static SSheetResult<std::shared_ptr<CCalcSession>> Start(const SCalcOptions &options);
    ~CCalcSession();

    CCalcSession(const CCalcSession &) = delete;
    CCalcSession &operator=(const CCalcSession &) = delete;

    /// Runs body, which makes UNO calls, with the call timeout: a call that does not return in
    /// time disposes the bridge, which makes it throw, so body never blocks much longer.
    template <typename Body> SSheetStatus Call(Body &&body)
    {
        return Call(std::forward<Body>(body), m_options.callTimeout);
    }
    template <typename Body> SSheetStatus Call(Body &&body, std::chrono::milliseconds timeout)
    {
        return Call(std::forward<Body>(body), timeout, false);
    }
    /// Runs body, a load, a save or other work that grows with the workbook, for as long as
    /// LibreOffice keeps working on it (its process uses CPU time); gone once it has done no work
    /// for the progress bound, as a stopped or deadlocked LibreOffice does not.
    template <typename Body> SSheetStatus CallWhileWorking(Body &&body)
    {
        return Call(std::forward<Body>(body), m_options.progressTimeout, true);
    }
    template <typename Body>
    SSheetStatus Call(Body &&body, std::chrono::milliseconds timeout, bool whileWorking)
    {
        if (m_gone.load())
            return SSheetStatus::Gone(GoneReason());
        CArmed armed(*this, timeout, whileWorking);
        try {
            body();
            // An answer that came after the call was given up is not had: the session is gone.
            if (m_gone.load())
                return SSheetStatus::Gone(GoneReason());
            return {};
        } catch (const css::lang::DisposedException &e) {
            return Failed(ToQString(e.Message), true);
        } catch (const css::uno::Exception &e) {
            return Failed(ToQString(e.Message), false);
        }
    }

    /// Gone when the session is gone, else Ok; for calls that need no round trip.
    SSheetStatus Check() const;

    const css::uno::Reference<css::uno::XComponentContext> &Context() const { return m_context; }
    const css::uno::Reference<css::frame::XDesktop2> &Desktop() const { return m_desktop; }
    bool Headless() const { return m_options.headless; }
    std::chrono::milliseconds CallTimeout() const { return m_options.callTimeout; }
    std::chrono::milliseconds ProgressTimeout() const { return m_options.progressTimeout; }
    pid_t ProcessId() const { return m_pid; }
    /// The LibreOffice process on the other end of the pipe, started or joined; 0 if unknown.
    pid_t OfficeProcessId() const { return m_officePid.load(); }
    /// The joined LibreOffice when an instance of this program started it on the private profile
    /// and has ended since (a crash left it with its documents); 0 otherwise.
    pid_t OrphanProcessId() const { return m_orphanPid; }
    /// Ends that orphan (SIGTERM, then SIGKILL); the session is gone from then on.
    void EndOrphan();
    /// The socket of the pipe the session connected on.
    QString PipeSocket() const;
    /// What the start did that the operator should hear of: a refused pipe, leftovers removed.
    const QStringList &Notices() const { return m_notices; }

    /// Terminates the LibreOffice this session started when no document is open in it.
    SSheetStatus Quit();
    /// Ends the LibreOffice this session started at once (SIGKILL, which a stopped process
    /// takes too) and reaps it; the session is gone from then on.
    void Kill();

private:
    explicit CCalcSession(const SCalcOptions &options);

    class CArmed
    {
    public:
        CArmed(CCalcSession &session, std::chrono::milliseconds timeout, bool whileWorking);
        ~CArmed();

    private:
        CCalcSession &m_session;
    };

    SSheetStatus Launch();
    bool Spawn(QString &error);
    /// True while the process this session started runs; records its end once seen.
    bool ProcessRuns();
    void StopProcess();
    SSheetStatus Failed(const QString &message, bool disposed);
    QString ProfileUrl() const;
    void MarkGone(const QString &why);
    QString GoneReason() const;
    void DisposeBridge();
    void Watch();
    /// With a working call in progress: moves its deadline on when LibreOffice has worked since
    /// the last look. True when it did.
    bool NoteWork(qint64 deadline);

    SCalcOptions m_options;
    QString m_program;
    QString m_pipeName;
    QString m_stateFolder;
    QStringList m_notices;
    pid_t m_pid = 0;
    pid_t m_orphanPid = 0;
    pid_t m_claimed = 0; // a joined one this program started, held while this session lasts
    bool m_reaped = false;
    int m_exitCode = -1;
    bool m_quit = false;

    css::uno::Reference<css::uno::XComponentContext> m_context;
    css::uno::Reference<css::frame::XDesktop2> m_desktop;

    mutable std::mutex m_mutex; // guards m_bridge, m_goneReason, m_stopWatch
    css::uno::Reference<css::bridge::XBridge> m_bridge;
    QString m_goneReason;
    bool m_stopWatch = false;
    std::condition_variable m_wake;
    std::atomic<bool> m_gone{false};
    std::atomic<qint64> m_deadlineNs{0}; // 0: no call in progress
    std::atomic<qint64> m_boundNs{0};    // of the call in progress
    std::atomic<bool> m_whileWorking{false};
    std::atomic<qint64> m_workTicks{-1}; // CPU time of LibreOffice at the last look
    std::atomic<pid_t> m_officePid{0};
    bool m_unanswered = false; // given up by the watchdog; guarded by m_mutex
    std::thread m_watchdog;
};
