// The journal and its outputs under load:
//   (a) the journal alone: rows as fast as one thread can hand them over, the CPU time per row
//       on the handing thread and in the whole process, the sustained rate;
//   (b) a paced load (2,000 rows a second for 10 s) with a PostgreSQL and an MQTT output
//       running: time from a row's arrival to its commit in PostgreSQL and to its delivery to
//       an MQTT subscriber (median, p99);
//   (c) a 100,000-row backlog drained into each output, rows a second;
//   (d) the engine's way: each row arrives without a place and settles 20 ms later, 2,000 a
//       second, fed from an event loop whose 10 ms ticks are watched: the process's CPU per row
//       with the journal alone and with both outputs, the longest gap between ticks, and the
//       time from a row's arrival (its place's settling) to PostgreSQL and to a subscriber;
//   (e) finding the current run's rows that a save lacks in a 1,000,000-row journal, as a
//       recovery does: the run one of many, and the run as the whole journal.
// Servers are private, on loopback, in temporary folders.
//
//   bench_journal [--scale F] [--engine] [--journal-only]
//   (F shortens every part, for a quick look; --engine runs only (d); --journal-only leaves out
//   the outputs)

#include "BenchRows.h"
#include "CMosquittoBroker.h"
#include "CPostgresServer.h"
#include "journal/CJournal.h"
#include "journal/CJournalReader.h"
#include "outputs/CMqttOutput.h"
#include "outputs/CPostgresOutput.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <vector>

