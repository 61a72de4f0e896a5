/*
 * Forwards the engine's calls to the lamps, which hold the link states, and tells the window,
 * while there is one, what has to change on screen at once. The status line and the Bring back
 * offer are kept here as well, because a window created later starts from them. CreateWindow has
 * to come before ShowWindow, which does nothing without a window.
 */
#include "commands/CQtConnectionMonitor.h"

#include "commands/CDlgMonitor.h"

CQtConnectionMonitor::CQtConnectionMonitor(CModalQuestions &questions, CMonitorLamps::Clock clock,
                                           QWidget *windowParent)
    : m_questions(questions)
    , m_lamps(std::move(clock))
    , m_windowParent(windowParent)
{}

CQtConnectionMonitor::~CQtConnectionMonitor()
{
    // The window refers to m_lamps, so it must go before the members do. The pointer is already
    // null if the window's parent deleted it first.
    delete m_window.data();
}

void CQtConnectionMonitor::SetConnectionCount(int n)
{
    m_lamps.SetConnectionCount(n);
}

void CQtConnectionMonitor::SetConnectionText(int i, const QString &text)
{
    m_lamps.SetConnectionText(i, text);
}

void CQtConnectionMonitor::SetSlotNumber(int i, int slot)
{
    m_lamps.SetSlotNumber(i, slot);
}

bool CQtConnectionMonitor::MarkDisconnected(int i)
{
    if (!m_lamps.MarkDisconnected(i))
        return false;
    MarkChanged(i);
    return true;
}

bool CQtConnectionMonitor::MarkConnected(int i)
{
    if (!m_lamps.MarkConnected(i))
        return false;
    MarkChanged(i);
    return true;
}

void CQtConnectionMonitor::NoteDataReceived(int i)
{
    m_lamps.NoteDataReceived(i);
}

void CQtConnectionMonitor::MarkChanged(int i)
{
    // Without a window nothing is lost: the lamps keep the new state for the next one to paint.
    if (m_window)
        m_window->RepaintLamp(i);
}

void CQtConnectionMonitor::CreateWindow()
{
    if (m_window)
        return;
    m_window = new CDlgMonitor(m_lamps, m_questions, m_windowParent);
    m_window->SetStatusLine(m_statusLine);
    m_window->OfferBringBack(m_bringBackOffered);
    // Posted, so that the main window acts only after the window's handler has returned.
    connect(m_window, &CDlgMonitor::ResetRequested, this, &CQtConnectionMonitor::TermReset,
            Qt::QueuedConnection);
    connect(m_window, &CDlgMonitor::StopRequested, this, &CQtConnectionMonitor::StopCollecting,
            Qt::QueuedConnection);
    connect(m_window, &CDlgMonitor::BringBackRequested, this,
            &CQtConnectionMonitor::BringBackSpreadsheet, Qt::QueuedConnection);
}

void CQtConnectionMonitor::SetStatusLine(const QString &text)
{
    m_statusLine = text;
    if (m_window)
        m_window->SetStatusLine(text);
}

void CQtConnectionMonitor::OfferBringBack(bool offered)
{
    m_bringBackOffered = offered;
    if (m_window)
        m_window->OfferBringBack(offered);
}

void CQtConnectionMonitor::ShowWindow()
{
    if (m_window)
        m_window->show();
}

void CQtConnectionMonitor::DestroyWindow()
{
    if (!m_window)
        return;
    CDlgMonitor *window = m_window;
    // Cleared first, so that HasWindow is false at once and CreateWindow can build a new window
    // while the old one still waits for its deletion.
    m_window = nullptr;
    window->StopTicking();
    window->hide();
    window->disconnect(this);
    window->deleteLater();
}
