#include "fielddef/CSelectFieldWnd.h"

#include "config/CModalQuestions.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>

#include <algorithm>
#include <tuple>

namespace {

const QString kMaxFieldsText =
    QStringLiteral("Maximum number of fields reached.  Please delete a field first.");
const QString kMaxFieldsCaption = QStringLiteral("Max Fields");
const QString kMenuNewFieldName = QStringLiteral("New Field");

// A field ends at a space or where the line ends: the CR and LF that close a data string are
// never part of a value.
bool EndsWord(char c)
{
    return c == ' ' || c == '\r' || c == '\n';
}

QCursor LoadDeleteCursor()
{
    const QPixmap picture(QStringLiteral(":/cursors/MY_DELETE_CURSOR"));
    // A missing resource gives a null pixmap, so a stock cursor stands in and delete mode stays
    // visible.
    if (picture.isNull())
        return QCursor(Qt::ForbiddenCursor);
    // The hot spot is the picture's top left pixel, so that corner decides which field is hit.
    return QCursor(picture, 0, 0);
}

} // namespace

CSelectFieldWnd::CSelectFieldWnd(CModalQuestions &questions, QWidget *parent)
    : QWidget(parent)
    , m_questions(questions)
    , m_deleteCursor(LoadDeleteCursor())
{
    setObjectName(QStringLiteral("Select Fields"));
    // Without tracking, Qt sends move events only while a button is down, and hover would not
    // follow a free pointer.
    setMouseTracking(true);
    // Qt no longer clears the background, so painting has to cover the client area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(m_arrowCursor);
    setFixedHeight(kHeight);

    m_scrollBar = new QScrollBar(Qt::Horizontal, this);
    m_scrollBar->setRange(0, kLastScroll);
    m_scrollBar->setSingleStep(1);
    m_scrollBar->setPageStep(kScrollPage);
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int position) {
        m_scrollPosition = std::clamp(position, 0, kLastScroll);
        update();
    });
    // Must run before any field is added, because placing a box multiplies by the column width.
    MeasureFonts();
}

CSelectFieldWnd::~CSelectFieldWnd() = default;

QFont CSelectFieldWnd::DataFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(12);
    // Fixed pitch without kerning lets the width of one letter stand for every column.
    font.setKerning(false);
    return font;
}

QFont CSelectFieldWnd::NameFont()
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    return font;
}

void CSelectFieldWnd::MeasureFonts()
{
    // The width is a divisor in the menu, move and release code, so it is kept at 1 or more.
    m_columnWidth = std::max(1, QFontMetrics(m_dataFont).horizontalAdvance(QLatin1Char('A')));
    m_nameOffset = QFontMetrics(m_nameFont).height();
}

void CSelectFieldWnd::SetSampleString(const QByteArray &sample)
{
    m_sample = sample;
    update();
}

bool CSelectFieldWnd::AddField(const QString &name, qint32 first, qint32 end)
{
    auto field = std::make_unique<SFieldBox>();
    field->name = name;
    field->first = first;
    field->end = end;
    return Insert(std::move(field));
}

// Takes ownership of the field; with no empty slot left it tells the user, drops the field and
// returns false. A box that is already placed is kept as it is. Overlap with other fields is not
// checked.
bool CSelectFieldWnd::Insert(std::unique_ptr<SFieldBox> field)
{
    const auto empty = std::find(m_fields.begin(), m_fields.end(), nullptr);
    if (empty == m_fields.end()) {
        const CModalQuestions::COwnerScope owner(m_questions, this);
        m_questions.Message(kMaxFieldsText, kMaxFieldsCaption, CModalQuestions::Buttons::Ok,
                            CModalQuestions::Icon::None);
        return false;
    }
    if (!field->placed)
        PlaceBox(*field);
    *empty = std::move(field);
    return true;
}

