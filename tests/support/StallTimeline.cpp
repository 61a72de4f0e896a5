#include "StallTimeline.h"

#include "CCollectRun.h"
#include "CPacedTerminals.h"
#include "OfficeProcess.h"
#include "ProcessState.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <csignal>

namespace {

using namespace std::chrono_literals;

qint64 Now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Until the collector has brought the spreadsheet back times times; false when it gave up.
bool BroughtBack(CCollectRun &run, int times, std::chrono::milliseconds limit)
{
    bool gaveUp = false;
    run.Until(
        [&] {
            gaveUp = run.Output().contains("unwritten-rows file from now on");
            return gaveUp || run.Output().count("The spreadsheet is back") >= times;
        },
        limit);
    return !gaveUp && run.Output().count("The spreadsheet is back") >= times;
}

// The moments at which the parts of the run began; 0 for a part that was not reached.
struct SMarks
{
    qint64 start = 0;
    qint64 freeze = 0;
    qint64 kill = 0;
    qint64 save = 0;
    qint64 end = 0; // only once the auto-save came
};

// Takes the run through its parts; why it could not go on, or an empty text.
QString GoThrough(CCollectRun &run, CPacedTerminals &terminals, const SStallPlan &plan,
                  SMarks &marks, SStallFigures &figures)
{
    CCollectRun::SSetup setup;
    setup.ports = terminals.Ports();
    // A copy of its own: the run saves into it, and a LibreOffice killed with it open leaves its
    // lock, either of which would change the next run's start.
    setup.workbook = plan.folder + u'/' + QFileInfo(plan.workbook).fileName();
    if (!QDir().mkpath(plan.folder) || !QFile::copy(plan.workbook, setup.workbook))
        return QStringLiteral("the workbook could not be copied to ") + setup.workbook;
    setup.autoSaveMinutes = 1;
    setup.firstSheet = plan.firstSheet;
    setup.sheetEach = plan.sheetEach;
    if (!run.Start(setup))
        return QStringLiteral("ponderix-collect did not start");
    // The terminals are live before the collector can read them.
    marks.start = Now();
    terminals.Start(plan.perSecond);
    if (!run.WaitForOutput("collecting", 1, plan.patience))
        return QStringLiteral("the collection did not start");
    run.Pause(2s);

    // Sends signal to LibreOffice at sentMs and waits until it shows; the process, or 0.
    const auto signalOffice = [&](int signal, qint64 &sentMs) {
        sentMs = Now();
        const qint64 pid = run.SignalOffice(signal);
        const char shows = signal == SIGSTOP ? 'T' : 'Z';
        if (pid > 0)
            run.Until([&] { return ProcessState(pid) == shows || ProcessState(pid) == 0; }, 5s);
        return pid;
    };

    // Stopped for 10 s; the collector may end it before, taking it for gone.
    const qint64 frozen = signalOffice(SIGSTOP, marks.freeze);
    if (frozen == 0)
        return QStringLiteral("no LibreOffice to stop");
    run.Pause(10s);
    if (OfficesOnProfile(run.Profile()).contains(frozen))
        ::kill(pid_t(frozen), SIGCONT);
    if (!BroughtBack(run, 1, plan.patience))
        return QStringLiteral("the spreadsheet did not come back after the freeze");
    run.Pause(2s);

    // A row taken while the signal is on its way may still land in the old one: the new rows are
    // those that came after it was gone.
    if (signalOffice(SIGKILL, marks.kill) == 0)
        return QStringLiteral("no LibreOffice to kill");
    const qint64 goneMs = Now();
    if (run.Until([&] { return run.WrittenAfter(goneMs); }, plan.patience))
        figures.killToNewRow = Now() - marks.kill;
    if (!BroughtBack(run, 2, plan.patience))
        return QStringLiteral("the spreadsheet did not come back after the kill");
    run.Pause(2s);

    marks.save = Now();
    const size_t savesBefore = run.SaveTimes().size();
    if (savesBefore > 0)
        figures.note = QStringLiteral("an auto-save came before its own part of the run");
    if (!run.Until([&] { return run.SaveTimes().size() > savesBefore; }, 60s + plan.patience))
        return QStringLiteral("no auto-save came");
    run.Pause(2s);
    marks.end = Now();
    return {};
}

} // namespace

SStallFigures RunStallTimeline(const SStallPlan &plan)
{
    SStallFigures figures;
    CPacedTerminals terminals(plan.terminals);
    if (int(terminals.Ports().size()) != plan.terminals) {
        figures.failure = QStringLiteral("the terminals could not listen");
        return figures;
    }
    CCollectRun run(plan.folder);
    SMarks marks;
    figures.failure = GoThrough(run, terminals, plan, marks, figures);
    terminals.Stop();
    if (!run.Stop(plan.patience) && figures.failure.isEmpty())
        figures.failure = QStringLiteral("the collector did not end");
    figures.output = QString::fromUtf8(run.Output());

    // The parts that were gone through, even when a later one failed.
    const std::vector<SRowWait> rows = run.Waits();
    if (rows.empty() || marks.freeze == 0)
        return figures;
    const auto first = std::min_element(rows.begin(), rows.end(),
                                        [](auto &a, auto &b) { return a.sentMs < b.sentMs; });
    const auto opened = std::min_element(
        rows.begin(), rows.end(), [](auto &a, auto &b) { return a.arrivalMs < b.arrivalMs; });
    figures.firstLine = first->Wait();
    figures.afterFirst = WorstWait(rows, opened->arrivalMs, marks.freeze);
    figures.start = WorstWait(rows, marks.start, marks.freeze);
    if (marks.kill > 0)
        figures.frozen = WorstWait(rows, marks.freeze, marks.kill);
    if (marks.save > 0)
        figures.killed = WorstWait(rows, marks.kill, marks.save);
    if (marks.end > 0)
        figures.autoSave = WorstWait(rows, marks.save, marks.end);
    return figures;
}