namespace {

// The journal file lies inside the caller's temporary folder, so that folder must outlive the
// journal. The callers declare the folder first, and it is then destroyed after the journal and
// removed with the file in it.
CJournal::SOptions Options(const QTemporaryDir &dir)
{
    CJournal::SOptions o;
    o.path = dir.path() + QStringLiteral("/Journal.sqlite");
    o.collectorId = QStringLiteral("bench");
    return o;
}

// Sorts its own copy, so the caller's samples keep their order. The index is p times the count,
// cut to a whole number and held to the last element: with 10 samples, 0.5 takes index 5 (the
// sixth smallest) and 0.99 takes index 9 (the largest). No samples gives 0, which looks the same
// as a true 0 ms when printed.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Each row arrives and settles at once, with no pacing and no event loop, so this gives the most
// one thread can push through. The rate runs until Flush returns and so covers the writer's work
// too, not just the handing over.
void JournalAlone(int rows)
{
    QTemporaryDir dir;
    CJournal journal(Options(dir));
    journal.Open();
    journal.RunStarted({QUuid::createUuid(), QDateTime::currentDateTime(), QString()});
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<SRowRecord> made;
    // All rows are made before any clock starts, which keeps the cost of MakeRow's string
    // formatting out of the figures.
    made.reserve(size_t(rows));
    for (int i = 1; i <= rows; ++i)
        made.push_back(MakeRow(quint64(i), now));

    const double threadBefore = CpuSeconds(RUSAGE_THREAD);
    const double processBefore = CpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    for (SRowRecord &row : made) {
        journal.RowArrived(row);
        row.outcome = RowOutcome::Written;
        journal.RowSettled(row);
    }
    // Read before Flush, so that it holds just the cost of the RowArrived and RowSettled calls on
    // this thread. The process figure below is read after Flush and takes in the writer's share: 2
    // s of CPU over 200,000 rows would print as 10 us.
    const double handed = CpuSeconds(RUSAGE_THREAD) - threadBefore;
    journal.Flush();
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double process = CpuSeconds(RUSAGE_SELF) - processBefore;
    std::printf("(a) journal alone, %d rows: %.0f rows/s sustained; CPU per row %.2f us on the "
                "handing thread, %.2f us in all (the writer included)\n",
                rows, rows / seconds, handed / rows * 1e6, process / rows * 1e6);
}

// Nanoseconds of CPU each thread of the process has had, by thread id, with its name.
std::map<QString, std::pair<QString, qint64>> ThreadTimes()
{
    std::map<QString, std::pair<QString, qint64>> times;
    // Linux lists the threads of a process here, one folder per thread id. Keying by id keeps
    // threads of the same name apart.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        // The first field of schedstat is the time spent on the CPU in nanoseconds. A thread that
        // ends between the listing and the opening of its files is left out.
        QFile sched(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (comm.open(QIODevice::ReadOnly) && sched.open(QIODevice::ReadOnly))
            times[tid] = {QString::fromUtf8(comm.readAll().trimmed()),
                          sched.readAll().split(' ').value(0).toLongLong()};
    }
    return times;
}

struct SPaced
{
    double cpuPerRow = 0;          // microseconds, the whole process
    qint64 longestGap = 0;         // milliseconds between 10 ms ticks of the feeding loop
    std::vector<qint64> settledMs; // by sequence: when the row's place was handed over
    QString threads;               // CPU per row of each thread that had any, in us
};

// Feeds rows from timers, as the engine does, so the loop sleeps between them; ends once every
// row is handed over and drained says so (or after a minute).
SPaced Paced(CJournal &journal, int total, const std::function<bool()> &drained)
{
    // At 2,000 rows a second and a 2 ms feed timer, a tick hands over about four rows.
    constexpr int kRate = 2000;
    constexpr qint64 kSettleMs = 20;
    SPaced result;
    // One entry more than there are rows, because sequences start at 1 and index it directly;
    // entry 0 stays unused. The values are wall-clock milliseconds since the epoch, so EngineLoad
    // can subtract them from times stamped by PostgreSQL and by the subscriber.
    result.settledMs.assign(size_t(total) + 1, 0);
    std::deque<SRowRecord> unsettled;
    int sent = 0;
    QElapsedTimer clock;
    QElapsedTimer tick;
    QTimer feed;
    QTimer ticker;
    QEventLoop loop;
    feed.setTimerType(Qt::PreciseTimer);
    feed.setInterval(2);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // The number due comes from the time elapsed, not from a count of ticks, so a late tick
        // catches up: at 50 ms, 100 rows are due whatever happened before. The cap at total ends
        // the feed.
        for (const int due = int(std::min<qint64>(total, now * kRate / 1000)); sent < due;) {
            SRowRecord row = MakeRow(quint64(++sent), QDateTime::currentDateTime());
            // The queue keeps the complete row with its place, while the copy handed to RowArrived
            // has its place blanked just below. The place thus reaches the journal with
            // RowSettled. Pushing after the blanking would lose it.
            unsettled.push_back(row);
            row.sheetNumber = 0;
            row.sheetName.clear();
            row.row = 0;
            journal.RowArrived(row);
        }
        // Rows are queued in order of arrival, so looking at the front is enough: once it is too
        // young, the ones behind it are too. Since this runs on feed ticks, a row settles at the
        // first tick at least 20 ms after its arrival.
        const qint64 wall = QDateTime::currentMSecsSinceEpoch();
        while (!unsettled.empty() &&
               wall - unsettled.front().arrival.toMSecsSinceEpoch() >= kSettleMs) {
            SRowRecord &row = unsettled.front();
            row.outcome = RowOutcome::Written;
            journal.RowSettled(row);
            // Must come before pop_front, as row refers to the element in the queue.
            result.settledMs[size_t(row.sequence)] = QDateTime::currentMSecsSinceEpoch();
            unsettled.pop_front();
        }
        // drained is asked only after the last row has settled, and then again on each tick until
        // it agrees. The time limit is the feeding time plus a minute: for 20,000 rows, 10 s + 60
        // s = 70 s.
        if (sent == total && unsettled.empty() &&
            (drained() || clock.elapsed() > 60000 + total * 1000 / kRate))
            loop.quit();
    });
    // This timer shares the loop with the feed, so any call that holds the thread, such as a slow
    // RowArrived, delays the tick and shows up as a longer gap. Undisturbed, the gap stays near 10
    // ms.
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { result.longestGap = std::max(result.longestGap, tick.restart()); });
    const auto threadsBefore = ThreadTimes();
    const double before = CpuSeconds(RUSAGE_SELF);
    clock.start();
    tick.start();
    ticker.start(10);
    feed.start();
    loop.exec();
    // Counts the whole process, threads that ended during the run included; those are absent from
    // the list by thread below, so the parts need not add up to this figure. 0.6 s over 20,000
    // rows gives 30 us.
    result.cpuPerRow = (CpuSeconds(RUSAGE_SELF) - before) / total * 1e6;
    for (const auto &[tid, time] : ThreadTimes()) {
        const auto was = threadsBefore.find(tid);
        // A thread started during the run has no earlier reading and counts from 0. Nanoseconds
        // become microseconds per row: 40,000,000 ns over 20,000 rows is 2 us.
        const double us =
            double(time.second - (was == threadsBefore.end() ? 0 : was->second.second)) / 1e3 /
            total;
        // Leaves out threads with little to do; at 20,000 rows the limit is 10 ms of CPU in all.
        if (us >= 0.5)
            result.threads += QStringLiteral(" %1 %2;").arg(time.first).arg(us, 0, 'f', 1);
    }
    return result;
}

