#include "journal/CJournal.h"

#include "config/CModalQuestions.h"
#include "journal/CJournalReader.h"
#include "journal/JournalLog.h"
#include "journal/JournalRow.h"
#include "journal/JournalSchema.h"
#include "journal/JournalSettings.h"
#include "journal/SqliteDb.h"

#include <QDateTime>
#include <QMetaObject>

#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>

namespace {

constexpr qint64 kMegabyte = 1024 * 1024;
constexpr qint64 kPageSize = 4096;
// Pruning by size starts above this share of the limit and stops below the second one, so it
// runs now and then, not at every commit.
constexpr double kPruneAbove = 0.9;
constexpr double kPruneDownTo = 0.8;
// A burst is committed before the period ends once this many entries wait.
constexpr size_t kBatchLimit = 5000;

// Options may be set by hand: a limit past what settings accept is taken as the largest.
qint64 LimitBytes(qint64 maxMegabytes)
{
    return std::clamp<qint64>(maxMegabytes, 1, SJournalSettings::kMaxMegabytes) * kMegabyte;
}

qint64 UsedBytes(CSqliteDb &db)
{
    return (db.Scalar("PRAGMA page_count", 0) - db.Scalar("PRAGMA freelist_count", 0)) *
           db.Scalar("PRAGMA page_size", 4096);
}

} // namespace

CJournal::CJournal(SOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{}

CJournal::~CJournal()
{
    if (m_writer.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_writer.join();
    }
}

bool CJournal::Open()
{
    m_db = std::make_unique<CSqliteDb>();
    const qint64 maxPages = std::max<qint64>(16, LimitBytes(m_options.maxMegabytes) / kPageSize);
    const QByteArray limit = "PRAGMA max_page_count=" + QByteArray::number(maxPages);
    const bool ok = m_db->Open(m_options.path, true) &&
                    m_db->Exec("PRAGMA page_size=4096; PRAGMA journal_mode=WAL;"
                               " PRAGMA synchronous=FULL;") &&
                    m_db->Exec(limit.constData()) && PrepareJournalSchema(*m_db) && Prune(false);
    if (!ok) {
        const QString why = m_db->Error();
        m_db.reset();
        {
            std::lock_guard lock(m_mutex);
            m_failed = true;
        }
        ReportFailure(QStringLiteral("The journal %1 cannot be opened (%2); collection goes on "
                                     "without it.")
                          .arg(m_options.path, why));
        return false;
    }
    qCInfo(lcJournal, "journal %s opened for collector %s", qPrintable(m_options.path),
           qPrintable(m_options.collectorId));
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    m_writer = std::thread([this] { WriterLoop(); });
    return true;
}

bool CJournal::IsWorking() const
{
    std::lock_guard lock(m_mutex);
    return m_open && !m_failed;
}

void CJournal::Flush()
{
    std::unique_lock lock(m_mutex);
    if (!m_writer.joinable())
        return;
    const quint64 target = m_queuedCount;
    m_flush = true;
    m_wake.notify_all();
    m_progress.wait(lock, [&] { return m_doneCount >= target || m_failed; });
}

void CJournal::RunStarted(const SRunInfo &run)
{
    {
        std::lock_guard lock(m_mutex);
        m_currentRun = run.runId;
    }
    Enqueue(run);
}

std::optional<std::vector<SRowRecord>>
CJournal::RowsMissingFrom(const std::optional<SWorkbookSave> &save)
{
    Flush();
    QUuid runId;
    {
        std::lock_guard lock(m_mutex);
        if (!m_open || m_failed || m_currentRun.isNull())
            return std::nullopt;
        runId = m_currentRun;
    }
    // A handle of its own: the writer's belongs to its thread, and so may the caller.
    CJournalReader reader;
    if (!reader.Open(m_options.path))
        return std::nullopt;
    const auto run = reader.FindRun(runId.toString(QUuid::WithoutBraces));
    if (!run)
        return std::nullopt;
    std::vector<SJournalRow> rows = reader.RowsOfRun(
        run->id, [&](const SRowRecord &place) { return SWorkbookSave::Lacks(save, place); });
    std::vector<SRowRecord> missing;
    missing.reserve(rows.size());
    for (SJournalRow &row : rows)
        missing.push_back(std::move(row.record));
    return missing;
}

void CJournal::RowArrived(const SRowRecord &row)
{
    Enqueue(SArrived{row});
}

void CJournal::RowSettled(const SRowRecord &row)
{
    Enqueue(SSettled{row});
}

void CJournal::WorkbookSaved(const SWorkbookSave &save)
{
    Enqueue(save);
}

void CJournal::RunEnded()
{
    Enqueue(SEnded{});
}

void CJournal::Enqueue(Op op)
{
    std::lock_guard lock(m_mutex);
    if (m_failed || !m_writer.joinable())
        return;
    if (m_queue.empty())
        m_firstQueued = std::chrono::steady_clock::now();
    m_queue.push_back(std::move(op));
    ++m_queuedCount;
    if (m_queue.size() == 1 || m_queue.size() >= kBatchLimit)
        m_wake.notify_one();
}

void CJournal::WriterLoop()
{
    auto nextPrune = std::chrono::steady_clock::now() + m_options.prunePeriod;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait_until(lock, nextPrune, [&] { return m_stop || m_flush || !m_queue.empty(); });
        if (!m_queue.empty() && !m_stop && !m_flush)
            m_wake.wait_until(lock, m_firstQueued + m_options.commitPeriod,
                              [&] { return m_stop || m_flush || m_queue.size() >= kBatchLimit; });
        std::vector<Op> batch;
        batch.swap(m_queue);
        const bool stop = m_stop;
        m_flush = false;
        const bool failed = m_failed;
        lock.unlock();

        bool ok = true;
        QString why;
        if (!failed && !batch.empty()) {
            ok = WriteBatch(batch);
            if (!ok)
                why = m_db->Error();
        }
        if (ok && !failed && std::chrono::steady_clock::now() >= nextPrune) {
            nextPrune = std::chrono::steady_clock::now() + m_options.prunePeriod;
            ok = Prune(false);
            if (!ok)
                why = m_db->Error();
        }
        const qint64 position = m_lastPosition;

        lock.lock();
        m_doneCount += batch.size();
        if (!ok && !m_failed) {
            m_failed = true;
            m_queue.clear();
            m_doneCount = m_queuedCount;
            QMetaObject::invokeMethod(
                this,
                [this, why] {
                    ReportFailure(QStringLiteral("The journal %1 cannot be written (%2); "
                                                 "collection goes on without it.")
                                      .arg(m_options.path, why));
                },
                Qt::QueuedConnection);
        } else if (ok && !failed && !batch.empty()) {
            QMetaObject::invokeMethod(
                this, [this, position] { emit Committed(position); }, Qt::QueuedConnection);
        }
        m_progress.notify_all();
        if (stop && m_queue.empty())
            break;
    }
    lock.unlock();
    for (auto *stmt :
         {&m_insertRun, &m_insertRow, &m_settleRow, &m_insertPlacement, &m_insertSave, &m_endRun})
        stmt->reset();
    m_db.reset();
}

