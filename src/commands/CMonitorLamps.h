#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>

/// The monitor's logic: what the monitor window shows and decides, without the window: one lamp per
/// link of a collection, coloured by the link's state, the text line about the lamp pointed at
/// last, and the idle reconnect rule. The clock is injectable so that tests can drive the time.
class CMonitorLamps
{
public:
    enum LampState { LAMP_GREEN = 0, LAMP_YELLOW = 1, LAMP_RED = 2, LAMP_GREY = 3 };

    using Time = std::chrono::sys_seconds;
    using Clock = std::function<Time()>;

    static constexpr int kMaxLamps = 100;
    static constexpr int kLampSize = 14;  // pixels across
    static constexpr int kLampPitch = 16; // left edge to left edge
    static constexpr int kLampTop = 20;
    /// The narrowest window with a caption and its buttons; it holds nine lamps.
    static constexpr int kMinimumWidth = 149;

    /// Lamps whose state changed, and links to reset for idleness, in lamp order.
    struct STickResult
    {
        std::bitset<kMaxLamps> changed;
        std::bitset<kMaxLamps> reset;
    };

    /// Without a clock, the system clock.
    explicit CMonitorLamps(Clock clock = {});

    /// n from 1 to 100; anything else shows no lamps.
    void SetConnectionCount(int n);
    int ConnectionCount() const { return m_count; }
    /// i from 0 to 99; other indices are ignored.
    void SetConnectionText(int i, const QString &text);
    QString ConnectionText(int i) const;
    /// i from 0 to 99: the slot lamp i stands for, from 1 (0: not known).
    void SetSlotNumber(int i, int slot);
    int SlotNumber(int i) const { return IsSlot(i) ? m_slots[i] : 0; }

    /// For a shown lamp: set it red or yellow and return true; otherwise false, nothing changes.
    bool MarkDisconnected(int i);
    bool MarkConnected(int i);
    /// Records now as link i's last data and idle reference (i from 0 to 99).
    void NoteDataReceived(int i);

    LampState State(int i) const;
    Time LastData(int i) const;

    /// The half-second tick: each lamp takes the state LinkLamp::AtTick gives (fresh data turns
    /// it green unless its link is known to be down, a grey lamp without it turns yellow), and with
    /// a reconnect choice every link idle for its span is due for a reset (its idle reference moves
    /// to now).
    STickResult Tick();

    /// Position in the reconnect table; false and no change for a choice out of range.
    bool SetReconnectChoice(int choice);
    int ReconnectChoice() const { return m_reconnectChoice; }
    std::chrono::seconds IdleReconnectTime() const { return m_idleReconnectTime; }

    /// Lays the lamps out for a window whose text line needs textWidth pixels and that may be
    /// at most maxWidth wide: one row of lamps while it fits, else as many rows as it takes,
    /// each as full as the width allows. Until it is called, all lamps stand in one row.
    void Arrange(int textWidth, int maxWidth);
    int LampsPerRow() const { return m_perRow; }
    /// Client y of the first row of lamps: kLampTop, lower while a status row stands above.
    void SetLampTop(int top) { m_lampTop = std::max(top, 0); }
    int LampTop() const { return m_lampTop; }
    int RowCount() const;

    /// Client rectangle of lamp i (0 to 99): 16 pixels from one lamp to the next, a row 16
    /// pixels below the one before, the first row at LampTop.
    QRect LampRect(int i) const;
    /// The first shown lamp whose rectangle holds pos, or -1.
    int LampAt(QPoint pos) const;
    /// Window width that fits a row of lamps (16 pixels a lamp plus 5) and the text line, but
    /// at least kMinimumWidth and at most the width Arrange allowed.
    int FittedWidth() const;
    /// What a tooltip says about lamp i: its slot as the list shows it ("Slot 3"; without one,
    /// "Lamp" and the lamp's number) and its connection's text.
    QString LampToolTip(int i) const;

    /// Makes the lamp under pos the pointed lamp; false when there is none there.
    bool PointAt(QPoint pos);
    int PointedLamp() const { return m_pointed; }
    /// Switches between the lamp's text and its last-data time.
    void ToggleTextMode() { m_textMode = !m_textMode; }
    bool TextMode() const { return m_textMode; }
    /// The text line for the pointed lamp; nothing until a lamp was pointed at, so the line
    /// keeps what it shows.
    std::optional<QString> TextLine() const;

    /// 1 January 2000, 01:01:01 local time: the last data of a link that has sent none.
    static Time NoDataYet();

private:
    static bool IsSlot(int i) { return i >= 0 && i < kMaxLamps; }
    bool IsShown(int i) const { return i >= 0 && i < m_count; }

    Clock m_clock;
    int m_reconnectChoice = 0;
    std::chrono::seconds m_idleReconnectTime{0};
    int m_pointed = -1;
    bool m_textMode = true;
    int m_count = 0;
    int m_perRow = kMaxLamps;
    int m_lampTop = kLampTop;
    int m_textWidth = 0;
    int m_maxWidth = std::numeric_limits<int>::max();
    std::array<LampState, kMaxLamps> m_states;
    std::array<Time, kMaxLamps> m_lastData;
    std::array<Time, kMaxLamps> m_connectedAt; // when the engine last said the link is connected
    std::array<Time, kMaxLamps> m_idleReference;
    std::array<QString, kMaxLamps> m_texts;
    std::array<int, kMaxLamps> m_slots{};
};
