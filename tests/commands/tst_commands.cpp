/*
 * Tests the small dialogs, the Qt question boxes and the connection monitor by driving real
 * widgets with key and mouse events. Lamp rules are tested on CMonitorLamps alone, with a clock
 * moved by hand, and then through the monitor window that draws them. Modal boxes block their
 * caller, so a polling timer acts on them from inside; monitor tests use scripted answers instead,
 * which must be queued before the event that asks. Requests from the monitor window arrive as
 * posted signals, so tests check that nothing has come before they let the event loop run.
 */
#include "CScriptedQuestions.h"
#include "commands/CCopyConnectionInfo.h"
#include "commands/CDlgConfirmRemoveFields.h"
#include "commands/CDlgGetUserData.h"
#include "commands/CDlgMonitor.h"
#include "commands/CDlgNewFieldName.h"
#include "commands/CDlgReconnectTime.h"
#include "commands/CMonitorLamps.h"
#include "commands/CQtConnectionMonitor.h"
#include "commands/CQtModalQuestions.h"
#include "commands/DialogUnits.h"
#include "commands/LampPainter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <functional>
#include <limits>

using namespace std::chrono_literals;
using Lamp = CMonitorLamps::LampState;

// Lets lamp states be used as columns of test data, as freshness_data does.
Q_DECLARE_METATYPE(CMonitorLamps::LampState)

namespace {

/// A clock the test moves by hand, in milliseconds; the monitor sees whole seconds.
struct SFakeClock
{
    std::chrono::milliseconds now = std::chrono::seconds(1'800'000'000); // some day in 2027
    // The returned function points back to this object and reads now at each call, so moving now
    // is seen at once. The clock must outlive the lamps that use it; the tests declare it before
    // them. Rounding down makes 25.9 s count as 25 s.
    CMonitorLamps::Clock Clock()
    {
        return [this] {
            return CMonitorLamps::Time{std::chrono::floor<std::chrono::seconds>(now)};
        };
    }
};

// Finds a child by type and object name, at any depth. A missing one ends the program with its
// name, so callers use the result without a check; renaming an object in a dialog therefore shows
// up here.
template <typename T> T *Child(QWidget &parent, const char *name)
{
    T *child = parent.findChild<T *>(QString::fromLatin1(name));
    if (!child)
        qFatal("no child %s", name);
    return child;
}

void Click(QWidget &dialog, const char *button)
{
    QTest::mouseClick(Child<QPushButton>(dialog, button), Qt::LeftButton);
}

/// Runs check on the next modal dialog of type T once it is up, then leaves it to check to close
/// it. Records whether it was seen, so a missing dialog fails instead of hanging.
template <typename T> void WhenModal(std::function<void(T &)> check, bool *seen)
{
    // The call under test blocks in the dialog's own event loop, so the check has to be started
    // from that loop. The timer lives on the heap because it is set going before the call and ends
    // itself later.
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, check, seen] {
        // Another modal widget, or none yet, is passed over and looked for again 10 ms later.
        if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget())) {
            // Ends the polling but not at once: check is stored in this very connection and must
            // stay alive until it has returned.
            poll->deleteLater();
            *seen = true;
            check(*dialog);
        }
    });
    poll->start();
}

void SendMouse(QWidget &widget, QEvent::Type type, Qt::MouseButton button, QPoint pos)
{
    // The last button argument is what is held down after the event, which is nothing once the
    // button has been released.
    QMouseEvent event(type, pos, widget.mapToGlobal(pos), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    // Sent rather than posted, so the handler, including any question it asks, has finished when
    // this returns.
    QApplication::sendEvent(&widget, &event);
}

void RightClick(QWidget &widget, QPoint pos)
{
    // Both halves go to the same widget. A window taken down during one of them must therefore
    // exist until the other has been delivered.
    SendMouse(widget, QEvent::MouseButtonPress, Qt::RightButton, pos);
    SendMouse(widget, QEvent::MouseButtonRelease, Qt::RightButton, pos);
}

QPoint LampCentre(int i)
{
    // Uses the layout of lamps that were not arranged for a window: one row, with no status line
    // above. Where rows wrap or a status line shows, tests ask the monitor's own lamps instead.
    return CMonitorLamps().LampRect(i).center();
}

} // namespace

class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    void dialogUnits();
    void formFollowsTemplate();
    void longListsScroll();
    void getUserData_data();
    void getUserData();
    void getUserDataCancelKeepsAnswers();
    void newFieldName();
    void reconnectTime();
    void reconnectTimeKeepsChoiceOnCancel_data();
    void reconnectTimeKeepsChoiceOnCancel();
    void confirmRemoveFields_data();
    void confirmRemoveFields();
    void copyConnection_data();
    void copyConnection();

    void qtMessageBox();
    void qtPrompts();
    void qtFileDialog();

    void lampCountAndMarks();
    void freshness_data();
    void freshness();
    void closedLinkRedAtOnce();
    void idleResets();
    void reconnectChosenMidRun();
    void lampUnderPoint_data();
    void lampUnderPoint();
    void textLine();
    void fittedWidth_data();
    void fittedWidth();
    void monitorFitsItsTexts();
    void monitorStatusLine();
    void monitorBringBack();
    void monitorWrapsOnScreen();

    void monitorMouse();
    void monitorRequestsArePosted();
    void monitorClose();
    void monitorDestroyedDuringQuestion();
    void monitorRendering();
};

void TestCommands::dialogUnits()
{
    const DialogUnits::SBaseUnits base{6, 13};
    // Horizontal units are quarters of the base width and vertical ones eighths of the base
    // height. With base 6 by 13: 7 * 6 / 4 = 10.5 gives 11, 79 * 13 / 8 = 128.4 gives 128, 50
    // gives 75, and 14 * 13 / 8 = 22.75 gives 23.
    QCOMPARE(DialogUnits::ToPixels(QRect(7, 79, 50, 14), base), QRect(11, 128, 75, 23));
    QCOMPARE(DialogUnits::ToPixels(QSize(186, 100), base), QSize(279, 163));
    // Rounded to nearest, as the templates' own scaling does.
    QCOMPARE(DialogUnits::ToPixelsX(1, base), 2);
    QCOMPARE(DialogUnits::ToPixelsY(1, base), 2);
    QCOMPARE(DialogUnits::ToPixelsY(3, base), 5);

    QFont font = QApplication::font();
    const DialogUnits::SBaseUnits small = DialogUnits::BaseUnits(font);
    font.setPointSizeF(font.pointSizeF() * 2);
    const DialogUnits::SBaseUnits large = DialogUnits::BaseUnits(font);
    QVERIFY(small.x > 0 && small.y > 0);
    QVERIFY(large.x > small.x && large.y > small.y);
}

void TestCommands::formFollowsTemplate()
{
    CDlgReconnectTime dialog;
    const auto font = DialogUnits::BaseUnits(dialog.font());
    const auto base = DialogUnits::TemplateBaseUnits(dialog);
    // The template's height unit is the font's own, but its width unit may be larger, so that
    // texts fit the boxes made for them. Sizes must therefore be worked out from TemplateBaseUnits
    // and not from the font.
    QCOMPARE(base.y, font.y);
    QVERIFY(base.x >= font.x);
    QCOMPARE(dialog.size(), DialogUnits::ToPixels(QSize(191, 63), base));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QCOMPARE(Child<QPushButton>(dialog, "okButton")->geometry(),
             DialogUnits::ToPixels(QRect(134, 7, 50, 14), base));
    // Every text fits its template box.
    for (const char *name : {"caption", "explanation1", "explanation2"}) {
        auto *label = Child<QLabel>(dialog, name);
        QVERIFY2(label->sizeHint().width() <= label->width(), name);
    }
    // The template height of a drop-down is its open list; closed, it is as tall as it needs.
    auto *combo = Child<QComboBox>(dialog, "choice");
    // The position comes from the template while the height does not, so the two are compared
    // separately.
    QCOMPARE(combo->geometry().topLeft(),
             DialogUnits::ToPixels(QRect(7, 17, 48, 137), base).topLeft());
    QCOMPARE(combo->height(), combo->sizeHint().height());
}

