#pragma once

#include "engine/CConnectionMonitor.h"

/// A monitor that passes every call on to another: the base of monitors that listen in on the
/// engine's calls and override only those they need.
class CForwardingMonitor : public CConnectionMonitor
{
public:
    explicit CForwardingMonitor(CConnectionMonitor &inner)
        : m_inner(inner)
    {}

    void SetConnectionCount(int n) override { m_inner.SetConnectionCount(n); }
    void SetConnectionText(int i, const QString &text) override
    {
        m_inner.SetConnectionText(i, text);
    }
    void SetSlotNumber(int i, int slot) override { m_inner.SetSlotNumber(i, slot); }
    bool MarkDisconnected(int i) override { return m_inner.MarkDisconnected(i); }
    bool MarkConnected(int i) override { return m_inner.MarkConnected(i); }
    void NoteDataReceived(int i) override { m_inner.NoteDataReceived(i); }
    void SetStatusLine(const QString &text) override { m_inner.SetStatusLine(text); }
    void OfferBringBack(bool offered) override { m_inner.OfferBringBack(offered); }
    void CreateWindow() override { m_inner.CreateWindow(); }
    void ShowWindow() override { m_inner.ShowWindow(); }
    void DestroyWindow() override { m_inner.DestroyWindow(); }
    bool HasWindow() const override { return m_inner.HasWindow(); }

protected:
    CConnectionMonitor &m_inner;
};
