#include "outputs/CPostgresOutput.h"

#include "engine/LinkName.h"
#include "journal/CJournalReader.h"
#include "outputs/CloseOnExec.h"
#include "outputs/OutputFault.h"
#include "outputs/OutputRow.h"
#include "outputs/OutputsLog.h"
#include "outputs/OwnerLink.h"
#include "outputs/PostgresAnchors.h"

#include <QMetaObject>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>
#include <poll.h>
#include <span>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kIdlePoll = std::chrono::milliseconds(500);
constexpr auto kConnectWait = std::chrono::seconds(10);
// The server ends a statement past this; the worker gives up on a server that does not even
// say so (a stopped or lost backend answers nothing, though the kernel keeps the socket up).
constexpr auto kStatementTimeout = std::chrono::seconds(30);
constexpr auto kAnswerWait = kStatementTimeout + std::chrono::seconds(10);
// After a stop, a statement on its way may still finish this long, so its rows count.
constexpr auto kStopGrace = std::chrono::milliseconds(2500);
constexpr int kColumns = 19;
constexpr int kPlacementColumns = 7;

// Closes the connection whenever a ConnPtr is reset or goes out of scope, so the early exits in
// Work need no clean-up of their own.
struct SConnDeleter
{
    void operator()(PGconn *conn) const { PQfinish(conn); }
};
using ConnPtr = std::unique_ptr<PGconn, SConnDeleter>;

struct SResultDeleter
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, SResultDeleter>;

// Messages from libpq may span several lines and end in a line break; here runs of white space
// become single spaces.
QString OneLine(const char *text)
{
    return QString::fromUtf8(text).simplified();
}

// Done moves the position on, Refused leads to a row-by-row attempt, and Down closes the
// connection and sends the same rows later.
enum class Outcome { Done, Refused, Down };

struct SResult
{
    Outcome outcome = Outcome::Done;
    QString why;
    /// Down for what the statement names (SQLSTATE class 42: no such table or column, no
    /// right), on a connection that is fine.
    bool namingFault = false;
};

// Classes of SQLSTATE that say the connection, the server or its setup failed (no table, no
// permission, a full disk, a cancel, a deadlock): every row would fail alike, so all wait.
bool ServerFault(const char *state)
{
    static constexpr const char *kClasses[] = {"08", "0A", "25", "28", "3D", "3F", "40",
                                               "42", "53", "55", "57", "58", "F0", "XX"};
    return std::any_of(std::begin(kClasses), std::end(kClasses),
                       [&](const char *c) { return qstrncmp(state, c, 2) == 0; });
}

// Anything else, on a connection that is still fine, is for some rows of the statement: a data
// fault, a constraint or a trigger of the plant's that raises.
SResult Classify(PGconn *conn, const PGresult *result)
{
    const ExecStatusType status = PQresultStatus(result);
    if (result && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK))
        return {};
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const QString why = OneLine(result ? PQresultErrorMessage(result) : PQerrorMessage(conn));
    if (PQstatus(conn) == CONNECTION_OK && state && !ServerFault(state))
        return {Outcome::Refused, why};
    return {Outcome::Down, why.isEmpty() ? OneLine(PQerrorMessage(conn)) : why,
            PQstatus(conn) == CONNECTION_OK && state && qstrncmp(state, "42", 2) == 0};
}

// Statement parameters, kept alive until the statement has run.
struct SParams
{
    std::vector<QByteArray> values;
    std::vector<bool> nulls;
    std::vector<int> formats;

    void Add(QByteArray value, bool isNull = false, bool binary = false)
    {
        values.push_back(std::move(value));
        nulls.push_back(isNull);
        formats.push_back(binary ? 1 : 0);
    }
    // A place the row has not been given yet is no place: its columns stay empty.
    void AddPlace(const QString &sheetName, int sheetNumber, int row, RowOutcome outcome)
    {
        const bool none = row == 0 && outcome == RowOutcome::Pending;
        Add(sheetName.toUtf8(), none);
        Add(QByteArray::number(sheetNumber), none);
        Add(QByteArray::number(row), none);
        Add(OutcomeName(outcome).toLatin1(), outcome == RowOutcome::Pending);
    }
    int Count() const { return int(values.size()); }
};