void TestCommands::longListsScroll()
{
    QWidget form;
    form.resize(100, 40);
    auto *combo = new QComboBox(&form);
    combo->setGeometry(2, 2, 60, 200);
    // Applied while the box is still empty: the limit on visible entries has to hold for items
    // added later too.
    DialogUnits::ApplyTemplate(form);
    for (int port = 1; port <= 255; ++port)
        combo->addItem(QStringLiteral("COM%1").arg(port));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    combo->showPopup();
    QAbstractItemView *list = combo->view();
    // The list may take a moment to appear, and its height means nothing before that.
    QTRY_VERIFY(list->isVisible());
    // Counts whole rows in the visible part. One less than the limit is accepted, since frames or
    // rounding can cost a row.
    const int rows = list->viewport()->height() / list->sizeHintForRow(0);
    combo->hidePopup();
    QVERIFY2(rows <= DialogUnits::kMaxListEntries && rows >= DialogUnits::kMaxListEntries - 1,
             qPrintable(QStringLiteral("%1 entries shown").arg(rows)));
}

void TestCommands::getUserData_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message1");
    QTest::addColumn<QString>("message2");
    QTest::addColumn<bool>("show2");
    QTest::addColumn<bool>("show3");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("line1Shown");
    QTest::addColumn<bool>("line2Shown");

    // An empty message hides its line, and an empty title leaves the caption empty.
    QTest::newRow("empty title and messages keep the form's")
        << ""
        << ""
        << "" << true << true << "" << false << false;
    QTest::newRow("passcode prompt") << "Service"
                                     << "Enter the passcode."
                                     << "" << false << false << "Service" << true << false;
    QTest::newRow("second message only") << "T"
                                         << ""
                                         << "second" << true << false << "T" << false << true;
}

void TestCommands::getUserData()
{
    QFETCH(QString, title);
    QFETCH(QString, message1);
    QFETCH(QString, message2);
    QFETCH(bool, show2);
    QFETCH(bool, show3);

    CDlgGetUserData dialog;
    // Everything is set before the dialog is shown; the checks below then see the layout as a user
    // would.
    dialog.SetTitle(title);
    dialog.SetMessage1(message1);
    dialog.SetMessage2(message2);
    dialog.ShowAnswer2(show2);
    dialog.ShowAnswer3(show3);
    dialog.HideAnswer1Text(true);
    dialog.show();

    QTEST(dialog.windowTitle(), "caption");
    QTEST(Child<QLabel>(dialog, "message1")->isVisible(), "line1Shown");
    QTEST(Child<QLabel>(dialog, "message2")->isVisible(), "line2Shown");
    QCOMPARE(Child<QLabel>(dialog, "message1")->text(), message1);
    QCOMPARE(Child<QLabel>(dialog, "message2")->text(), message2);
    auto *box1 = Child<QLineEdit>(dialog, "answer1");
    QVERIFY(box1->isVisible());
    QCOMPARE(box1->echoMode(), QLineEdit::Password);
    QCOMPARE(Child<QLineEdit>(dialog, "answer2")->isVisible(), show2);
    QCOMPARE(Child<QLineEdit>(dialog, "answer3")->isVisible(), show3);
    QVERIFY(box1->text().isEmpty());

    // The hidden echo changes only what is drawn, so the answer must still come back as typed.
    QTest::keyClicks(box1, QStringLiteral("1234 ABCDEFGHI"));
    if (show2)
        QTest::keyClicks(Child<QLineEdit>(dialog, "answer2"), QStringLiteral("two"));
    Click(dialog, "okButton");
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.GetAnswer1(), QStringLiteral("1234 ABCDEFGHI"));
    // A box that was not shown gives an empty answer.
    QCOMPARE(dialog.GetAnswer2(), show2 ? QStringLiteral("two") : QString());
    QCOMPARE(dialog.GetAnswer3(), QString());
}

void TestCommands::getUserDataCancelKeepsAnswers()
{
    CDlgGetUserData dialog;
    dialog.show();
    // The first round is accepted so that there is an answer to keep; the second shows that edits
    // reach it only through OK. Escape leaves "first" in place although the box holds "changed".
    Child<QLineEdit>(dialog, "answer1")->setText(QStringLiteral("first"));
    Click(dialog, "okButton");
    QCOMPARE(dialog.GetAnswer1(), QStringLiteral("first"));

    dialog.show();
    Child<QLineEdit>(dialog, "answer1")->setText(QStringLiteral("changed"));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialog.GetAnswer1(), QStringLiteral("first"));
    QVERIFY(Child<QLineEdit>(dialog, "answer1")->echoMode() == QLineEdit::Normal);
}

void TestCommands::newFieldName()
{
    for (const bool ok : {true, false}) {
        CDlgNewFieldName dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Field Name"));
        dialog.SetName(QStringLiteral("Gross"));
        dialog.show();
        auto *box = Child<QLineEdit>(dialog, "name");
        QCOMPARE(box->text(), QStringLiteral("Gross"));
        // The name is selected when the dialog opens, so typing replaces it: "Net" and not
        // "GrossNet".
        QTest::keyClicks(box, QStringLiteral("Net"));
        QCOMPARE(box->text(), QStringLiteral("Net"));
        if (ok)
            Click(dialog, "okButton");
        else
            dialog.close();
        // Closing the window counts as Cancel, and GetName then still gives the name that was set
        // before.
        QCOMPARE(dialog.result(), int(ok ? QDialog::Accepted : QDialog::Rejected));
        QCOMPARE(dialog.GetName(), ok ? QStringLiteral("Net") : QStringLiteral("Gross"));
    }
}

void TestCommands::reconnectTime()
{
    CDlgReconnectTime dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Reconnect Time"));
    auto *list = Child<QComboBox>(dialog, "choice");
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries.append(list->itemText(i));
    // The order is part of the contract, because the choice is kept as an index into this list: 0
    // is "Never", 4 is "1 min" and 8 is "1 hour".
    QCOMPARE(entries, QStringList({"Never", "5 sec", "10 sec", "30 sec", "1 min", "5 min", "10 min",
                                   "30 min", "1 hour"}));
    QCOMPARE(list->currentText(), QStringLiteral("Never"));

    QVERIFY(dialog.SetChoice(4));
    // An index outside 0 to 8 is refused and leaves the earlier choice, 4, as it was.
    QVERIFY(!dialog.SetChoice(9));
    QVERIFY(!dialog.SetChoice(-1));
    QCOMPARE(dialog.GetChoice(), 4);
    QCOMPARE(list->currentText(), QStringLiteral("1 min"));
    QVERIFY(dialog.SetChoice(8));
    QCOMPARE(list->currentText(), QStringLiteral("1 hour"));
}

void TestCommands::reconnectTimeKeepsChoiceOnCancel_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Escape") << true;
    QTest::newRow("close box") << false;
}