void CSelectFieldWnd::PlaceBox(SFieldBox &field) const
{
    // The end column is exclusive, so its left edge is the box's right edge: with a width of 7,
    // columns 3 to 8 give pixels 21 to 56.
    field.box = {field.first * m_columnWidth, kBoxTop, field.end * m_columnWidth, kBoxBottom};
    field.placed = true;
}

bool CSelectFieldWnd::HasField(int position) const
{
    return position >= 0 && position < kFieldPositions && m_fields[position];
}

const SFieldBox *CSelectFieldWnd::Field(int position) const
{
    return HasField(position) ? m_fields[position].get() : nullptr;
}

QString CSelectFieldWnd::GetFieldName(int position) const
{
    return HasField(position) ? m_fields[position]->name : QString();
}

std::pair<qint32, qint32> CSelectFieldWnd::GetFieldRange(int position) const
{
    // An empty slot or a position out of range yields -1 twice, which differs from a real range
    // starting at column 0.
    if (!HasField(position))
        return {-1, -1};
    return {m_fields[position]->first, m_fields[position]->end};
}

void CSelectFieldWnd::AddNextField()
{
    const qsizetype n = m_sample.size();
    if (n == 0)
        return;
    qint32 rightmost = 0;
    for (const auto &field : m_fields) {
        if (field)
            rightmost = std::max(rightmost, field->end);
    }
    qsizetype first = std::max<qint32>(rightmost, 0);
    if (first >= n)
        return;
    while (first < n && m_sample[first] == ' ')
        ++first;
    if (first == n || EndsWord(m_sample[first]))
        return;
    qsizetype end = first;
    while (end < n && !EndsWord(m_sample[end]))
        ++end;

    const CModalQuestions::COwnerScope owner(m_questions, this);
    const std::optional<QString> name = m_questions.AskFieldName(QString());
    if (!name)
        return;
    AddField(name->left(kMaxNameLength), qint32(first), qint32(end));
    update();
}

void CSelectFieldWnd::BeginDeleteMode()
{
    m_deleteMode = true;
    setCursor(m_deleteCursor);
}

void CSelectFieldWnd::RemoveAllFields()
{
    for (auto &field : m_fields)
        field.reset();
    update();
}

// Sorts only the run before the first empty slot, since the comparison dereferences both pointers.
// Fields behind a hole keep their slots, and fields with equal starts keep their order.
void CSelectFieldWnd::SortFields()
{
    const auto runEnd = std::find(m_fields.begin(), m_fields.end(), nullptr);
    std::stable_sort(m_fields.begin(), runEnd,
                     [](const auto &a, const auto &b) { return a->first < b->first; });
}

int CSelectFieldWnd::FieldAt(QPoint content) const
{
    for (int i = 0; i < kFieldPositions; ++i) {
        if (m_fields[i] && m_fields[i]->box.Contains(content))
            return i;
    }
    return -1;
}

void CSelectFieldWnd::MenuAddField(QPoint content)
{
    const int w = m_columnWidth;
    const qsizetype c = std::max(0, content.x()) / w;
    qsizetype n = 0;
    while (c + n < m_sample.size() && !EndsWord(m_sample[c + n]))
        ++n;
    auto field = std::make_unique<SFieldBox>();
    field->box = {int(c) * w, kBoxTop, int(c + std::max<qsizetype>(n, 1)) * w, kBoxBottom};
    field->placed = true;
    field->first = field->box.left / w;
    field->end = field->box.right / w;

    const CModalQuestions::COwnerScope owner(m_questions, this);
    const std::optional<QString> name = m_questions.AskFieldName(QString());
    field->name = name ? name->left(kMaxNameLength) : kMenuNewFieldName;
    Insert(std::move(field));
    update();
}

void CSelectFieldWnd::MenuRemoveField(QPoint content)
{
    const int hit = FieldAt(content);
    if (hit >= 0)
        m_fields[hit].reset();
    update();
}

