#pragma once

#include "fielddef/FieldPainter.h"
#include "fielddef/SFieldBox.h"

#include <QByteArray>
#include <QCursor>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

class CModalQuestions;
class QMenu;
class QScrollBar;

/// The field editor: the sample data string in a fixed-pitch font, one column per byte, and up
/// to 16 fields drawn as boxes over whole columns. Fields are added on words of the sample or by
/// dragging across its characters, resized by dragging an edge, renamed and removed with the
/// mouse; the window scrolls sideways over long samples.
class CSelectFieldWnd : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxNameLength = 20;
    static constexpr int kBoxTop = 0;
    static constexpr int kBoxBottom = 150;
    static constexpr int kTextTop = 10;
    static constexpr int kLastScroll = 259;
    static constexpr int kScrollPage = 50;
    static constexpr int kHeight = 170;
    /// Pixels between the window's left border and column 0 of the sample.
    static constexpr int kLeftMargin = 6;

    /// Names and confirmations are asked through questions, which must outlive the window.
    explicit CSelectFieldWnd(CModalQuestions &questions, QWidget *parent = nullptr);
    ~CSelectFieldWnd() override;

    /// Replaces the sample and redraws; the fields stay.
    void SetSampleString(const QByteArray &sample);
    QByteArray GetSampleString() const { return m_sample; }

    /// Puts the field into the first empty position; false, after the "Max Fields" message, when
    /// all 16 are taken.
    bool AddField(const QString &name, qint32 first, qint32 end);
    bool HasField(int position) const;
    /// Name and columns (first, end) of the field at an occupied position.
    QString GetFieldName(int position) const;
    std::pair<qint32, qint32> GetFieldRange(int position) const;
    const SFieldBox *Field(int position) const;

    /// Marks the next space-separated word after the right-most field, after asking its name; a
    /// word ends where the line does.
    void AddNextField();
    /// The next left press deletes the field under the pointer, if any, and ends the mode.
    void BeginDeleteMode();
    bool InDeleteMode() const { return m_deleteMode; }
    void RemoveAllFields();
    /// Orders the fields before the first empty position by first column.
    void SortFields();

    // The pointer menu's commands, at a point in content pixels.
    void MenuAddField(QPoint content);
    void MenuRemoveField(QPoint content);
    void MenuRenameField(QPoint content);
    /// The pointer menu for content point p, its actions wired to the commands above.
    std::unique_ptr<QMenu> CreateFieldMenu(QPoint content);

    /// While the pointer drags across the sample from outside any field: the columns a field
    /// would take if it were released now, at most to the line's end; none before it has moved
    /// a whole column.
    std::optional<std::pair<qint32, qint32>> SweptColumns() const;

    /// The first position whose box holds content point p; -1 when none does.
    int FieldAt(QPoint content) const;
    QPoint ContentPoint(QPoint client) const { return client + QPoint(ScrollOffset(), 0); }
    int ColumnWidth() const { return m_columnWidth; }
    int ScrollPosition() const { return m_scrollPosition; }
    /// Content x at client x 0; the margin keeps column 0 off the window's left border.
    int ScrollOffset() const { return m_scrollPosition * m_columnWidth - kLeftMargin; }
    QScrollBar *ScrollBar() const { return m_scrollBar; }
    /// The area that shows the sample, above the scroll bar.
    QSize ClientSize() const;
    /// What paintEvent draws, for a client area of size.
    SFieldPaint PaintGeometry(QSize size) const;

    static QFont DataFont();
    static QFont NameFont();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void MeasureFonts();
    void PlaceBox(SFieldBox &field) const;
    /// Puts a new field into the first empty position, or shows the "Max Fields" message.
    bool Insert(std::unique_ptr<SFieldBox> field);
    void EndDrag();
    /// A drag across the sample ends: a field of the columns it crossed, once named.
    void EndSweep(QPoint content);
    int ColumnAt(QPoint content) const;

    CModalQuestions &m_questions;
    bool m_deleteMode = false;
    QCursor m_deleteCursor;
    QCursor m_arrowCursor{Qt::ArrowCursor};
    QByteArray m_sample;
    QFont m_dataFont = DataFont();
    QFont m_nameFont = NameFont();
    int m_columnWidth = 1;
    int m_nameOffset = 12;
    bool m_dragLeftEdge = false;
    struct SSweep
    {
        qint32 from = 0; // the column pressed
        qint32 to = 0;   // the column under the pointer
    };
    std::optional<SSweep> m_sweep;
    FieldPositions m_fields;
    int m_scrollPosition = 0;
    QScrollBar *m_scrollBar = nullptr;
};
