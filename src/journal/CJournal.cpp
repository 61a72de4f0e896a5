#include "journal/CJournal.h"

#include "config/CModalQuestions.h"
#include "config/DiskReserve.h"
#include "journal/CJournalReader.h"
#include "journal/JournalLog.h"
#include "journal/JournalRow.h"
#include "journal/JournalSchema.h"
#include "journal/JournalSettings.h"
#include "journal/SqliteDb.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
// The least a journal past its limit grows by: room for a few large batches.
constexpr qint64 kMinGrowth = 8 * kMegabyte;
// How often an idle writer looks whether its file is still the one at the path.
constexpr std::chrono::seconds kFileCheckPeriod{2};

// Options may be set by hand: a limit past what settings accept is taken as the largest.
qint64 LimitBytes(qint64 maxMegabytes)
{
    return std::clamp<qint64>(maxMegabytes, 1, SJournalSettings::kMaxMegabytes) * kMegabyte;
}

// The rows pruning may take (?1 is the current run): none of the current run, none an output
// has yet to take (its rows or its placements), none of a run that never ended that its last
// save does not hold (outcome 1 is written).
constexpr char kPrunable[] =
    "run <> ?1"
    " AND id <= (SELECT coalesce(min(position), 9223372036854775807) FROM outputs"
    "  WHERE name NOT LIKE '%.placements' AND name NOT LIKE '%.anchors')"
    " AND id NOT IN (SELECT row FROM placements WHERE id > (SELECT coalesce(min(position),"
    "  9223372036854775807) FROM outputs WHERE name LIKE '%.placements'))"
    " AND NOT (run IN (SELECT id FROM runs WHERE ended IS NULL) AND NOT (outcome = 1 AND"
    "  written_before_save < coalesce((SELECT max(number) FROM saves"
    "  WHERE saves.run = rows.run), 0)))";

// Why the file at path may not be a file of the journal, empty when it may or when there is
// none: the rules of the data folder's other files (no link, a regular file of this user with
// one name), by its name alone. Never opened here: closing a descriptor of a file SQLite has
// open drops every lock this process holds on it, and another process could then take the
// journal's -wal away from under the writer.
QString RefusedFile(const QString &path, ino_t &inode)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    inode = st.st_ino;
    QString why;
    if (S_ISLNK(st.st_mode))
        why = QStringLiteral("it is a symbolic link");
    else if (!S_ISREG(st.st_mode))
        why = QStringLiteral("it is not a regular file");
    else if (st.st_uid != ::geteuid())
        why = QStringLiteral("it belongs to user %1").arg(st.st_uid);
    else if (st.st_nlink != 1)
        why = QStringLiteral("it has other names (hard links)");
    return why.isEmpty() ? why : QStringLiteral("%1 is refused: %2").arg(path, why);
}

QString RefusedFiles(const QString &path, ino_t &inode)
{
    ino_t other = 0;
    QString refused = RefusedFile(path, inode);
    for (const char *suffix : {"-wal", "-shm"})
        if (refused.isEmpty())
            refused = RefusedFile(path + QLatin1String(suffix), other);
    return refused;
}

// A step of the wall clock past this, either way, is an event.
constexpr qint64 kClockStepMs = 2000;

QByteArray Hex(const QByteArray &bytes)
{
    return bytes.toHex();
}

// Deleting rows moves their pages to the freelist without shrinking the file, so free pages are
// subtracted; otherwise the size loop in Prune would see no progress. With 1000 pages, 200 of them
// free, at 4096 bytes, 800 * 4096 = 3276800 bytes are in use.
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
        Enqueue(SEvent{
            QStringLiteral("collector stopped"), {}, QDateTime::currentDateTime(), true, {}, {}});
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_writer.join();
    }
}

bool CJournal::OpenFile()
{
    m_db = std::make_unique<CSqliteDb>();
    const qint64 maxPages = std::max<qint64>(16, LimitBytes(m_options.maxMegabytes) / kPageSize);
    const QByteArray limit = "PRAGMA max_page_count=" + QByteArray::number(maxPages);
    // Someone who could plant a link or a file under these names would have the rows written
    // (or read) where they chose: looked at before SQLite opens them and again once it has.
    ino_t checked = 0;
    if (const QString refused = RefusedFiles(m_options.path, checked); !refused.isEmpty()) {
        m_db->SetError(refused, SQLITE_CANTOPEN);
        return false;
    }
    // Made (0600) when missing; a name taken meanwhile is looked at below.
    if (!m_db->Open(m_options.path, true, true))
        return false;
    if (checked == 0)
        RefusedFile(m_options.path, checked);
    // Taken before anything is written, so a file put in its place later is told from it.
    struct stat st = {};
    if (::stat(QFile::encodeName(m_options.path).constData(), &st) == 0) {
        m_fileDevice = st.st_dev;
        m_fileInode = st.st_ino;
    }
    if (!(m_db->Exec("PRAGMA page_size=4096; PRAGMA journal_mode=WAL;"
                     " PRAGMA synchronous=FULL;") &&
          m_db->Exec(limit.constData()) && PrepareJournalSchema(*m_db)))
        return false;
    ino_t opened = 0;
    QString refused = RefusedFiles(m_options.path, opened);
    if (refused.isEmpty() && (opened != checked || m_fileInode != checked))
        refused = QStringLiteral("%1 was replaced while it was opened").arg(m_options.path);
    if (!refused.isEmpty()) {
        m_db->SetError(refused, SQLITE_CANTOPEN);
        m_db->Close();
        return false;
    }
    struct stat wal = {};
    m_walInode =
        ::stat(QFile::encodeName(m_options.path + QStringLiteral("-wal")).constData(), &wal) == 0
            ? wal.st_ino
            : 0;
    return LoadChains() && Prune(false);
}