void TestCommands::reconnectTimeKeepsChoiceOnCancel()
{
    QFETCH(bool, escape);
    CDlgReconnectTime dialog;
    dialog.show();
    auto *list = Child<QComboBox>(dialog, "choice");
    list->setFocus();
    // Three steps down from "Never" at index 0 lead to "30 sec" at index 3.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentText(), QStringLiteral("30 sec"));
    if (escape)
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        dialog.close();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Unlike the other dialogs, this one takes the choice as soon as the list changes, so leaving
    // with Escape or the close box does not undo it.
    QCOMPARE(dialog.GetChoice(), 3);
}

void TestCommands::confirmRemoveFields_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("Yes") << "yesButton" << int(QDialog::Accepted);
    QTest::newRow("No") << "noButton" << int(QDialog::Rejected);
    QTest::newRow("Escape") << "" << int(QDialog::Rejected);
}

void TestCommands::confirmRemoveFields()
{
    QFETCH(QString, how);
    CDlgConfirmRemoveFields dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Defaulting..."));
    QCOMPARE(Child<QLabel>(dialog, "question")->text(), QStringLiteral("Remove all fields?"));
    dialog.show();
    // An empty name in the data means Escape, which must have the effect of No: nothing is removed
    // without a click on Yes.
    if (how.isEmpty())
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        Click(dialog, how.toLatin1().constData());
    QTEST(dialog.result(), "result");
}

// The expected index is the number read less one. Reading skips blanks, takes one sign and stops
// at the first character that is not a digit, so "3x" gives 3 - 1 = 2, and "x" or "- 4" gives 0 -
// 1 = -1. An empty box gives 0, not -1. Results can be negative or huge, so the caller must check
// the range.
void TestCommands::copyConnection_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    QTest::newRow("as shown") << "1" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("12") << "12" << 11;
    QTest::newRow("letter first") << "x" << -1;
    QTest::newRow("digits then letter") << "3x" << 2;
    QTest::newRow("blanks and sign") << "  -4" << -5;
    QTest::newRow("plus") << "+7" << 6;
    QTest::newRow("blank between sign and digits") << "- 4" << -1;
    QTest::newRow("int max") << "2147483647" << kMax - 1;
    // A number too large is held at the largest int, and one is then taken off.
    QTest::newRow("beyond int") << "99999999999999999999999" << kMax - 1;
    // Held at the smallest int; taking one more off would overflow, so the result stays there.
    QTest::newRow("far below int") << "-99999999999999999999999" << kMin;
}

void TestCommands::copyConnection()
{
    QFETCH(QString, text);
    CCopyConnectionInfo dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Copy Connection Information"));
    dialog.show();
    auto *box = Child<QLineEdit>(dialog, "number");
    // The "1" is selected when the dialog opens, which is why a single Delete empties the box.
    QCOMPARE(box->text(), QStringLiteral("1"));
    // Typing replaces the "1"; Enter is OK.
    if (text.isEmpty())
        QTest::keyClick(box, Qt::Key_Delete);
    else
        QTest::keyClicks(box, text);
    QCOMPARE(box->text(), text);
    QTest::keyClick(box, Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QTEST(dialog.GetSourceIndex(), "index");

    CCopyConnectionInfo cancelled;
    cancelled.show();
    Child<QLineEdit>(cancelled, "number")->setText(text);
    Click(cancelled, "cancelButton");
    QCOMPARE(cancelled.result(), int(QDialog::Rejected));
    // Cancel leaves the index at 0, the same value that "1" gives, so callers must look at the
    // dialog's result before they use it.
    QCOMPARE(cancelled.GetSourceIndex(), 0);
}

void TestCommands::qtMessageBox()
{
    CQtModalQuestions questions;
    // Filled in from inside the check, because the box may no longer exist once Message has
    // returned.
    QString text, caption, informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool seen = false;
    WhenModal<QMessageBox>(
        [&](QMessageBox &box) {
            text = box.text();
            caption = box.windowTitle();
            informative = box.informativeText();
            icon = box.icon();
            buttons = box.standardButtons();
            // The check must close the box itself, or the call below would not return.
            box.button(QMessageBox::No)->click();
        },
        &seen);
    const auto answer = questions.Message(
        QStringLiteral("Do you wish to reset the connection?"), QStringLiteral("127.0.0.1:2101"),
        CModalQuestions::Buttons::YesNo, CModalQuestions::Icon::Question);
    QVERIFY(seen);
    QCOMPARE(answer, CModalQuestions::Answer::No);
    QCOMPARE(text, QStringLiteral("Do you wish to reset the connection?"));
    QCOMPARE(caption, QStringLiteral("127.0.0.1:2101"));
    QVERIFY(informative.isEmpty());
    QCOMPARE(icon, QMessageBox::Question);
    QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);

    // Reset before each new dialog, or the flag from the one before would hide that this one did
    // not come up.
    seen = false;
    WhenModal<QMessageBox>(
        [&](QMessageBox &box) {
            text = box.text();
            informative = box.informativeText();
            icon = box.icon();
            buttons = box.standardButtons();
            // Escape must come back as Cancel when the box offers OK and Cancel.
            QTest::keyClick(&box, Qt::Key_Escape);
        },
        &seen);
    // The informative text goes below the text, which stays as it was.
    QCOMPARE(questions.DetailedMessage("x", "slots 1 and 2", "y",
                                       CModalQuestions::Buttons::OkCancel,
                                       CModalQuestions::Icon::Error),
             CModalQuestions::Answer::Cancel);
    QVERIFY(seen);
    QCOMPARE(text, QStringLiteral("x"));
    QCOMPARE(informative, QStringLiteral("slots 1 and 2"));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QMessageBox::Ok | QMessageBox::Cancel);
}

void TestCommands::qtPrompts()
{
    CQtModalQuestions questions;
    bool seen = false;

    bool password = false;
    WhenModal<CDlgGetUserData>(
        [&](CDlgGetUserData &dialog) {
            password = Child<QLineEdit>(dialog, "answer1")->echoMode() == QLineEdit::Password;
            // Put in directly, without typing; what counts here is that the dialog's answers reach
            // the returned value.
            Child<QLineEdit>(dialog, "answer1")->setText(QStringLiteral("secret"));
            Click(dialog, "okButton");
        },
        &seen);
    CModalQuestions::SUserDataRequest request;
    request.title = QStringLiteral("Reset");
    request.showSecond = false;
    request.hideFirst = true;
    const auto answers = questions.GetUserData(request);
    QVERIFY(seen && password);
    QVERIFY(answers);
    QCOMPARE(answers->first, QStringLiteral("secret"));

    seen = false;
    WhenModal<CDlgReconnectTime>(
        [](CDlgReconnectTime &dialog) {
            Child<QComboBox>(dialog, "choice")->setCurrentIndex(3);
            QTest::keyClick(&dialog, Qt::Key_Escape);
        },
        &seen);
    // Gives 3 although the dialog was left with Escape, in keeping with the dialog's own rule, and
    // not the 1 it was opened with.
    QCOMPARE(questions.AskReconnectTime(1), 3);
    QVERIFY(seen);

    seen = false;
    WhenModal<CDlgNewFieldName>([](CDlgNewFieldName &dialog) { dialog.reject(); }, &seen);
    // Cancel gives no value at all, which the caller can tell apart from the proposed name and
    // from an empty one.
    QCOMPARE(questions.AskFieldName(QStringLiteral("Tare")), std::nullopt);
    QVERIFY(seen);

    seen = false;
    WhenModal<CDlgConfirmRemoveFields>(
        [](CDlgConfirmRemoveFields &dialog) { Click(dialog, "yesButton"); }, &seen);
    QVERIFY(questions.ConfirmRemoveFields());
    QVERIFY(seen);

    seen = false;
    WhenModal<CCopyConnectionInfo>(
        [](CCopyConnectionInfo &dialog) {
            Child<QLineEdit>(dialog, "number")->setText(QStringLiteral("12"));
            Click(dialog, "okButton");
        },
        &seen);
    // The user types slot numbers from one and the result counts from zero: 12 gives 11.
    QCOMPARE(questions.AskCopySource(), std::optional<int>(11));
    QVERIFY(seen);
}