void AddRow(const SJournalRow &row, SParams &params)
{
    const SRowRecord &r = row.record;
    const bool simple = IsSimpleRow(r);
    const auto weight = simple ? NumericWeight(r.values[0]) : std::nullopt;
    params.Add(row.collectorId.toUtf8());
    params.Add(row.runId.toString(QUuid::WithoutBraces).toLatin1());
    params.Add(QByteArray::number(r.sequence));
    params.Add(QByteArray::number(r.connection + 1));
    params.Add(EscapedText(r.description).toUtf8());
    params.Add(IsoMoment(r.arrival).toLatin1());
    params.Add(IsoMoment(StampMoment(r, false)).toLatin1());
    params.Add(IsoMoment(StampMoment(r, true)).toLatin1());
    params.Add(weight.value_or(QByteArray()), !weight);
    params.Add(simple ? EscapedText(r.values[1]).toUtf8() : QByteArray(), !simple);
    params.Add(simple ? EscapedText(r.values[2]).toUtf8() : QByteArray(), !simple);
    params.Add(FieldsJson(r.values));
    // The data string goes as raw bytes: it may hold anything, NUL included.
    params.Add(r.received, false, true);
    params.AddPlace(r.sheetName, r.sheetNumber, r.row, r.outcome);
    params.Add(r.slot > 0 ? QByteArray::number(r.slot) : QByteArray(), r.slot <= 0);
    params.Add(row.rowHash, row.rowHash.isEmpty(), true);
}

// "$1::uuid, $2, ..." for one row of a VALUES list whose columns are cast as casts say.
QByteArray ValuesTuple(int first, std::initializer_list<const char *> casts)
{
    QByteArray tuple = "(";
    int i = first;
    for (const char *cast : casts) {
        if (i != first)
            tuple += ", ";
        tuple += '$' + QByteArray::number(i++) + cast;
    }
    return tuple + ')';
}

QByteArray InsertSql(const QByteArray &table, size_t count)
{
    QByteArray sql = "INSERT INTO " + table +
                     " (collector_id, run_id, sequence, connection_number, description, arrival,"
                     " time_stamp, date_stamp, weight, units, motion, fields, data, sheet_name,"
                     " sheet_number, sheet_row, outcome, slot, row_hash) VALUES ";
    for (size_t i = 0; i < count; ++i)
        sql += (i ? "," : "") +
               ValuesTuple(int(i) * kColumns + 1,
                           {"", "::uuid", "::bigint", "::integer", "", "::timestamptz",
                            "::timestamptz", "::timestamptz", "::numeric", "", "", "::jsonb",
                            "::bytea", "", "::integer", "::integer", "", "::integer", "::bytea"});
    return sql + " ON CONFLICT DO NOTHING";
}

// The place only, found by the row's identity: never a second row, no other column touched. An
// insert with ON CONFLICT DO UPDATE would have to carry every NOT NULL column of the row, which
// PostgreSQL checks before it looks for the conflict; the row is always in the table first.
QByteArray PlaceSql(const QByteArray &table, size_t count)
{
    QByteArray sql = "UPDATE " + table +
                     " AS t SET sheet_name = v.sheet_name, sheet_number = v.sheet_number,"
                     " sheet_row = v.sheet_row, outcome = v.outcome FROM (VALUES ";
    for (size_t i = 0; i < count; ++i)
        sql += (i ? "," : "") +
               ValuesTuple(int(i) * kPlacementColumns + 1,
                           {"", "::uuid", "::bigint", "", "::integer", "::integer", ""});
    return sql + ") AS v(collector_id, run_id, sequence, sheet_name, sheet_number, sheet_row,"
                 " outcome) WHERE t.collector_id = v.collector_id AND t.run_id = v.run_id"
                 " AND t.sequence = v.sequence";
}

// A full batch goes as a statement prepared once per connection, which spares the server
// parsing and planning a thousand rows of values each time.
constexpr char kFullBatch[] = "ponderix_batch";

} // namespace

struct CPostgresOutput::SShared
{
    SShared(SPostgresSettings s, QString path, QString collector, CPostgresOutput *output)
        : settings(std::move(s))
        , journalPath(std::move(path))
        , collectorId(std::move(collector))
        , owner(output)
        , wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {}
    ~SShared()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    const SPostgresSettings settings;
    const QString journalPath;
    const QString collectorId;
    SRetryPauses pauses;
    std::atomic<bool> up = false;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finishedCv;
    bool stop = false;
    bool woken = false;
    bool finished = false;
    Clock::time_point stopDeadline;
    COwnerLink<CPostgresOutput> owner{nullptr};
    const int wakeFd; // wakes a worker that waits on the server's socket

    void Signal()
    {
        const quint64 one = 1;
        if (wakeFd >= 0)
            (void)!::write(wakeFd, &one, sizeof one);
    }
    template <typename F> void Post(F f) { owner.Post(std::move(f)); }
};

