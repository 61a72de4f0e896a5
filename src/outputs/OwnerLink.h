#pragma once

#include <QMetaObject>

#include <mutex>

/// The way back from an output's worker thread to the output: calls queued to the output's
/// thread while it lives, dropped once it has gone, so a worker left behind by a stop that
/// could not wait for it never reaches a destroyed object.
template <typename T> class COwnerLink
{
public:
    explicit COwnerLink(T *owner)
        : m_owner(owner)
    {}
    /// The owner is going; nothing reaches it from now on.
    void Forget()
    {
        std::lock_guard lock(m_mutex);
        m_owner = nullptr;
    }
    /// Runs f(owner) on the owner's thread. Events still queued when the owner goes are
    /// dropped with it, and none is queued after Forget.
    template <typename F> void Post(F f)
    {
        std::lock_guard lock(m_mutex);
        if (m_owner)
            QMetaObject::invokeMethod(
                m_owner, [o = m_owner, f = std::move(f)] { f(*o); }, Qt::QueuedConnection);
    }

private:
    std::mutex m_mutex;
    T *m_owner = nullptr;
};
