#pragma once

#include <QString>

/// The engine's view of the monitor: how the collection engine reaches the window that shows its
/// links, one lamp per link, numbered by connection index. The monitor object lives as long as the
/// engine; its window exists only while a collection runs. All calls happen on the user-interface
/// thread.
class CConnectionMonitor
{
public:
    virtual ~CConnectionMonitor() = default;

    /// n lamps when n is from 1 to 100, otherwise none.
    virtual void SetConnectionCount(int n) = 0;
    /// The description shown for lamp i (0 to 99).
    virtual void SetConnectionText(int i, const QString &text) = 0;
    /// Lamp i's slot (0 to 99): its position in the slot list as the operator sees it, from 1,
    /// which tooltips and messages name; 0 when not known.
    virtual void SetSlotNumber(int i, int slot) = 0;
    /// Lamp i red (disconnected) or yellow (connected, no fresh data); false and no change when
    /// i is not a shown lamp. Allowed before the window exists. A red lamp stays red, whatever
    /// data arrive, until the next MarkConnected (LinkLamp::AtTick).
    virtual bool MarkDisconnected(int i) = 0;
    virtual bool MarkConnected(int i) = 0;
    /// Link i delivered a data string now; unless it is red, its lamp turns green at the next
    /// tick.
    virtual void NoteDataReceived(int i) = 0;
    /// A line of its own below the text line, for what the operator must know while it lasts
    /// (rows that no longer reach the spreadsheet); empty text takes it away.
    virtual void SetStatusLine(const QString &text) = 0;
    /// Whether the operator is offered to bring a lost spreadsheet back (the engine's
    /// BringBack) while the run keeps its rows.
    virtual void OfferBringBack(bool offered) = 0;

    /// Creates the window (hidden) when there is none; the monitor's state carries over.
    virtual void CreateWindow() = 0;
    virtual void ShowWindow() = 0;
    /// Destroys the window, if any, and stops its timer.
    virtual void DestroyWindow() = 0;
    virtual bool HasWindow() const = 0;
};