void TestCommands::qtFileDialog()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const char *name : {"plain", "setup.cfg"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    CQtModalQuestions questions;
    CModalQuestions::SFileRequest request;
    request.forLoading = false;
    request.title = QStringLiteral("Save Configuration As");
    // The second filter shows "*.*" in its text but has the pattern "*". As a Qt pattern, "*.*"
    // would match only names with a dot and so leave out a file such as "plain".
    request.filters = {{QStringLiteral("Configuration Files (*.cfg)"), {QStringLiteral("*.cfg")}},
                       {QStringLiteral("All Files (*.*)"), {QStringLiteral("*")}}};
    request.defaultExtension = QStringLiteral("cfg");
    request.proposedName = QStringLiteral("line3.cfg");
    request.startFolder = folder.path();

    struct
    {
        QString title;
        QStringList shownFilters;
        QStringList firstPatterns;
        QStringList secondPatterns;
        bool confirms = false;
        QString folder;
    } seenBy;
    bool seen = false;
    WhenModal<QFileDialog>(
        [&](QFileDialog &dialog) {
            seenBy.title = dialog.windowTitle();
            // These are inner parts of Qt's own file dialog, found by type and object name. If
            // they are not there, the lists stay empty and the comparisons below fail.
            auto *types = dialog.findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
            auto *model = dialog.findChild<QFileSystemModel *>();
            if (types && model) {
                for (int i = 0; i < types->count(); ++i)
                    seenBy.shownFilters.append(types->itemText(i));
                seenBy.firstPatterns = model->nameFilters();
                // The filter is switched with the keyboard, as a user would, because that is what
                // makes the dialog give the new patterns to its file model.
                types->setFocus();
                QTest::keyClick(types, Qt::Key_Down);
                seenBy.secondPatterns = model->nameFilters();
            }
            seenBy.confirms = !dialog.testOption(QFileDialog::DontConfirmOverwrite);
            seenBy.folder = dialog.directory().path();
            // QFileDialog makes accept() protected, but it is public and virtual in QDialog, so
            // the cast reaches the dialog's own version.
            static_cast<QDialog &>(dialog).accept(); // as the Save button does
        },
        &seen);
    const QString chosen = questions.ChooseFile(request);
    QVERIFY(seen);
    QCOMPARE(seenBy.title, request.title);
    QCOMPARE(seenBy.shownFilters, QStringList({"Configuration Files (*.cfg)", "All Files (*.*)"}));
    QCOMPARE(seenBy.firstPatterns, QStringList({"*.cfg"}));
    QCOMPARE(seenBy.secondPatterns, QStringList({"*"}));
    QVERIFY(seenBy.confirms);
    // Compared as folders and not as strings, so differences in how the path is written do not
    // matter.
    QCOMPARE(QDir(seenBy.folder), QDir(folder.path()));
    QCOMPARE(chosen, QDir(folder.path()).filePath(QStringLiteral("line3.cfg")));

    seen = false;
    WhenModal<QFileDialog>([](QFileDialog &dialog) { dialog.reject(); }, &seen);
    request.forLoading = true;
    // Cancel is reported as an empty name.
    QCOMPARE(questions.ChooseFile(request), QString());
    QVERIFY(seen);
}

void TestCommands::lampCountAndMarks()
{
    CMonitorLamps lamps;
    // Counts from 1 to 100 are taken; anything outside, such as 0, -1 or 101, leaves no lamps at
    // all.
    for (const int n : {0, -1, 101}) {
        lamps.SetConnectionCount(n);
        QCOMPARE(lamps.ConnectionCount(), 0);
    }
    QVERIFY(!lamps.MarkConnected(0));
    lamps.SetConnectionCount(100);
    QCOMPARE(lamps.ConnectionCount(), 100);
    lamps.SetConnectionCount(3);
    QCOMPARE(lamps.State(0), Lamp::LAMP_GREY);
    QVERIFY(lamps.MarkConnected(0));
    QVERIFY(lamps.MarkDisconnected(2));
    // With three lamps the last index is 2, so 3 and -1 are refused. State answers grey for a lamp
    // that is not there.
    QVERIFY(!lamps.MarkDisconnected(3));
    QVERIFY(!lamps.MarkConnected(-1));
    QCOMPARE(lamps.State(0), Lamp::LAMP_YELLOW);
    QCOMPARE(lamps.State(2), Lamp::LAMP_RED);
    QCOMPARE(lamps.State(3), Lamp::LAMP_GREY);

    // Texts can be set for any of the 100 places whatever the count is, so they may come before
    // the count; index 100 is one too far and is dropped.
    lamps.SetConnectionText(99, QStringLiteral("COM7"));
    lamps.SetConnectionText(100, QStringLiteral("ignored"));
    QCOMPARE(lamps.ConnectionText(99), QStringLiteral("COM7"));
    QVERIFY(!lamps.SetReconnectChoice(9));
    QCOMPARE(lamps.ReconnectChoice(), 0);
    QVERIFY(lamps.SetReconnectChoice(8));
    // The index is turned into a time here: 8, "1 hour", is 3600 s.
    QCOMPARE(lamps.IdleReconnectTime(), 3600s);
}

void TestCommands::freshness_data()
{
    QTest::addColumn<Lamp>("before"); // the state the engine (or a tick) left
    QTest::addColumn<int>("age");     // seconds since the last data string
    QTest::addColumn<Lamp>("after");

    // A link known to be closed or failed stays red, however fresh its data.
    QTest::newRow("red, fresh") << Lamp::LAMP_RED << 0 << Lamp::LAMP_RED;
    QTest::newRow("red, stale at 26 s") << Lamp::LAMP_RED << 26 << Lamp::LAMP_RED;
    // Data up to 25 s old count as fresh, and 26 s is too old. The two ages stand on either side
    // of that limit.
    QTest::newRow("yellow, fresh at 25 s") << Lamp::LAMP_YELLOW << 25 << Lamp::LAMP_GREEN;
    QTest::newRow("yellow, fresh") << Lamp::LAMP_YELLOW << 0 << Lamp::LAMP_GREEN;
    QTest::newRow("yellow, stale") << Lamp::LAMP_YELLOW << 26 << Lamp::LAMP_YELLOW;
    QTest::newRow("grey, fresh") << Lamp::LAMP_GREY << 10 << Lamp::LAMP_GREEN;
    // A tick leaves no lamp grey: one without fresh data goes to yellow.
    QTest::newRow("grey, stale") << Lamp::LAMP_GREY << 26 << Lamp::LAMP_YELLOW;
    // Age alone does not take a lamp out of green; that needs a call such as MarkDisconnected.
    QTest::newRow("green stays green") << Lamp::LAMP_GREEN << 600 << Lamp::LAMP_GREEN;
}

