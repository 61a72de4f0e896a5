#include "CDlgMonitor.h"

#include "CModalQuestions.h"
#include "DialogUnits.h"
#include "LampPainter.h"
#include "ui_CDlgMonitor.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

CDlgMonitor::CDlgMonitor(CMonitorLamps &lamps, CModalQuestions &questions, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
    , m_ui(std::make_unique<Ui::CDlgMonitor>())
    , m_lamps(lamps)
    , m_questions(questions)
{
    m_ui->setupUi(this);
    DialogUnits::ApplyTemplate(*this);
    // The text line must not hide the pointer from the window, as a static text does not.
    m_ui->textLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    setMouseTracking(true);

    m_ui->textLine->clear();
    setFixedWidth(m_lamps.FittedWidth());

    m_timer.setInterval(kTickPeriod);
    connect(&m_timer, &QTimer::timeout, this, &CDlgMonitor::Tick);
    m_timer.start();
}

CDlgMonitor::~CDlgMonitor() = default;

void CDlgMonitor::RepaintLamp(int i)
{
    update(CMonitorLamps::LampRect(i));
}

void CDlgMonitor::StopTicking()
{
    m_timer.stop();
}

void CDlgMonitor::Tick()
{
    RefreshTextLine();
    const CMonitorLamps::STickResult result = m_lamps.Tick();
    for (int i = 0; i < m_lamps.ConnectionCount(); ++i) {
        if (result.changed.test(i))
            RepaintLamp(i);
    }
    for (int i = 0; i < m_lamps.ConnectionCount(); ++i) {
        if (result.reset.test(i))
            emit ResetRequested(i);
    }
}

void CDlgMonitor::RefreshTextLine()
{
    if (const auto text = m_lamps.TextLine())
        m_ui->textLine->setText(*text);
}

void CDlgMonitor::reject()
{
    const QPointer<CDlgMonitor> alive(this);
    const auto answer =
        m_questions.Message(QStringLiteral("Do you wish to stop collecting data?"),
                            QStringLiteral("Stop Collecting Data?"),
                            CModalQuestions::Buttons::YesNo, CModalQuestions::Icon::Question);
    if (alive && answer == CModalQuestions::Answer::Yes)
        emit StopRequested();
}

void CDlgMonitor::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    LampPainter::Paint(painter, m_lamps);
}

void CDlgMonitor::mouseMoveEvent(QMouseEvent *event)
{
    if (m_lamps.PointAt(event->position().toPoint()))
        RefreshTextLine();
}

void CDlgMonitor::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        m_lamps.ToggleTextMode();
        return;
    }
    if (event->button() != Qt::RightButton)
        return;

    const QPointer<CDlgMonitor> alive(this);
    const int lamp = m_lamps.LampAt(pos);
    if (lamp >= 0) {
        const auto answer = m_questions.Message(
            QStringLiteral("Do you wish to reset the connection?"), m_lamps.ConnectionText(lamp),
            CModalQuestions::Buttons::YesNo, CModalQuestions::Icon::Question);
        if (alive && answer == CModalQuestions::Answer::Yes)
            emit ResetRequested(lamp);
        return;
    }
    // The lamps outlive the window: the choice counts even if the window went meanwhile.
    CMonitorLamps &lamps = m_lamps;
    lamps.SetReconnectChoice(m_questions.AskReconnectTime(lamps.ReconnectChoice()));
}
