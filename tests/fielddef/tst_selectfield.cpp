/*
 * Drives the field window with synthetic mouse events, menu actions and direct calls, then checks
 * the resulting column ranges, names, recorded prompts and painted pixels. SWindow pairs a shown
 * window with scripted answers to its modal questions, so an answer has to be queued before the
 * step that asks for it. Ranges are half-open: {9, 13} covers columns 9 to 12. Mouse events take
 * window pixels, which include the left margin, while the menu calls take content pixels, which do
 * not. Two tests go around SWindow: one paints into an image directly, the other converts raw
 * bytes to glyph text.
 */
#include "CScriptedQuestions.h"
#include "fielddef/CSelectFieldWnd.h"
#include "fielddef/CodePage437.h"
#include "fielddef/FieldPainter.h"

#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <memory>

namespace {

using Range = std::pair<qint32, qint32>;

// Three words at columns 0-6, 9-13 and 14-16.
const QByteArray kScaleSample = QByteArrayLiteral("ST,GS,   12.5 lb");

struct SWindow
{
    // Has to stay declared before the window: members are constructed in declaration order and
    // destroyed in reverse, and the window is built from a reference to this object.
    CScriptedQuestions questions;
    CSelectFieldWnd window{questions};

    explicit SWindow(const QByteArray &sample = kScaleSample)
    {
        window.resize(640, CSelectFieldWnd::kHeight);
        window.SetSampleString(sample);
        window.show();
    }
    int W() const { return window.ColumnWidth(); }
    // A point inside column c, clear of the name written down the box's left side.
    // The same point in content pixels, where column c starts at c times the column width.
    QPoint ContentColumn(int c, int y = 100) const { return QPoint(c * W() + W() / 2, y); }
    // Adds the left margin but not the scroll position, so c counts from the first visible column.
    // With the window scrolled by 50, Column(12) lies over sample column 62.
    QPoint Column(int c, int y = 100) const
    {
        return QPoint(CSelectFieldWnd::kLeftMargin + c * W() + W() / 2, y);
    }
    // Lists the occupied positions in position order, not in column order. Empty positions are
    // skipped, so after a removal an index into this list can differ from the field's position.
    QList<Range> Ranges() const
    {
        QList<Range> ranges;
        for (int i = 0; i < kFieldPositions; ++i) {
            if (window.HasField(i))
                ranges.append(window.GetFieldRange(i));
        }
        return ranges;
    }
    // Compares the whole action text, which in Qt would include a mnemonic ampersand. The menu
    // owns the action, so the result is usable only while the menu lives; null means that no text
    // matched.
    QAction *MenuAction(QMenu &menu, const QString &text) const
    {
        for (QAction *action : menu.actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }
};

// Takes any dark pixel as ink, so smoothed glyph edges count too. Pure red comes out at gray 87,
// above the limit, which lets the paint test use red as its unpainted background.
bool IsBlack(QRgb pixel)
{
    return qGray(pixel) < 64;
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data is not a test:
// it fills the table of rows for the slot of the same name, which then runs once per row.
class TestSelectField : public QObject
{
    Q_OBJECT
private slots:
    void addNextFieldMarksWordsLeftToRight();
    void addNextFieldAsksNothingWithoutAWord_data();
    void addNextFieldAsksNothingWithoutAWord();
    void addFieldStopsAtTheLineEnd_data();
    void addFieldStopsAtTheLineEnd();
    void dragAcrossTheSampleMakesAField_data();
    void dragAcrossTheSampleMakesAField();
    void dragSnapsToColumns_data();
    void dragSnapsToColumns();
    void menuEnablesByWhatIsUnderThePointer();
    void menuAddField_data();
    void menuAddField();
    void menuRenameAndRemove();
    void seventeenthFieldIsRefused();
    void scrolledFieldIsDrawnAndHitWhereItIs();
    void sortStopsAtTheFirstEmptyPosition();
    void deleteMode();
    void paintsBoxesOnTheColumnGrid();
    void marginAtTheLeftBorder();
    void controlBytesKeepOneGlyphEach();
};

void TestSelectField::addNextFieldMarksWordsLeftToRight()
{
    SWindow w;
    w.questions.AnswerFieldName(QStringLiteral("Status"));
    w.questions.AnswerFieldName(QStringLiteral("Weight with a name longer than twenty"));
    w.questions.AnswerFieldName(QStringLiteral("Units"));
    // One press more than there are words and answers: the fourth finds nothing after "lb" and
    // must leave without asking.
    for (int press = 0; press < 4; ++press)
        w.window.AddNextField();

    QCOMPARE(w.Ranges(), (QList<Range>{{0, 6}, {9, 13}, {14, 16}}));
    // Names are cut to 20 characters, and the cut falls right after the "l" of "longer".
    QCOMPARE(w.window.GetFieldName(1), QStringLiteral("Weight with a name l"));
    // Each recorded request holds the name the prompt was opened with, which is empty for a new
    // field. Three requests for four presses show that the last press did not ask.
    QCOMPARE(w.questions.fieldNameRequests, QStringList(3, QString()));
    QVERIFY(w.questions.Exhausted());

    // Cancelling the name adds nothing.
    w.window.RemoveAllFields();
    // An empty optional stands for a cancelled prompt, as opposed to an answer with some text.
    w.questions.AnswerFieldName(std::nullopt);
    w.window.AddNextField();
    QVERIFY(w.Ranges().isEmpty());
}

void TestSelectField::addNextFieldAsksNothingWithoutAWord_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<Range>("field");
    // A negative start is the table's mark for "no field"; the test then adds none.
    QTest::newRow("empty sample") << QByteArray() << Range{-1, -1};
    QTest::newRow("only spaces after the last field") << QByteArray("12.5   ") << Range{0, 4};
    // The field ends at column 30 of a four-character sample, so the search for the next word
    // begins past the data and has to cope with that.
    QTest::newRow("field beyond the sample") << QByteArray("12.5") << Range{2, 30};
    // CR and LF directly follow the field here, and must not be taken for a word.
    QTest::newRow("only the line end after the last field")
        << QByteArray("12.5\r\n") << Range{0, 4};
}

void TestSelectField::addNextFieldAsksNothingWithoutAWord()
{
    QFETCH(QByteArray, sample);
    QFETCH(Range, field);
    SWindow w(sample);
    if (field.first >= 0)
        w.window.AddField(QStringLiteral("F"), field.first, field.second);
    const auto before = w.Ranges();
    w.window.AddNextField(); // an unscripted name prompt would fail the test
    QCOMPARE(w.Ranges(), before);
    QVERIFY(w.questions.fieldNameRequests.isEmpty());
}

void TestSelectField::addFieldStopsAtTheLineEnd_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<Range>("before"); // a field already there; {-1, -1} none
    QTest::addColumn<int>("menuColumn");
    QTest::addColumn<Range>("expected");
    // The text has 11 characters before the CR, so the range ends at 11. With no space to stop at,
    // only the line end can limit it.
    QTest::newRow("no spaces, CR LF")
        << QByteArray("0046,116.30\r\n") << Range{-1, -1} << 3 << Range{0, 11};
    QTest::newRow("last word, LF")
        << QByteArray("ST,GS 12.5\n") << Range{0, 5} << 7 << Range{6, 10};
}

void TestSelectField::addFieldStopsAtTheLineEnd()
{
    QFETCH(QByteArray, sample);
    QFETCH(Range, before);
    QFETCH(int, menuColumn);
    QFETCH(Range, expected);
    // The Add Field button, then the pointer menu's Add Field on a word that runs to the end.
    for (const bool menu : {false, true}) {
        // A fresh window for each way of adding, so the field made by the button is not in the way
        // of the menu.
        SWindow w(sample);
        if (before.first >= 0)
            w.window.AddField(QStringLiteral("F"), before.first, before.second);
        w.questions.AnswerFieldName(QStringLiteral("Value"));
        if (menu) {
            const std::unique_ptr<QMenu> m = w.window.CreateFieldMenu(w.ContentColumn(menuColumn));
            w.MenuAction(*m, QStringLiteral("Add Field"))->trigger();
        } else {
            w.window.AddNextField();
        }
        // The button starts at the word's first column, the menu at the column pointed at, and
        // both stop at the same end. The first row gives {0, 11} for the button and {3, 11} for
        // the menu.
        const Range made = menu ? Range{menuColumn, expected.second} : expected;
        QCOMPARE(w.Ranges().last(), made);
    }
}

void TestSelectField::dragAcrossTheSampleMakesAField_data()
{
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<int>("pressColumn");
    QTest::addColumn<int>("releaseColumn");
    QTest::addColumn<int>("releasePixels"); // into the release column; -1: the pressed one's end
    QTest::addColumn<Range>("swept");       // {-1, -1}: nothing swept, no name asked
    QTest::addColumn<std::optional<QString>>("answer");
    const std::optional<QString> name(QStringLiteral("Weight"));
    const std::optional<QString> none;
    // The column under the release belongs to the field: pressing in 9 and releasing in 12 covers
    // 9 to 12, which is {9, 13} half-open. The next row sweeps backwards and must give the same
    // range.
    QTest::newRow("left to right") << kScaleSample << 9 << 12 << 1 << Range{9, 13} << name;
    QTest::newRow("right to left") << kScaleSample << 12 << 9 << 1 << Range{9, 13} << name;
    // Releasing on the very first pixel of column 4 already takes that column in, hence the end at
    // 5.
    QTest::newRow("over two characters") << kScaleSample << 3 << 4 << 0 << Range{3, 5} << name;
    QTest::newRow("name cancelled") << kScaleSample << 0 << 4 << 1 << Range{0, 5} << none;
    QTest::newRow("a press without a move") << kScaleSample << 5 << 5 << 0 << Range{-1, -1} << none;
    // The release lands at 6 column widths less 2 pixels, measured from the margin, so the pointer
    // travels almost a full character yet stays in column 5.
    QTest::newRow("moved within one character")
        << kScaleSample << 5 << 5 << -1 << Range{-1, -1} << none;
    // "kg" fills columns 5 and 6, with CR at 7 and LF at 8. A sweep on to column 12 is cut back to
    // the end of the text, giving {5, 7}.
    QTest::newRow("across the line end")
        << QByteArray("12.5 kg\r\n") << 5 << 12 << 1 << Range{5, 7} << name;
    // Cutting at the line end leaves nothing of this sweep, so it counts as no sweep and no name
    // is asked.
    QTest::newRow("only the line end")
        << QByteArray("12.5 kg\r\n") << 7 << 8 << 1 << Range{-1, -1} << none;
}

void TestSelectField::dragAcrossTheSampleMakesAField()
{
    QFETCH(QByteArray, sample);
    QFETCH(int, pressColumn);
    QFETCH(int, releaseColumn);
    QFETCH(int, releasePixels);
    QFETCH(Range, swept);
    QFETCH(std::optional<QString>, answer);
    SWindow w(sample);
    // It also takes position 0, which is why the swept field is looked up at position 1 below.
    w.window.AddField(QStringLiteral("Far"), 30, 32); // a field elsewhere is left alone
    const bool asks = swept.first >= 0;
    if (asks)
        w.questions.AnswerFieldName(answer);
    const int left = CSelectFieldWnd::kLeftMargin;
    const QPoint press(left + pressColumn * w.W() + 1, 100);
    const QPoint release = releasePixels < 0
                               ? QPoint(press.x() + w.W() - 3, 60)
                               : QPoint(left + releaseColumn * w.W() + releasePixels, 60);
    // The sweep can only be observed between the move and the release, since the release ends it.
    // The pointer also drifts from y 100 to 60, which must not affect the columns.
    QTest::mousePress(&w.window, Qt::LeftButton, {}, press);
    QTest::mouseMove(&w.window, release);
    // What the field would be is drawn while the pointer moves.
    QCOMPARE(w.window.SweptColumns(), asks ? std::optional<Range>(swept) : std::nullopt);
    QTest::mouseRelease(&w.window, Qt::LeftButton, {}, release);

    QList<Range> ranges{{30, 32}};
    if (asks && answer)
        ranges << swept;
    QCOMPARE(w.Ranges(), ranges);
    if (asks && answer)
        QCOMPARE(w.window.GetFieldName(1), *answer);
    // A cancelled name still counts as one request; only a sweep that covers nothing asks no
    // question.
    QCOMPARE(w.questions.fieldNameRequests.size(), asks ? 1 : 0);
    QVERIFY(!w.window.SweptColumns());
}

void TestSelectField::dragSnapsToColumns_data()
{
    // Field 4 to 8; press at column pressAt (content x in the middle of it, or at an offset),
    // move to pixel x moveTo (in column widths plus pixels), release there.
    QTest::addColumn<int>("pressColumn");
    QTest::addColumn<int>("moveColumn");
    QTest::addColumn<int>("movePixels");
    QTest::addColumn<Range>("expected");
    // Column 7 is the last one inside the field, so a press there takes hold of the right edge; a
    // press in column 4 takes the left one.
    QTest::newRow("right edge widened") << 7 << 11 << 1 << Range{4, 11};
    QTest::newRow("left edge narrowed") << 4 << 6 << 0 << Range{6, 8};
    // The edge held fast is column 8. Moving the left edge to 12 swaps the roles of the two,
    // giving {8, 12} rather than a reversed range.
    QTest::newRow("left edge passes the right") << 4 << 12 << 2 << Range{8, 12};
    QTest::newRow("right edge passes the left") << 7 << 1 << 1 << Range{1, 4};
    // Both edges would meet at column 4, and a field keeps at least one column, so the end becomes
    // 5.
    QTest::newRow("both edges in one column") << 7 << 4 << 1 << Range{4, 5};
    // A target left of the sample is held at column 0.
    QTest::newRow("dragged out on the left") << 4 << -3 << 0 << Range{0, 8};
}

void TestSelectField::dragSnapsToColumns()
{
    QFETCH(int, pressColumn);
    QFETCH(int, moveColumn);
    QFETCH(int, movePixels);
    QFETCH(Range, expected);
    SWindow w;
    w.window.AddField(QStringLiteral("Weight"), 4, 8);
    const QPoint press = w.Column(pressColumn);
    const QPoint to(CSelectFieldWnd::kLeftMargin + moveColumn * w.W() + movePixels, 60);

    QTest::mousePress(&w.window, Qt::LeftButton, {}, press);
    QVERIFY(w.window.Field(0)->dragging);
    QTest::mouseMove(&w.window, to);
    QTest::mouseRelease(&w.window, Qt::LeftButton, {}, to);

    const SFieldBox *field = w.window.Field(0);
    QVERIFY(!field->dragging);
    QCOMPARE(w.window.GetFieldRange(0), expected);
    // The box is kept in content pixels, without the left margin, and has to follow the snapped
    // range rather than the pixel where the pointer was released.
    QCOMPARE(field->box, (SBox{expected.first * w.W(), 0, expected.second * w.W(), 150}));
}

void TestSelectField::menuEnablesByWhatIsUnderThePointer()
{
    SWindow w;
    w.window.AddField(QStringLiteral("Weight"), 9, 13);
    for (const bool overField : {false, true}) {
        // Column 10 is inside the field {9, 13} and column 2 is outside it.
        const QPoint at = w.ContentColumn(overField ? 10 : 2);
        const std::unique_ptr<QMenu> menu = w.window.CreateFieldMenu(at);
        QCOMPARE(menu->actions().size(), 3);
        QCOMPARE(w.MenuAction(*menu, QStringLiteral("Add Field"))->isEnabled(), !overField);
        QCOMPARE(w.MenuAction(*menu, QStringLiteral("Remove Field"))->isEnabled(), overField);
        QCOMPARE(w.MenuAction(*menu, QStringLiteral("Rename Field"))->isEnabled(), overField);
    }
}

void TestSelectField::menuAddField_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<Range>("expected");
    QTest::addColumn<QString>("name");
    // A space belongs to no word, so the field is a single column wide. The same holds for the row
    // past the end of the sample.
    QTest::newRow("on a space") << 7 << std::optional<QString>(QStringLiteral("Gap")) << Range{7, 8}
                                << QStringLiteral("Gap");
    // The field begins at the column pointed at, not at the start of the word: "12.5" fills 9 to
    // 12, and pointing at 10 gives {10, 13}.
    QTest::newRow("inside a word: to its end") << 10 << std::optional<QString>(QStringLiteral("W"))
                                               << Range{10, 13} << QStringLiteral("W");
    QTest::newRow("past the end") << 40 << std::optional<QString>(QStringLiteral("Far"))
                                  << Range{40, 41} << QStringLiteral("Far");
    // Cancelling the name here keeps the field under a default name, whereas AddNextField adds
    // nothing when cancelled.
    QTest::newRow("cancelled") << 14 << std::optional<QString>() << Range{14, 16}
                               << QStringLiteral("New Field");
    QTest::newRow("long name") << 0
                               << std::optional<QString>(
                                      QStringLiteral("abcdefghijklmnopqrstuvwxyz"))
                               << Range{0, 6} << QStringLiteral("abcdefghijklmnopqrst");
}