void CSelectFieldWnd::MenuRenameField(QPoint content)
{
    const int hit = FieldAt(content);
    if (hit < 0)
        return;
    const CModalQuestions::COwnerScope owner(m_questions, this);
    const std::optional<QString> name = m_questions.AskFieldName(m_fields[hit]->name);
    if (name)
        m_fields[hit]->name = name->left(kMaxNameLength);
    update();
}

// The caller owns the menu. The actions capture the content point by value, so they act on the
// spot where the menu was opened, wherever the pointer has gone since.
std::unique_ptr<QMenu> CSelectFieldWnd::CreateFieldMenu(QPoint content)
{
    auto menu = std::make_unique<QMenu>(this);
    const bool overField = FieldAt(content) >= 0;
    QAction *add = menu->addAction(QStringLiteral("Add Field"));
    QAction *remove = menu->addAction(QStringLiteral("Remove Field"));
    QAction *rename = menu->addAction(QStringLiteral("Rename Field"));
    add->setEnabled(!overField);
    remove->setEnabled(overField);
    rename->setEnabled(overField);
    connect(add, &QAction::triggered, this, [this, content] { MenuAddField(content); });
    connect(remove, &QAction::triggered, this, [this, content] { MenuRemoveField(content); });
    connect(rename, &QAction::triggered, this, [this, content] { MenuRenameField(content); });
    return menu;
}

QSize CSelectFieldWnd::ClientSize() const
{
    // The scroll bar takes the bottom strip; a window lower than the bar gives height 0, not a
    // negative one.
    return QSize(width(), std::max(0, height() - m_scrollBar->sizeHint().height()));
}

SFieldPaint CSelectFieldWnd::PaintGeometry(QSize size) const
{
    SFieldPaint geometry;
    geometry.size = size;
    geometry.scrollOffset = ScrollOffset();
    geometry.columnWidth = m_columnWidth;
    geometry.nameOffset = m_nameOffset;
    geometry.textTop = kTextTop;
    geometry.dataFont = m_dataFont;
    geometry.nameFont = m_nameFont;
    if (const auto swept = SweptColumns())
        std::tie(geometry.sweepFirst, geometry.sweepEnd) = *swept;
    return geometry;
}

void CSelectFieldWnd::paintEvent(QPaintEvent *)
{
    MeasureFonts();
    for (auto &field : m_fields) {
        if (field && !field->placed)
            PlaceBox(*field);
    }
    QPainter painter(this);
    PaintFieldWindow(painter, PaintGeometry(ClientSize()), m_sample, m_fields);
}

void CSelectFieldWnd::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int barHeight = m_scrollBar->sizeHint().height();
    m_scrollBar->setGeometry(0, height() - barHeight, width(), barHeight);
}

void CSelectFieldWnd::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint p = ContentPoint(event->position().toPoint());
    if (m_sweep && m_sweep->to != ColumnAt(p)) {
        m_sweep->to = ColumnAt(p);
        update();
    }
    for (auto &field : m_fields) {
        if (!field)
            continue;
        if (field->dragging) {
            // Kept at 0 or right of it, so a pointer dragged out to the left ends at column 0.
            const int x = std::max(0, p.x());
            (m_dragLeftEdge ? field->box.left : field->box.right) = x;
            field->first = field->box.left / m_columnWidth;
            field->end = field->box.right / m_columnWidth;
            update();
        }
        const bool inside = field->box.Contains(p);
        if (inside != field->hover) {
            field->hover = inside;
            update();
        }
    }
    QWidget::mouseMoveEvent(event);
}

