#include "StallTimeline.h"

#include "CCollectRun.h"
#include "CPacedTerminals.h"
#include "OfficeProcess.h"
#include "ProcessState.h"

#include <QDateTime>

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
    CCollectRun::SSetup setup;
    setup.ports = terminals.Ports();
    setup.workbook = plan.workbook;
    setup.autoSaveMinutes = 1;
    setup.firstSheet = plan.firstSheet;
    setup.sheetEach = plan.sheetEach;
    auto fail = [&](const QString &why) {
        figures.failure = why + QStringLiteral("; it said:\n") + QString::fromUtf8(run.Output());
        return figures;
    };
    if (!run.Start(setup))
        return fail(QStringLiteral("ponderix-collect did not start"));
    // The terminals are live before the collector can read them.
    const qint64 startMs = Now();
    terminals.Start(plan.perSecond);
    if (!run.WaitForOutput("collecting", 1, plan.patience))
        return fail(QStringLiteral("the collection did not start"));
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
    qint64 freezeMs = 0;
    const qint64 frozen = signalOffice(SIGSTOP, freezeMs);
    if (frozen == 0)
        return fail(QStringLiteral("no LibreOffice to stop"));
    run.Pause(10s);
    if (OfficesOnProfile(run.Profile()).contains(frozen))
        ::kill(pid_t(frozen), SIGCONT);
    if (!BroughtBack(run, 1, plan.patience))
        return fail(QStringLiteral("the spreadsheet did not come back after the freeze"));
    run.Pause(2s);

    // A row taken while the signal is on its way may still land in the old one: the new rows are
    // those that came after it was gone.
    qint64 killMs = 0;
    if (signalOffice(SIGKILL, killMs) == 0)
        return fail(QStringLiteral("no LibreOffice to kill"));
    const qint64 goneMs = Now();
    if (run.Until([&] { return run.WrittenAfter(goneMs); }, plan.patience))
        figures.killToNewRow = Now() - killMs;
    if (!BroughtBack(run, 2, plan.patience))
        return fail(QStringLiteral("the spreadsheet did not come back after the kill"));
    run.Pause(2s);

    const qint64 saveFromMs = Now();
    const size_t savesBefore = run.SaveTimes().size();
    if (savesBefore > 0)
        figures.note = QStringLiteral("an auto-save came before its own part of the run");
    const bool saved =
        run.Until([&] { return run.SaveTimes().size() > savesBefore; }, 60s + plan.patience);
    run.Pause(2s);
    const qint64 endMs = Now();
    terminals.Stop();
    if (!run.Stop(plan.patience))
        return fail(QStringLiteral("the collector did not end"));

    const std::vector<SRowWait> rows = run.Waits();
    if (rows.empty())
        return fail(QStringLiteral("the journal holds no rows"));
    const auto first = std::min_element(rows.begin(), rows.end(),
                                        [](auto &a, auto &b) { return a.sentMs < b.sentMs; });
    const auto opened = std::min_element(
        rows.begin(), rows.end(), [](auto &a, auto &b) { return a.arrivalMs < b.arrivalMs; });
    figures.firstLine = first->Wait();
    figures.afterFirst = WorstWait(rows, opened->arrivalMs, freezeMs);
    figures.start = WorstWait(rows, startMs, freezeMs);
    figures.frozen = WorstWait(rows, freezeMs, killMs);
    figures.killed = WorstWait(rows, killMs, saveFromMs);
    if (saved)
        figures.autoSave = WorstWait(rows, saveFromMs, endMs);
    return figures;
}
