// What the row writer does with each data string, in both modes.

#include "engine/DataString.h"

#include <benchmark/benchmark.h>

namespace {

const QByteArray kSimpleLine("\x02  12.34 lb GR\r\n");
// The literal is split after \x02 because a hex escape takes in the hex digits that follow it;
// joined to "0017" it would no longer be the single byte 2.
const QByteArray kDelimitedLine("\x02"
                                "0017,PALLET,  1234.5,kg,G,0042,*OK*,2026-12-18\r\n");

void SimpleMode(benchmark::State &state)
{
    for (auto _ : state) {
        // CleanDataString changes the bytes in place and returns the new length, so each iteration
        // needs its own copy. The copying, which happens when data() detaches from the shared
        // constant, is part of the time measured.
        QByteArray line = kSimpleLine;
        line.truncate(CleanDataString(line.data(), line.size()));
        benchmark::DoNotOptimize(ParseWeight(line));
        benchmark::DoNotOptimize(ParseUnits(line));
        benchmark::DoNotOptimize(ParseMotion(line));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SimpleMode);

void AdvancedDelimited(benchmark::State &state)
{
    const FieldRanges ranges;
    for (auto _ : state) {
        QByteArray line = kDelimitedLine;
        line.truncate(CleanDataString(line.data(), line.size()));
        benchmark::DoNotOptimize(SplitFields(line, ',', ranges));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AdvancedDelimited);

void AdvancedFixed(benchmark::State &state)
{
    FieldRanges ranges;
    // The ranges start six positions apart: k = 0 gives {0, 5}, k = 1 gives {6, 11} and k = 7
    // gives {42, 47}. Further ranges keep their default values.
    for (int k = 0; k < 8; ++k)
        ranges[k] = {k * 6, k * 6 + 5};
    for (auto _ : state) {
        QByteArray line = kDelimitedLine;
        line.truncate(CleanDataString(line.data(), line.size()));
        benchmark::DoNotOptimize(SplitFields(line, 0, ranges));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AdvancedFixed);

void Stamps(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(MakeStamps());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Stamps);

// A row's moment of arrival and what is read from it: its stamps, and its UTC time and offset for
// the journal. As QDateTime's local time (0) each read looks up the zone, and the C library looks
// at the zone file each time; with the offset fixed (1) none does.
void RowMoment(benchmark::State &state)
{
    const bool fixed = state.range(0) == 1;
    for (auto _ : state) {
        const QDateTime moment = fixed ? LocalNow() : QDateTime::currentDateTime();
        benchmark::DoNotOptimize(MakeStamps(moment));
        benchmark::DoNotOptimize(moment.toMSecsSinceEpoch());
        benchmark::DoNotOptimize(moment.offsetFromUtc());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RowMoment)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
