#include "CConsoleMonitor.h"

#include <cstdio>

void CConsoleMonitor::SetConnectionCount(int n)
{
    m_lamps = QList<Lamp>((n >= 1 && n <= 100) ? n : 0, Lamp::Grey);
}

void CConsoleMonitor::SetConnectionText(int i, const QString &text)
{
    if (i >= 0 && i < m_texts.size())
        m_texts[i] = text;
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
    if (m_lamps[i] == lamp)
        return true;
    m_lamps[i] = lamp;
    static const char *const kNames[] = {"green", "yellow", "red", "grey"};
    const QString text = m_texts[i].isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_texts[i]);
    std::printf("lamp %d%s %s\n", i + 1, qPrintable(text), kNames[int(lamp)]);
    std::fflush(stdout);
    return true;
}