void TestCommands::freshness()
{
    QFETCH(Lamp, before);
    QFETCH(int, age);
    QFETCH(Lamp, after);

    SFakeClock clock;
    CMonitorLamps lamps(clock.Clock());
    lamps.SetConnectionCount(2);
    // Comes before the state is set up, so that the age in the data is counted from this moment.
    // On its own it does not change the lamp: grey stays grey until a tick.
    lamps.NoteDataReceived(1);
    if (before == Lamp::LAMP_GREEN)
        lamps.Tick();
    else if (before == Lamp::LAMP_RED)
        lamps.MarkDisconnected(1);
    else if (before == Lamp::LAMP_YELLOW)
        lamps.MarkConnected(1);
    QCOMPARE(lamps.State(1), before);

    // The extra 900 ms must not count: 25.9 s is still 25 s and so fresh.
    clock.now += std::chrono::seconds(age) + 900ms; // whole seconds count
    const auto result = lamps.Tick();
    QCOMPARE(lamps.State(1), after);
    // The bit is set only when the colour really changed, as with yellow to green but not red to
    // red.
    QCOMPARE(result.changed.test(1), before != after);
    // No reconnect time has been chosen, so a tick asks for no resets however old the data are.
    QVERIFY(result.reset.none());
}

void TestCommands::closedLinkRedAtOnce()
{
    // A terminal that sends and then closes its socket: red from the moment the engine says so,
    // through every tick while its last data are fresh, until the engine sees it connected again.
    SFakeClock clock;
    CMonitorLamps lamps(clock.Clock());
    lamps.SetConnectionCount(1);
    lamps.NoteDataReceived(0);
    lamps.Tick();
    QCOMPARE(lamps.State(0), Lamp::LAMP_GREEN);
    QVERIFY(lamps.MarkDisconnected(0));
    // 60 ticks half a second apart cover 30 s, and so go past the 25 s during which the last data
    // are fresh.
    for (int tick = 0; tick < 60; ++tick, clock.now += 500ms)
        QCOMPARE(lamps.Tick().changed.any(), false);
    QCOMPARE(lamps.State(0), Lamp::LAMP_RED);
    // Connected first and then data: the data have to come after the mark to count.
    lamps.MarkConnected(0);
    lamps.NoteDataReceived(0);
    QVERIFY(lamps.Tick().changed.test(0));
    QCOMPARE(lamps.State(0), Lamp::LAMP_GREEN);

    // Down again and up again (as at the next run's start): the data from before do not make
    // it green.
    clock.now += 2s;
    // The last data are only 2 s old here and would make the lamp green by age alone. Closing the
    // link makes them void, so the lamp stays yellow until something new comes.
    QVERIFY(lamps.MarkDisconnected(0));
    QVERIFY(lamps.MarkConnected(0));
    lamps.Tick();
    QCOMPARE(lamps.State(0), Lamp::LAMP_YELLOW);
}

void TestCommands::idleResets()
{
    SFakeClock clock;
    const auto start = clock.now;
    CMonitorLamps lamps(clock.Clock());
    lamps.SetConnectionCount(2);
    QVERIFY(lamps.SetReconnectChoice(1)); // "5 sec"
    lamps.NoteDataReceived(1);

    QList<int> resets0, resets1; // seconds after start
    // 41 ticks half a second apart, from 0 to 20 s. Two ticks fall in each second, yet a reset is
    // listed once, since asking for one starts the wait again.
    for (int tick = 0; tick <= 40; ++tick) {
        // Worked out from the start each time, so the tick number alone gives the time.
        clock.now = start + tick * 500ms;
        if (tick == 6) // 3 s after the start
            lamps.NoteDataReceived(1);
        const auto result = lamps.Tick();
        const int second = static_cast<int>((clock.now - start) / 1s);
        if (result.reset.test(0))
            resets0.append(second);
        if (result.reset.test(1))
            resets1.append(second);
    }
    // No data ever: reset at once, then every 5 s; each data string moves the next one out.
    QCOMPARE(resets0, QList<int>({0, 5, 10, 15, 20}));
    // Lamp 1 has data at 0 s and at 3 s. The second moves the first reset from 5 s to 3 + 5 = 8 s,
    // and the rest follow 5 s apart.
    QCOMPARE(resets1, QList<int>({8, 13, 18}));
}

void TestCommands::reconnectChosenMidRun()
{
    SFakeClock clock;
    CMonitorLamps lamps(clock.Clock());
    lamps.SetConnectionCount(2);
    // 30 s without data pass with the choice at "Never", and no reset is asked for.
    for (int i = 0; i < 60; ++i, clock.now += 500ms)
        QVERIFY(lamps.Tick().reset.none());
    lamps.NoteDataReceived(1);
    clock.now += 3s;
    QVERIFY(lamps.SetReconnectChoice(2)); // "10 sec"
    const auto result = lamps.Tick();
    // Lamp 0 has had no data at all, so it is due at once. Lamp 1 had data 3 s ago, less than the
    // 10 s chosen, and is left alone.
    QVERIFY(result.reset.test(0)); // nothing since the program started
    QVERIFY(!result.reset.test(1));
}

// Lamps are 14 pixels square and 16 apart, with their top at 20. Lamp 0 covers 0 to 13 across and
// 20 to 33 down, columns 14 and 15 are the gap, and lamp 4 ends at 16 * 4 + 13 = 77. A place past
// the last lamp is empty even where another would fit.
void TestCommands::lampUnderPoint_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("lamp");
    QTest::newRow("top left of lamp 0") << QPoint(0, 20) << 0;
    QTest::newRow("bottom right of lamp 0") << QPoint(13, 33) << 0;
    QTest::newRow("gap after lamp 0") << QPoint(14, 27) << -1;
    QTest::newRow("gap before lamp 1") << QPoint(15, 27) << -1;
    QTest::newRow("lamp 1") << QPoint(16, 27) << 1;
    QTest::newRow("below the lamps") << QPoint(5, 34) << -1;
    QTest::newRow("above the lamps") << QPoint(5, 19) << -1;
    QTest::newRow("last lamp") << QPoint(16 * 4 + 13, 20) << 4;
    QTest::newRow("where lamp 5 would be") << QPoint(16 * 5, 27) << -1;
}

void TestCommands::lampUnderPoint()
{
    QFETCH(QPoint, point);
    CMonitorLamps lamps;
    lamps.SetConnectionCount(5);
    QTEST(lamps.LampAt(point), "lamp");
}

void TestCommands::textLine()
{
    SFakeClock clock;
    CMonitorLamps lamps(clock.Clock());
    lamps.SetConnectionCount(2);
    lamps.SetConnectionText(0, QStringLiteral("127.0.0.1:2101"));
    lamps.SetConnectionText(1, QStringLiteral("COM3 9600"));

    // No value, rather than an empty text, until a lamp has been pointed at; a point in a gap does
    // not change that.
    QCOMPARE(lamps.TextLine(), std::nullopt);
    QVERIFY(!lamps.PointAt(QPoint(14, 27)));
    QCOMPARE(lamps.TextLine(), std::nullopt);

    QVERIFY(lamps.PointAt(LampCentre(1)));
    QCOMPARE(lamps.TextLine(), std::optional<QString>("COM3 9600"));
    QVERIFY(!lamps.PointAt(QPoint(100, 0))); // beside the lamps: still about lamp 1
    lamps.ToggleTextMode();
    // Shown as a fixed text while the lamp has had no data.
    QCOMPARE(lamps.TextLine(), std::optional<QString>("Last Data: 01/01/00 01:01:01"));

    // Built as local time because the line shows local time; a fixed UTC time would make the test
    // depend on the computer's time zone.
    const QDateTime when(QDate(2026, 3, 4), QTime(17, 5, 9), Qt::LocalTime);
    clock.now = std::chrono::seconds(when.toSecsSinceEpoch());
    lamps.NoteDataReceived(1);
    QCOMPARE(lamps.TextLine(), std::optional<QString>("Last Data: 03/04/26 17:05:09"));
    lamps.ToggleTextMode();
    QCOMPARE(lamps.TextLine(), std::optional<QString>("COM3 9600"));
}

