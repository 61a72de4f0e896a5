#pragma once

#include "engine/CConnectionMonitor.h"

#include <vector>

/// A monitor that passes every call on to another and keeps which connections are up, for the
/// status a service manager shows: a lamp turned yellow or green is up, a red one is down.
class CServiceMonitor : public CConnectionMonitor
{
public:
    explicit CServiceMonitor(CConnectionMonitor &inner)
        : m_inner(inner)
    {}

    int Count() const { return int(m_up.size()); }
    int UpCount() const;

    void SetConnectionCount(int n) override;
    void SetConnectionText(int i, const QString &text) override
    {
        m_inner.SetConnectionText(i, text);
    }
    void SetSlotNumber(int i, int slot) override { m_inner.SetSlotNumber(i, slot); }
    void OfferBringBack(bool offered) override { m_inner.OfferBringBack(offered); }
    bool MarkDisconnected(int i) override;
    bool MarkConnected(int i) override;
    void NoteDataReceived(int i) override;
    void SetStatusLine(const QString &text) override { m_inner.SetStatusLine(text); }
    void CreateWindow() override { m_inner.CreateWindow(); }
    void ShowWindow() override { m_inner.ShowWindow(); }
    void DestroyWindow() override { m_inner.DestroyWindow(); }
    bool HasWindow() const override { return m_inner.HasWindow(); }

private:
    void Note(int i, bool up);

    CConnectionMonitor &m_inner;
    std::vector<bool> m_up;
};