// Runs the same paced load three times, each on a new journal: alone, as the baseline for the
// ratio; with both outputs and nobody subscribed; and with a subscriber, for the delays. Both
// servers must be running already.
void EngineLoad(CPostgresServer &postgres, CMosquittoBroker &broker,
                const SPostgresSettings &pgSettings, const SMqttSettings &mqttSettings, int total)
{
    double alone = 0;
    {
        QTemporaryDir folder;
        CJournal journal(Options(folder));
        journal.Open();
        journal.RunStarted({QUuid::createUuid(), QDateTime::currentDateTime(), QString()});
        // With no output to wait for, the run is over once the journal is flushed. The flush
        // happens inside Paced's measured span, so the writer's last batch counts in the CPU per
        // row.
        const SPaced run = Paced(journal, total, [&] {
            journal.Flush();
            return true;
        });
        alone = run.cpuPerRow;
        std::printf("(d) %d rows at 2000/s, placed 20 ms later: journal alone %.1f us CPU per"
                    " row (by thread:%s), longest gap between 10 ms ticks %lld ms\n",
                    total, run.cpuPerRow, qPrintable(run.threads), run.longestGap);
    }
    // The pass without a subscriber gives the CPU figure, so no work of receiving messages can
    // fall into it. The pass with one gives the delays and prints no CPU figure.
    for (const bool subscribed : {false, true}) {
        // Sequences start at 1 in each pass, so rows left from an earlier pass or part would mix
        // with the new ones in the query below. The columns added further down would also exist
        // already.
        postgres.Query(QStringLiteral("DROP TABLE IF EXISTS weighings"));
        QTemporaryDir folder;
        CJournal journal(Options(folder));
        journal.Open();
        journal.RunStarted({QUuid::createUuid(), QDateTime::currentDateTime(), QString()});
        // The outputs get the journal's path rather than its rows; the Committed signal tells them
        // when to look for more. Declared after the journal, they are destroyed before it.
        CPostgresOutput pg(pgSettings, journal.Options().path);
        CMqttOutput mqtt(mqttSettings, QStringLiteral("bench"), journal.Options().path);
        QObject::connect(&journal, &CJournal::Committed, &pg, &CPostgresOutput::Wake);
        QObject::connect(&journal, &CJournal::Committed, &mqtt, &CMqttOutput::Wake);
        qint64 pgPlaced = 0;
        qint64 mqttPlaced = 0;
        // The end of the run is judged by comparing the last position reported with total, one
        // placement to a row. This relies on the journal being new in each pass.
        QObject::connect(&pg, &CPostgresOutput::PlacementsForwarded,
                         [&](qint64 p) { pgPlaced = p; });
        QObject::connect(&mqtt, &CMqttOutput::PlacementsForwarded,
                         [&](qint64 p) { mqttPlaced = p; });
        std::unique_ptr<CMqttSubscriber> subscriber;
        if (subscribed) {
            subscriber = std::make_unique<CMqttSubscriber>(broker.Port(), "ponderix/bench/#");
            // The subscription must stand before the outputs start, since a broker does not pass
            // on ordinary messages published before it. The events have to be processed by hand
            // here, as no event loop is running yet.
            while (!subscriber->IsSubscribed())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        pg.Start();
        mqtt.Start();
        while (!pg.IsUp() || !mqtt.IsUp())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Nothing here creates the table, so this waits until the PostgreSQL output is up, and it
        // comes before the first row so that all rows get the columns. The default stamps a row as
        // it is inserted; now() would give the start of the transaction, the same for a whole
        // batch. The trigger stamps placed when an update sets sheet_row, which is how a place
        // that follows its row shows itself.
        postgres.Query(QStringLiteral(
            "ALTER TABLE weighings ADD COLUMN committed timestamptz DEFAULT clock_timestamp(),"
            " ADD COLUMN placed timestamptz;"
            " CREATE FUNCTION placed() RETURNS trigger AS $$ BEGIN"
            " NEW.placed := clock_timestamp(); RETURN NEW; END $$ LANGUAGE plpgsql;"
            " CREATE TRIGGER placed BEFORE UPDATE OF sheet_row ON weighings FOR EACH ROW"
            " EXECUTE FUNCTION placed()"));
        const SPaced run =
            Paced(journal, total, [&] { return pgPlaced >= total && mqttPlaced >= total; });
        // Dropping the table in the next pass would leave the function behind, and creating it
        // again would then fail. CASCADE takes the trigger along; the placed column stays for the
        // query below.
        postgres.Query(QStringLiteral("DROP FUNCTION placed CASCADE"));
        if (!subscribed) {
            std::printf("    with both outputs (no subscriber): %.1f us CPU per row (by thread:%s),"
                        " %.2f x the journal alone; longest gap between ticks %lld ms\n",
                        run.cpuPerRow, qPrintable(run.threads), run.cpuPerRow / alone,
                        run.longestGap);
            continue;
        }
        std::vector<double> pgRows;
        std::vector<double> pgPlaces;
        // Each line holds the sequence, the milliseconds from arrival to insert, and the time of
        // placing in milliseconds since the epoch, or 0 if no update placed the row. Without the
        // coalesce, a null there would turn the whole joined line into null.
        for (const QString &line : postgres.Query(QStringLiteral(
                 "SELECT sequence || ' ' || extract(epoch FROM committed - arrival) * 1000 || ' '"
                 " || coalesce(extract(epoch FROM placed) * 1000, 0) FROM weighings"))) {
            const QStringList parts = line.split(QLatin1Char(' '));
            pgRows.push_back(parts.value(1).toDouble());
            // A row without an update has no settling delay to measure and is left out; its 0
            // would otherwise give a huge negative delay.
            if (parts.value(2).toDouble() > 0)
                pgPlaces.push_back(parts.value(2).toDouble() -
                                   double(run.settledMs.at(size_t(parts.value(0).toInt()))));
        }
        std::vector<double> mqttRows;
        std::vector<double> mqttPlaces;
        // The subscription takes in both kinds of message. A row message carries its own arrival
        // time, while a placement is matched through its sequence to the moment Paced settled that
        // row.
        for (const auto &m : subscriber->Messages()) {
            const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
            if (m.topic.endsWith("/row"))
                mqttRows.push_back(
                    double(QDateTime::fromString(o.value("arrival").toString(), Qt::ISODateWithMs)
                               .msecsTo(m.received)));
            else if (m.topic.endsWith("/placement"))
                mqttPlaces.push_back(double(m.received.toMSecsSinceEpoch() -
                                            run.settledMs.at(size_t(o.value("sequence").toInt()))));
        }
        std::printf("    arrival to PostgreSQL median %.0f ms, p99 %.0f ms; settling to its place"
                    " there median %.0f ms, p99 %.0f ms (%zu rows)\n",
                    Percentile(pgRows, 0.5), Percentile(pgRows, 0.99), Percentile(pgPlaces, 0.5),
                    Percentile(pgPlaces, 0.99), pgRows.size());
        std::printf("    arrival to the subscriber median %.0f ms, p99 %.0f ms (%zu rows);"
                    " settling to its placement median %.0f ms, p99 %.0f ms (%zu)\n",
                    Percentile(mqttRows, 0.5), Percentile(mqttRows, 0.99), mqttRows.size(),
                    Percentile(mqttPlaces, 0.5), Percentile(mqttPlaces, 0.99), mqttPlaces.size());
    }
}

// A journal of total rows in runs of runRows, every row written; a save after the first half of
// the last run. The time RowsMissingFrom takes for that save, and how many rows it gives.
void LackingRows(int total, int runRows)
{
    QTemporaryDir dir;
    CJournal::SOptions options = Options(dir);
    options.maxMegabytes = 8192;
    CJournal journal(options);
    journal.Open();
    const QDateTime now = QDateTime::currentDateTime();
    SWorkbookSave save{QString(), now, 1};
    // Each run gets its own id, and sequences start again at 1 in each. The last run may be
    // shorter, as it takes what is left of total.
    for (int written = 0; written < total;) {
        journal.RunStarted({QUuid::createUuid(), now, QString()});
        const int rows = std::min(runRows, total - written);
        for (int i = 1; i <= rows; ++i) {
            SRowRecord row = MakeRow(quint64(i), now);
            // Keeps the row number within 1 to 65,536, where MakeRow's own would do so only up to
            // a limit: i = 65,535 gives 65,536, and i = 65,536 gives 1 again.
            row.row = 1 + i % 65536;
            journal.RowArrived(row);
            row.outcome = RowOutcome::Written;
            // Splits the run at its middle: in a run of 10,000, rows 1 to 5,000 get 0 and the rest
            // get 1.
            row.writtenBeforeSave = i <= rows / 2 ? 0 : 1;
            journal.RowSettled(row);
            if (i % 20000 == 0)
                journal.Flush(); // batches as a collection makes them
        }
        written += rows;
        // The last run is left open on purpose of the search: RowsMissingFrom is asked about the
        // current run, so one must still be going on.
        if (written < total)
            journal.RunEnded();
    }
    // Gets all rows written before the timer starts, so that the search is timed without the
    // writer's backlog.
    journal.Flush();
    QElapsedTimer timer;
    timer.start();
    timer.start();
    const auto lacking = journal.RowsMissingFrom(save);
    // The result is tested before it is used; no result prints as 0 rows, just like an empty one.
    std::printf("(e) %d-row journal, the current run %d rows: its %zu lacking rows found in "
                "%.3f s\n",
                total, std::min(runRows, total), lacking ? lacking->size() : size_t(0),
                double(timer.nsecsElapsed()) / 1e9);
}

} // namespace