void TestSelectField::menuAddField()
{
    QFETCH(int, column);
    QFETCH(std::optional<QString>, answer);
    QFETCH(Range, expected);
    QFETCH(QString, name);
    SWindow w;
    w.questions.AnswerFieldName(answer);
    const std::unique_ptr<QMenu> menu = w.window.CreateFieldMenu(w.ContentColumn(column));
    // Triggering the action runs its handler at once, without the menu being shown, so the results
    // can be checked on the next line.
    w.MenuAction(*menu, QStringLiteral("Add Field"))->trigger();

    QCOMPARE(w.Ranges(), QList<Range>{expected});
    QCOMPARE(w.window.GetFieldName(0), name);
    QCOMPARE(w.questions.fieldNameRequests, QStringList{QString()});
}

void TestSelectField::menuRenameAndRemove()
{
    SWindow w;
    w.window.AddField(QStringLiteral("Weight"), 9, 13);
    w.window.AddField(QStringLiteral("Units"), 14, 16);
    // Answers are used in the order queued: the first rename is cancelled and keeps the old name,
    // the second is accepted and cut to 20 characters.
    w.questions.AnswerFieldName(std::nullopt);
    w.questions.AnswerFieldName(QStringLiteral("Net weight of the load, in units"));
    w.window.MenuRenameField(w.ContentColumn(10));
    QCOMPARE(w.window.GetFieldName(0), QStringLiteral("Weight"));
    w.window.MenuRenameField(w.ContentColumn(10));
    QCOMPARE(w.window.GetFieldName(0), QStringLiteral("Net weight of the lo"));
    // The prompt opens with the field's current name. The second request still shows "Weight"
    // because the first one changed nothing.
    QCOMPARE(w.questions.fieldNameRequests,
             (QStringList{QStringLiteral("Weight"), QStringLiteral("Weight")}));

    w.window.MenuRemoveField(w.ContentColumn(15));
    QVERIFY(w.window.HasField(0));
    QVERIFY(!w.window.HasField(1));
}