// A row of n lamps takes 16 * n + 5 pixels, and the window is at least 149 wide, at least as wide
// as its text, and at most maxWidth. Ten lamps need 165. For 100 lamps in 800 pixels, 49 fit in a
// row (49 * 16 + 5 = 789), which makes rows of 49, 49 and 2.
void TestCommands::fittedWidth_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("textWidth");
    QTest::addColumn<int>("maxWidth");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("rows");
    constexpr int wide = 4000;
    QTest::newRow("none") << 0 << 0 << wide << 149 << 1;
    QTest::newRow("1") << 1 << 0 << wide << 149 << 1;
    QTest::newRow("9") << 9 << 0 << wide << 149 << 1;
    QTest::newRow("10") << 10 << 0 << wide << 165 << 1;
    QTest::newRow("20") << 20 << 0 << wide << 325 << 1;
    QTest::newRow("100 in one row") << 100 << 0 << wide << 1605 << 1;
    QTest::newRow("text wider than the lamps") << 3 << 260 << wide << 260 << 1;
    QTest::newRow("lamps wider than the text") << 20 << 260 << wide << 325 << 1;
    QTest::newRow("20 just fit") << 20 << 0 << 325 << 325 << 1;
    QTest::newRow("21 wrap") << 21 << 0 << 325 << 325 << 2;
    QTest::newRow("100 on a 1366 screen") << 100 << 0 << 1350 << 1349 << 2;
    QTest::newRow("100 on a narrow screen") << 100 << 0 << 800 << 789 << 3;
    // The limit wins over the text: 2000 pixels of text still give a width of 1350.
    QTest::newRow("text wider than the screen") << 3 << 2000 << 1350 << 1350 << 1;
}

void TestCommands::fittedWidth()
{
    QFETCH(int, count);
    QFETCH(int, textWidth);
    QFETCH(int, maxWidth);
    QFETCH(int, rows);
    CMonitorLamps lamps;
    lamps.SetConnectionCount(count);
    lamps.Arrange(textWidth, maxWidth);
    QTEST(lamps.FittedWidth(), "width");
    QCOMPARE(lamps.RowCount(), rows);
    // Every lamp lies inside the width, rows fill up from the left, and a lamp is found where
    // it is drawn.
    for (int i = 0; i < count; ++i) {
        const QRect rect = lamps.LampRect(i);
        // Keeps a margin on the right. Lamp 19 of 20 ends at 16 * 19 + 13 = 317, and 317 + 7 = 324
        // lies just inside 325.
        QVERIFY(rect.right() + 7 < lamps.FittedWidth());
        // Rows are as far apart as columns, 16 pixels, so with 49 in a row lamp 49 starts the
        // second one.
        QCOMPARE(rect.top(), CMonitorLamps::kLampTop + 16 * (i / lamps.LampsPerRow()));
        QCOMPARE(lamps.LampAt(rect.center()), i);
    }
}

void TestCommands::monitorFitsItsTexts()
{
    CScriptedQuestions questions;
    CQtConnectionMonitor monitor(questions);
    monitor.SetConnectionCount(3);
    const QString longest = QStringLiteral("Silo east, platform scale 3 with motion status long");
    monitor.SetConnectionText(1, longest);
    monitor.CreateWindow();
    CDlgMonitor &window = *monitor.Window();
    auto *line = Child<QLabel>(window, "textLine");
    // The window is sized once for either kind of text, so switching between description and last
    // data must not cut one off.
    for (const QString &text : {QStringLiteral("Last Data: 12/18/26 15:34:56"), longest}) {
        line->setText(text);
        QVERIFY2(line->sizeHint().width() <= line->width(), qPrintable(text));
    }
    QVERIFY(line->geometry().right() < window.width());
    const int title = window.fontMetrics().horizontalAdvance(window.windowTitle());
    // The caption needs room for more than its text, and without the allowance it would be cut
    // short.
    QVERIFY(window.width() >= title + CDlgMonitor::kCaptionAllowance);
    QCOMPARE(window.width(), monitor.Lamps().FittedWidth());
}

void TestCommands::monitorStatusLine()
{
    // The status row stands between the text line and the lamps while it lasts, with its whole
    // text wrapped in a narrow window, and carries over to a window made again.
    CScriptedQuestions questions;
    CQtConnectionMonitor monitor(questions);
    monitor.SetConnectionCount(2);
    monitor.CreateWindow();
    CDlgMonitor *window = monitor.Window();
    // Taken without a status line, as the measure for how far the window grows now and shrinks
    // back at the end.
    const int height = window->height();
    const QRect firstLamp = monitor.Lamps().LampRect(0);
    auto *status = Child<QLabel>(*window, "statusLine");
    auto *textLine = Child<QLabel>(*window, "textLine");
    QVERIFY(status->isHidden());
    const QString text = QStringLiteral(
        "The spreadsheet is lost: rows are kept in Unwritten261218153456.csv; PostgreSQL output "
        "down since 14:02");
    // Set while the window is open, so the window must lay itself out again on the spot.
    monitor.SetStatusLine(text);
    QCOMPARE(status->text(), text);
    QVERIFY(!status->isHidden());
    QVERIFY(status->y() > textLine->geometry().bottom());
    QVERIFY(status->height() >= 2 * textLine->height()); // wrapped, not cut
    QCOMPARE(status->height(), status->heightForWidth(status->width()));
    QCOMPARE(status->palette().color(QPalette::WindowText),
             QColor::fromRgb(CDlgMonitor::kWarningColour));
    for (int i = 0; i < 2; ++i)
        QVERIFY2(monitor.Lamps().LampRect(i).top() > status->geometry().bottom(),
                 qPrintable(QString::number(i)));
    // The window grows by exactly as much as the lamps move down, so the space below them stays
    // the same.
    QCOMPARE(window->height() - height, monitor.Lamps().LampRect(0).top() - firstLamp.top());
    QVERIFY(monitor.Lamps().LampRect(1).bottom() < window->height());

    // What the window shows: warning-coloured text above the lamps, no lamp drawn over it.
    QImage shot(window->size(), QImage::Format_ARGB32);
    // The picture starts out white, so a pixel in the warning colour can only come from the
    // window's drawing.
    shot.fill(Qt::white);
    window->render(&shot);
    bool warned = false;
    // One pixel of the exact colour is enough, since smoothed letter edges are blends of it; the
    // search stops at the first.
    for (int y = status->y(); y <= status->geometry().bottom() && !warned; ++y)
        for (int x = status->x(); x <= status->geometry().right() && !warned; ++x)
            warned = shot.pixelColor(x, y) == QColor::fromRgb(CDlgMonitor::kWarningColour);
    QVERIFY(warned);
    const QPoint lampMiddle = monitor.Lamps().LampRect(0).center();
    QCOMPARE(shot.pixelColor(lampMiddle), LampPainter::Colour(monitor.Lamps().State(0)));

    monitor.DestroyWindow();
    // The old window must be gone before a new one is made, so that the check looks at a window
    // that took its text from the monitor.
    QTRY_VERIFY(!monitor.Window());
    monitor.CreateWindow();
    QCOMPARE(monitor.Window()->StatusLine(), text);
    // An empty text hides the row and puts height and lamps back where they were.
    monitor.SetStatusLine({});
    QVERIFY(Child<QLabel>(*monitor.Window(), "statusLine")->isHidden());
    QCOMPARE(monitor.Window()->height(), height);
    QCOMPARE(monitor.Lamps().LampRect(0), firstLamp);
}

