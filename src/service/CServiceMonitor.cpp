/*
 * Keeps one up flag per connection beside the calls it hands on, so UpCount answers without asking
 * the inner monitor.
 */
#include "service/CServiceMonitor.h"

#include <algorithm>

int CServiceMonitor::UpCount() const
{
    return int(std::count(m_up.begin(), m_up.end(), true));
}

void CServiceMonitor::SetConnectionCount(int n)
{
    // Each link starts as down; 0 or 101 connections leave no flags, and Note then ignores every
    // index.
    m_up.assign(n >= 1 && n <= 100 ? size_t(n) : 0, false);
    m_inner.SetConnectionCount(n);
}

bool CServiceMonitor::MarkDisconnected(int i)
{
    Note(i, false);
    return m_inner.MarkDisconnected(i);
}

bool CServiceMonitor::MarkConnected(int i)
{
    Note(i, true);
    return m_inner.MarkConnected(i);
}

void CServiceMonitor::Note(int i, bool up)
{
    if (i >= 0 && size_t(i) < m_up.size())
        m_up[size_t(i)] = up;
}
