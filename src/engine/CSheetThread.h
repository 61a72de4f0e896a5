#pragma once

#include <QObject>
#include <QThread>

#include <chrono>
#include <functional>
#include <optional>

/// The one thread that calls the spreadsheet during a run: cell and block writes, saves, the
/// liveness check and the recovery of a lost spreadsheet. The engine's thread, which reads the
/// links and paints the windows, only hands it work and takes back outcomes, so it never waits
/// for a spreadsheet that is slow, frozen or being replaced.
class CSheetThread
{
public:
    CSheetThread();
    /// Finishes the work handed over, then ends the thread.
    ~CSheetThread();

    CSheetThread(const CSheetThread &) = delete;
    CSheetThread &operator=(const CSheetThread &) = delete;

    /// The thread's own object: objects moved to Thread() and queued calls to it run there.
    QObject *Context() const { return m_context; }
    QThread *Thread() { return &m_thread; }
    bool IsCurrent() const { return QThread::currentThread() == &m_thread; }

    /// Hands work over; it runs after what was handed over before.
    void Post(std::function<void()> work);
    /// Runs work there after what was handed over before and waits for it; on the thread
    /// itself, at once. False when it had not finished by deadline (it still runs later).
    bool Run(std::function<void()> work,
             std::optional<std::chrono::steady_clock::time_point> deadline = {});

private:
    QThread m_thread;
    QObject *m_context = nullptr; // lives on m_thread, deleted there
};