bool CJournal::LoadChains()
{
    CSqliteStmt last(*m_db, "SELECT link, hash, kind FROM events WHERE run IS NULL ORDER BY id"
                            " DESC LIMIT 1");
    m_chain.installation = {0, InstallationGenesisHash(), 0};
    if (last.Step()) {
        m_chain.installation = {last.Int(0), last.Blob(1), 0};
        // What the last end left, before this start's pruning adds to the log.
        if (!m_chainsLoaded)
            m_lastInstallationEvent = last.Text(2);
    } else if (!last.Done())
        return m_db->Fail("the installation log");
    const qint64 anchored = m_db->Scalar("SELECT coalesce(max(link), 0) FROM anchors"
                                         " WHERE run IS NULL",
                                         0);
    m_chain.installation.anchored = anchored;
    m_chainsLoaded = true;
    return true;
}

std::vector<CJournal::SEvent> CJournal::StartEvents()
{
    std::vector<SEvent> events;
    // Read before the writer starts, from the handle it is about to take.
    const QString lastKind = m_lastInstallationEvent;
    QString lastKeyId;
    QByteArray lastSettings;
    {
        CSqliteStmt key(*m_db, "SELECT key_id FROM anchors ORDER BY id DESC LIMIT 1");
        if (key.Step())
            lastKeyId = key.Text(0);
        CSqliteStmt settings(*m_db, "SELECT detail FROM events WHERE run IS NULL AND"
                                    " kind = 'installation settings' ORDER BY id DESC LIMIT 1");
        if (settings.Step())
            lastSettings = settings.Blob(0);
    }
    const QDateTime now = QDateTime::currentDateTime();
    const auto event = [&](const char *kind, const QByteArray &detail) {
        events.push_back(SEvent{QLatin1String(kind), detail, now, true, {}, {}});
    };
    if (!lastKind.isEmpty() && lastKind != QLatin1String("collector stopped"))
        event("unclean end", "the last start has no stop: the collector ended without closing "
                             "the journal");
    event("collector started", "collector " + m_options.collectorId.toUtf8());
    const QByteArray settings = "sha256 " + Hex(m_options.settingsSha256);
    if (!m_options.settingsSha256.isEmpty() && settings != lastSettings)
        event("installation settings", settings);
    if (!m_options.keyRefused.isEmpty())
        event("key refused", m_options.keyRefused.toUtf8());
    if (!m_options.key)
        return events;
    const QString keyId = m_options.key->fingerprint;
    if (!m_options.keyMade.isEmpty())
        event("key made", "key " + keyId.toUtf8() + "\n" + m_options.keyMade.toUtf8());
    if (!lastKeyId.isEmpty() && lastKeyId != keyId) {
        // The old key, when kept, vouches for the new one's fingerprint.
        const auto old = m_options.keptKeys.find(lastKeyId);
        const bool kept = old != m_options.keptKeys.end();
        events.push_back(
            SEvent{QStringLiteral("key replaced"),
                   "old " + lastKeyId.toUtf8() + " new " + keyId.toUtf8() +
                       (kept ? QByteArray() : QByteArray(" (the old key is not at hand)")),
                   now, true, kept ? lastKeyId : QString(), kept ? old->second : QByteArray()});
    }
    return events;
}