void TestSelectField::seventeenthFieldIsRefused()
{
    SWindow w;
    // Fills all positions with one-column fields from column 20 on, which leaves column 2 free for
    // the menu's Add Field later.
    for (int i = 0; i < kFieldPositions; ++i)
        QVERIFY(w.window.AddField(QString::number(i), 20 + i, 21 + i));

    w.questions.AnswerMessage(CModalQuestions::Answer::Ok);
    QVERIFY(!w.window.AddField(QStringLiteral("17"), 0, 1));

    // From the menu the name comes first, the refusal after it.
    w.questions.AnswerFieldName(QStringLiteral("17"));
    w.questions.AnswerMessage(CModalQuestions::Answer::Ok);
    const std::unique_ptr<QMenu> menu = w.window.CreateFieldMenu(w.ContentColumn(2));
    w.MenuAction(*menu, QStringLiteral("Add Field"))->trigger();

    QVERIFY(w.questions.Exhausted());
    QCOMPARE(w.questions.messages.size(), 2);
    for (const auto &message : std::as_const(w.questions.messages)) {
        QCOMPARE(message.text,
                 QStringLiteral("Maximum number of fields reached.  Please delete a field first."));
        QCOMPARE(message.caption, QStringLiteral("Max Fields"));
        QCOMPARE(message.buttons, CModalQuestions::Buttons::Ok);
        QCOMPARE(message.owner, &w.window); // over the window that asks, not the main window
    }
    QCOMPARE(w.Ranges().size(), kFieldPositions);
    // The refused fields must not have displaced an existing one.
    QCOMPARE(w.window.GetFieldRange(0), (Range{20, 21}));
}

