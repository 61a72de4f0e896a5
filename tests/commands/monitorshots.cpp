// Pictures of the monitor as the operator meets it on a desktop, for docs/screenshots: its stop
// question standing above it, and 100 lamps wrapped into rows on a 1366-pixel screen. Needs an
// X server with a window manager (scripts/screenshots-monitor starts both).
// Usage: monitor_screenshots DIR
#include "commands/CDlgMonitor.h"
#include "commands/CQtConnectionMonitor.h"
#include "commands/CQtModalQuestions.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTextStream>
#include <QTimer>

namespace {

// What the screen shows around the given windows, frames included.
bool SaveScreenArea(const QList<QWidget *> &windows, const QString &path)
{
    // Starting from a null rectangle is what makes the loop work: uniting it with the first frame
    // gives that frame itself, not an area stretched to the origin.
    QRect area;
    for (const QWidget *window : windows)
        area |= window->frameGeometry();
    // The margin is cut to the primary screen, since a window at the left edge would otherwise ask
    // for an area starting at x = -12.
    area = area.adjusted(-12, -12, 12, 12) & QGuiApplication::primaryScreen()->geometry();
    // Window 0 means the whole screen, so title bars and a box standing above the monitor come
    // along; a widget's own grab() would miss both.
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(),
                                                                      area.width(), area.height());
    return shot.save(path);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: monitor_screenshots DIR\n";
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    bool ok = true;
    CQtModalQuestions questions;

    {
        CQtConnectionMonitor monitor(questions);
        // Data and a tick turn lamps 0 and 1 green while they are the only two. The count grows to
        // five afterwards, because a tick would turn the grey lamp 4 yellow.
        monitor.SetConnectionCount(2);
        monitor.NoteDataReceived(0);
        monitor.NoteDataReceived(1);
        monitor.Lamps().Tick();
        monitor.SetConnectionCount(5);
        monitor.MarkConnected(2);
        monitor.MarkDisconnected(3);
        for (int i = 0; i < 5; ++i)
            monitor.SetConnectionText(i, QStringLiteral("Scale %1").arg(i + 1));
        monitor.CreateWindow();
        CDlgMonitor *window = monitor.Window();
        // Without this the window's own ticks could change the lamps during the waits below.
        window->StopTicking();
        window->move(420, 260);
        monitor.ShowWindow();
        ok &= QTest::qWaitForWindowExposed(window);
        QTest::qWait(500);
        // Armed before reject(), which blocks in the question's event loop until the box is
        // closed. A box that is not up after 800 ms makes the program fail.
        QTimer::singleShot(800, window, [window, &ok, &folder] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) {
                ok = false;
                return;
            }
            ok &= SaveScreenArea({window, box}, folder.filePath("CDlgMonitor-question.png"));
            box->reject();
        });
        window->reject(); // "Do you wish to stop collecting data?"
        monitor.DestroyWindow();
    }
    // Main runs no event loop of its own, so deletions put off by deleteLater() are carried out
    // here, before the next monitor is made.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    {
        CQtConnectionMonitor monitor(questions);
        monitor.SetConnectionCount(100);
        for (int i = 0; i < 100; ++i) {
            monitor.SetConnectionText(i, QStringLiteral("Scale %1").arg(i + 1));
            // Indices 3, 10, 17 and so on up to 94 turn red, 14 lamps in all; the others are
            // yellow. No tick follows that could recolour them.
            if (i % 7 == 3)
                monitor.MarkDisconnected(i);
            else
                monitor.MarkConnected(i);
        }
        monitor.CreateWindow();
        CDlgMonitor *window = monitor.Window();
        window->StopTicking();
        window->move(0, 200);
        monitor.ShowWindow();
        ok &= QTest::qWaitForWindowExposed(window);
        QTest::qWait(500);
        ok &= SaveScreenArea({window}, folder.filePath("CDlgMonitor-100.png"));
        monitor.DestroyWindow();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ok ? 0 : 1;
}
