/*
 * Records link events as they come and works out from them, and from the clock, what a monitor
 * window shows. Tick compares each shown link's times with now, settles its colour and reports
 * changes and idle resets as bits, which the caller has to act on. Arrange sets the row length
 * that RowCount, LampRect, LampAt and FittedWidth share, so painting, hit testing and window size
 * agree only while they use the same arrangement.
 */
#include "commands/CMonitorLamps.h"

#include "commands/ReconnectChoices.h"
#include "engine/LinkLamp.h"

#include <QDateTime>

#include <algorithm>

CMonitorLamps::CMonitorLamps(Clock clock)
    : m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] {
            return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        };
    m_states.fill(LAMP_GREY);
    m_lastData.fill(NoDataYet());
    m_connectedAt.fill(NoDataYet());
    // The epoch, not NoDataYet: a link without data counts as idle since 1970.
    m_idleReference.fill(Time{});
}

CMonitorLamps::Time CMonitorLamps::NoDataYet()
{
    // Built in local time because TextLine formats in local time too.
    const QDateTime local(QDate(2000, 1, 1), QTime(1, 1, 1), Qt::LocalTime);
    return Time{std::chrono::seconds(local.toSecsSinceEpoch())};
}

void CMonitorLamps::SetConnectionCount(int n)
{
    // An excessive count is not cut to the limit: 101 gives 0 lamps, not 100.
    m_count = n >= 1 && n <= kMaxLamps ? n : 0;
}

void CMonitorLamps::SetConnectionText(int i, const QString &text)
{
    if (IsSlot(i))
        m_texts[i] = text;
}

void CMonitorLamps::SetSlotNumber(int i, int slot)
{
    if (IsSlot(i))
        m_slots[i] = slot;
}

QString CMonitorLamps::ConnectionText(int i) const
{
    return IsSlot(i) ? m_texts[i] : QString();
}

bool CMonitorLamps::MarkDisconnected(int i)
{
    if (!IsShown(i))
        return false;
    m_states[i] = LAMP_RED;
    return true;
}

bool CMonitorLamps::MarkConnected(int i)
{
    if (!IsShown(i))
        return false;
    // The engine says so once a connection (a run's, or one made again): what came before
    // says nothing of the link now.
    m_connectedAt[i] = m_clock();
    m_states[i] = LAMP_YELLOW;
    return true;
}

void CMonitorLamps::NoteDataReceived(int i)
{
    if (!IsSlot(i))
        return;
    const Time now = m_clock();
    m_lastData[i] = now;
    m_idleReference[i] = now;
}

CMonitorLamps::LampState CMonitorLamps::State(int i) const
{
    return IsSlot(i) ? m_states[i] : LAMP_GREY;
}

CMonitorLamps::Time CMonitorLamps::LastData(int i) const
{
    return IsSlot(i) ? m_lastData[i] : NoDataYet();
}

CMonitorLamps::STickResult CMonitorLamps::Tick()
{
    STickResult result;
    const Time now = m_clock();
    for (int i = 0; i < m_count; ++i) {
        // Data older than the last connection counts as none: with data at second 100 and a
        // connection at 105, the age runs from NoDataYet until new data comes. Data in second 105
        // itself already counts, hence >=.
        const auto age =
            m_lastData[i] >= m_connectedAt[i] ? now - m_lastData[i] : now - NoDataYet();
        // Both enums are converted by number, so their values must stay in step.
        const auto next = LampState(LinkLamp::AtTick(LinkLamp::State(m_states[i]), age));
        if (next != m_states[i]) {
            m_states[i] = next;
            result.changed.set(i);
        }
        if (m_reconnectChoice != 0 && now - m_idleReference[i] >= m_idleReconnectTime) {
            // Restarts the span; otherwise the link would be reported again at each tick until
            // data came.
            m_idleReference[i] = now;
            result.reset.set(i);
        }
    }
    return result;
}

bool CMonitorLamps::SetReconnectChoice(int choice)
{
    if (!ReconnectChoices::IsValid(choice))
        return false;
    m_reconnectChoice = choice;
    m_idleReconnectTime = ReconnectChoices::kEntries[choice].span;
    return true;
}

void CMonitorLamps::Arrange(int textWidth, int maxWidth)
{
    m_textWidth = std::max(textWidth, 0);
    // At the minimum of 149, (149 - 14 - 7) / 16 + 1 gives 9 lamps a row; a tenth needs 165.
    m_maxWidth = std::max(maxWidth, kMinimumWidth);
    // A row of n lamps needs 16 (n - 1) + 21 pixels.
    m_perRow = std::clamp((m_maxWidth - kLampSize - 7) / kLampPitch + 1, 1, kMaxLamps);
}

int CMonitorLamps::RowCount() const
{
    // Rounds up: 10 lamps at 9 a row give (10 + 8) / 9 = 2 rows. Without lamps one row is still
    // counted.
    return m_count == 0 ? 1 : (m_count + m_perRow - 1) / m_perRow;
}

QRect CMonitorLamps::LampRect(int i) const
{
    // With 9 a row and the top at 20, lamp 10 stands at x 16, y 36.
    return {kLampPitch * (i % m_perRow), m_lampTop + kLampPitch * (i / m_perRow), kLampSize,
            kLampSize};
}

int CMonitorLamps::LampAt(QPoint pos) const
{
    // The 2 pixels between neighbouring lamps belong to neither, so a position there gives -1.
    for (int i = 0; i < m_count; ++i) {
        if (LampRect(i).contains(pos))
            return i;
    }
    return -1;
}

int CMonitorLamps::FittedWidth() const
{
    // Right edge of the longest row plus 7; with no lamps, the 8 the rule falls back to.
    const int inRow = std::min(m_count, m_perRow);
    const int lamps = std::max(kLampPitch * (inRow - 1) + kLampSize + 7, 8);
    // The limit is applied last, so a long text cannot widen the window past it.
    return std::min(std::max({lamps, m_textWidth, kMinimumWidth}), m_maxWidth);
}

QString CMonitorLamps::LampToolTip(int i) const
{
    if (!IsSlot(i))
        return QString();
    const QString number = m_slots[i] > 0 ? QStringLiteral("Slot %1").arg(m_slots[i])
                                          : QStringLiteral("Lamp %1").arg(i + 1);
    return m_texts[i].isEmpty() ? number : number + QStringLiteral(": ") + m_texts[i];
}

bool CMonitorLamps::PointAt(QPoint pos)
{
    const int lamp = LampAt(pos);
    if (lamp < 0)
        return false;
    // Changed only on a hit, so the text line stays with the last lamp after the mouse has left
    // it.
    m_pointed = lamp;
    return true;
}

std::optional<QString> CMonitorLamps::TextLine() const
{
    if (m_pointed < 0)
        return std::nullopt;
    if (m_textMode)
        return m_texts[m_pointed];
    const QDateTime time = QDateTime::fromSecsSinceEpoch(
        m_lastData[m_pointed].time_since_epoch().count(), Qt::LocalTime);
    return QStringLiteral("Last Data: ") + time.toString(QStringLiteral("MM/dd/yy HH:mm:ss"));
}