void CSelectFieldWnd::mousePressEvent(QMouseEvent *event)
{
    const QPoint client = event->position().toPoint();
    const QPoint p = ContentPoint(client);
    if (event->button() == Qt::LeftButton) {
        if (m_deleteMode) {
            const int hit = FieldAt(p);
            if (hit >= 0)
                m_fields[hit].reset();
            m_deleteMode = false;
            setCursor(m_arrowCursor);
            update();
            return;
        }
        const int hit = FieldAt(p);
        if (hit >= 0) {
            SFieldBox &field = *m_fields[hit];
            field.dragging = true;
            m_dragLeftEdge = p.x() - field.box.left <= field.box.right - p.x();
        } else {
            m_sweep = SSweep{ColumnAt(p), ColumnAt(p)};
        }
    } else if (event->button() == Qt::RightButton) {
        const std::unique_ptr<QMenu> menu = CreateFieldMenu(p);
        QPoint at = mapToGlobal(client);
        at.rx() -= menu->sizeHint().width() / 2;
        menu->exec(at);
        update();
    }
    QWidget::mousePressEvent(event);
}

void CSelectFieldWnd::mouseReleaseEvent(QMouseEvent *event)
{
    // The widget holds the pointer from press to release, so a release outside the window still
    // arrives here and ends the drag.
    if (event->button() == Qt::LeftButton) {
        EndDrag();
        EndSweep(ContentPoint(event->position().toPoint()));
    }
    QWidget::mouseReleaseEvent(event);
}

int CSelectFieldWnd::ColumnAt(QPoint content) const
{
    return std::max(0, content.x()) / m_columnWidth;
}

std::optional<std::pair<qint32, qint32>> CSelectFieldWnd::SweptColumns() const
{
    if (!m_sweep || m_sweep->from == m_sweep->to)
        return std::nullopt;
    qsizetype lineEnd = 0;
    while (lineEnd < m_sample.size() && m_sample[lineEnd] != '\r' && m_sample[lineEnd] != '\n')
        ++lineEnd;
    const qint32 first = std::min(m_sweep->from, m_sweep->to);
    const qint32 end = std::min<qint32>(std::max(m_sweep->from, m_sweep->to) + 1, qint32(lineEnd));
    if (first >= end)
        return std::nullopt;
    return std::pair{first, end};
}

void CSelectFieldWnd::EndSweep(QPoint content)
{
    if (!m_sweep)
        return;
    m_sweep->to = ColumnAt(content);
    const auto columns = SweptColumns();
    m_sweep.reset();
    update();
    if (!columns)
        return;
    const CModalQuestions::COwnerScope owner(m_questions, this);
    const std::optional<QString> name = m_questions.AskFieldName(QString());
    if (!name)
        return;
    AddField(name->left(kMaxNameLength), columns->first, columns->second);
    update();
}

// Does nothing when no field is being dragged, so any left release may call it.
void CSelectFieldWnd::EndDrag()
{
    const auto dragged = std::find_if(m_fields.begin(), m_fields.end(),
                                      [](const auto &field) { return field && field->dragging; });
    if (dragged == m_fields.end())
        return;
    SFieldBox &field = **dragged;
    const int w = m_columnWidth;
    // Edges must be in order before they are rounded down to column borders. With a width of 7, a
    // left edge dragged to 45 past a right edge at 33 becomes 33 to 45, then 28 to 42, which is
    // the range 4 to 6.
    field.box.Normalise();
    field.box.left -= field.box.left % w;
    field.box.right -= field.box.right % w;
    field.box.top = kBoxTop;
    field.box.bottom = kBoxBottom;
    // Both edges in the same column would leave an empty field that cannot be grabbed by its
    // width, so it gets one column.
    if (field.box.left == field.box.right)
        field.box.right = field.box.left + w;
    field.first = field.box.left / w;
    field.end = field.box.right / w;
    field.dragging = false;
    update();
}

void CSelectFieldWnd::leaveEvent(QEvent *event)
{
    // No move events follow once the pointer has left, so a highlighted field would otherwise stay
    // lit.
    for (auto &field : m_fields) {
        if (field && field->hover) {
            field->hover = false;
            update();
        }
    }
    QWidget::leaveEvent(event);
}

void SBox::Normalise()
{
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
}