void TestCommands::monitorBringBack()
{
    // Offered while the run keeps a lost spreadsheet's rows; a click asks once and takes the
    // button away, the request reaching the main window after the click's handler.
    CScriptedQuestions questions;
    CQtConnectionMonitor monitor(questions);
    monitor.SetConnectionCount(3);
    monitor.SetStatusLine(QStringLiteral("The spreadsheet is lost: rows are kept in U.csv."));
    monitor.OfferBringBack(true);
    monitor.CreateWindow();
    monitor.ShowWindow();
    CDlgMonitor *window = monitor.Window();
    auto *button = Child<QPushButton>(*window, "bringBack");
    QVERIFY(!button->isHidden());
    QCOMPARE(button->text(), QStringLiteral("Bring back"));
    QVERIFY(button->geometry().bottom() < monitor.Lamps().LampRect(0).top());
    QVERIFY(button->geometry().right() < window->width());
    QSignalSpy asked(&monitor, &CQtConnectionMonitor::BringBackSpreadsheet);
    QTest::mouseClick(button, Qt::LeftButton);
    // The signal is posted, so the click's handler has returned before anyone acts on it; the slot
    // may then take the window down.
    QCOMPARE(asked.size(), 0); // posted
    QTRY_COMPARE(asked.size(), 1);
    QVERIFY(button->isHidden());
    QVERIFY(questions.messages.isEmpty());
    // The lamps stay where a click finds them.
    const QRect lamp = monitor.Lamps().LampRect(2);
    QCOMPARE(monitor.Lamps().LampAt(lamp.center()), 2);
    monitor.OfferBringBack(false);
    monitor.DestroyWindow();
    // Processing events in the ordinary way can leave a deferred deletion waiting. Sending it here
    // removes the window before the monitor and the questions go out of scope.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestCommands::monitorWrapsOnScreen()
{
    CScriptedQuestions questions;
    CQtConnectionMonitor monitor(questions);
    monitor.SetConnectionCount(100);
    for (int i = 0; i < 100; ++i)
        monitor.SetConnectionText(i, QStringLiteral("Scale %1").arg(i + 1));
    // The slot number differs from the connection index, so the tooltip below shows which of the
    // two it uses.
    monitor.SetSlotNumber(99, 7); // a serial slot listed high up, after 99 TCP links
    monitor.CreateWindow();
    monitor.ShowWindow();
    CDlgMonitor &window = *monitor.Window();
    const CMonitorLamps &lamps = monitor.Lamps();
    QVERIFY(window.width() <= window.screen()->availableGeometry().width());
    // Holds on a screen too narrow for the 1605 pixels that 100 lamps in one row would take.
    QVERIFY(lamps.RowCount() > 1);
    for (int i = 0; i < 100; ++i)
        QVERIFY2(window.rect().contains(lamps.LampRect(i)), qPrintable(QString::number(i)));

    // A tooltip names the slot under the pointer as the list shows it; none beside the lamps.
    const QPoint overLast = lamps.LampRect(99).center();
    // Sent directly, so the test need not wait for the pointer to rest long enough.
    QHelpEvent help(QEvent::ToolTip, overLast, window.mapToGlobal(overLast));
    QApplication::sendEvent(&window, &help);
    QCOMPARE(QToolTip::text(), QStringLiteral("Slot 7: Scale 100"));
    QHelpEvent beside(QEvent::ToolTip, QPoint(window.width() - 2, 5),
                      window.mapToGlobal(QPoint(window.width() - 2, 5)));
    QApplication::sendEvent(&window, &beside);
    // Qt may hide a tooltip with a short delay, so its going is waited for.
    QTRY_VERIFY(!QToolTip::isVisible());
    monitor.DestroyWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestCommands::monitorMouse()
{
    SFakeClock clock;
    CScriptedQuestions questions;
    CQtConnectionMonitor monitor(questions, clock.Clock());
    monitor.SetConnectionCount(3);
    monitor.SetConnectionText(1, QStringLiteral("COM3 9600"));
    monitor.CreateWindow();
    monitor.ShowWindow();
    CDlgMonitor &window = *monitor.Window();
    QCOMPARE(window.windowTitle(), QStringLiteral("Connections"));
    QVERIFY(window.windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(window.hasMouseTracking()); // moves without a button pressed reach the window
    auto *line = Child<QLabel>(window, "textLine");

    window.Tick();
    // A tick with no lamp pointed at yet leaves the line empty.
    QCOMPARE(line->text(), QString());
    SendMouse(window, QEvent::MouseMove, Qt::NoButton, LampCentre(1));
    QCOMPARE(line->text(), QStringLiteral("COM3 9600"));
    // A left click beside the lamps switches the line to the last data of the lamp pointed at
    // before, lamp 1, but the label is written anew only by the next tick.
    SendMouse(window, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(100, 5));
    SendMouse(window, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(100, 5));
    QCOMPARE(line->text(), QStringLiteral("COM3 9600")); // until the next refresh
    window.Tick();
    QCOMPARE(line->text(), QStringLiteral("Last Data: 01/01/00 01:01:01"));

    // Beside the lamps, in a gap or below them: the reconnect time dialog, from the choice held.
    questions.AnswerReconnectTime(2);
    // With three lamps, (14, 27) is the gap after lamp 0 and (20, 35) is below lamp 1, whose last
    // row of pixels is 33. Neither point is on a lamp, so no reset is offered.
    RightClick(window, QPoint(14, 27));
    questions.AnswerReconnectTime(5);
    RightClick(window, QPoint(20, 35));
    // Each dialog opens with the choice then held: 0 at first, then the 2 answered the first time.
    QCOMPARE(questions.reconnectRequests, QList<int>({0, 2}));
    QCOMPARE(monitor.Lamps().ReconnectChoice(), 5);
    QCOMPARE(monitor.Lamps().IdleReconnectTime(), 300s);
    QVERIFY(questions.messages.isEmpty());
    QVERIFY(questions.Exhausted());
}

void TestCommands::monitorRequestsArePosted()
{
    SFakeClock clock;
    CScriptedQuestions questions;
    CQtConnectionMonitor monitor(questions, clock.Clock());
    monitor.SetConnectionCount(3);
    monitor.SetConnectionText(2, QStringLiteral("127.0.0.7:2101"));
    monitor.SetSlotNumber(2, 5);
    monitor.CreateWindow();
    monitor.ShowWindow();
    CDlgMonitor &window = *monitor.Window();
    QSignalSpy resets(&monitor, &CQtConnectionMonitor::TermReset);

    // No is answered first and Yes second, so the one signal counted below must come from the Yes.
    questions.AnswerMessage(CModalQuestions::Answer::No);
    RightClick(window, LampCentre(2));
    questions.AnswerMessage(CModalQuestions::Answer::Yes);
    RightClick(window, LampCentre(2));
    QCOMPARE(questions.messages.size(), 2);
    QCOMPARE(questions.messages[1].text, QStringLiteral("Do you wish to reset the connection?"));
    QCOMPARE(questions.messages[1].caption, QStringLiteral("Slot 5: 127.0.0.7:2101"));
    QCOMPARE(questions.messages[1].buttons, CModalQuestions::Buttons::YesNo);
    QCOMPARE(questions.messages[1].icon, CModalQuestions::Icon::Question);
    // A reset can take down or change what the handler is still using, so the request waits for
    // the event loop.
    QCOMPARE(resets.size(), 0); // not before the handler has returned
    QCoreApplication::processEvents();
    QCOMPARE(resets.size(), 1);
    // The signal carries the connection index, 2, while the question named the slot, 5. Mixing
    // them up would reset another link.
    QCOMPARE(resets[0][0].toInt(), 2);

    // An idle reset from the tick: lamps 0 and 1 have never had data; lamp 2 just had.
    monitor.NoteDataReceived(2);
    // With "5 sec" chosen, lamps without any data are due at the first tick, and each gets a
    // signal of its own.
    monitor.Lamps().SetReconnectChoice(1);
    resets.clear();
    window.Tick();
    QCOMPARE(resets.size(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(resets.size(), 2);
    QCOMPARE(resets[0][0].toInt(), 0);
    QCOMPARE(resets[1][0].toInt(), 1);
}

void TestCommands::monitorClose()
{
    CScriptedQuestions questions;
    CQtConnectionMonitor monitor(questions);
    monitor.SetConnectionCount(1);
    monitor.CreateWindow();
    monitor.ShowWindow();
    QSignalSpy stops(&monitor, &CQtConnectionMonitor::StopCollecting);

    questions.AnswerMessage(CModalQuestions::Answer::No);
    // Escape leads to the same question as the close box and does not simply close the window.
    QTest::keyClick(monitor.Window(), Qt::Key_Escape);
    QCOMPARE(questions.messages.size(), 1);
    QCOMPARE(questions.messages[0].text, QStringLiteral("Do you wish to stop collecting data?"));
    QCOMPARE(questions.messages[0].caption, QStringLiteral("Stop Collecting Data?"));
    QCOMPARE(questions.messages[0].buttons, CModalQuestions::Buttons::YesNo);
    QCOMPARE(questions.messages[0].icon, CModalQuestions::Icon::Question);
    QCOMPARE(questions.messages[0].owner, monitor.Window());
    // The owner is cleared after each question, so a later one cannot be tied to a window that has
    // gone.
    QCOMPARE(questions.Owner(), nullptr); // only while asking
    QCoreApplication::processEvents();
    QVERIFY(monitor.Window()->isVisible());
    QCOMPARE(stops.size(), 0);

    questions.AnswerMessage(CModalQuestions::Answer::Yes);
    // close() gives false because the close is refused even after Yes. The window goes when the
    // receiver of StopCollecting calls DestroyWindow, as the test does further down.
    QVERIFY(!monitor.Window()->close()); // the close box: the window stays until the stop
    QVERIFY(monitor.Window()->isVisible());
    QCOMPARE(stops.size(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(stops.size(), 1);

    monitor.DestroyWindow();
    // The monitor gives up the window at once, although the object itself is deleted later.
    QVERIFY(!monitor.HasWindow());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(questions.Exhausted());
}

void TestCommands::monitorDestroyedDuringQuestion()
{
    // The engine may stop the collection while a question is open (its own timers run in the
    // question's event loop); the window must outlive the handler that asked.
    struct CStoppingQuestions : CScriptedQuestions
    {
        std::function<void()> whileAsking;
        Answer Message(const QString &text, const QString &caption, Buttons buttons,
                       Icon icon) override
        {
            // Runs before the answer is given, so the window is already taken down when the Yes
            // comes back to its handler.
            whileAsking();
            return CScriptedQuestions::Message(text, caption, buttons, icon);
        }
    } questions;
    CQtConnectionMonitor monitor(questions);
    monitor.SetConnectionCount(2);
    questions.whileAsking = [&monitor] {
        monitor.DestroyWindow();
    };

    // Covers both handlers that ask: the one for closing and the one for a click on a lamp.
    for (const bool closing : {true, false}) {
        monitor.CreateWindow();
        monitor.ShowWindow();
        QSignalSpy stops(&monitor, &CQtConnectionMonitor::StopCollecting);
        QSignalSpy resets(&monitor, &CQtConnectionMonitor::TermReset);
        questions.AnswerMessage(CModalQuestions::Answer::Yes);
        if (closing)
            QTest::keyClick(monitor.Window(), Qt::Key_Escape);
        else
            RightClick(*monitor.Window(), LampCentre(1));
        // The handler has returned without trouble only because the window's deletion was put off;
        // deleting it at once would have left the handler running in an object that was gone.
        QVERIFY(!monitor.HasWindow());
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The window that went takes its request with it: the stop is already under way.
        QCOMPARE(stops.size() + resets.size(), 0);
    }
    QVERIFY(questions.Exhausted());
}

void TestCommands::monitorRendering()
{
    SFakeClock clock;
    CScriptedQuestions questions;
    CQtConnectionMonitor monitor(questions, clock.Clock());
    // A green lamp needs a tick, which would turn a grey one yellow: tick with one lamp only.
    monitor.SetConnectionCount(1);
    monitor.NoteDataReceived(0);
    monitor.Lamps().Tick();
    // Raising the count keeps lamp 0 green and adds lamps 1 to 3 in grey. Lamp 1 then turns
    // yellow, lamp 2 red, and lamp 3 stays grey.
    monitor.SetConnectionCount(4);
    QVERIFY(monitor.MarkConnected(1));
    QVERIFY(monitor.MarkDisconnected(2));
    monitor.CreateWindow();
    // A tick before the picture is taken would turn lamp 3 yellow.
    monitor.Window()->StopTicking();

    const QImage image = monitor.Window()->grab().toImage();
    const QList<Lamp> expected = {Lamp::LAMP_GREEN, Lamp::LAMP_YELLOW, Lamp::LAMP_RED,
                                  Lamp::LAMP_GREY};
    // A point in the gap after lamp 0. Positions in the picture match those in the window only at
    // a scale factor of 1.
    const QColor background = image.pixelColor(14, 27);
    for (int i = 0; i < 4; ++i) {
        const QColor colour = LampPainter::Colour(expected[i]);
        QCOMPARE(image.pixelColor(LampCentre(i)), colour);
        QCOMPARE(image.pixelColor(16 * i, 27), QColor(Qt::black));     // outline at the left edge
        QCOMPARE(image.pixelColor(16 * i + 7, 20), QColor(Qt::black)); // and at the top
        // Row 34 is the first below the lamps, which end at 33.
        QCOMPARE(image.pixelColor(16 * i + 7, 34), background);        // nothing below
    }
    QCOMPARE(LampPainter::Colour(Lamp::LAMP_GREEN), QColor(0, 220, 0));
    QCOMPARE(LampPainter::Colour(Lamp::LAMP_YELLOW), QColor(220, 220, 0));
    QCOMPARE(LampPainter::Colour(Lamp::LAMP_RED), QColor(220, 0, 0));
    QCOMPARE(LampPainter::Colour(Lamp::LAMP_GREY), QColor(180, 180, 180));
    // On a black background the outline checks above would pass without any outline.
    QVERIFY(background != QColor(Qt::black));
}

int RunCommandTests(int argc, char **argv)
{
    TestCommands test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commands.moc"
