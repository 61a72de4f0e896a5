/*
 * Stands in for the monitor window in tests: what the engine reports ends up in plain public
 * fields that a test reads afterwards. SetConnectionCount has to come first, because a lamp for an
 * index outside the count is refused and leaves no event.
 */
#pragma once

#include "engine/CConnectionMonitor.h"

#include <QMap>
#include <QStringList>

/// A monitor without a window that remembers what the engine told it.
class CRecordingMonitor : public CConnectionMonitor
{
public:
    enum Lamp { None, Red, Yellow };

    // A number outside 1 to 100 becomes 0, after which Mark refuses every index: 100 stays 100,
    // 101 gives 0.
    void SetConnectionCount(int n) override { count = (n >= 1 && n <= 100) ? n : 0; }
    void SetConnectionText(int i, const QString &text) override { texts[i] = text; }
    void SetSlotNumber(int i, int slot) override { slotNumbers[i] = slot; }
    void OfferBringBack(bool offered) override { bringBackOffered = offered; }
    bool MarkDisconnected(int i) override { return Mark(i, Red); }
    bool MarkConnected(int i) override { return Mark(i, Yellow); }
    void NoteDataReceived(int i) override { ++dataCount[i]; }
    void SetStatusLine(const QString &text) override { statusLine = text; }
    void CreateWindow() override { window = true; }
    // Has an effect only after CreateWindow; without a window shown stays false.
    void ShowWindow() override { shown = window; }
    void DestroyWindow() override { window = shown = false; }
    bool HasWindow() const override { return window; }

    int count = 0;
    bool window = false;
    bool shown = false;
    QMap<int, QString> texts;
    QMap<int, int> slotNumbers;
    bool bringBackOffered = false;
    QMap<int, Lamp> lamps;
    QMap<int, int> dataCount;
    QString statusLine;
    QStringList events; // "red 0", "yellow 2", in order

private:
    bool Mark(int i, Lamp lamp)
    {
        // Indexes are 0-based, so with a count of 3 index 3 is refused.
        if (i < 0 || i >= count)
            return false;
        lamps[i] = lamp;
        events << QStringLiteral("%1 %2").arg(lamp == Red ? "red" : "yellow").arg(i);
        return true;
    }
};
