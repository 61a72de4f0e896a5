/*
 * Keeps the last lamp, text and slot of each connection and prints a line only when a lamp or the
 * status line changes. Marks and received data all go through Set, which compares, stores and
 * prints.
 */
#include "CConsoleMonitor.h"

#include <QStringList>

#include <cstdio>

void CConsoleMonitor::SetConnectionCount(int n)
{
    // 100 is also the fixed size of m_texts and m_slots, which Set indexes with no check but the
    // one on m_lamps. Any other count leaves no lamps, and Set then returns false.
    m_lamps = QList<Lamp>((n >= 1 && n <= 100) ? n : 0, Lamp::Grey);
}

void CConsoleMonitor::SetConnectionText(int i, const QString &text)
{
    if (i >= 0 && i < m_texts.size())
        m_texts[i] = text;
}

void CConsoleMonitor::SetSlotNumber(int i, int slot)
{
    if (i >= 0 && i < m_slots.size())
        m_slots[i] = slot;
}

void CConsoleMonitor::NoteDataReceived(int i)
{
    if (i >= 0 && i < m_lamps.size())
        Set(i, LinkLamp::AtTick(m_lamps[i], std::chrono::seconds(0)));
}

void CConsoleMonitor::SetStatusLine(const QString &text)
{
    if (text == m_status)
        return;
    m_status = text;
    if (text.isEmpty())
        std::printf("status cleared\n");
    else
        std::printf("status: %s\n", qPrintable(text));
    std::fflush(stdout);
}

bool CConsoleMonitor::Set(int i, Lamp lamp)
{
    if (i < 0 || i >= m_lamps.size())
        return false;
    // An unchanged lamp prints nothing but still counts as success.
    if (m_lamps[i] == lamp)
        return true;
    m_lamps[i] = lamp;
    // Indexed by the lamp's value, so the names must keep the order of LinkLamp::State.
    static const char *const kNames[] = {"green", "yellow", "red", "grey"};
    // The lamp number stays first for scripts that read it; the slot is what the operator sees.
    QStringList about;
    if (m_slots[i] > 0)
        about << QStringLiteral("slot %1").arg(m_slots[i]);
    if (!m_texts[i].isEmpty())
        about << m_texts[i];
    const QString text =
        about.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(about.join(QStringLiteral(", ")));
    // Index 0 with slot 7 and text "Scale" turning red gives "lamp 1 (slot 7, Scale) red".
    std::printf("lamp %d%s %s\n", i + 1, qPrintable(text), kNames[int(lamp)]);
    std::fflush(stdout);
    return true;
}
