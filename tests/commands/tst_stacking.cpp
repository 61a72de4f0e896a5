// Where the questions of the monitor and of the test window stand on a real X server with a
// window manager: the offscreen platform has no stacking order to look at. The program starts
// its own Xvfb and window manager and skips, saying why, when it cannot.

#include "commands/CDlgMonitor.h"
#include "commands/CQtConnectionMonitor.h"
#include "commands/CQtModalQuestions.h"
#include "commands/CWindowPlace.h"
#include "fielddef/CSelectFieldWnd.h"
#include "fielddef/CTestConnection.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int kSkipCode = 77;

/// An Xvfb on a display of its own choosing, with openbox managing its windows.
class CXSession
{
public:
    // The window manager is a client of the server, so it goes first; ending the server first
    // would cut its connection. Each process gets two seconds to end by itself before it is
    // killed, and one that never started is passed over.
    ~CXSession()
    {
        for (QProcess *process : {&m_windowManager, &m_server}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(2000))
                    process->kill();
                process->waitForFinished(2000);
            }
        }
    }

    /// The display name, or empty with why in *why.
    QString Start(QString *why)
    {
        const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString manager = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (server.isEmpty() || manager.isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
            *why = QStringLiteral("Xvfb, openbox or xprop is not installed (scripts/setup)");
            return QString();
        }
        // The server picks a free display and names it on standard output.
        m_server.start(server, {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                QStringLiteral("-screen"), QStringLiteral("0"),
                                QStringLiteral("1366x768x24"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
        QByteArray number;
        QElapsedTimer waited;
        waited.start();
        // Output can arrive in pieces, so only the newline proves the number complete: display 99
        // read as "9" and then "9\n" would otherwise be taken for display 9. A server that exits
        // ends the wait before the five seconds are up.
        while (!number.contains('\n') && waited.elapsed() < 5000 &&
               m_server.state() != QProcess::NotRunning) {
            m_server.waitForReadyRead(100);
            number += m_server.readAllStandardOutput();
        }
        if (!number.contains('\n')) {
            *why = QStringLiteral("Xvfb did not start: ") +
                   QString::fromLocal8Bit(m_server.readAllStandardError()).trimmed();
            return QString();
        }
        const QString display = u':' + QString::fromLatin1(number.trimmed());
        // Set before openbox and xprop start, since child processes inherit this environment, and
        // before main creates the QApplication, which connects to the display named here.
        qputenv("DISPLAY", display.toLatin1());

        m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_windowManager.start(manager, {QStringLiteral("--sm-disable")});
        waited.restart();
        // start() does not wait for openbox to manage windows. A window manager announces itself
        // by this property on the root window, and xprop prints "window id" only once it is set,
        // so the loop asks until then.
        while (waited.elapsed() < 5000) {
            if (Xprop({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                    .contains("window id"))
                return display;
            QThread::msleep(50);
        }
        *why = QStringLiteral("openbox did not take over the display");
        return QString();
    }

    // Runs xprop to its end while the caller waits, up to three seconds. A failed start gives
    // empty output, which Stacking reads as no windows and TransientFor as no owner.
    static QByteArray Xprop(const QStringList &arguments)
    {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), arguments);
        xprop.waitForFinished(3000);
        return xprop.readAllStandardOutput();
    }

private:
    QProcess m_server;
    QProcess m_windowManager;
};

/// The managed windows from bottom to top.
QList<quint64> Stacking()
{
    const QByteArray out =
        CXSession::Xprop({QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    QList<quint64> ids;
    static const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    // xprop prints the ids as a comma-separated list, so "window id # 0x400007, 0x600003" gives
    // two entries in that order; base 16 accepts the 0x prefix.
    for (const QRegularExpressionMatch &match : hex.globalMatch(QString::fromLatin1(out)))
        ids << match.captured().toULongLong(nullptr, 16);
    return ids;
}

// The window that the given one names as its owner in WM_TRANSIENT_FOR, or 0 when it names none,
// since xprop's answer then holds no hexadecimal number.
quint64 TransientFor(quint64 window)
{
    const QByteArray out = CXSession::Xprop(
        {QStringLiteral("-id"), QString::number(window), QStringLiteral("WM_TRANSIENT_FOR")});
    static const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    const QRegularExpressionMatch match = hex.match(QString::fromLatin1(out));
    return match.hasMatch() ? match.captured().toULongLong(nullptr, 16) : 0;
}

/// What was seen of a question while it was up.
struct SSeen
{
    bool seen = false;
    quint64 question = 0;
    quint64 transientFor = 0;
    QList<quint64> stacking;
    QRect frame; // the question's, frame included
};

/// Once a modal dialog is up and managed, records where it stands and closes it with its
/// way out (No, Cancel).
void WatchNextQuestion(SSeen *seen)
{
    // A question runs its own event loop and blocks its caller, so the code that asks cannot look
    // at it. Timer events still arrive inside that loop, which lets this poll inspect the dialog
    // and then end it.
    auto *poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, seen] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        const quint64 id = dialog->winId();
        const QList<quint64> stacking = Stacking();
        if (!stacking.contains(id))
            return; // not managed yet
        poll->deleteLater();
        seen->seen = true;
        seen->question = id;
        seen->transientFor = TransientFor(id);
        seen->stacking = stacking;
        seen->frame = dialog->frameGeometry();
        // Last, so that everything above is read while the dialog is still up. It also ends the
        // question's loop, so the asking code returns.
        dialog->reject();
    });
    poll->start();
}

void SendMouse(QWidget &widget, QEvent::Type type, Qt::MouseButton button, QPoint pos)
{
    // On release the button is named as the cause but no longer counts as held, hence NoButton for
    // the buttons state. sendEvent delivers at once, so a question opened by the handler keeps
    // this call from returning until it is closed.
    QMouseEvent event(type, pos, widget.mapToGlobal(pos), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// An exposed window need not yet be in the window manager's list, and without its entry there the
// stacking positions could not be compared.
bool WaitManaged(QWidget &window)
{
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    return QTest::qWaitFor([&window] { return Stacking().contains(window.winId()); }, 15000);
}

} // namespace

class TestStacking : public QObject
{
    Q_OBJECT

private slots:
    void questionsStandAboveTheirWindow_data();
    void questionsStandAboveTheirWindow();
    void hiddenWindowComesBackInPlace();
};

void TestStacking::questionsStandAboveTheirWindow_data()
{
    QTest::addColumn<QString>("question");
    QTest::addColumn<bool>("beside"); // the window stays in sight
    QTest::newRow("monitor: stop collecting") << "stop" << true;
    QTest::newRow("monitor: reset a lamp") << "reset" << true;
    QTest::newRow("monitor: reconnect time") << "reconnect" << true;
    QTest::newRow("test window: remove all fields") << "remove" << false;
    QTest::newRow("test window: field limit") << "limit" << false;
    QTest::newRow("test window: field name") << "name" << false;
}

void TestStacking::questionsStandAboveTheirWindow()
{
    QFETCH(QString, question);
    QFETCH(bool, beside);
    // The main window, over which the program's questions open when nothing says otherwise.
    QWidget main;
    main.resize(600, 400);
    main.show();
    QVERIFY(WaitManaged(main));
    CQtModalQuestions questions(&main);
    CQtModalQuestions monitorQuestions; // as the program has them: no parent of their own

    QWidget *owner = nullptr;
    std::function<void()> ask;
    std::unique_ptr<CQtConnectionMonitor> monitor;
    std::unique_ptr<CTestConnection> test;
    if (question == QLatin1String("stop") || question == QLatin1String("reset") ||
        question == QLatin1String("reconnect")) {
        monitor = std::make_unique<CQtConnectionMonitor>(monitorQuestions);
        monitor->SetConnectionCount(3);
        monitor->SetConnectionText(0, QStringLiteral("Silo east"));
        monitor->CreateWindow();
        monitor->ShowWindow();
        CDlgMonitor *window = monitor->Window();
        owner = window;
        const QPoint lamp = monitor->Lamps().LampRect(0).center();
        const QPoint beside(window->width() - 3, window->height() - 3);
        ask = [window, question, lamp, beside] {
            if (question == QLatin1String("stop")) {
                window->reject();
                return;
            }
            const QPoint at = question == QLatin1String("reset") ? lamp : beside;
            SendMouse(*window, QEvent::MouseButtonPress, Qt::RightButton, at);
            SendMouse(*window, QEvent::MouseButtonRelease, Qt::RightButton, at);
        };
    } else {
        test = std::make_unique<CTestConnection>(questions, &main);
        test->SetSampleString("ST,GS,   12.5 lb\r\n");
        owner = test.get();
        test->show();
        CTestConnection *window = test.get();
        ask = [window, question] {
            if (question == QLatin1String("remove")) {
                QMetaObject::invokeMethod(window->findChild<QObject *>(QStringLiteral("removeAll")),
                                          "click");
                return;
            }
            if (question == QLatin1String("name")) {
                window->FieldWindow()->AddNextField();
                return;
            }
            // Seventeen fields, F0 to F16: one more than the sixteen a configuration record has
            // room for.
            for (int i = 0; i <= 16; ++i)
                window->AddField(QStringLiteral("F%1").arg(i), i, i + 1);
        };
    }
    QVERIFY(WaitManaged(*owner));

    SSeen seen;
    // The watcher has to be running before the question opens, since ask does not return while the
    // question is up.
    WatchNextQuestion(&seen);
    bool asked = false;
    // asked turns true only after ask has returned, which for a modal question means after the
    // watcher closed it.
    QTimer::singleShot(0, owner, [&ask, &asked] {
        ask();
        asked = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(asked, 5000);
    QVERIFY2(seen.seen, "the question never came up");
    const qsizetype above = seen.stacking.indexOf(seen.question);
    const qsizetype below = seen.stacking.indexOf(owner->winId());
    // indexOf gives -1 for an owner missing from the list, and any position would beat that, hence
    // the first test. With main, owner and question stacked in this order, below is 1 and above is
    // 2.
    QVERIFY2(below >= 0 && above > below, "the question opened beneath its window");
    // It belongs to that window, so the window manager keeps it there.
    QCOMPARE(QString::number(seen.transientFor, 16), QString::number(owner->winId(), 16));
    if (beside)
        QVERIFY2(!seen.frame.intersects(owner->frameGeometry()), "the question hides its window");
}

void TestStacking::hiddenWindowComesBackInPlace()
{
    // The main window's own kind: a dialog that is a top-level window with a minimise box,
    // hidden while a collection runs.
    QDialog window;
    window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    window.setFixedSize(500, 300);
    // Placed by the window manager, as the program leaves it: moved by the program, it would
    // come back in place anyway.
    window.show();
    QVERIFY(WaitManaged(window));
    QTest::qWait(200);
    const QRect before = window.frameGeometry();
    CWindowPlace place;
    for (int run = 0; run < 3; ++run) {
        place.Hide(window);
        QTRY_VERIFY(!Stacking().contains(window.winId()));
        place.Show(window);
        QVERIFY(WaitManaged(window));
        QTest::qWait(200);
        QCOMPARE(window.frameGeometry(), before);
    }
}

int main(int argc, char **argv)
{
    // Declared before the QApplication so that it is destroyed after it: the server must outlive
    // the connection the application holds.
    CXSession session;
    QString why;
    if (session.Start(&why).isEmpty()) {
        std::printf("SKIP: %s\n", qPrintable(why));
        return kSkipCode;
    }
    // Overrides a platform chosen in the environment, such as offscreen; it has effect only before
    // the QApplication exists.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestStacking test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stacking.moc"