void TestSelectField::scrolledFieldIsDrawnAndHitWhereItIs()
{
    SWindow w(QByteArray(80, 'x'));
    w.window.AddField(QStringLiteral("Far"), 60, 65);
    w.window.ScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // One page step is 50 columns, so the field at 60 to 65 now shows at window columns 10 to 15.
    QCOMPARE(w.window.ScrollPosition(), 50);

    // Drawn at column 10 of the window.
    const QImage image = w.window.grab().toImage();
    const int m = CSelectFieldWnd::kLeftMargin;
    QVERIFY(IsBlack(image.pixel(m + 10 * w.W(), 120)));
    // The end is exclusive, so the right edge is drawn on the last pixel of the column before it.
    QVERIFY(IsBlack(image.pixel(m + 15 * w.W() - 1, 120)));
    QVERIFY(!IsBlack(image.pixel(m + 10 * w.W() - 2, 120)));

    // Window column 12 is sample column 62, inside the field; window column 16 is sample column
    // 66, just outside. Hit testing has to add the scroll position for both to come out right.
    QTest::mouseMove(&w.window, w.Column(12));
    QVERIFY(w.window.Field(0)->hover);
    QTest::mouseMove(&w.window, w.Column(16));
    QVERIFY(!w.window.Field(0)->hover);
    QTest::mousePress(&w.window, Qt::LeftButton, {}, w.Column(12));
    QVERIFY(w.window.Field(0)->dragging);
    QTest::mouseRelease(&w.window, Qt::LeftButton, {}, w.Column(12));

    // The scroll bar stops at 259, and a new sample does not move it.
    for (int page = 0; page < 6; ++page)
        w.window.ScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // Six more pages would lead to 350, so the bar is held at its maximum.
    QCOMPARE(w.window.ScrollPosition(), 259);
    // A one-character sample ends far left of the view, and the scroll position must survive that
    // too.
    w.window.SetSampleString("1");
    QCOMPARE(w.window.ScrollPosition(), 259);
}

