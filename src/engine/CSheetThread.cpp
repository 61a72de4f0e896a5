/*
 * Runs work on one thread by queuing it to an object that lives there, which keeps the order of
 * posting and lets Run wait for its own piece.
 */
#include "engine/CSheetThread.h"

#include <QMetaObject>

#include <future>
#include <memory>

CSheetThread::CSheetThread()
{
    m_thread.setObjectName(QStringLiteral("spreadsheet"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

CSheetThread::~CSheetThread()
{
    m_thread.quit();
    m_thread.wait();
}

void CSheetThread::Post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

bool CSheetThread::Run(std::function<void()> work,
                       std::optional<std::chrono::steady_clock::time_point> deadline)
{
    // On the thread itself, waiting for queued work would never end.
    if (IsCurrent() || !m_thread.isRunning()) {
        work();
        return true;
    }
    // Shared, because after a missed deadline Run has returned while the work is still to come,
    // and it must find its promise alive.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    Post([work = std::move(work), done] {
        work();
        done->set_value();
    });
    if (!deadline) {
        finished.wait();
        return true;
    }
    return finished.wait_until(*deadline) == std::future_status::ready;
}