void CJournal::SettleInBatch(std::vector<Op> &batch)
{
    // Most rows are settled within a commit period of their arrival: one insert of the settled
    // row instead of an insert and an update.
    std::unordered_map<quint64, SArrived *> arrivals;
    for (Op &op : batch) {
        if (auto *arrived = std::get_if<SArrived>(&op)) {
            arrivals[arrived->row.sequence] = arrived;
        } else if (auto *settled = std::get_if<SSettled>(&op)) {
            const auto found = arrivals.find(settled->row.sequence);
            if (found == arrivals.end())
                continue;
            SRowRecord &row = found->second->row;
            const SRowRecord &place = settled->row;
            row.sheetNumber = place.sheetNumber;
            row.sheetName = place.sheetName;
            row.row = place.row;
            row.outcome = place.outcome;
            row.writtenBeforeSave = place.writtenBeforeSave;
            settled->arrival = found->second;
        } else if (std::holds_alternative<SRunInfo>(op) || std::holds_alternative<SEnded>(op)) {
            arrivals.clear(); // sequences are a run's own
        }
    }
}

bool CJournal::WriteBatch(std::vector<Op> &batch)
{
    CSqliteDb &db = *m_db;
    SettleInBatch(batch);
    const qint64 runRowId = m_runRowId;
    for (int attempt = 0;; ++attempt) {
        bool ok = db.Exec("BEGIN");
        for (size_t i = 0; ok && i < batch.size(); ++i)
            ok = Apply(batch[i]);
        if (ok && db.Exec("COMMIT")) {
            m_lastPosition = m_arrivedPosition;
            return true;
        }
        const QString why = db.Error();
        const int code = db.ErrorCode();
        if (!sqlite3_get_autocommit(db.Handle()))
            db.Exec("ROLLBACK");
        m_runRowId = runRowId;
        // At the size limit SQLite drops the whole transaction: make room from the oldest rows
        // and write the batch once more. A journal that still cannot grow is unwritable.
        if (code == SQLITE_FULL && attempt == 0 && db.Exec("BEGIN") && Prune(true) &&
            db.Exec("COMMIT"))
            continue;
        if (!sqlite3_get_autocommit(db.Handle()))
            db.Exec("ROLLBACK");
        db.SetError(why, code);
        return false;
    }
}