namespace {

// The worker's side: everything it touches is its own or in the shared state, so that a
// worker left behind by the stop can go on safely until the server answers.
class CPostgresWorker
{
public:
    explicit CPostgresWorker(std::shared_ptr<CPostgresOutput::SShared> shared)
        : m_shared(std::move(shared))
        , m_pause(m_shared->pauses.first)
    {}
    void Run();

private:
    enum class Wait { Ready, Stopped, TimedOut, Failed };

    bool Stopping();
    bool WaitFor(std::chrono::milliseconds pause);
    Wait Await(int fd, short events, Clock::time_point deadline);
    bool Connect(QString &why);
    /// Sends what send queued and returns its result; nullptr when the connection is gone,
    /// with m_why saying why.
    ResultPtr Finish(bool sent);
    /// Runs sql, keeping its result in result when given.
    SResult Exec(const QByteArray &sql, ResultPtr *result = nullptr);
    SResult Insert(const SJournalRow *rows, size_t count, bool full);
    SResult Place(const SJournalPlacement *placements, size_t count);
    /// Sends rows, or places, and when the server refuses them for a reason of some of them,
    /// halves them until those are found: each is marked refused, the others go. reached moves
    /// to the last one settled; Down when the connection or the server failed.
    SResult InsertSplitting(const SJournalRow *rows, size_t count, bool full, qint64 &reached);
    SResult PlaceSplitting(const SJournalPlacement *placements, size_t count, qint64 &reached);
    /// Makes the anchors' table; false with why when the server will not (its rights): rows
    /// still go, anchors wait for the next connection.
    bool MakeAnchorsTable(QString &why);
    SResult Anchor(const SJournalAnchor *anchors, size_t count);
    SResult AnchorSplitting(const SJournalAnchor *anchors, size_t count, qint64 &reached);
    void Refuse(const QString &name, qint64 position, qint64 rowPosition, const QString &line,
                const QString &why);
    bool Down(const QString &why);
    /// Moves the output position name from position to reached, when it went on, and tells
    /// the output through forwarded; whether it went on.
    bool Advance(const QString &name, qint64 &position, qint64 reached,
                 void (CPostgresOutput::*forwarded)(qint64));
    void Report(bool up, const QString &line);
    QString Fault();
    void SayUp();
    void Drop();

    std::shared_ptr<CPostgresOutput::SShared> m_shared;
    CJournalReader m_reader;
    CJournalReader m_placements; // a handle of its own, for the places
    bool m_open = false;
    ConnPtr m_conn;
    QByteArray m_table;
    QByteArray m_anchorsTable; // empty while it cannot be made
    QString m_anchorsFault;    // why, said with the line that says the output is up
    bool m_prepared = false;   // the full batch, on this connection
    QString m_why;             // why the connection went, from Finish
    qint64 m_position = 0;
    qint64 m_placed = 0;
    qint64 m_anchored = 0;
    std::chrono::milliseconds m_pause;
    bool m_saidUp = false;
    QString m_saidDown;
    QString m_saidFault;
};

bool CPostgresWorker::Stopping()
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->stop;
}

bool CPostgresWorker::WaitFor(std::chrono::milliseconds pause)
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->wake.wait_for(lock, pause, [&] { return m_shared->stop || m_shared->woken; });
    m_shared->woken = false;
    return !m_shared->stop;
}

CPostgresWorker::Wait CPostgresWorker::Await(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        auto until = deadline;
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->stop)
                until = std::min(until, m_shared->stopDeadline);
        }
        const auto now = Clock::now();
        if (now >= until)
            return until == deadline ? Wait::TimedOut : Wait::Stopped;
        pollfd fds[2] = {{fd, events, 0}, {m_shared->wakeFd, POLLIN, 0}};
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        if (::poll(fds, 2, int(std::min<qint64>(ms, 60000))) < 0 && errno != EINTR)
            return Wait::Failed;
        if (fds[1].revents) {
            quint64 count = 0;
            (void)!::read(m_shared->wakeFd, &count, sizeof count);
        }
        if (fds[0].revents)
            return Wait::Ready;
    }
}

