#pragma once

#include "commands/CMonitorLamps.h"

#include <QColor>
#include <QDialog>
#include <QTimer>

#include <memory>

class CModalQuestions;
class QLabel;
class QPushButton;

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
    /// The status row's text: what the operator must not miss while it lasts.
    static constexpr QRgb kWarningColour = qRgb(176, 64, 0);
    /// Between the rows of the window's top part.
    static constexpr int kRowGap = 2;

    /// Width of the text line's longest content in its font.
    int TextLineWidth() const;

    /// Sets up the window for a collection: empty text line, width fitted to the lamps, the
    /// tick running.
    CDlgMonitor(CMonitorLamps &lamps, CModalQuestions &questions, QWidget *parent = nullptr);
    ~CDlgMonitor() override;

    /// The status row between the text line and the lamps: its whole text, wrapped, in the
    /// warning colour; shown only while it has text, the window growing by its height and the
    /// lamps moving down below it.
    void SetStatusLine(const QString &text);
    QString StatusLine() const;
    /// The Bring back button in the status row, shown while offered.
    void OfferBringBack(bool offered);
    bool BringBackOffered() const;
    QPushButton *BringBackButton() const { return m_bringBack; }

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
    /// The operator pressed Bring back; the button goes until it is offered again.
    void BringBackRequested();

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
    QPushButton *m_bringBack = nullptr;
    CMonitorLamps &m_lamps;
    CModalQuestions &m_questions;
    QTimer m_timer;
    int m_templateHeight = 0;
};
