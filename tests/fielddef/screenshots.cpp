// Renders the test connection window, fed by a simulated terminal on loopback, and the field
// window into PNG files, with a plain title bar drawn above the client area.
// Usage: fielddef_screenshots DIR   (run by scripts/screenshots-fielddef, under Xvfb)
#include "CScriptedQuestions.h"
#include "TerminalFixtures.h"
#include "TitledShot.h"
#include "config/SConnection.h"
#include "fielddef/CSelectFieldWnd.h"
#include "fielddef/CTestConnection.h"
#include "fielddef/CTestLink.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextStream>

namespace {

bool Save(QWidget &window, const QDir &folder, const QString &name)
{
    return SaveTitledShot(window, folder.filePath(name + QStringLiteral(".png")));
}

bool WaitFor(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(std::chrono::seconds(30));
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

void Hover(CSelectFieldWnd &window, int column)
{
    const QPoint at(CSelectFieldWnd::kLeftMargin + column * window.ColumnWidth() +
                        window.ColumnWidth() / 2,
                    120);
    QTest::mouseMove(&window, at);
    QApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2 || CTerminalProcess::Program().isEmpty()) {
        QTextStream(stderr) << "usage: fielddef_screenshots DIR (in a build with the terminal)\n";
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    CScriptedQuestions questions;

    CTerminalProcess terminal;
    if (!terminal.Start({QStringLiteral("--format"), QStringLiteral("asterisks"),
                         QStringLiteral("--interval"), QStringLiteral("400")})) {
        QTextStream(stderr) << "cannot start the terminal\n";
        return 1;
    }
    CTestConnection dialog(questions);
    dialog.SetTcpTarget(0x7F000001, terminal.Port());
    dialog.show();
    // Twelve lines: the display has started afresh once and shows the newest at its bottom.
    int received = 0;
    QObject::connect(dialog.Link(), &CTestLink::DataString,
                     [&](const QByteArray &) { ++received; });
    if (!WaitFor([&] { return received >= 12; })) {
        QTextStream(stderr) << "no data from the terminal\n";
        return 1;
    }
    for (const char *name : {"Weight", "Units", "Gross"}) {
        questions.AnswerFieldName(QString::fromLatin1(name));
        dialog.FieldWindow()->AddNextField();
    }
    Hover(*dialog.FieldWindow(), dialog.FieldWindow()->GetFieldRange(1).first);
    bool ok = Save(dialog, folder, QStringLiteral("testconnection"));
    SConnection advanced;
    advanced.linkType = LINK_TCP;
    advanced.ipAddress = 0x7F000001;
    advanced.tcpPort = terminal.Port();
    advanced.advancedMode = 1;
    dialog.StoreSlot(advanced);
    dialog.done(QDialog::Rejected);

    // The same fields in advanced mode: the line under the display shows them, and the weight.
    CTestConnection fields(questions);
    fields.LoadSlot(advanced);
    fields.show();
    received = 0;
    QObject::connect(fields.Link(), &CTestLink::DataString,
                     [&](const QByteArray &) { ++received; });
    if (!WaitFor([&] { return received >= 2; })) {
        QTextStream(stderr) << "no data from the terminal in advanced mode\n";
        return 1;
    }
    ok = Save(fields, folder, QStringLiteral("testconnection-fields")) && ok;
    fields.done(QDialog::Rejected);

    // A terminal in continuous output, and the marks of the lines "one row per weighing" takes.
    CTerminalProcess continuous;
    if (!continuous.Start({QStringLiteral("--format"), QStringLiteral("continuous"),
                           QStringLiteral("--rate"), QStringLiteral("10"),
                           QStringLiteral("--cycle"), QStringLiteral("1200"),
                           QStringLiteral("--seed"), QStringLiteral("3")})) {
        QTextStream(stderr) << "cannot start the continuous terminal\n";
        return 1;
    }
    SConnection weighing;
    weighing.linkType = LINK_TCP;
    weighing.ipAddress = 0x7F000001;
    weighing.tcpPort = continuous.Port();
    weighing.recording.record = ERecordChoice::Weighing;
    CTestConnection marking(questions);
    marking.LoadSlot(weighing);
    marking.show();
    if (!WaitFor([&] {
            const QString shown = marking.Display()->toPlainText();
            return marking.Display()->blockCount() >= 8 &&
                   (shown.startsWith(QLatin1String("> ")) || shown.contains(QLatin1String("\n> ")));
        })) {
        QTextStream(stderr) << "no weighing from the continuous terminal\n";
        return 1;
    }
    ok = Save(marking, folder, QStringLiteral("testconnection-weighing")) && ok;
    marking.done(QDialog::Rejected);

    // A stored sample as it came from a terminal with STX: control bytes keep their columns.
    CSelectFieldWnd window(questions);
    window.setWindowTitle(QStringLiteral("Select Fields"));
    window.resize(560, CSelectFieldWnd::kHeight);
    window.SetSampleString(QByteArrayLiteral("\x02ST,GS,   12.5 lb\r\n"));
    window.AddField(QStringLiteral("Status"), 1, 6);
    window.AddField(QStringLiteral("Weight"), 10, 14);
    window.AddField(QStringLiteral("Units"), 15, 17);
    window.show();
    Hover(window, 11);
    ok = Save(window, folder, QStringLiteral("selectfield")) && ok;
    return ok ? 0 : 1;
}