ResultPtr CPostgresWorker::Finish(bool sent)
{
    PGconn *conn = m_conn.get();
    if (!sent) {
        m_why = OneLine(PQerrorMessage(conn));
        return nullptr;
    }
    const auto deadline = Clock::now() + kAnswerWait;
    ResultPtr kept;
    for (;;) {
        const int flushed = PQflush(conn);
        if (flushed < 0) {
            m_why = OneLine(PQerrorMessage(conn));
            return nullptr;
        }
        if (flushed == 0 && !PQisBusy(conn)) {
            PGresult *result = PQgetResult(conn);
            if (!result)
                return kept;
            // Of several results the first failure tells why; else the last one counts.
            if (!kept || PQresultStatus(kept.get()) == PGRES_COMMAND_OK ||
                PQresultStatus(kept.get()) == PGRES_TUPLES_OK)
                kept.reset(result);
            else
                PQclear(result);
            continue;
        }
        const Wait wait =
            Await(PQsocket(conn), short(POLLIN | (flushed == 1 ? POLLOUT : 0)), deadline);
        if (wait == Wait::Ready) {
            if (!PQconsumeInput(conn)) {
                m_why = OneLine(PQerrorMessage(conn));
                return nullptr;
            }
            continue;
        }
        // What the server may still be doing is asked to stop; the cancel request waits for
        // the server's answer, so it goes on a thread of its own.
        if (PGcancel *cancel = PQgetCancel(conn))
            std::thread([cancel] {
                char error[256];
                PQcancel(cancel, error, int(sizeof error));
                PQfreeCancel(cancel);
            }).detach();
        m_why =
            wait == Wait::TimedOut
                ? QStringLiteral("no answer from the server within %1 s")
                      .arg(std::chrono::duration_cast<std::chrono::seconds>(kAnswerWait).count())
                : QStringLiteral("stopped");
        return nullptr;
    }
}

SResult CPostgresWorker::Exec(const QByteArray &sql, ResultPtr *result)
{
    ResultPtr got = Finish(PQsendQuery(m_conn.get(), sql.constData()));
    const SResult r = got ? Classify(m_conn.get(), got.get()) : SResult{Outcome::Down, m_why};
    if (result)
        *result = std::move(got);
    return r;
}

