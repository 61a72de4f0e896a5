// Calls into a headless LibreOffice through the spreadsheet layer: bare round trips, single cell
// writes (range, value, release), and rows written in blocks the way the row writer writes them.
// BM_BlockRows/1 divided by BM_RoundTrip is the single-row figure of merit.

#include "LargeWorkbook.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Shared by the benchmark functions, which the library calls with nothing but their state. main
// fills both before the benchmarks run and empties them before office is destroyed.
std::shared_ptr<CSheetApplication> g_app;
std::shared_ptr<CWorkbook> g_workbook;

// The library may call a benchmark function several times while it settles on an iteration count,
// so a new sheet for each call keeps earlier cells from affecting later figures. After a failed
// Add the message is printed and the result's value is returned as it is.
std::shared_ptr<CWorksheet> FreshSheet()
{
    auto sheets = g_workbook->Sheets();
    auto sheet = sheets.value->Add();
    if (!sheet.Ok())
        std::fprintf(stderr, "Sheets Add: %s\n", qPrintable(sheet.status.message));
    return sheet.value;
}

void WriteColumn(benchmark::State &state, const QString &column, const QStringList &texts)
{
    const auto sheet = FreshSheet();
    if (!sheet) {
        state.SkipWithError("no sheet");
        return;
    }
    int row = 0;
    for (auto _ : state) {
        // cell lives for one pass of the loop, so letting it go is part of the measured time. Rows
        // wrap to stay within a real sheet's length: write 59999 goes to row 60000, write 60000 to
        // row 1 again.
        auto cell = sheet->Range(column + QString::number(row % 60000 + 1));
        const SSheetStatus status = cell.value->SetValue(texts[row % texts.size()]);
        if (!status.Ok()) {
            // SkipWithError marks the run as failed but does not leave the loop; the break does.
            state.SkipWithError(qPrintable(status.message));
            break;
        }
        ++row;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RoundTrip(benchmark::State &state)
{
    const auto sheet = FreshSheet();
    for (auto _ : state) {
        const auto name = sheet->Name();
        if (!name.Ok()) {
            state.SkipWithError(qPrintable(name.status.message));
            break;
        }
        // Keeps the compiler from dropping the name as an unused result.
        benchmark::DoNotOptimize(name.value);
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall time is the measure here, because LibreOffice does the work in another process and this
// thread's CPU time would leave out the waiting.
BENCHMARK(BM_RoundTrip)->UseRealTime();

void BM_WeightWrite(benchmark::State &state)
{
    WriteColumn(state, QStringLiteral("C"), {"   12.50 ", "   12.55 ", "  -0.05 ", "  103.70 "});
}
BENCHMARK(BM_WeightWrite)->UseRealTime();

void BM_TextWrite(benchmark::State &state)
{
    WriteColumn(state, QStringLiteral("D"), {"lb", "kg", "Stable", "Motion"});
}
BENCHMARK(BM_TextWrite)->UseRealTime();

void BM_StampWrite(benchmark::State &state)
{
    // The time stamp in its column, then the date stamp in the next, row by row.
    const auto sheet = FreshSheet();
    const QString stamps[] = {"14:05:09 03/07/2014", "03/07/2014 14:05:09"};
    const QString columns[] = {"F", "G"};
    int write = 0;
    for (auto _ : state) {
        // Even writes go to column F and odd ones to G, and halving the counter moves down a row
        // after both: writes 0, 1 and 2 land in F1, G1 and F2. An item is therefore one cell, not
        // a row.
        const int kind = write % 2;
        auto cell = sheet->Range(columns[kind] + QString::number(write / 2 % 60000 + 1));
        const SSheetStatus status = cell.value->SetValue(stamps[kind]);
        if (!status.Ok()) {
            state.SkipWithError(qPrintable(status.message));
            break;
        }
        ++write;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StampWrite)->UseRealTime();

// A simple-mode row: weight, units, motion, time stamp, date stamp.
void BM_SimpleRow(benchmark::State &state)
{
    const auto sheet = FreshSheet();
    const QStringList columns{"C", "D", "E", "F", "G"};
    const QStringList texts{"   12.50 ", "lb", "Stable", "14:05:09 03/07/2014",
                            "03/07/2014 14:05:09"};
    int row = 0;
    for (auto _ : state) {
        // One iteration is five Range and SetValue pairs but counts as one item, so the rate is in
        // rows and compares directly with BM_BlockRows.
        for (int i = 0; i < columns.size(); ++i) {
            auto cell = sheet->Range(columns[i] + QString::number(row % 60000 + 1));
            if (!cell.value->SetValue(texts[i]).Ok()) {
                state.SkipWithError("write failed");
                return;
            }
        }
        ++row;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimpleRow)->UseRealTime();

// Rows of a simple-mode row's five cells, written as the row writer writes them: one call per
// block of range(0) rows.
void BM_BlockRows(benchmark::State &state)
{
    const auto sheet = FreshSheet();
    const int rows = int(state.range(0));
    const QStringList texts{"   12.50 ", "lb", "Stable", "14:05:09 03/07/2014",
                            "03/07/2014 14:05:09"};
    SCellBlock block;
    block.column = 3;
    block.columns = 5;
    // The texts are built once, outside the timed loop; an iteration changes just the block's
    // first row.
    for (int r = 0; r < rows; ++r)
        block.texts.insert(block.texts.end(), texts.begin(), texts.end());
    int row = 0;
    for (auto _ : state) {
        // The sizes 1, 10 and 100 divide 60000, so a block ends on row 60000 at the latest: with
        // 100 rows the starts run 1, 101 up to 59901, then 1 again. A size that does not divide it
        // would write past that row.
        block.row = row % 60000 + 1;
        if (!sheet->SetValues(block).Ok()) {
            state.SkipWithError("write failed");
            return;
        }
        row += rows;
    }
    // Counts rows rather than calls, so the item rates of the three block sizes can be compared.
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_BlockRows)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication qt(argc, argv);
    // Takes the library's own flags out of argv.
    benchmark::Initialize(&argc, argv);
    QTemporaryDir profile;
    CBenchOffice office(profile.path());
    if (!office.Application()) {
        std::fprintf(stderr, "LibreOffice: %s\n", qPrintable(office.Error()));
        return 1;
    }
    g_app = office.Application();
    auto workbooks = g_app->Workbooks();
    auto workbook = workbooks.value->Add();
    if (!workbook.Ok()) {
        std::fprintf(stderr, "Workbooks Add: %s\n", qPrintable(workbook.status.message));
        // A global outlives main's locals, so the reference is dropped here, before office ends
        // the process behind it.
        g_app.reset();
        return 1;
    }
    g_workbook = workbook.value;
    g_workbook->SetRowHeightsAdjusted(false); // as during a run
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Workbook first, then application, and both before office goes out of scope at the return.
    g_workbook.reset();
    g_app.reset();
    return 0;
}