void TestSelectField::sortStopsAtTheFirstEmptyPosition()
{
    SWindow w;
    w.window.AddField(QStringLiteral("a"), 10, 12);
    w.window.AddField(QStringLiteral("b"), 3, 5);
    w.window.AddField(QStringLiteral("gone"), 30, 31);
    w.window.AddField(QStringLiteral("c"), 0, 2);
    // Leaves positions 0 and 1 filled, 2 empty and 3 filled.
    w.window.MenuRemoveField(w.ContentColumn(30));
    QVERIFY(!w.window.HasField(2));

    // Only the run before the gap is ordered by starting column. "c" starts at column 0 and would
    // come first in a full sort, but it stays at position 3.
    w.window.SortFields();
    QCOMPARE(w.window.GetFieldName(0), QStringLiteral("b"));
    QCOMPARE(w.window.GetFieldRange(0), (Range{3, 5}));
    QCOMPARE(w.window.GetFieldName(1), QStringLiteral("a"));
    QVERIFY(!w.window.HasField(2));
    QCOMPARE(w.window.GetFieldName(3), QStringLiteral("c"));
}

void TestSelectField::deleteMode()
{
    SWindow w;
    w.window.AddField(QStringLiteral("Status"), 0, 6);
    w.window.AddField(QStringLiteral("Weight"), 9, 13);

    // A click outside every box keeps the fields and ends the mode.
    w.window.BeginDeleteMode();
    QVERIFY(w.window.InDeleteMode());
    // The drawn delete cursor, pointing with its top-left corner.
    QCOMPARE(w.window.cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(w.window.cursor().pixmap().size(), QSize(32, 32));
    QCOMPARE(w.window.cursor().hotSpot(), QPoint(0, 0));
    // Column 7 lies in the gap between the two fields, which cover 0 to 5 and 9 to 12.
    QTest::mouseClick(&w.window, Qt::LeftButton, {}, w.Column(7));
    QVERIFY(!w.window.InDeleteMode());
    QCOMPARE(w.window.cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(w.Ranges().size(), 2);

    // Out of the mode a click on a field deletes nothing.
    QTest::mouseClick(&w.window, Qt::LeftButton, {}, w.Column(10));
    QCOMPARE(w.Ranges().size(), 2);

    w.window.BeginDeleteMode();
    QTest::mouseClick(&w.window, Qt::LeftButton, {}, w.Column(10));
    QVERIFY(!w.window.InDeleteMode());
    // Only the clicked field is gone, and the single click has also ended the mode.
    QCOMPARE(w.Ranges(), QList<Range>{Range(0, 6)});
    QVERIFY(!w.window.Field(0)->dragging);
}

void TestSelectField::paintsBoxesOnTheColumnGrid()
{
    CScriptedQuestions questions;
    CSelectFieldWnd window(questions);
    const QByteArray sample("ST,GS,   12.5 lb\r\n");
    const int w = window.ColumnWidth();
    const int m = CSelectFieldWnd::kLeftMargin;
    struct SCase
    {
        qint32 first;
        qint32 end;
        bool hover;
    };
    const SCase cases[] = {{0, 6, false}, {9, 13, true}, {14, 16, false}};
    // Just the first three positions are filled; the rest stay null, and painting has to pass over
    // them.
    FieldPositions fields;
    for (int i = 0; i < 3; ++i) {
        fields[i] = std::make_unique<SFieldBox>();
        fields[i]->first = cases[i].first;
        fields[i]->end = cases[i].end;
        fields[i]->box = {cases[i].first * w, 0, cases[i].end * w, 150};
        // The painter is called directly here, so the pixel box and this flag are set by hand to
        // match the column range.
        fields[i]->placed = true;
        fields[i]->hover = cases[i].hover;
    }
    const QSize size(30 * w, 153);
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    {
        // The inner scope ends the painter before the image is read, so that all drawing has
        // reached the pixels.
        QPainter painter(&image);
        PaintFieldWindow(painter, window.PaintGeometry(size), sample, fields);
    }

    // Counts black pixels in column x over the box's lower part, clear of text, names and the
    // bottom edge.
    const auto blackRun = [&](int x) {
        int black = 0;
        // Rows 100 to 148 make 49 samples, so a solid edge gives exactly 49 and a dashed one
        // something in between.
        for (int y = 100; y < 149; ++y)
            black += IsBlack(image.pixel(x, y)) ? 1 : 0;
        return black;
    };
    for (const SCase &c : cases) {
        const int left = m + c.first * w;
        const int right = m + c.end * w - 1;
        if (c.hover) {
            // Dashed: both ink and gaps along the edges.
            QVERIFY(blackRun(left) > 5 && blackRun(left) < 44);
            QVERIFY(blackRun(right) > 5 && blackRun(right) < 44);
        } else {
            QCOMPARE(blackRun(left), 49);
            QCOMPARE(blackRun(right), 49);
        }
        // The edge is one pixel wide, so the pixel column next to it has to be empty.
        QCOMPARE(blackRun(left + 1), 0);
        // The bottom edge is on row 149, the last of the 150 rows of the box. A hovered box is
        // exempt because a gap between dashes may fall on this very pixel.
        QVERIFY(IsBlack(image.pixel(left + w / 2, 149)) || c.hover);
        QVERIFY(!IsBlack(image.pixel(left + w / 2, 151)));
    }
    // Beyond the last field only the frame remains.
    QCOMPARE(blackRun(m + 20 * w), 0);
    QVERIFY(IsBlack(image.pixel(size.width() - 1, 120)));

    // Every byte of the sample puts its glyph inside its own column: the CR and LF glyphs show
    // in columns 16 and 17.
    for (const int column : {16, 17}) {
        int ink = 0;
        // Leaves out the first and last pixel of the column, so ink spilling over from a
        // neighbouring glyph is less likely to count. The sample's 16 visible characters put CR at
        // 16 and LF at 17.
        for (int x = m + column * w + 1; x < m + (column + 1) * w - 1; ++x) {
            for (int y = 10; y < 30; ++y)
                ink += IsBlack(image.pixel(x, y)) ? 1 : 0;
        }
        QVERIFY2(ink > 0, qPrintable(QStringLiteral("column %1").arg(column)));
    }
}

void TestSelectField::marginAtTheLeftBorder()
{
    // A field on column 0 of a sample that starts with text: neither the text, nor the box,
    // nor the name written down its side touches the window's frame.
    SWindow w(QByteArray("WWWW 12.5 lb"));
    w.window.AddField(QStringLiteral("Motion status long"), 0, 4);
    const QImage image = w.window.grab().toImage();
    // Pixel column 0 is left out because the window's own frame is drawn there; the two next to it
    // must stay clear.
    for (int x = 1; x < 3; ++x) {
        for (int y = 1; y < 149; ++y)
            QVERIFY2(!IsBlack(image.pixel(x, y)),
                     qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    }
    // The box still snaps to columns and is hit where it is drawn.
    QVERIFY(IsBlack(image.pixel(CSelectFieldWnd::kLeftMargin, 120)));
    QTest::mouseMove(&w.window, w.Column(1));
    QVERIFY(w.window.Field(0)->hover);
}

void TestSelectField::controlBytesKeepOneGlyphEach()
{
    // The literal is split after the first byte because a hex escape takes in all hex digits that
    // follow: joined, it would read as the single byte 0x2A. The result has one character for each
    // of the nine bytes, CR and LF included, which is what keeps a byte's index equal to its
    // column.
    const QString text = Cp437Text(QByteArrayView("\x02"
                                                  "A \r\n\x7f\xb0\xe1\xff",
                                                  9));
    QCOMPARE(text, QString::fromUtf8("☻A ♪◙⌂░ß\u00a0"));
}

// Needs the QApplication that main creates first, since the tests build widgets. The result is
// zero when all tests pass.
int RunSelectFieldTests(int argc, char **argv)
{
    TestSelectField test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_selectfield.moc"