bool CPostgresWorker::Connect(QString &why)
{
    const SPasswordRead password = ReadPasswordFile(m_shared->settings.passwordFile);
    if (!password.ok) {
        why = password.why;
        return false;
    }
    const QByteArray connection = m_shared->settings.connection.toUtf8();
    // Keepalives notice a server or network that went away; the plant's connection string,
    // expanded from dbname, may set its own.
    const char *keywords[] = {"connect_timeout",
                              "fallback_application_name",
                              "keepalives",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "tcp_user_timeout",
                              "dbname",
                              password.password.isEmpty() ? nullptr : "password",
                              nullptr};
    const char *values[] = {"10",
                            "ponderix",
                            "1",
                            "30",
                            "10",
                            "3",
                            "60000",
                            connection.constData(),
                            password.password.constData(),
                            nullptr};
    m_conn.reset(PQconnectStartParams(keywords, values, 1));
    m_prepared = false;
    if (!m_conn || PQstatus(m_conn.get()) == CONNECTION_BAD) {
        why = m_conn ? OneLine(PQerrorMessage(m_conn.get())) : QStringLiteral("out of memory");
        return false;
    }
    const auto deadline = Clock::now() + kConnectWait;
    for (PostgresPollingStatusType state = PGRES_POLLING_WRITING; state != PGRES_POLLING_OK;) {
        if (state == PGRES_POLLING_FAILED) {
            why = OneLine(PQerrorMessage(m_conn.get()));
            return false;
        }
        // The socket may be a new one at each step: libpq tries each address in turn.
        CloseOnExec(PQsocket(m_conn.get()));
        const Wait wait = Await(PQsocket(m_conn.get()),
                                state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
        if (wait == Wait::TimedOut) {
            why = QStringLiteral("no answer from the server within %1 s")
                      .arg(std::chrono::duration_cast<std::chrono::seconds>(kConnectWait).count());
            return false;
        }
        if (wait != Wait::Ready) {
            why = QStringLiteral("stopped");
            return false;
        }
        state = PQconnectPoll(m_conn.get());
    }
    CloseOnExec(PQsocket(m_conn.get()));
    PQsetnonblocking(m_conn.get(), 1);
    // Notices ("relation already exists") would go to standard error.
    PQsetNoticeProcessor(
        m_conn.get(), [](void *, const char *) {}, nullptr);
    m_table = QualifiedPostgresTable(m_conn.get(), m_shared->settings.table);
    const QByteArray timeout = QByteArray::number(
        std::chrono::duration_cast<std::chrono::milliseconds>(kStatementTimeout).count());
    const SResult made =
        Exec("SET statement_timeout = " + timeout + "; CREATE TABLE IF NOT EXISTS " + m_table +
             " (collector_id text NOT NULL, run_id uuid NOT NULL,"
             " sequence bigint NOT NULL, connection_number integer NOT NULL,"
             " description text NOT NULL, arrival timestamptz NOT NULL,"
             " time_stamp timestamptz NOT NULL, date_stamp timestamptz NOT NULL,"
             " weight numeric, units text, motion text, fields jsonb NOT NULL,"
             " data bytea NOT NULL, sheet_name text, sheet_number integer,"
             " sheet_row integer, outcome text, slot integer, row_hash bytea,"
             " PRIMARY KEY (collector_id, run_id, sequence))");
    // A table of an earlier release lacks the outcome, the slot or the row's hash; a column is
    // added only when missing, so a table the collector may write to but not alter still takes
    // rows.
    const QByteArray literal = [&] {
        char *quoted = PQescapeLiteral(m_conn.get(), m_table.constData(), size_t(m_table.size()));
        const QByteArray text(quoted ? quoted : "''");
        PQfreemem(quoted);
        return text;
    }();
    SResult r = made;
    for (const auto &[name, type] :
         {std::pair{"outcome", "text"}, {"slot", "integer"}, {"row_hash", "bytea"}}) {
        ResultPtr has;
        if (r.outcome == Outcome::Done)
            r = Exec("SELECT count(*) FROM pg_attribute WHERE attrelid = " + literal +
                         "::regclass AND attname = '" + name + "' AND NOT attisdropped",
                     &has);
        if (r.outcome == Outcome::Done && qstrcmp(PQgetvalue(has.get(), 0, 0), "0") == 0)
            r = Exec("ALTER TABLE " + m_table + " ADD COLUMN IF NOT EXISTS " + name + ' ' + type);
    }
    if (r.outcome == Outcome::Done && !MakeAnchorsTable(r.why))
        r.outcome = Outcome::Down;
    why = r.why;
    return r.outcome == Outcome::Done;
}

bool CPostgresWorker::MakeAnchorsTable(QString &why)
{
    const QString name = m_shared->settings.table + QLatin1String(kPostgresAnchorsSuffix);
    m_anchorsTable.clear();
    m_anchorsFault.clear();
    // The server would cut a longer name short, which could make it the rows' table's.
    if (name.section(QLatin1Char('.'), -1).toUtf8().size() > 63) {
        m_anchorsFault =
            QStringLiteral("the name %1 is longer than PostgreSQL's 63 bytes").arg(name);
        return true;
    }
    const QByteArray table = QualifiedPostgresTable(m_conn.get(), name);
    const SResult made = Exec(PostgresAnchorsTableSql(table));
    if (made.outcome == Outcome::Done) {
        m_anchorsTable = table;
        return true;
    }
    if (!made.namingFault) {
        why = made.why;
        return false;
    }
    m_anchorsFault = made.why;
    return true;
}

SResult CPostgresWorker::Anchor(const SJournalAnchor *anchors, size_t count)
{
    SParams params;
    QByteArray sql = "INSERT INTO " + m_anchorsTable +
                     " (collector_id, anchor_id, run_id, link, head, mac, key_fingerprint, at)"
                     " VALUES ";
    for (size_t i = 0; i < count; ++i) {
        const SJournalAnchor &a = anchors[i];
        const bool installation = a.runId.isNull();
        params.Add((installation ? m_shared->collectorId : a.collectorId).toUtf8());
        params.Add(QByteArray::number(a.id));
        params.Add(a.runId.toString(QUuid::WithoutBraces).toLatin1(), installation);
        params.Add(QByteArray::number(a.link));
        params.Add(a.head, false, true);
        params.Add(a.mac, false, true);
        params.Add(a.keyId.toUtf8());
        params.Add(IsoMoment(QDateTime::fromMSecsSinceEpoch(a.atMs)).toLatin1());
        sql += (i ? "," : "") +
               ValuesTuple(int(i) * 8 + 1, {"", "::bigint", "::uuid", "::bigint", "::bytea",
                                            "::bytea", "", "::timestamptz"});
    }
    sql += " ON CONFLICT DO NOTHING";
    std::vector<const char *> pointers(params.values.size());
    std::vector<int> lengths(params.values.size());
    for (size_t i = 0; i < params.values.size(); ++i) {
        pointers[i] = params.nulls[i] ? nullptr : params.values[i].constData();
        lengths[i] = int(params.values[i].size());
    }
    const ResultPtr result(
        Finish(PQsendQueryParams(m_conn.get(), sql.constData(), params.Count(), nullptr,
                                 pointers.data(), lengths.data(), params.formats.data(), 0)));
    if (!result)
        return {Outcome::Down, m_why};
    return Classify(m_conn.get(), result.get());
}

SResult CPostgresWorker::AnchorSplitting(const SJournalAnchor *anchors, size_t count,
                                         qint64 &reached)
{
    SResult r = Anchor(anchors, count);
    if (r.outcome == Outcome::Refused && count > 1) {
        const size_t half = count / 2;
        r = AnchorSplitting(anchors, half, reached);
        return r.outcome == Outcome::Down ? r
                                          : AnchorSplitting(anchors + half, count - half, reached);
    }
    if (r.outcome == Outcome::Refused) {
        // Not a row: the rows' refusals are for the operator, this one is for the log.
        m_reader.MarkRefused(QLatin1String(CPostgresOutput::kAnchorsName), anchors[0].id, r.why);
        qCWarning(lcOutputs, "PostgreSQL refused anchor %lld for good: %s; skipped", anchors[0].id,
                  qPrintable(r.why));
    }
    if (r.outcome != Outcome::Down)
        reached = anchors[count - 1].id;
    return r;
}

SResult CPostgresWorker::Insert(const SJournalRow *rows, size_t count, bool full)
{
    PGconn *conn = m_conn.get();
    SParams params;
    params.values.reserve(count * kColumns);
    for (size_t i = 0; i < count; ++i)
        AddRow(rows[i], params);
    std::vector<const char *> pointers(params.values.size());
    std::vector<int> lengths(params.values.size());
    for (size_t i = 0; i < params.values.size(); ++i) {
        pointers[i] = params.nulls[i] ? nullptr : params.values[i].constData();
        lengths[i] = int(params.values[i].size());
    }
    const QByteArray sql = (full && m_prepared) ? QByteArray() : InsertSql(m_table, count);
    if (full && !m_prepared) {
        const ResultPtr made(
            Finish(PQsendPrepare(conn, kFullBatch, sql.constData(), params.Count(), nullptr)));
        if (!made)
            return {Outcome::Down, m_why};
        if (const SResult r = Classify(conn, made.get()); r.outcome != Outcome::Done)
            return r;
        m_prepared = true;
    }
    const ResultPtr result(Finish(
        full ? PQsendQueryPrepared(conn, kFullBatch, params.Count(), pointers.data(),
                                   lengths.data(), params.formats.data(), 0)
             : PQsendQueryParams(conn, sql.constData(), params.Count(), nullptr, pointers.data(),
                                 lengths.data(), params.formats.data(), 0)));
    if (!result)
        return {Outcome::Down, m_why};
    return Classify(conn, result.get());
}

SResult CPostgresWorker::Place(const SJournalPlacement *placements, size_t count)
{
    SParams params;
    for (const SJournalPlacement &p : std::span(placements, count)) {
        params.Add(p.collectorId.toUtf8());
        params.Add(p.runId.toString(QUuid::WithoutBraces).toLatin1());
        params.Add(QByteArray::number(p.sequence));
        params.AddPlace(p.sheetName, p.sheetNumber, p.row, p.outcome);
    }
    std::vector<const char *> pointers(params.values.size());
    for (size_t i = 0; i < params.values.size(); ++i)
        pointers[i] = params.nulls[i] ? nullptr : params.values[i].constData();
    const QByteArray sql = PlaceSql(m_table, count);
    const ResultPtr result(
        Finish(PQsendQueryParams(m_conn.get(), sql.constData(), params.Count(), nullptr,
                                 pointers.data(), nullptr, nullptr, 0)));
    if (!result)
        return {Outcome::Down, m_why};
    return Classify(m_conn.get(), result.get());
}

SResult CPostgresWorker::InsertSplitting(const SJournalRow *rows, size_t count, bool full,
                                         qint64 &reached)
{
    SResult r = Insert(rows, count, full);
    if (r.outcome == Outcome::Refused && count > 1) {
        const size_t half = count / 2;
        r = InsertSplitting(rows, half, false, reached);
        return r.outcome == Outcome::Down
                   ? r
                   : InsertSplitting(rows + half, count - half, false, reached);
    }
    if (r.outcome == Outcome::Refused) {
        const SJournalRow &row = rows[0];
        Refuse(
            QLatin1String(CPostgresOutput::kName), row.position, row.position,
            QStringLiteral("PostgreSQL refused row %1 of %2 (run %3) for good: %4; skipped")
                .arg(row.record.sequence)
                .arg(LinkName(row.record.slot, row.record.connection + 1, row.record.description),
                     row.runId.toString(QUuid::WithoutBraces), r.why),
            r.why);
    }
    if (r.outcome != Outcome::Down)
        reached = rows[count - 1].position;
    return r;
}

SResult CPostgresWorker::PlaceSplitting(const SJournalPlacement *placements, size_t count,
                                        qint64 &reached)
{
    SResult r = Place(placements, count);
    if (r.outcome == Outcome::Refused && count > 1) {
        const size_t half = count / 2;
        r = PlaceSplitting(placements, half, reached);
        return r.outcome == Outcome::Down
                   ? r
                   : PlaceSplitting(placements + half, count - half, reached);
    }
    if (r.outcome == Outcome::Refused) {
        const SJournalPlacement &p = placements[0];
        Refuse(QLatin1String(CPostgresOutput::kPlacementsName), p.position, p.rowPosition,
               QStringLiteral("PostgreSQL refused the place of row %1 of connection %2 (run %3)"
                              " for good: %4; left as it was")
                   .arg(p.sequence)
                   .arg(p.connection + 1)
                   .arg(p.runId.toString(QUuid::WithoutBraces), r.why),
               r.why);
    }
    if (r.outcome != Outcome::Down)
        reached = placements[count - 1].position;
    return r;
}

void CPostgresWorker::Refuse(const QString &name, qint64 position, qint64 rowPosition,
                             const QString &line, const QString &why)
{
    m_reader.MarkRefused(name, position, why);
    m_shared->Post(
        [rowPosition, line](CPostgresOutput &o) { emit o.RowRefused(rowPosition, line); });
}

void CPostgresWorker::Report(bool up, const QString &line)
{
    m_shared->up = up;
    m_shared->Post([up, line](CPostgresOutput &o) { emit o.StatusChanged(up, line); });
}

QString CPostgresWorker::Fault()
{
    const QString fault =
        PositionFault(QStringLiteral("PostgreSQL"), "rows", m_position, m_reader.LastPosition());
    return !fault.isEmpty() ? fault
                            : PositionFault(QStringLiteral("PostgreSQL"), "placements", m_placed,
                                            m_placements.LastPlacementPosition());
}

// Up, or the fault that keeps it from forwarding what the journal has.
void CPostgresWorker::SayUp()
{
    m_saidFault = Fault();
    if (m_saidFault.isEmpty()) {
        QString line = QStringLiteral("PostgreSQL output up; %1 rows behind")
                           .arg(m_reader.CountAfter(m_position));
        if (!m_anchorsFault.isEmpty())
            line += QStringLiteral("; the journal's anchors are not kept there: %1")
                        .arg(m_anchorsFault);
        Report(true, line);
        return;
    }
    m_shared->up = true;
    m_shared->Post(
        [fault = m_saidFault](CPostgresOutput &o) { emit o.StatusChanged(false, fault); });
}

void CPostgresWorker::Drop()
{
    m_conn.reset();
    m_prepared = false;
}

bool CPostgresWorker::Down(const QString &why)
{
    Drop();
    if (Stopping())
        return false;
    const qint64 behind = m_open ? m_reader.CountAfter(m_position) : 0;
    if (m_saidUp || m_saidDown != why) {
        Report(false, QStringLiteral("PostgreSQL output down: %1; %2 rows wait in the journal;"
                                     " trying again in %3 s")
                          .arg(why)
                          .arg(behind)
                          .arg(double(m_pause.count()) / 1000.0));
        m_saidUp = false;
        m_saidDown = why;
        m_saidFault.clear();
    }
    const bool go = WaitFor(m_pause);
    m_pause = std::min(m_pause * 2, m_shared->pauses.last);
    return go;
}

bool CPostgresWorker::Advance(const QString &name, qint64 &position, qint64 reached,
                              void (CPostgresOutput::*forwarded)(qint64))
{
    if (reached <= position)
        return false;
    position = reached;
    m_reader.SetOutputPosition(name, position);
    m_shared->Post([forwarded, reached](CPostgresOutput &o) { emit(o.*forwarded)(reached); });
    return true;
}

void CPostgresWorker::Run()
{
    const QString name = QLatin1String(CPostgresOutput::kName);
    const QString placementsName = QLatin1String(CPostgresOutput::kPlacementsName);
    const QString anchorsName = QLatin1String(CPostgresOutput::kAnchorsName);
    while (!Stopping()) {
        if (!m_open) {
            if (!m_reader.Open(m_shared->journalPath) ||
                !m_placements.Open(m_shared->journalPath)) {
                const QString error =
                    m_reader.Error().isEmpty() ? m_placements.Error() : m_reader.Error();
                if (!Down(QStringLiteral("the journal cannot be read (%1)").arg(error)))
                    break;
                continue;
            }
            m_open = true;
            m_position = m_reader.OutputPosition(name);
            m_placed = m_reader.OutputPosition(placementsName);
            m_anchored = m_reader.OutputPosition(anchorsName);
        }
        // A journal made again mid-run holds the rows that come from then on.
        m_reader.FollowFile();
        m_placements.FollowFile();
        if (!m_conn) {
            QString why;
            if (!Connect(why)) {
                if (!Down(why))
                    break;
                continue;
            }
            m_saidUp = true;
            m_saidDown.clear();
            SayUp();
        }

        const std::vector<SJournalRow> rows =
            m_reader.RowsAfter(m_position, CPostgresOutput::kBatchRows);
        SResult result;
        if (!rows.empty()) {
            const bool full = rows.size() == size_t(CPostgresOutput::kBatchRows);
            qint64 reached = m_position;
            result = InsertSplitting(rows.data(), rows.size(), full, reached);
            if (Advance(name, m_position, reached, &CPostgresOutput::Forwarded))
                m_pause = m_shared->pauses.first;
            if (result.outcome == Outcome::Down) {
                if (!Down(result.why))
                    break;
                continue;
            }
        }

        // Places follow their rows: a place goes once its row is in the table.
        std::vector<SJournalPlacement> places =
            m_placements.PlacementsAfter(m_placed, CPostgresOutput::kBatchRows);
        const auto ahead = std::find_if(places.begin(), places.end(),
                                        [&](const auto &p) { return p.rowPosition > m_position; });
        places.erase(ahead, places.end());
        if (!places.empty()) {
            qint64 reached = m_placed;
            result = PlaceSplitting(places.data(), places.size(), reached);
            Advance(placementsName, m_placed, reached, &CPostgresOutput::PlacementsForwarded);
            if (result.outcome == Outcome::Down) {
                if (!Down(result.why))
                    break;
                continue;
            }
        }
        const std::vector<SJournalAnchor> anchors =
            m_anchorsTable.isEmpty()
                ? std::vector<SJournalAnchor>{}
                : m_reader.AnchorsAfter(m_anchored, CPostgresOutput::kBatchRows);
        if (!anchors.empty()) {
            qint64 reached = m_anchored;
            result = AnchorSplitting(anchors.data(), anchors.size(), reached);
            Advance(anchorsName, m_anchored, reached, &CPostgresOutput::AnchorsForwarded);
            // A table the server keeps but will not take anchors into (another layout, no
            // right to insert) leaves the rows going on.
            if (result.outcome == Outcome::Down && result.namingFault) {
                m_anchorsTable.clear();
                m_anchorsFault = result.why;
                SayUp();
            } else if (result.outcome == Outcome::Down) {
                if (!Down(result.why))
                    break;
                continue;
            }
        }
        if (!rows.empty() || !places.empty() || !anchors.empty())
            continue;

        if (Fault() != m_saidFault)
            SayUp();
        if (!WaitFor(kIdlePoll))
            break;
    }
}

} // namespace

