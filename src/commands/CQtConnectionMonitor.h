#pragma once

#include "commands/CMonitorLamps.h"
#include "engine/CConnectionMonitor.h"

#include <QObject>
#include <QPointer>

class CDlgMonitor;
class CModalQuestions;
class QWidget;

/// The monitor the engine talks to: it keeps the lamps for the whole run of the program and
/// shows them in a CDlgMonitor while a collection runs. Its requests to the main window are
/// posted: they arrive after the handler that caused them has returned, however they are
/// connected.
class CQtConnectionMonitor : public QObject, public CConnectionMonitor
{
    Q_OBJECT

public:
    /// questions answers the window's questions; windowParent, when given, owns the window.
    explicit CQtConnectionMonitor(CModalQuestions &questions, CMonitorLamps::Clock clock = {},
                                  QWidget *windowParent = nullptr);
    ~CQtConnectionMonitor() override;

    void SetConnectionCount(int n) override;
    void SetConnectionText(int i, const QString &text) override;
    void SetSlotNumber(int i, int slot) override;
    bool MarkDisconnected(int i) override;
    bool MarkConnected(int i) override;
    void NoteDataReceived(int i) override;
    void SetStatusLine(const QString &text) override;
    QString StatusLine() const { return m_statusLine; }
    void OfferBringBack(bool offered) override;
    bool BringBackOffered() const { return m_bringBackOffered; }

    void CreateWindow() override;
    void ShowWindow() override;
    /// The window goes once control is back in the event loop, so this is safe from inside the
    /// window's own questions; it stops ticking and hides at once.
    void DestroyWindow() override;
    bool HasWindow() const override { return !m_window.isNull(); }

    CMonitorLamps &Lamps() { return m_lamps; }
    const CMonitorLamps &Lamps() const { return m_lamps; }
    /// The window while there is one, else null.
    CDlgMonitor *Window() const { return m_window; }

signals:
    /// Close and reopen link index (the operator asked, or it was idle too long).
    void TermReset(int index);
    /// The operator confirmed that the collection should stop.
    void StopCollecting();
    /// The operator asked for the lost spreadsheet back.
    void BringBackSpreadsheet();

private:
    void MarkChanged(int i);

    CModalQuestions &m_questions;
    CMonitorLamps m_lamps;
    QPointer<QWidget> m_windowParent;
    QPointer<CDlgMonitor> m_window;
    QString m_statusLine;
    bool m_bringBackOffered = false;
};
