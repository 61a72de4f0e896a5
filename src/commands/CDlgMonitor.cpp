/*
 * Shows the connections as painted lamps in a window that stays on top, and turns clicks into
 * signals for stopping, resetting and bringing back. The lamps' state and positions live in
 * CMonitorLamps, which this window only references; it measures texts, places its child widgets
 * and repaints what changed. A timer drives Tick, which refreshes the text line, advances the
 * lamps and passes on their reset requests. Showing or hiding the status line or the button has to
 * be followed by FitToLamps, because both push the lamps down.
 */
#include "commands/CDlgMonitor.h"

#include "commands/DialogUnits.h"
#include "commands/LampPainter.h"
#include "config/CModalQuestions.h"
#include "ui_CDlgMonitor.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QToolTip>

#include <algorithm>

CDlgMonitor::CDlgMonitor(CMonitorLamps &lamps, CModalQuestions &questions, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
    , m_ui(std::make_unique<Ui::CDlgMonitor>())
    , m_lamps(lamps)
    , m_questions(questions)
{
    m_ui->setupUi(this);
    DialogUnits::ApplyTemplate(*this);
    // Taken once, after the template is applied and before FitToLamps first fixes the size.
    // FitToLamps adds rows to this value; starting from the current height() instead would make
    // the window grow at each call.
    m_templateHeight = height();
    // The text line must not hide the pointer from the window, as a static text does not.
    m_ui->textLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without tracking, Qt sends move events only while a button is held, and pointing at a lamp
    // would not change the text.
    setMouseTracking(true);

    m_ui->textLine->clear();
    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    m_statusLine->setFont(m_ui->textLine->font());
    m_statusLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_statusLine->setWordWrap(true);
    m_statusLine->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette warning = m_statusLine->palette();
    warning.setColor(QPalette::WindowText, QColor::fromRgb(kWarningColour));
    m_statusLine->setPalette(warning);
    m_statusLine->hide();
    m_bringBack = new QPushButton(QStringLiteral("Bring back"), this);
    m_bringBack->setObjectName(QStringLiteral("bringBack"));
    m_bringBack->setToolTip(QStringLiteral(
        "Start LibreOffice if needed, open the workbook last saved, write the rows it lacks and "
        "go on collecting"));
    // Enter must not bring anything back by accident; only a click or Space does.
    m_bringBack->setAutoDefault(false);
    m_bringBack->hide();
    connect(m_bringBack, &QPushButton::clicked, this, [this] {
        // Withdrawn before the signal goes out, so a second click cannot ask again for the same
        // loss.
        OfferBringBack(false);
        emit BringBackRequested();
    });
    // Needs both the status line and the button to exist, since it asks each whether it is hidden.
    FitToLamps();

    m_timer.setInterval(kTickPeriod);
    connect(&m_timer, &QTimer::timeout, this, &CDlgMonitor::Tick);
    m_timer.start();
}

CDlgMonitor::~CDlgMonitor() = default;

// Reserves room for the widest text in advance, so the window need not change its width when the
// line switches between times and descriptions.
int CDlgMonitor::TextLineWidth() const
{
    // The widest the line gets: a last-data time, or the longest description.
    const QFontMetrics metrics(m_ui->textLine->font());
    int widest = metrics.horizontalAdvance(QStringLiteral("Last Data: 12/18/26 15:34:56"));
    for (int i = 0; i < m_lamps.ConnectionCount(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(m_lamps.ConnectionText(i)));
    return widest;
}

// Sets the whole layout from top to bottom: the widths of text and caption decide how the lamps
// are arranged, the arrangement gives the window's width, and that width gives the height of the
// wrapped status row.
void CDlgMonitor::FitToLamps()
{
    const int margin = m_ui->textLine->x();
    // The status row wraps, but a word longer than the window (a file name) would be cut.
    int widest = TextLineWidth();
    // isHidden reports only whether the widget itself was hidden. isVisible would also be false
    // while the window is not yet shown, and the row would be left out of the layout.
    if (!m_statusLine->isHidden()) {
        const QFontMetrics metrics(m_statusLine->font());
        for (const QString &word :
             m_statusLine->text().split(QRegularExpression(QStringLiteral("\\s+"))))
            widest = std::max(widest, metrics.horizontalAdvance(word));
    }
    const int textWidth = widest + 2 * margin + kTextSlack;
    // The caption, in whatever font the desktop uses, with the icon and buttons beside it.
    // Window managers write the title in bold, often somewhat larger.
    QFont captionFont = QApplication::font();
    captionFont.setBold(true);
    // Adds a quarter for the larger title font: a caption measured at 200 pixels counts as 250,
    // plus the allowance.
    const int captionWidth =
        QFontMetrics(captionFont).horizontalAdvance(windowTitle()) * 5 / 4 + kCaptionAllowance;
    const QScreen *shown = screen() ? screen() : QGuiApplication::primaryScreen();
    const int maxWidth = shown ? shown->availableGeometry().width() - kFrameAllowance
                               : CMonitorLamps::kMaxLamps * 16;
    m_lamps.Arrange(std::max(textWidth, captionWidth), maxWidth);

    const int width = m_lamps.FittedWidth();
    const int inner = width - 2 * margin;
    m_ui->textLine->setGeometry(margin, m_ui->textLine->y(), inner, m_ui->textLine->height());
    // The status row stands on its own between the text line and the lamps, so the lamps never
    // draw over it.
    int bottom = m_ui->textLine->y() + m_ui->textLine->height();
    int statusHeight = 0;
    if (!m_statusLine->isHidden()) {
        const int lines = m_statusLine->heightForWidth(inner);
        m_statusLine->setGeometry(margin, bottom + kRowGap, inner,
                                  lines > 0 ? lines : m_ui->textLine->height());
        // QRect::bottom() is the last row inside the rectangle, hence the + 1: a label at y 30
        // with height 20 has bottom() 49, and the next free row is 50.
        bottom = m_statusLine->geometry().bottom() + 1;
        statusHeight += m_statusLine->height() + kRowGap;
    }
    if (!m_bringBack->isHidden()) {
        const QSize button = m_bringBack->sizeHint();
        m_bringBack->setGeometry(margin, bottom + kRowGap, std::min(button.width(), inner),
                                 button.height());
        statusHeight += button.height() + kRowGap;
    }
    // The same statusHeight shifts the lamps and enlarges the window below; changing only one
    // would cut lamps off or leave a gap.
    m_lamps.SetLampTop(CMonitorLamps::kLampTop + statusHeight);
    // The template height already covers one row of lamps, so three rows add two pitches.
    const int height =
        m_templateHeight + CMonitorLamps::kLampPitch * (m_lamps.RowCount() - 1) + statusHeight;
    setFixedSize(width, height);
    update();
}

void CDlgMonitor::SetStatusLine(const QString &text)
{
    m_statusLine->setText(text);
    m_statusLine->setToolTip(text);
    // Has to come before FitToLamps, which gives the row space only when it is not hidden.
    m_statusLine->setVisible(!text.isEmpty());
    FitToLamps();
}

QString CDlgMonitor::StatusLine() const
{
    return m_statusLine->isHidden() ? QString() : m_statusLine->text();
}

void CDlgMonitor::OfferBringBack(bool offered)
{
    // The two flags have opposite senses, so "different" means nothing changes: hidden is true and
    // offered is false when the button is already away. This spares a new layout.
    if (m_bringBack->isHidden() != offered)
        return;
    m_bringBack->setVisible(offered);
    FitToLamps();
}

bool CDlgMonitor::BringBackOffered() const
{
    return !m_bringBack->isHidden();
}

// The lamps are painted, not widgets, so the tip is looked up by position. Passing the lamp's
// rectangle makes Qt hide the tip once the pointer leaves that lamp.
bool CDlgMonitor::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const int lamp = m_lamps.LampAt(help->pos());
        if (lamp >= 0)
            QToolTip::showText(help->globalPos(), m_lamps.LampToolTip(lamp), this,
                               m_lamps.LampRect(lamp));
        else
            QToolTip::hideText();
        return true;
    }
    return QDialog::event(event);
}

