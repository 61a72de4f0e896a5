#pragma once

#include "commands/CMonitorLamps.h"

#include <QDialog>
#include <QTimer>

#include <memory>

class CModalQuestions;
class QLabel;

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
    /// Room in the caption for the window's icon and its buttons beside the title.
    static constexpr int kCaptionAllowance = 120;
    /// Room for the window manager's frame, which the screen's width must hold too.
    static constexpr int kFrameAllowance = 16;
    /// Keeps a line that just fits from touching the window's edge.
    static constexpr int kTextSlack = 4;

    /// Width of the text line's longest content in its font.
    int TextLineWidth() const;

    /// Sets up the window for a collection: empty text line, width fitted to the lamps, the
    /// tick running.
    CDlgMonitor(CMonitorLamps &lamps, CModalQuestions &questions, QWidget *parent = nullptr);
    ~CDlgMonitor() override;

    /// The status line below the text line; shown only while it has text, the window growing
    /// by its height.
    void SetStatusLine(const QString &text);
    QString StatusLine() const;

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
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void RefreshTextLine();
    /// Width and height for the lamps, the text line and the caption, within the screen.
    void FitToLamps();

    std::unique_ptr<Ui::CDlgMonitor> m_ui;
    QLabel *m_statusLine = nullptr;
    CMonitorLamps &m_lamps;
    CModalQuestions &m_questions;
    QTimer m_timer;
    int m_templateHeight = 0;
};
