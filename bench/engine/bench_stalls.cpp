// How long the data of loopback terminals waits unread by ponderix-collect while LibreOffice
// starts with a large workbook, is frozen for 10 s, is killed and brought back, and auto-saves:
// 2,000 data strings a second from 20 terminals (each on a sheet of its own) into a workbook of
// 20 sheets x 60,000 rows, written in 100-row blocks and saved once. Each round is one run that
// goes through the four in turn (see tests/support/StallTimeline.h); printed: each case's
// median and worst over the rounds, and the time from the kill to the first row written into
// the new LibreOffice. Goal: at most 100 ms unread in each.
//
//   bench_stalls [--scale F] [--rounds N]
//   (F scales the rows of each sheet, for a quick look; 3 rounds unless told)

#include "LargeWorkbook.h"
#include "StallTimeline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 kGoal = 100;

// The median and worst of a figure over the rounds that reached it; unread times against the goal.
void PrintCase(const char *name, std::vector<qint64> values, bool unread = true)
{
    const size_t rounds = values.size();
    std::erase(values, -1);
    std::sort(values.begin(), values.end());
    if (values.empty()) {
        std::printf("%-40s not reached in any round\n", name);
        return;
    }
    const qint64 worst = values.back();
    std::printf("%-40s median %7lld ms, worst %7lld ms (%zu of %zu rounds)%s\n", name,
                values[values.size() / 2], worst, values.size(), rounds,
                unread && worst > kGoal ? "  goal: at most 100 ms" : "");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    double scale = 1;
    int rounds = 3;
    for (int a = 1; a < argc; ++a) {
        if (qstrcmp(argv[a], "--scale") == 0 && a + 1 < argc)
            scale = std::atof(argv[++a]);
        else if (qstrcmp(argv[a], "--rounds") == 0 && a + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++a]));
    }
    constexpr int kSheets = 20;
    const int rows = std::max(100, int(60000 * scale));

    QTemporaryDir dir;
    SStallPlan plan;
    plan.workbook = dir.filePath(QStringLiteral("Plant.ods"));
    plan.perSecond = 2000;
    plan.terminals = 20;
    plan.firstSheet = kSheets + 1;
    plan.sheetEach = true; // 65,536 rows a sheet would not hold a run's lines on one
    plan.patience = std::chrono::minutes(10);
    QElapsedTimer making;
    making.start();
    const QString why =
        MakeLargeWorkbook(plan.workbook, kSheets, rows, dir.filePath(QStringLiteral("bookoffice")));
    if (!why.isEmpty()) {
        std::fprintf(stderr, "the workbook could not be made: %s\n", qPrintable(why));
        return 1;
    }
    std::printf("workbook of %d sheets x %d rows: %.1f MB, made in %.0f s; %d lines a second "
                "from %d terminals\n",
                kSheets, rows, QFileInfo(plan.workbook).size() / 1e6, making.elapsed() / 1e3,
                plan.perSecond, plan.terminals);
    std::fflush(stdout);

    std::printf("longest unread in each part of a round, in ms (-1: not reached):\n");
    std::vector<SStallFigures> all;
    for (int r = 1; r <= rounds; ++r) {
        plan.folder = dir.filePath(QStringLiteral("run%1").arg(r));
        const SStallFigures f = RunStallTimeline(plan);
        if (!f.failure.isEmpty()) {
            // What the collector said, without its lamps.
            std::printf("round %d: %s; it said:\n", r, qPrintable(f.failure));
            for (const QString &line : f.output.split(u'\n'))
                if (!line.startsWith(QStringLiteral("lamp ")) && !line.isEmpty())
                    std::printf("    %s\n", qPrintable(line));
        }
        std::printf("round %d: start %lld (first line %lld, after it %lld), frozen %lld, killed "
                    "%lld, kill to new row %lld, auto-save %lld ms%s%s\n",
                    r, f.start, f.firstLine, f.afterFirst, f.frozen, f.killed, f.killToNewRow,
                    f.autoSave, f.note.isEmpty() ? "" : "; ", qPrintable(f.note));
        std::fflush(stdout);
        all.push_back(f);
    }
    auto column = [&](qint64 SStallFigures::*figure) {
        std::vector<qint64> values;
        for (const SStallFigures &f : all)
            values.push_back(f.*figure);
        return values;
    };
    std::printf("longest unread, over %d rounds:\n", rounds);
    PrintCase("(a) auto-save of the workbook", column(&SStallFigures::autoSave));
    PrintCase("(b) LibreOffice stopped for 10 s", column(&SStallFigures::frozen));
    PrintCase("(c) LibreOffice killed, recovery", column(&SStallFigures::killed));
    PrintCase("(d) the start with the workbook", column(&SStallFigures::start));
    PrintCase("kill to the first row in the new one", column(&SStallFigures::killToNewRow), false);
    return 0;
}
