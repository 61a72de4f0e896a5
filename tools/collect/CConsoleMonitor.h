#pragma once

#include "engine/CConnectionMonitor.h"
#include "engine/LinkLamp.h"

#include <QList>
#include <QString>

/// The monitor of a collection without windows: every change of a lamp is one line on
/// standard output.
class CConsoleMonitor : public CConnectionMonitor
{
public:
    void SetConnectionCount(int n) override;
    void SetConnectionText(int i, const QString &text) override;
    void SetSlotNumber(int i, int slot) override;
    bool MarkDisconnected(int i) override { return Set(i, Lamp::Red); }
    bool MarkConnected(int i) override { return Set(i, Lamp::Yellow); }
    /// Data makes the lamp green, as the window's freshness rule does on its next tick, unless
    /// its link is known to be down.
    void NoteDataReceived(int i) override;
    /// A status line is one line on standard output when it comes ("status: ...") and when it
    /// goes ("status cleared").
    void SetStatusLine(const QString &text) override;
    /// The collector brings a lost spreadsheet back itself: nothing to offer.
    void OfferBringBack(bool) override {}
    void CreateWindow() override {}
    void ShowWindow() override {}
    void DestroyWindow() override {}
    bool HasWindow() const override { return false; }

private:
    using Lamp = LinkLamp::State;
    bool Set(int i, Lamp lamp);

    QList<Lamp> m_lamps;
    QList<QString> m_texts = QList<QString>(100);
    QList<int> m_slots = QList<int>(100);
    QString m_status;
};