QString CJournal::MoveAside()
{
    m_db.reset();
    const QFileInfo info(m_options.path);
    const QString aside = info.dir().filePath(
        QStringLiteral("%1.damaged-%2.sqlite")
            .arg(info.completeBaseName(),
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"))));
    if (QFile::exists(aside) || !QFile::rename(m_options.path, aside))
        return {};
    for (const char *suffix : {"-wal", "-shm"})
        if (QFile::exists(m_options.path + QLatin1String(suffix)))
            QFile::rename(m_options.path + QLatin1String(suffix), aside + QLatin1String(suffix));
    return aside;
}

bool CJournal::Open()
{
    bool ok = OpenFile();
    // A damaged journal would keep every later run from journaling: it is kept aside for
    // support and the runs go on in a new one.
    if (!ok && (m_db->ErrorCode() == SQLITE_CORRUPT || m_db->ErrorCode() == SQLITE_NOTADB)) {
        const QString damage = m_db->Error();
        const QString aside = MoveAside();
        if (!aside.isEmpty() && OpenFile()) {
            ok = true;
            const QString line = QStringLiteral("The journal %1 was damaged (%2): it is kept as "
                                                "%3, and a new journal was started.")
                                     .arg(m_options.path, damage, aside);
            qCWarning(lcJournal, "%s", qPrintable(line));
            emit Notice(line);
        }
    }
    if (!ok) {
        const QString why = m_db ? m_db->Error() : QStringLiteral("it cannot be moved aside");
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
    // The rows are still worth keeping: only the anchors wait for a key that may be used.
    if (!m_options.keyRefused.isEmpty()) {
        const QString line =
            QStringLiteral("%1; the journal %2 is kept without anchors until the key is mended.")
                .arg(m_options.keyRefused, m_options.path);
        qCWarning(lcJournal, "%s", qPrintable(line));
        emit Notice(line);
    }
    // Made after the journal, which needs its room first.
    DiskReserve::Make(
        QFileInfo(m_options.path).dir().filePath(QLatin1String(DiskReserve::kFileName)),
        m_options.reserveMegabytes);
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    std::vector<SEvent> events = StartEvents();
    m_writer = std::thread([this] { WriterLoop(); });
    for (SEvent &event : events)
        Enqueue(std::move(event));
    return true;
}

bool CJournal::IsWorking() const
{
    std::lock_guard lock(m_mutex);
    return m_open && !m_failed && !m_down;
}

qint64 CJournal::Waiting() const
{
    std::lock_guard lock(m_mutex);
    return qint64(m_queuedCount - m_doneCount);
}

void CJournal::Flush()
{
    std::unique_lock lock(m_mutex);
    if (!m_writer.joinable())
        return;
    const quint64 target = m_queuedCount;
    m_flush = true;
    m_wake.notify_all();
    m_progress.wait(lock, [&] { return m_doneCount >= target || m_failed || m_down; });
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
        if (!m_open || m_failed || m_down || m_currentRun.isNull())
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

void CJournal::RecordEvent(const QString &kind, const QByteArray &detail)
{
    Enqueue(SEvent{kind, detail, QDateTime::currentDateTime(), false, {}, {}});
}

void CJournal::Enqueue(Op op)
{
    std::lock_guard lock(m_mutex);
    if (m_failed || !m_writer.joinable())
        return;
    // The commit period counts from the oldest waiting entry. Later entries do not move it, so a
    // steady stream cannot put off the commit.
    if (m_queue.empty())
        m_firstQueued = std::chrono::steady_clock::now();
    m_queue.push_back(std::move(op));
    ++m_queuedCount;
    // The first entry ends the writer's idle wait and a full batch ends its gathering wait. In
    // between the writer sleeps on a timer, and waking it would gain nothing.
    if (m_queue.size() == 1 || m_queue.size() >= kBatchLimit)
        m_wake.notify_one();
}

void CJournal::WriterLoop()
{
    using Clock = std::chrono::steady_clock;
    auto nextPrune = Clock::now() + m_options.prunePeriod;
    auto nextRetry = Clock::now();
    // While the journal cannot be written: what waits for it, oldest first.
    std::vector<Op> waiting;
    bool down = false;
    std::unique_lock lock(m_mutex);
    for (;;) {
        const auto until = down ? nextRetry : std::min(nextPrune, Clock::now() + kFileCheckPeriod);
        m_wake.wait_until(lock, until, [&] {
            return m_stop || (!down && (m_flush || !m_queue.empty())) ||
                   m_queue.size() >= kBatchLimit;
        });
        if (!down && !m_queue.empty() && !m_stop && !m_flush)
            m_wake.wait_until(lock, m_firstQueued + m_options.commitPeriod,
                              [&] { return m_stop || m_flush || m_queue.size() >= kBatchLimit; });
        std::vector<Op> batch;
        batch.swap(m_queue);
        const bool stop = m_stop;
        m_flush = false;
        m_doneCount += batch.size();
        lock.unlock();

        if (down) {
            std::move(batch.begin(), batch.end(), std::back_inserter(waiting));
            batch.clear();
            Bound(waiting);
            if (!stop && Clock::now() < nextRetry) {
                lock.lock();
                continue;
            }
            batch.swap(waiting);
        }
        if (const qint64 step = ClockStep()) {
            batch.push_back(SEvent{QStringLiteral("clock jump"),
                                   "wall clock moved " + QByteArray::number(step) +
                                       " ms against the monotonic clock",
                                   QDateTime::currentDateTime(),
                                   false,
                                   {},
                                   {}});
        }
        bool ok = FollowFile() && ((batch.empty() && !AnchorDue()) || WriteBatch(batch));
        // A full disk: the reserve's room takes the batch now rather than after a retry period.
        if (!ok && DiskFull() && DiskReserve::Release(m_options.path))
            ok = FollowFile() && ((batch.empty() && !AnchorDue()) || WriteBatch(batch));
        if (ok && Clock::now() >= nextPrune) {
            nextPrune = Clock::now() + m_options.prunePeriod;
            ok = Prune(false);
        }
        const QString why = ok ? QString() : m_db->Error();
        const qint64 position = m_lastPosition;
        if (!ok) {
            // Kept in memory until the journal takes them, so that a disk full for a while
            // loses nothing; an attempt after the last one is pointless.
            if (!stop) {
                waiting.swap(batch);
                Bound(waiting);
                nextRetry = Clock::now() + m_options.retryPeriod;
            } else if (!batch.empty()) {
                qCWarning(lcJournal, "%zu entries that waited for the journal are lost",
                          batch.size());
            }
        }

        lock.lock();
        if (!ok && !down) {
            down = m_down = true;
            const QString line =
                QStringLiteral("The journal %1 cannot be written (%2); collection goes on, and "
                               "the journal is tried again every %3 s with the rows that wait.")
                    .arg(m_options.path, why)
                    .arg(std::chrono::duration<double>(m_options.retryPeriod).count());
            QMetaObject::invokeMethod(
                this, [this, line] { ReportFailure(line); }, Qt::QueuedConnection);
        } else if (ok && down) {
            down = m_down = false;
            const QString line =
                QStringLiteral("The journal %1 is written again, with the rows that waited%2.")
                    .arg(m_options.path,
                         m_dropped == 0 ? QString()
                                        : QStringLiteral(" but for the oldest %1").arg(m_dropped));
            m_dropped = 0;
            m_droppedSaid = false;
            Tell(line, false);
        }
        if (ok && !batch.empty()) {
            QMetaObject::invokeMethod(
                this, [this, position] { emit Committed(position); }, Qt::QueuedConnection);
        }
        m_progress.notify_all();
        if (stop && m_queue.empty())
            break;
    }
    lock.unlock();
    ResetStatements();
    m_db.reset();
}

void CJournal::Bound(std::vector<Op> &waiting)
{
    if (waiting.size() <= m_options.waitingLimit)
        return;
    // The oldest rows go; runs, saves and ends stay, so the rows kept are still told apart.
    size_t excess = waiting.size() - m_options.waitingLimit;
    const size_t before = waiting.size();
    std::erase_if(waiting, [&](const Op &op) {
        if (excess == 0 ||
            !(std::holds_alternative<SArrived>(op) || std::holds_alternative<SSettled>(op)))
            return false;
        --excess;
        return true;
    });
    m_dropped += before - waiting.size();
    if (!m_droppedSaid) {
        m_droppedSaid = true;
        const QString line = QStringLiteral("More than %1 entries wait for the journal %2: the "
                                            "oldest are dropped, and counted.")
                                 .arg(m_options.waitingLimit)
                                 .arg(m_options.path);
        Tell(line, true);
    }
}

void CJournal::Tell(const QString &line, bool warning)
{
    if (warning)
        qCWarning(lcJournal, "%s", qPrintable(line));
    else
        qCInfo(lcJournal, "%s", qPrintable(line));
    // Said on the owner's thread, where the programs listen.
    QMetaObject::invokeMethod(
        this, [this, line] { emit Notice(line); }, Qt::QueuedConnection);
}

void CJournal::ResetStatements()
{
    for (auto *stmt : {&m_insertRun, &m_insertRow, &m_settleRow, &m_insertPlacement, &m_insertSave,
                       &m_endRun, &m_insertEvent, &m_insertAnchor})
        stmt->reset();
}

bool CJournal::FollowFile()
{
    struct stat st = {};
    const QByteArray path = QFile::encodeName(m_options.path);
    const bool present = ::stat(path.constData(), &st) == 0;
    // SQLite never lets the -wal go while a handle is open: one gone or replaced under the
    // writer leaves every row committed since where no other handle can read it.
    struct stat wal = {};
    const bool walThere = ::stat((path + "-wal").constData(), &wal) == 0;
    const bool walLost = m_walInode != 0 && (!walThere || wal.st_ino != m_walInode);
    if (present && st.st_dev == m_fileDevice && st.st_ino == m_fileInode && !walLost)
        return true;
    const auto oldInode = static_cast<unsigned long long>(m_fileInode);
    const auto oldWal = static_cast<unsigned long long>(m_walInode);
    if (!m_db->IsOpen()) // an earlier attempt lost the old handle: nothing left to copy
        return OpenFile();
    // The open handle still reads the old file: its rows go into a new one at the path.
    const QString temp = m_options.path + QStringLiteral(".new");
    QFile::remove(temp);
    {
        CSqliteDb fresh;
        if (!fresh.Open(temp, true)) {
            m_db->SetError(fresh.Error(), fresh.ErrorCode());
            return false;
        }
        sqlite3_backup *backup =
            sqlite3_backup_init(fresh.Handle(), "main", m_db->Handle(), "main");
        const int rc = backup ? sqlite3_backup_step(backup, -1) : sqlite3_errcode(fresh.Handle());
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE) {
            m_db->SetError(QStringLiteral("copying into a new journal: %1")
                               .arg(QString::fromUtf8(sqlite3_errstr(rc))),
                           rc);
            QFile::remove(temp);
            return false;
        }
    }
    ResetStatements();
    m_db.reset();
    for (const char *suffix : {"-wal", "-shm"})
        QFile::remove(m_options.path + QLatin1String(suffix));
    if (::rename(QFile::encodeName(temp).constData(), path.constData()) != 0 || !OpenFile()) {
        if (!m_db)
            m_db = std::make_unique<CSqliteDb>();
        if (m_db->Error().isEmpty())
            m_db->SetError(QStringLiteral("the new journal cannot take its place"),
                           SQLITE_CANTOPEN);
        return false;
    }
    const bool mainSame = present && st.st_ino == oldInode;
    const QString what = mainSame ? m_options.path + QStringLiteral("-wal") : m_options.path;
    const QString now = (mainSame ? walThere : present)
                            ? QString::number(qulonglong(mainSame ? wal.st_ino : st.st_ino))
                            : QStringLiteral("none");
    qCWarning(lcJournal,
              "journal file %s was %s while open (inode %llu, now %s): its rows go on in a new "
              "journal file, inode %llu",
              qPrintable(what), now == QLatin1String("none") ? "removed" : "replaced",
              static_cast<unsigned long long>(mainSame ? oldWal : oldInode), qPrintable(now),
              static_cast<unsigned long long>(m_fileInode));
    return true;
}

bool CJournal::DiskFull() const
{
    if (!m_db)
        return false;
    return (m_db->ErrorCode() & 0xff) == SQLITE_FULL ||
           (m_db->Handle() && sqlite3_system_errno(m_db->Handle()) == ENOSPC);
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
        const SChainState chain = m_chain;
        bool ok = db.Exec("BEGIN");
        for (size_t i = 0; ok && i < batch.size(); ++i)
            ok = Apply(batch[i]);
        // Anchored in the transaction that extends the chain, so no anchor outlives its entries.
        if (ok && m_options.key && m_runRowId != 0 && m_chain.run.link > m_chain.run.anchored &&
            std::chrono::steady_clock::now() - m_chain.lastRunAnchor >= m_options.anchorPeriod)
            ok = Anchor(false, m_options.key->secret, m_options.key->fingerprint);
        if (ok && m_options.key && m_chain.installation.link > m_chain.installation.anchored)
            ok = Anchor(true, m_options.key->secret, m_options.key->fingerprint);
        if (ok && db.Exec("COMMIT")) {
            m_lastPosition = m_arrivedPosition;
            return true;
        }
        const QString why = db.Error();
        const int code = db.ErrorCode();
        if (!sqlite3_get_autocommit(db.Handle()))
            db.Exec("ROLLBACK");
        m_runRowId = runRowId;
        m_chain = chain;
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
        CSqliteStmt &stmt = Prepared(
            m_insertRun, "INSERT INTO runs(run_id, collector_id, started, started_ms, workbook,"
                         " started_offset, config_sha256, run_hash) VALUES(?,?,?,?,?,?,?,?)");
        const QString runId = run->runId.toString(QUuid::WithoutBraces);
        const QByteArray genesis =
            RunGenesisHash(m_options.collectorId, runId, run->started.toMSecsSinceEpoch(),
                           run->started.offsetFromUtc(), run->configSha256);
        stmt.BindText(1, runId);
        stmt.BindText(2, m_options.collectorId);
        stmt.BindText(3, IsoMoment(run->started));
        stmt.Bind(4, run->started.toMSecsSinceEpoch());
        stmt.BindText(5, run->workbook);
        stmt.Bind(6, run->started.offsetFromUtc());
        stmt.Bind(7, run->configSha256);
        stmt.Bind(8, genesis);
        stmt.Step();
        if (!stmt.Done())
            return db.Fail("a run");
        stmt.Reset();
        m_runRowId = sqlite3_last_insert_rowid(db.Handle());
        m_chain.run = {0, genesis, 0};
        m_chain.runId = runId;
        m_chain.runIdUtf8 = runId.toUtf8();
        m_chain.collectorUtf8 = m_options.collectorId.toUtf8();
        m_chain.lastRunAnchor = std::chrono::steady_clock::now();
        return AppendEvent(true, QStringLiteral("run started"),
                           "run " + runId.toUtf8() + "\nconfiguration sha256 " +
                               Hex(run->configSha256),
                           run->started);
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
            " sheet_number, sheet_name, row, outcome, written_before_save, slot, link, row_hash)"
            " VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(run, sequence) DO NOTHING");
        const qint64 link = m_chain.run.link + 1;
        const qint64 arrivalMs = r.arrival.toMSecsSinceEpoch();
        const int arrivalOffset = r.arrival.offsetFromUtc();
        const QByteArray hash = RowEntryHash(m_chain.run.head, m_chain.collectorUtf8,
                                             m_chain.runIdUtf8, link, r, arrivalMs, arrivalOffset);
        stmt.Bind(1, m_runRowId);
        stmt.Bind(2, qint64(r.sequence));
        stmt.Bind(3, r.connection + 1);
        stmt.Bind(4, r.description);
        // The moment as a number and its offset from UTC: no text to make for every row.
        stmt.Bind(5, arrivalMs);
        stmt.Bind(6, arrivalOffset);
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
        if (r.slot > 0)
            stmt.Bind(17, r.slot);
        else
            stmt.BindNull(17);
        stmt.Bind(18, link);
        stmt.Bind(19, hash);
        stmt.Step();
        if (!stmt.Done())
            return db.Fail("a row");
        stmt.Reset();
        arrived->position = 0;
        if (sqlite3_changes(db.Handle()) > 0) {
            arrived->position = m_arrivedPosition = sqlite3_last_insert_rowid(db.Handle());
            m_chain.run.link = link;
            m_chain.run.head = hash;
        }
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
        const SRowRecord &r = settled->row;
        const qint64 link = m_chain.run.link + 1;
        const QByteArray hash =
            PlacementEntryHash(m_chain.run.head, link, r.sequence, r.sheetNumber, r.sheetName,
                               r.row, OutcomeCode(r.outcome));
        CSqliteStmt &placement = Prepared(
            m_insertPlacement, "INSERT INTO placements(row, link, hash, placed_sheet_number,"
                               " placed_sheet_name, placed_row, placed_outcome)"
                               " VALUES(?,?,?,?,?,?,?)");
        placement.Bind(1, position);
        placement.Bind(2, link);
        placement.Bind(3, hash);
        placement.Bind(4, r.sheetNumber);
        placement.BindText(5, r.sheetName);
        placement.Bind(6, r.row);
        placement.Bind(7, OutcomeCode(r.outcome));
        placement.Step();
        if (!placement.Done())
            return db.Fail("a row's placement");
        placement.Reset();
        m_chain.run.link = link;
        m_chain.run.head = hash;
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
        if (m_runRowId == 0)
            return true;
        return AppendEvent(false, QStringLiteral("workbook saved"),
                           "number " + QByteArray::number(save->number) + "\npath " +
                               save->path.toUtf8(),
                           save->saved) &&
               (!m_options.key || Anchor(false, m_options.key->secret, m_options.key->fingerprint));
    }
    if (std::holds_alternative<SEnded>(op)) {
        if (m_runRowId == 0)
            return true;
        const QDateTime now = QDateTime::currentDateTime();
        // The installation log keeps the run's last link and head: a tail cut off with its
        // anchors is told from it.
        if (!AppendEvent(false, QStringLiteral("run ended"), {}, now) ||
            (m_options.key && !Anchor(false, m_options.key->secret, m_options.key->fingerprint)) ||
            !AppendEvent(true, QStringLiteral("run ended"),
                         "run " + m_chain.runId.toUtf8() + " link " +
                             QByteArray::number(m_chain.run.link) + " head " +
                             Hex(m_chain.run.head),
                         now))
            return false;
        CSqliteStmt &stmt = Prepared(m_endRun, "UPDATE runs SET ended=? WHERE id=?");
        stmt.BindText(1, IsoMoment(now));
        stmt.Bind(2, m_runRowId);
        stmt.Step();
        if (!stmt.Done())
            return db.Fail("a run's end");
        stmt.Reset();
        m_runRowId = 0;
        return true;
    }
    if (auto *event = std::get_if<SEvent>(&op)) {
        return AppendEvent(event->installation || m_runRowId == 0, event->kind, event->detail,
                           event->at) &&
               (event->anchorKey.isEmpty() || Anchor(true, event->anchorKey, event->anchorKeyId));
    }
    return true;
}

bool CJournal::AppendEvent(bool installation, const QString &kind, const QByteArray &detail,
                           const QDateTime &at)
{
    SChain &chain = installation ? m_chain.installation : m_chain.run;
    const QString runId = installation ? QString() : m_chain.runId;
    const qint64 link = chain.link + 1;
    const QByteArray hash = EventEntryHash(chain.head, runId, link, at.toMSecsSinceEpoch(),
                                           at.offsetFromUtc(), kind, detail);
    CSqliteStmt &stmt =
        Prepared(m_insertEvent, "INSERT INTO events(run, link, at_ms, at_offset, kind, detail,"
                                " hash) VALUES(?,?,?,?,?,?,?)");
    if (installation)
        stmt.BindNull(1);
    else
        stmt.Bind(1, m_runRowId);
    stmt.Bind(2, link);
    stmt.Bind(3, at.toMSecsSinceEpoch());
    stmt.Bind(4, at.offsetFromUtc());
    stmt.BindText(5, kind);
    stmt.Bind(6, detail);
    stmt.Bind(7, hash);
    stmt.Step();
    if (!stmt.Done())
        return m_db->Fail("an event");
    stmt.Reset();
    chain.link = link;
    chain.head = hash;
    return true;
}

bool CJournal::Anchor(bool installation, const QByteArray &key, const QString &keyId)
{
    SChain &chain = installation ? m_chain.installation : m_chain.run;
    if (chain.link == 0)
        return true;
    const QString runId = installation ? QString() : m_chain.runId;
    const qint64 at = QDateTime::currentMSecsSinceEpoch();
    CSqliteStmt &stmt =
        Prepared(m_insertAnchor, "INSERT INTO anchors(run, link, head, at_ms, key_id, mac)"
                                 " VALUES(?,?,?,?,?,?)");
    if (installation)
        stmt.BindNull(1);
    else
        stmt.Bind(1, m_runRowId);
    stmt.Bind(2, chain.link);
    stmt.Bind(3, chain.head);
    stmt.Bind(4, at);
    stmt.BindText(5, keyId);
    stmt.Bind(6, AnchorMac(key, installation ? QString() : m_options.collectorId, runId, chain.link,
                           chain.head, at));
    stmt.Step();
    if (!stmt.Done())
        return m_db->Fail("an anchor");
    stmt.Reset();
    chain.anchored = chain.link;
    if (!installation)
        m_chain.lastRunAnchor = std::chrono::steady_clock::now();
    return true;
}

bool CJournal::AnchorDue() const
{
    return m_options.key && m_runRowId != 0 && m_chain.run.link > m_chain.run.anchored &&
           std::chrono::steady_clock::now() - m_chain.lastRunAnchor >= m_options.anchorPeriod;
}

qint64 CJournal::ClockStep()
{
    const qint64 wall = m_options.wallMs ? m_options.wallMs() : QDateTime::currentMSecsSinceEpoch();
    const qint64 steady = m_options.steadyMs
                              ? m_options.steadyMs()
                              : std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
    const qint64 base = wall - steady;
    const qint64 step = m_clockKnown ? base - m_clockBase : 0;
    // Drift below the threshold moves the base along, so only a step is said.
    m_clockBase = base;
    m_clockKnown = true;
    return std::abs(step) > kClockStepMs ? step : 0;
}

bool CJournal::Prune(bool forSpace)
{
    // What pruning takes is recorded in the installation log in the same transaction.
    CSqliteDb &db = *m_db;
    const bool own = sqlite3_get_autocommit(db.Handle()) != 0;
    if (!own)
        return PruneSteps(forSpace);
    const SChainState chain = m_chain;
    if (db.Exec("BEGIN") && PruneSteps(forSpace) && db.Exec("COMMIT"))
        return true;
    const QString why = db.Error();
    const int code = db.ErrorCode();
    if (!sqlite3_get_autocommit(db.Handle()))
        db.Exec("ROLLBACK");
    db.SetError(why, code);
    m_chain = chain;
    return false;
}

bool CJournal::RecordCuts()
{
    CSqliteDb &db = *m_db;
    QByteArray detail;
    CSqliteStmt runs(db, "SELECT DISTINCT runs.id, runs.run_id FROM temp.doomed d"
                         " JOIN rows r ON r.id = d.id JOIN runs ON runs.id = r.run"
                         " WHERE runs.run_hash IS NOT NULL");
    while (runs.Step()) {
        // The run's entries in chain order; a range of doomed ones becomes one cut, with the
        // hash of its last entry, from which the entries after it still verify.
        CSqliteStmt entries(
            db, "SELECT link, row_hash, sequence, id IN (SELECT id FROM temp.doomed) FROM rows"
                " WHERE run = ?1 AND link IS NOT NULL"
                " UNION ALL SELECT p.link, p.hash, NULL, p.row IN (SELECT id FROM temp.doomed)"
                " FROM placements p JOIN rows r ON r.id = p.row WHERE r.run = ?1"
                " AND p.link IS NOT NULL"
                " UNION ALL SELECT link, hash, NULL, 0 FROM events WHERE run = ?1 ORDER BY 1");
        entries.Bind(1, runs.Int(0));
        const QByteArray runId = runs.Text(1).toUtf8();
        qint64 from = 0;
        qint64 to = 0;
        QByteArray head;
        qint64 firstSequence = 0;
        qint64 lastSequence = 0;
        const auto close = [&] {
            if (from != 0)
                detail += "cut " + runId + ' ' + QByteArray::number(from) + ' ' +
                          QByteArray::number(to) + ' ' + Hex(head) + " sequences " +
                          QByteArray::number(firstSequence) + '-' +
                          QByteArray::number(lastSequence) + '\n';
            from = 0;
        };
        while (entries.Step()) {
            if (entries.Int(3) == 0) {
                close();
                continue;
            }
            if (from == 0) {
                from = entries.Int(0);
                firstSequence = 0;
            }
            to = entries.Int(0);
            head = entries.Blob(1);
            if (!entries.IsNull(2)) {
                if (firstSequence == 0)
                    firstSequence = entries.Int(2);
                lastSequence = entries.Int(2);
            }
        }
        close();
        if (!entries.Done())
            return db.Fail("recording what pruning takes");
    }
    if (!runs.Done())
        return db.Fail("recording what pruning takes");
    if (detail.isEmpty())
        return true;
    detail.chop(1);
    return AppendEvent(true, QStringLiteral("rows pruned"), detail, QDateTime::currentDateTime());
}

bool CJournal::PruneSteps(bool forSpace)
{
    CSqliteDb &db = *m_db;
    const qint64 cutoff =
        QDateTime::currentDateTime().addDays(-m_options.keepDays).toMSecsSinceEpoch();
    if (!db.Exec("CREATE TEMP TABLE IF NOT EXISTS doomed(id INTEGER PRIMARY KEY);"
                 " DELETE FROM temp.doomed;"))
        return db.Fail("pruning by age");
    {
        const QByteArray sql =
            QByteArray("INSERT INTO temp.doomed SELECT id FROM rows WHERE arrival_ms < ?2 AND ") +
            kPrunable;
        CSqliteStmt del(db, sql.constData());
        del.Bind(1, m_runRowId);
        del.Bind(2, cutoff);
        del.Step();
        if (!del.Done())
            return db.Fail("pruning by age");
        if (sqlite3_changes(db.Handle()) > 0 &&
            !(RecordCuts() && db.Exec("DELETE FROM rows WHERE id IN (SELECT id FROM temp.doomed)")))
            return db.Fail("pruning by age");
    }
    {
        // A save of a run that still has rows tells which of them a workbook holds.
        CSqliteStmt del(db, "DELETE FROM saves WHERE saved_ms < ? AND run <> ?"
                            " AND run NOT IN (SELECT DISTINCT run FROM rows)");
        del.Bind(1, cutoff);
        del.Bind(2, m_runRowId);
        del.Step();
        if (!del.Done())
            return db.Fail("pruning saves by age");
    }

    const qint64 limit = LimitBytes(m_options.maxMegabytes);
    if (forSpace || UsedBytes(db) > qint64(double(limit) * kPruneAbove)) {
        const QByteArray oldestSql = QByteArray("SELECT min(run) FROM rows WHERE ") + kPrunable;
        const QByteArray delSql =
            QByteArray("INSERT INTO temp.doomed SELECT id FROM rows WHERE run = ?2 AND ") +
            kPrunable;
        while (UsedBytes(db) > qint64(double(limit) * kPruneDownTo)) {
            // The oldest run goes first, as far as its rows may go.
            CSqliteStmt oldest(db, oldestSql.constData());
            oldest.Bind(1, m_runRowId);
            if (!oldest.Step() && !oldest.Done())
                return db.Fail("pruning by size");
            // Only at the limit itself: below it the journal may still grow as it is.
            if (oldest.IsNull(0)) {
                if (forSpace && !PassLimit())
                    return false;
                break;
            }
            if (!db.Exec("DELETE FROM temp.doomed"))
                return db.Fail("pruning by size");
            CSqliteStmt del(db, delSql.constData());
            del.Bind(1, m_runRowId);
            del.Bind(2, oldest.Int(0));
            del.Step();
            if (!del.Done() || !RecordCuts() ||
                !db.Exec("DELETE FROM rows WHERE id IN (SELECT id FROM temp.doomed)"))
                return db.Fail("pruning by size");
        }
    }
    // Placements go with the oldest rows once every output has taken them; one of a row
    // pruned out of order is only skipped by readers until the oldest rows pass it.
    if (!db.Exec("DELETE FROM placements WHERE row < coalesce((SELECT min(id) FROM rows),"
                 " (SELECT max(row) + 1 FROM placements)) AND id <= (SELECT"
                 " coalesce(min(position), 9223372036854775807) FROM outputs"
                 " WHERE name LIKE '%.placements')"))
        return db.Fail("pruning placements");
    // Runs without rows are kept a day, so a short run still shows in the list. A run that goes
    // leaves its last anchor in the installation log; its cuts gave its sequences.
    QByteArray gone;
    {
        CSqliteStmt runs(db, "SELECT id, run_id, run_hash IS NOT NULL FROM runs WHERE ended IS"
                             " NOT NULL AND started_ms < (strftime('%s','now') - 86400) * 1000"
                             " AND id NOT IN (SELECT DISTINCT run FROM rows)");
        while (runs.Step()) {
            if (runs.Int(2) == 0)
                continue;
            CSqliteStmt anchor(db, "SELECT id, link, head FROM anchors WHERE run = ?"
                                   " ORDER BY id DESC LIMIT 1");
            anchor.Bind(1, runs.Int(0));
            gone += "gone " + runs.Text(1).toUtf8();
            if (anchor.Step())
                gone += " last anchor " + QByteArray::number(anchor.Int(0)) + " link " +
                        QByteArray::number(anchor.Int(1)) + " head " + Hex(anchor.Blob(2));
            gone += '\n';
        }
        if (!runs.Done())
            return db.Fail("pruning runs");
    }
    if (!gone.isEmpty()) {
        gone.chop(1);
        if (!AppendEvent(true, QStringLiteral("rows pruned"), gone, QDateTime::currentDateTime()))
            return false;
    }
    constexpr char kGoneRuns[] =
        "SELECT id FROM runs WHERE ended IS NOT NULL AND started_ms <"
        " (strftime('%s','now') - 86400) * 1000 AND id NOT IN (SELECT DISTINCT run FROM rows)";
    return db.Exec((QByteArray("DELETE FROM events WHERE run IN (") + kGoneRuns +
                    "); DELETE FROM anchors WHERE run IN (" + kGoneRuns +
                    "); DELETE FROM runs WHERE id IN (" + kGoneRuns + ");")
                       .constData()) ||
           db.Fail("pruning runs");
}

bool CJournal::PassLimit()
{
    // Only rows that nothing else holds yet are left: the journal outgrows its limit rather
    // than lose them, by a tenth of it (at least kMinGrowth) at a time.
    CSqliteDb &db = *m_db;
    const qint64 pages = db.Scalar("PRAGMA page_count", 0) +
                         std::max<qint64>(kMinGrowth / kPageSize,
                                          LimitBytes(m_options.maxMegabytes) / kPageSize / 10);
    const QByteArray sql = "PRAGMA max_page_count=" + QByteArray::number(pages);
    if (!db.Exec(sql.constData()))
        return db.Fail("raising the size limit");
    if (!m_limitPassedSaid) {
        m_limitPassedSaid = true;
        const QString line =
            QStringLiteral("The journal %1 is past its limit of %2 MB: its rows are of the "
                           "current run, not yet taken by an output or held by no saved "
                           "workbook, and it keeps them.")
                .arg(m_options.path)
                .arg(m_options.maxMegabytes);
        Tell(line, true);
    }
    return true;
}

void CJournal::ReportFailure(const QString &why)
{
    qCWarning(lcJournal, "%s", qPrintable(why));
    emit Failed(why);
    // A question stops work until answered: asked once a run, however often the disk fills.
    if (m_failedSaid)
        return;
    m_failedSaid = true;
    if (m_questions)
        m_questions->Message(why, QStringLiteral("Journal"), CModalQuestions::Buttons::Ok,
                             CModalQuestions::Icon::Warning);
}