CPostgresOutput::CPostgresOutput(SPostgresSettings settings, QString journalPath,
                                 QString collectorId, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<SShared>(std::move(settings), std::move(journalPath),
                                         std::move(collectorId), this))
{}

CPostgresOutput::~CPostgresOutput()
{
    m_shared->owner.Forget();
    std::unique_lock lock(m_shared->mutex);
    if (!m_worker.joinable())
        return;
    m_shared->stop = true;
    m_shared->stopDeadline = Clock::now() + kStopGrace;
    m_shared->wake.notify_all();
    m_shared->Signal();
    const bool finished =
        m_shared->finishedCv.wait_for(lock, kStopWait, [&] { return m_shared->finished; });
    lock.unlock();
    if (finished) {
        m_worker.join();
    } else {
        // Stuck in a call that has no bound of its own (a host name being resolved, the journal
        // locked by another program); it ends by itself and forwards nothing more.
        qCWarning(lcOutputs,
                  "the PostgreSQL output did not stop within %lld s; left to end by"
                  " itself",
                  qint64(std::chrono::duration_cast<std::chrono::seconds>(kStopWait).count()));
        m_worker.detach();
    }
}

void CPostgresOutput::SetRetryPauses(SRetryPauses pauses)
{
    m_shared->pauses = pauses;
}

bool CPostgresOutput::IsUp() const
{
    return m_shared->up;
}

void CPostgresOutput::Start()
{
    if (m_worker.joinable())
        return;
    m_worker = std::thread([shared = m_shared] {
        CPostgresWorker(shared).Run();
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
        shared->finishedCv.notify_all();
    });
}

void CPostgresOutput::Wake()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->woken = true;
    }
    m_shared->wake.notify_all();
}
