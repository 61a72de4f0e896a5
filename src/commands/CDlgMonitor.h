#pragma once

#include "CMonitorLamps.h"

#include <QDialog>
#include <QTimer>

#include <memory>

class CModalQuestions;

namespace Ui {
class CDlgMonitor;
}

/// The window "Connections" of a running collection: a thin view of CMonitorLamps that paints
/// the lamps, follows the mouse and asks the operator. It exists only while a collection runs;
/// the lamps outlive it. Its requests are plain signals emitted inside its handlers:
/// CQtConnectionMonitor posts them on to the main window.
class CDlgMonitor : public QDialog
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kTickPeriod{500};

    /// Sets up the window for a collection: empty text line, width fitted to the lamps, the
    /// tick running.
    CDlgMonitor(CMonitorLamps &lamps, CModalQuestions &questions, QWidget *parent = nullptr);
    ~CDlgMonitor() override;

    /// Repaints lamp i only.
    void RepaintLamp(int i);
    /// Stops the tick; for a window that is about to go.
    void StopTicking();

    /// The half-second tick; public so that tests need not wait for the timer.
    void Tick();

    /// The close question: the window stays open whatever the answer.
    void reject() override;

signals:
    void ResetRequested(int index);
    void StopRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void RefreshTextLine();

    std::unique_ptr<Ui::CDlgMonitor> m_ui;
    CMonitorLamps &m_lamps;
    CModalQuestions &m_questions;
    QTimer m_timer;
};