CSqliteStmt &CJournal::Prepared(std::unique_ptr<CSqliteStmt> &stmt, const char *sql)
{
    if (!stmt)
        stmt = std::make_unique<CSqliteStmt>(*m_db, sql);
    stmt->Reset();
    return *stmt;
}

bool CJournal::Apply(Op &op)
{
    CSqliteDb &db = *m_db;
    if (auto *run = std::get_if<SRunInfo>(&op)) {
        CSqliteStmt &stmt = Prepared(m_insertRun, "INSERT INTO runs(run_id, collector_id, started,"
                                                  " started_ms, workbook) VALUES(?,?,?,?,?)");
        stmt.BindText(1, run->runId.toString(QUuid::WithoutBraces));
        stmt.BindText(2, m_options.collectorId);
        stmt.BindText(3, IsoMoment(run->started));
        stmt.Bind(4, run->started.toMSecsSinceEpoch());
        stmt.BindText(5, run->workbook);
        stmt.Step();
        if (!stmt.Done())
            return db.Fail("a run");
        stmt.Reset();
        m_runRowId = sqlite3_last_insert_rowid(db.Handle());
        return true;
    }
    if (auto *arrived = std::get_if<SArrived>(&op)) {
        if (m_runRowId == 0)
            return true; // a row outside a run has no identity
        const SRowRecord &r = arrived->row;
        // A sequence the run already has is the same row again; its one record stays.
        CSqliteStmt &stmt = Prepared(
            m_insertRow,
            "INSERT INTO rows(run, sequence, connection, description, arrival_ms,"
            " arrival_offset, time_stamp, date_stamp, received, vals, cells,"
            " sheet_number, sheet_name, row, outcome, written_before_save)"
            " VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(run, sequence) DO NOTHING");
        stmt.Bind(1, m_runRowId);
        stmt.Bind(2, qint64(r.sequence));
        stmt.Bind(3, r.connection + 1);
        stmt.Bind(4, r.description);
        // The moment as a number and its offset from UTC: no text to make for every row.
        stmt.Bind(5, r.arrival.toMSecsSinceEpoch());
        stmt.Bind(6, r.arrival.offsetFromUtc());
        stmt.Bind(7, r.stamps.time);
        stmt.Bind(8, r.stamps.date);
        stmt.Bind(9, r.received);
        stmt.Bind(10, EncodeValues(r.values));
        stmt.Bind(11, EncodeCells(r.cells));
        stmt.Bind(12, r.sheetNumber);
        stmt.BindText(13, r.sheetName);
        stmt.Bind(14, r.row);
        stmt.Bind(15, OutcomeCode(r.outcome));
        stmt.Bind(16, r.writtenBeforeSave);
        stmt.Step();
        if (!stmt.Done())
            return db.Fail("a row");
        stmt.Reset();
        arrived->position = 0;
        if (sqlite3_changes(db.Handle()) > 0)
            arrived->position = m_arrivedPosition = sqlite3_last_insert_rowid(db.Handle());
        return true;
    }
    if (auto *settled = std::get_if<SSettled>(&op)) {
        if (m_runRowId == 0)
            return true;
        // A row that arrived in this batch was stored settled; another is updated.
        qint64 position = settled->arrival ? settled->arrival->position : 0;
        if (!settled->arrival) {
            const SRowRecord &r = settled->row;
            // Found by the (run, sequence) index, however many rows wait.
            CSqliteStmt &stmt = Prepared(
                m_settleRow, "UPDATE rows SET outcome=?, sheet_number=?, sheet_name=?, row=?,"
                             " written_before_save=? WHERE run=? AND sequence=? RETURNING id");
            stmt.Bind(1, OutcomeCode(r.outcome));
            stmt.Bind(2, r.sheetNumber);
            stmt.BindText(3, r.sheetName);
            stmt.Bind(4, r.row);
            stmt.Bind(5, r.writtenBeforeSave);
            stmt.Bind(6, m_runRowId);
            stmt.Bind(7, qint64(r.sequence));
            if (stmt.Step()) {
                position = stmt.Int(0);
                stmt.Step();
            }
            if (!stmt.Done())
                return db.Fail("a row's outcome");
            stmt.Reset();
        }
        if (position == 0)
            return true;
        CSqliteStmt &placement =
            Prepared(m_insertPlacement, "INSERT INTO placements(row) VALUES(?)");
        placement.Bind(1, position);
        placement.Step();
        if (!placement.Done())
            return db.Fail("a row's placement");
        placement.Reset();
        return true;
    }
    if (auto *save = std::get_if<SWorkbookSave>(&op)) {
        CSqliteStmt &stmt =
            Prepared(m_insertSave,
                     "INSERT INTO saves(run, path, saved, saved_ms, number) VALUES(?,?,?,?,?)");
        stmt.Bind(1, m_runRowId);
        stmt.BindText(2, save->path);
        stmt.BindText(3, IsoMoment(save->saved));
        stmt.Bind(4, save->saved.toMSecsSinceEpoch());
        stmt.Bind(5, save->number);
        stmt.Step();
        if (!stmt.Done())
            return db.Fail("a save");
        stmt.Reset();
        return true;
    }
    if (std::holds_alternative<SEnded>(op)) {
        if (m_runRowId == 0)
            return true;
        CSqliteStmt &stmt = Prepared(m_endRun, "UPDATE runs SET ended=? WHERE id=?");
        stmt.BindText(1, IsoMoment(QDateTime::currentDateTime()));
        stmt.Bind(2, m_runRowId);
        stmt.Step();
        if (!stmt.Done())
            return db.Fail("a run's end");
        stmt.Reset();
        m_runRowId = 0;
        return true;
    }
    return true;
}

