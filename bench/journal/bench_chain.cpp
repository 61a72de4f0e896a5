// The journal's hash chain under load:
//   (a) the writer as fast as one thread can hand it rows (each arrives and settles), with the
//       chain and anchors, rows a second sustained and CPU per row; and the CPU the chain's
//       hashes alone take per row (a row's entry and its placement's), the share of it;
//   (b) ponderix-journal verify's check over a journal of N rows (1,000,000 by default).
//
//   bench_chain [--rows N]
// Compare (a) with bench_journal's (a), built from a tree before the chain, for the rate the
// chain costs.

#include "BenchRows.h"
#include "journal/CJournal.h"
#include "journal/CJournalReader.h"
#include "journal/JournalChain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

void Write(const QString &path, const QString &keyFile, int rows, bool report)
{
    CJournal::SOptions o;
    o.path = path;
    o.collectorId = QStringLiteral("bench");
    o.key = ReadJournalKey(keyFile).Value();
    CJournal journal(o);
    journal.Open();
    journal.RunStarted(
        {QUuid::createUuid(), QDateTime::currentDateTime(), QString(), QByteArray(32, '\x11')});
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<SRowRecord> made;
    made.reserve(size_t(rows));
    for (int i = 1; i <= rows; ++i)
        made.push_back(MakeRow(quint64(i), now));
    const double processBefore = CpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < rows; ++i) {
        SRowRecord &row = made[size_t(i)];
        journal.RowArrived(row);
        row.outcome = RowOutcome::Written;
        journal.RowSettled(row);
        if (i % 100000 == 99999) // saves now and then: anchors
            journal.WorkbookSaved({QStringLiteral("/tmp/w.ods"), now, i / 100000 + 1});
    }
    journal.Flush();
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double process = CpuSeconds(RUSAGE_SELF) - processBefore;
    journal.RunEnded();
    if (report)
        std::printf("(a) writer with the chain, %d rows: %.0f rows/s sustained; CPU per row "
                    "%.2f us in all\n",
                    rows, rows / seconds, process / rows * 1e6);
}

void HashesAlone(int rows)
{
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<SRowRecord> made;
    for (int i = 1; i <= rows; ++i)
        made.push_back(MakeRow(quint64(i), now));
    const QByteArray run = QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8();
    std::vector<std::pair<qint64, int>> at; // as the writer has them already for its columns
    for (const SRowRecord &r : made)
        at.emplace_back(r.arrival.toMSecsSinceEpoch(), r.arrival.offsetFromUtc());
    QByteArray head(32, '\0');
    const double before = CpuSeconds(RUSAGE_THREAD);
    qint64 link = 0;
    for (size_t i = 0; i < made.size(); ++i) {
        const SRowRecord &r = made[i];
        head = RowEntryHash(head, "bench", run, ++link, r, at[i].first, at[i].second);
        head = PlacementEntryHash(head, ++link, r.sequence, r.sheetNumber, r.sheetName, r.row, 1);
    }
    const double cpu = CpuSeconds(RUSAGE_THREAD) - before;
    std::printf("(a) the chain's hashes alone: %.2f us CPU per row (entry and placement)\n",
                cpu / rows * 1e6);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rows = 1000000;
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--rows") == 0)
            rows = std::max(1000, QByteArray(argv[i + 1]).toInt());
    QTemporaryDir dir;
    const QString keyFile = dir.filePath(QStringLiteral("journal.key"));
    MakeJournalKey(keyFile);

    const QString small = dir.filePath(QStringLiteral("a.sqlite"));
    Write(small, keyFile, 200000, true);
    HashesAlone(200000);

    const QString big = dir.filePath(QStringLiteral("b.sqlite"));
    Write(big, keyFile, rows, false);
    CJournalReader reader;
    reader.Open(big);
    QElapsedTimer wall;
    wall.start();
    const double before = CpuSeconds(RUSAGE_SELF);
    const SVerifyReport report = reader.Verify(JournalKeysAt(keyFile));
    std::printf("(b) verify over %d rows: %.2f s (%.2f s CPU): %s\n", rows,
                double(wall.nsecsElapsed()) / 1e9, CpuSeconds(RUSAGE_SELF) - before,
                qPrintable(report.Summary()));
    return report.ExitCode();
}