// Parts (a) and (e) come first because they need no servers; (b), (c) and (d) follow on one
// PostgreSQL server and one broker. With both --engine and --journal-only given, no part runs.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    double scale = 1;
    bool engineOnly = false;
    bool journalOnly = false;
    for (int i = 1; i < argc; ++i) {
        // The lower bound keeps row counts above zero. They are divisors in the figures, and
        // LackingRows would never finish with runs of 0 rows. Text that is not a number reads as 0
        // and so becomes 0.01.
        if (qstrcmp(argv[i], "--scale") == 0 && i + 1 < argc)
            scale = std::max(0.01, QByteArray(argv[i + 1]).toDouble());
        engineOnly = engineOnly || qstrcmp(argv[i], "--engine") == 0;
        journalOnly = journalOnly || qstrcmp(argv[i], "--journal-only") == 0;
    }

    if (!engineOnly) {
        JournalAlone(int(200000 * scale));
        // At full scale the journal of 1,000,000 rows is made of 100 runs, then 10, then a single
        // one, so the times show whether the search depends on the run's size or the journal's.
        for (const int runRows : {10000, 100000, 1000000})
            LackingRows(int(1000000 * scale), int(runRows * scale));
    }
    if (journalOnly)
        return 0;

    CPostgresServer postgres;
    CMosquittoBroker broker;
    // If PostgreSQL does not start, the broker is not tried. Results of the parts above are
    // already printed by then.
    if (!postgres.Start() || !broker.Start()) {
        std::printf("no servers: %s%s\n", qPrintable(postgres.Error()), qPrintable(broker.Error()));
        return 1;
    }
    // Lives until main ends, because the settings below hold the path of the password file in it
    // and are used by all the parts that follow.
    const QTemporaryDir dir;
    const QString passwordFile = dir.path() + QStringLiteral("/pw");
    QFile pw(passwordFile);
    pw.open(QIODevice::WriteOnly);
    pw.write(CPostgresServer::Password().toUtf8());
    pw.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Closing writes out what is still buffered, so the file is complete before an output is given
    // its path.
    pw.close();
    const SPostgresSettings pgSettings{postgres.ConnectionString(), passwordFile,
                                       QStringLiteral("weighings")};
    SMqttSettings mqttSettings;
    mqttSettings.host = QStringLiteral("127.0.0.1");
    mqttSettings.port = broker.Port();
    if (engineOnly) {
        EngineLoad(postgres, broker, pgSettings, mqttSettings, int(20000 * scale));
        return 0;
    }

    // (b) a paced load with both outputs running.
    {
        QTemporaryDir folder;
        CJournal journal(Options(folder));
        journal.Open();
        const SRunInfo run{QUuid::createUuid(), QDateTime::currentDateTime(), QString()};
        journal.RunStarted(run);
        CPostgresOutput pg(pgSettings, journal.Options().path);
        CMqttOutput mqtt(mqttSettings, QStringLiteral("bench"), journal.Options().path);
        QObject::connect(&journal, &CJournal::Committed, &pg, &CPostgresOutput::Wake);
        QObject::connect(&journal, &CJournal::Committed, &mqtt, &CMqttOutput::Wake);
        // The + stands for exactly one topic level, and placements are not subscribed to, so the
        // number of messages can be compared with the number of rows.
        CMqttSubscriber subscriber(broker.Port(), "ponderix/bench/+/row");
        while (!subscriber.IsSubscribed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        pg.Start();
        mqtt.Start();
        while (!pg.IsUp() || !mqtt.IsUp())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        postgres.Query(QStringLiteral("ALTER TABLE weighings ADD COLUMN IF NOT EXISTS committed"
                                      " timestamptz DEFAULT clock_timestamp()"));

        const int rate = 2000;
        const int total = int(rate * 10 * scale);
        QElapsedTimer clock;
        clock.start();
        // Rows are fed by elapsed time, as in Paced: 3 ms in, 6 rows are due. The inner loop also
        // checks total, since due keeps growing past it. Here rows only arrive, with their place
        // already set, and are not settled.
        for (int sent = 0; sent < total;) {
            const int due = int(clock.elapsed() * rate / 1000);
            for (; sent < due && sent < total; ++sent)
                journal.RowArrived(MakeRow(quint64(sent + 1), QDateTime::currentDateTime()));
            // Gives the signals and the outputs a turn on this thread between batches. It returns
            // when no events are pending, so unlike Paced this loop does not sleep.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        // One limit of 30 s covers both waits: what PostgreSQL uses up is gone for the subscriber.
        // If it runs out, the figures cover what has arrived, and the printed counts tell how much
        // that was.
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 30000 &&
               postgres.Query(QStringLiteral("SELECT count(*) FROM weighings")).value(0).toInt() <
                   total)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        while (wait.elapsed() < 30000 && subscriber.Messages().size() < total)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

        std::vector<double> pgDelays;
        for (const QString &ms : postgres.Query(QStringLiteral(
                 "SELECT extract(epoch FROM committed - arrival) * 1000 FROM weighings")))
            pgDelays.push_back(ms.toDouble());
        std::vector<double> mqttDelays;
        for (const auto &m : subscriber.Messages()) {
            const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
            const QDateTime arrival =
                QDateTime::fromString(o.value("arrival").toString(), Qt::ISODateWithMs);
            mqttDelays.push_back(double(arrival.msecsTo(m.received)));
        }
        std::printf("(b) %d rows at %d/s: arrival to PostgreSQL commit median %.0f ms, p99 %.0f "
                    "ms (%zu rows); to the MQTT subscriber median %.0f ms, p99 %.0f ms (%zu "
                    "messages)\n",
                    total, rate, Percentile(pgDelays, 0.5), Percentile(pgDelays, 0.99),
                    pgDelays.size(), Percentile(mqttDelays, 0.5), Percentile(mqttDelays, 0.99),
                    mqttDelays.size());
    }

    // (c) a backlog drained into each output.
    {
        // The outputs of (b) are gone with their block, so the new output below starts without
        // their rows or the added column.
        postgres.Query(QStringLiteral("DROP TABLE weighings"));
        QTemporaryDir folder;
        CJournal journal(Options(folder));
        journal.Open();
        journal.RunStarted({QUuid::createUuid(), QDateTime::currentDateTime(), QString()});
        const int backlog = int(100000 * scale);
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 1; i <= backlog; ++i)
            journal.RowArrived(MakeRow(quint64(i), now));
        // The backlog must be completely written before LastPosition is read, as that position is
        // the mark both drains have to reach.
        journal.Flush();
        CJournalReader reader;
        reader.Open(journal.Options().path);
        const qint64 last = reader.LastPosition();
        {
            QElapsedTimer read;
            read.start();
            qint64 at = 0;
            size_t n = 0;
            for (;;) {
                // Reads on from the position of the last row received until a batch comes back
                // empty. The batch size is the PostgreSQL output's own, so the rate can be set
                // beside that drain to see how much of its time is reading.
                const auto rows = reader.RowsAfter(at, CPostgresOutput::kBatchRows);
                if (rows.empty())
                    break;
                n += rows.size();
                at = rows.back().position;
            }
            std::printf("    reading the backlog from the journal alone: %.0f rows/s\n",
                        double(n) / (double(read.nsecsElapsed()) / 1e9));
        }

        // A template, because the two outputs are separate classes that each have a Forwarded
        // signal and a Start. The reference must be stripped from the type before the signal can
        // be named through it.
        const auto drain = [&](auto &output, const char *name) {
            qint64 reached = 0;
            // Connected before Start, so that no early report is missed. The time therefore
            // includes whatever Start needs to get going, and ends after 300 s at the latest, give
            // or take one round of events.
            QObject::connect(&output, &std::remove_reference_t<decltype(output)>::Forwarded,
                             [&](qint64 position) { reached = position; });
            QElapsedTimer timer;
            timer.start();
            output.Start();
            while (reached < last && timer.elapsed() < 300000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            std::printf("(c) %d-row backlog into %s: %.1f s, %.0f rows/s\n", backlog, name, seconds,
                        backlog / seconds);
        };
        CPostgresOutput pg(pgSettings, journal.Options().path);
        drain(pg, "PostgreSQL");
        // Made only after the PostgreSQL drain has returned, so that the two are timed one after
        // the other.
        CMqttOutput mqtt(mqttSettings, QStringLiteral("bench"), journal.Options().path);
        drain(mqtt, "MQTT");
    }
    EngineLoad(postgres, broker, pgSettings, mqttSettings, int(20000 * scale));
    return 0;
}