void CDlgMonitor::RepaintLamp(int i)
{
    update(m_lamps.LampRect(i));
}

void CDlgMonitor::StopTicking()
{
    m_timer.stop();
}

// Repaints are requested for all changed lamps before the first reset is emitted, so handlers of
// ResetRequested run after that loop is done. The text line is refreshed before the lamps advance.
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
    // No text from the lamps means the line keeps what it shows.
    if (const auto text = m_lamps.TextLine())
        m_ui->textLine->setText(*text);
}

// QDialog sends both Escape and the close box here. The base version is not called, so the window
// stays open after No, and after Yes it only emits the request.
void CDlgMonitor::reject()
{
    // The window may be destroyed while the question is open. The QPointer then turns null, and
    // nothing is emitted from a deleted object.
    const QPointer<CDlgMonitor> alive(this);
    const CModalQuestions::COwnerScope owner(m_questions, this);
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
    // Refreshes at once when the lamps report a change, instead of waiting for the next tick.
    if (m_lamps.PointAt(event->position().toPoint()))
        RefreshTextLine();
}

// A left click anywhere switches the text mode. A right click on a lamp offers to reset that
// connection, and elsewhere it asks for the reconnect time.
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
    const CModalQuestions::COwnerScope owner(m_questions, this);
    // Found before the question opens, so the answer applies to the lamp that was clicked,
    // wherever the pointer is by then.
    const int lamp = m_lamps.LampAt(pos);
    if (lamp >= 0) {
        // The caption names the slot as the list shows it, once the engine said which it is.
        const QString caption =
            m_lamps.SlotNumber(lamp) > 0 ? m_lamps.LampToolTip(lamp) : m_lamps.ConnectionText(lamp);
        const auto answer =
            m_questions.Message(QStringLiteral("Do you wish to reset the connection?"), caption,
                                CModalQuestions::Buttons::YesNo, CModalQuestions::Icon::Question);
        if (alive && answer == CModalQuestions::Answer::Yes)
            emit ResetRequested(lamp);
        return;
    }
    // The lamps outlive the window: the choice counts even if the window went meanwhile.
    CMonitorLamps &lamps = m_lamps;
    // The current choice goes in as the starting value and the result is stored without testing
    // alive, since nothing after the question uses the window.
    lamps.SetReconnectChoice(m_questions.AskReconnectTime(lamps.ReconnectChoice()));
}
