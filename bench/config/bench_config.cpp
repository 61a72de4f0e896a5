// Reading and writing a configuration of 100 slots, in memory and through a real file.

#include "config/CConnectionList.h"
#include "config/ConfigFile.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Times four jobs on the same 100-slot configuration: bytes to list, list to bytes, and the same
// two through a real file. The reading benchmarks build their bytes once, before the timed loop,
// so only the parsing counts; the writing ones turn the list into bytes again in each pass.
CConnectionList HundredSlots()
{
    CConnectionList list;
    for (int i = 0; i < 100; ++i) {
        list.Append();
        // Link types cycle through 0, 1 and 2, so slot 4 gets type 1.
        list.SetLinkType(i % 3);
        list.SetDescription("Scale " + QByteArray::number(i));
        list.SetSampleData("\x02  12.34 lb GR\r\n");
    }
    return list;
}

const SConfigSettings kSettings{1, "/home/op/Documents/Ponderix/Book.xls", 0, 0};

void ParseBytes(benchmark::State &state)
{
    const QByteArray bytes = ConfigFileBytes(HundredSlots(), kSettings);
    for (auto _ : state) {
        // A fresh list and settings in each pass keep one parse from starting with the results of
        // the last.
        CConnectionList list;
        SConfigSettings settings;
        benchmark::DoNotOptimize(ParseConfigBytes(bytes, list, settings));
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(ParseBytes);

void MakeBytes(benchmark::State &state)
{
    const CConnectionList list = HundredSlots();
    for (auto _ : state)
        benchmark::DoNotOptimize(ConfigFileBytes(list, kSettings));
    // Counts 90,275 bytes a pass, a figure written here by hand and not measured from the result.
    state.SetBytesProcessed(state.iterations() * (275 + 900 * 100));
}
BENCHMARK(MakeBytes);

void ReadFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.bin"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(ConfigFileBytes(HundredSlots(), kSettings));
    // Closing flushes the buffered bytes, so that the load by path finds the whole file.
    file.close();
    for (auto _ : state) {
        CConnectionList list;
        SConfigSettings settings;
        benchmark::DoNotOptimize(LoadConfigFile(path, list, settings));
    }
}
BENCHMARK(ReadFile)->Unit(benchmark::kMicrosecond);

// The program's write: the whole file to a temporary beside the target, then a rename.
void WriteFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.bin"));
    const CConnectionList list = HundredSlots();
    for (auto _ : state) {
        QSaveFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(ConfigFileBytes(list, kSettings));
        // Until commit the target is untouched, so the rename belongs to the timed work.
        benchmark::DoNotOptimize(file.commit());
    }
}
BENCHMARK(WriteFile)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