bool CJournal::Prune(bool forSpace)
{
    CSqliteDb &db = *m_db;
    const qint64 cutoff =
        QDateTime::currentDateTime().addDays(-m_options.keepDays).toMSecsSinceEpoch();
    for (const char *sql :
         {"DELETE FROM rows WHERE arrival_ms < ?", "DELETE FROM saves WHERE saved_ms < ?"}) {
        CSqliteStmt del(db, sql);
        del.Bind(1, cutoff);
        del.Step();
        if (!del.Done())
            return db.Fail("pruning by age");
    }

    const qint64 limit = LimitBytes(m_options.maxMegabytes);
    if (forSpace || UsedBytes(db) > qint64(double(limit) * kPruneAbove)) {
        while (UsedBytes(db) > qint64(double(limit) * kPruneDownTo)) {
            // The oldest run other than the current one goes whole; with only the current one
            // left, its oldest tenth.
            const qint64 oldest = db.Scalar("SELECT min(run) FROM rows", 0);
            if (oldest <= 0)
                break;
            CSqliteStmt del;
            if (oldest != m_runRowId) {
                del = CSqliteStmt(db, "DELETE FROM rows WHERE run=?");
                del.Bind(1, oldest);
            } else {
                const qint64 count = db.Scalar("SELECT count(*) FROM rows", 0);
                const qint64 first = db.Scalar("SELECT min(id) FROM rows", 0);
                del = CSqliteStmt(db, "DELETE FROM rows WHERE id < ?");
                del.Bind(1, first + std::max<qint64>(1, count / 10));
            }
            del.Step();
            if (!del.Done())
                return db.Fail("pruning by size");
        }
    }
    // Placements go with the oldest rows; one of a row pruned out of order is only skipped by
    // readers until the oldest rows pass it.
    if (!db.Exec("DELETE FROM placements WHERE row < coalesce((SELECT min(id) FROM rows),"
                 " (SELECT max(row) + 1 FROM placements))"))
        return db.Fail("pruning placements");
    // Runs without rows are kept a day, so a short run still shows in the list.
    return db.Exec("DELETE FROM runs WHERE ended IS NOT NULL AND started_ms <"
                   " (strftime('%s','now') - 86400) * 1000"
                   " AND id NOT IN (SELECT DISTINCT run FROM rows)") ||
           db.Fail("pruning runs");
}

void CJournal::ReportFailure(const QString &why)
{
    if (m_failedSaid)
        return;
    m_failedSaid = true;
    qCWarning(lcJournal, "%s", qPrintable(why));
    emit Failed(why);
    if (m_questions)
        m_questions->Message(why, QStringLiteral("Journal"), CModalQuestions::Buttons::Ok,
                             CModalQuestions::Icon::Warning);
}
