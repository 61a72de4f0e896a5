/*
 * Copies journal rows into a PostgreSQL table on a worker thread that has its own journal reader
 * and connection. Work opens the journal, connects, creates the table if needed and then loops:
 * read a batch after the stored position, insert it, store the position reached. Wake and the
 * destructor reach the worker through flags guarded by m_mutex, and its signals go back to the
 * object's thread as queued calls. Since the position is stored after the insert, rows can be sent
 * twice; the primary key and ON CONFLICT DO NOTHING drop the repeats.
 */
#include "outputs/CPostgresOutput.h"

#include "journal/CJournalReader.h"
#include "outputs/OutputRow.h"

#include <QMetaObject>

#include <libpq-fe.h>

#include <memory>
#include <vector>

namespace {

// The longest wait when there is nothing to forward; Wake normally ends it sooner.
constexpr auto kIdlePoll = std::chrono::milliseconds(500);
// Must equal the number of values AddRow adds and of columns in the INSERT, as the placeholder
// numbers are computed from it.
constexpr int kColumns = 16;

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
};

// A data fault or a constraint is the row's own; anything else (the connection, permissions,
// a missing table, a full disk) is the server's and passes.
SResult Classify(PGconn *conn, const PGresult *result)
{
    // libpq reports a null result as a fatal error, so a statement that gave no result at all is
    // not mistaken for success.
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return {};
    const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const QString why = OneLine(result ? PQresultErrorMessage(result) : PQerrorMessage(conn));
    // The first two characters of an SQLSTATE are its class: 22003, a number out of range, counts
    // as refused, while 42P01, an unknown table, counts as down. Failures raised by libpq itself
    // carry no state, hence the null test.
    if (PQstatus(conn) == CONNECTION_OK && state &&
        (qstrncmp(state, "22", 2) == 0 || qstrncmp(state, "23", 2) == 0))
        return {Outcome::Refused, why};
    return {Outcome::Down, why.isEmpty() ? OneLine(PQerrorMessage(conn)) : why};
}

QByteArray QualifiedTable(PGconn *conn, const QString &table)
{
    QByteArrayList parts;
    // Each part is quoted by itself, so public.Rows becomes "public"."Rows": the dot still
    // separates schema and table, and upper case is kept.
    for (const QString &part : table.split(QLatin1Char('.'))) {
        const QByteArray utf8 = part.toUtf8();
        char *quoted = PQescapeIdentifier(conn, utf8.constData(), size_t(utf8.size()));
        parts << QByteArray(quoted ? quoted : "");
        // The quoted text was allocated by libpq and has to be released by it; the line above has
        // already copied it.
        PQfreemem(quoted);
    }
    return parts.join('.');
}

// Parameters of one row, kept alive until the statement has run.
void AddRow(const SJournalRow &row, std::vector<QByteArray> &values, std::vector<bool> &nulls)
{
    const SRowRecord &r = row.record;
    // Only a simple row has its first three values read as weight, units and motion. For others
    // these columns are NULL, and the values are found in the fields column alone.
    const bool simple = IsSimpleRow(r);
    const auto weight = simple ? NumericWeight(r.values[0]) : std::nullopt;
    // Value and null mark are added together, which keeps the two vectors at the same index.
    const auto add = [&](QByteArray value, bool isNull = false) {
        values.push_back(std::move(value));
        nulls.push_back(isNull);
    };
    // The order from here on must match the column list in Insert. The data string has to stay
    // thirteenth, because Insert picks it out by its index 12.
    add(row.collectorId.toUtf8());
    add(row.runId.toString(QUuid::WithoutBraces).toLatin1());
    add(QByteArray::number(r.sequence));
    add(QByteArray::number(r.connection + 1));
    add(EscapedText(r.description).toUtf8());
    add(IsoMoment(r.arrival).toLatin1());
    add(IsoMoment(StampMoment(r, false)).toLatin1());
    add(IsoMoment(StampMoment(r, true)).toLatin1());
    // A weight that is not a number is stored as NULL rather than failing the numeric cast.
    add(weight.value_or(QByteArray()), !weight);
    add(simple ? EscapedText(r.values[1]).toUtf8() : QByteArray(), !simple);
    add(simple ? EscapedText(r.values[2]).toUtf8() : QByteArray(), !simple);
    add(FieldsJson(r.values));
    add(r.received);
    add(r.sheetName.toUtf8());
    add(QByteArray::number(r.sheetNumber));
    add(QByteArray::number(r.row));
}

// A full batch goes as a statement prepared once per connection, which spares the server
// parsing and planning a thousand rows of values each time.
constexpr char kFullBatch[] = "ponderix_batch";

// Sends count rows as one INSERT, so they go in together or not at all. A non-null prepared
// selects the named statement, whose text is fixed when first prepared: callers must then pass the
// same table and the same count each time. With null the statement is sent once, for any count.
SResult Insert(PGconn *conn, const QByteArray &table, const SJournalRow *rows, size_t count,
               bool *prepared)
{
    QByteArray sql = "INSERT INTO " + table +
                     " (collector_id, run_id, sequence, connection_number, description, arrival,"
                     " time_stamp, date_stamp, weight, units, motion, fields, data, sheet_name,"
                     " sheet_number, sheet_row) VALUES ";
    std::vector<QByteArray> values;
    std::vector<bool> nulls;
    values.reserve(count * kColumns);
    for (size_t i = 0; i < count; ++i) {
        // Row 0 uses $1 to $16, row 1 has b = 16 and uses $17 to $32, and so on.
        const int b = int(i) * kColumns;
        // No parameter types are given to libpq, so the casts tell the server how to read values
        // that arrive as text.
        sql += QStringLiteral("%1($%2, $%3::uuid, $%4::bigint, $%5::integer, $%6,"
                              " $%7::timestamptz, $%8::timestamptz, $%9::timestamptz,")
                   .arg(i ? QStringLiteral(",") : QString())
                   .arg(b + 1)
                   .arg(b + 2)
                   .arg(b + 3)
                   .arg(b + 4)
                   .arg(b + 5)
                   .arg(b + 6)
                   .arg(b + 7)
                   .arg(b + 8)
                   .toLatin1();
        sql += QStringLiteral(" $%1::numeric, $%2, $%3, $%4::jsonb, $%5::bytea, $%6,"
                              " $%7::integer, $%8::integer)")
                   .arg(b + 9)
                   .arg(b + 10)
                   .arg(b + 11)
                   .arg(b + 12)
                   .arg(b + 13)
                   .arg(b + 14)
                   .arg(b + 15)
                   .arg(b + 16)
                   .toLatin1();
        AddRow(rows[i], values, nulls);
    }
    // A row that is already there counts as success, so a batch whose reply was lost can simply be
    // sent again.
    sql += " ON CONFLICT DO NOTHING";
    // These pointers lead into the buffers of values, which must not change until the statement
    // has run.
    std::vector<const char *> pointers(values.size());
    std::vector<int> lengths(values.size());
    std::vector<int> formats(values.size(), 0);
    for (size_t i = 0; i < values.size(); ++i) {
        // A null pointer is how libpq is given SQL NULL; an empty string would be a value.
        pointers[i] = nulls[i] ? nullptr : values[i].constData();
        lengths[i] = int(values[i].size());
        // The data string goes as raw bytes: it may hold anything, NUL included.
        formats[i] = (i % kColumns == 12) ? 1 : 0;
    }
    // If preparing fails the flag stays false, and the next full batch prepares again.
    if (prepared && !*prepared) {
        const ResultPtr made(
            PQprepare(conn, kFullBatch, sql.constData(), int(values.size()), nullptr));
        if (const SResult r = Classify(conn, made.get()); r.outcome != Outcome::Done)
            return r;
        *prepared = true;
    }
    const ResultPtr result(prepared
                               ? PQexecPrepared(conn, kFullBatch, int(values.size()),
                                                pointers.data(), lengths.data(), formats.data(), 0)
                               : PQexecParams(conn, sql.constData(), int(values.size()), nullptr,
                                              pointers.data(), lengths.data(), formats.data(), 0));
    return Classify(conn, result.get());
}

} // namespace

CPostgresOutput::CPostgresOutput(SPostgresSettings settings, QString journalPath, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_journalPath(std::move(journalPath))
{}

CPostgresOutput::~CPostgresOutput()
{
    // Not joinable when Start was never called.
    if (m_worker.joinable()) {
        {
            // Set under the lock, so the worker cannot miss it between testing its condition and
            // going to sleep.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        // Waits for a statement or connection attempt in progress to finish, so destruction can
        // take a while.
        m_worker.join();
    }
}

void CPostgresOutput::Start()
{
    // A second Start while the worker exists does nothing.
    if (!m_worker.joinable())
        m_worker = std::thread([this] { Work(); });
}

void CPostgresOutput::Wake()
{
    {
        std::lock_guard lock(m_mutex);
        // The flag keeps a wake-up that arrives while the worker is busy inserting: its next
        // WaitFor returns at once.
        m_woken = true;
    }
    m_wake.notify_all();
}

// Sleeps until the pause ends, Wake is called or a stop is asked for, and returns false only for
// the stop, on which the callers leave the loop.
bool CPostgresOutput::WaitFor(std::chrono::milliseconds pause)
{
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, pause, [&] { return m_stop || m_woken; });
    m_woken = false;
    return !m_stop;
}

void CPostgresOutput::Report(bool up, const QString &line)
{
    m_up = up;
    QMetaObject::invokeMethod(
        this, [this, up, line] { emit StatusChanged(up, line); }, Qt::QueuedConnection);
}

void CPostgresOutput::Work()
{
    CJournalReader reader;
    ConnPtr conn;
    QByteArray table;
    bool prepared = false; // the full batch, on this connection
    // Below zero means the journal has not been opened yet; once it is open, reconnects carry on
    // with the position held here.
    qint64 position = -1;
    auto pause = m_pauses.first;
    bool saidUp = false;
    QString saidDown;

    // Common path for failures: hang up, report, wait and lengthen the pause. False means stop.
    // The report is skipped while the reason stays the same, so a long outage gives one line.
    const auto down = [&](const QString &why) {
        conn.reset();
        const qint64 behind = position >= 0 ? reader.CountAfter(position) : 0;
        if (saidUp || saidDown != why) {
            Report(false, QStringLiteral("PostgreSQL output down: %1; %2 rows wait in the journal;"
                                         " trying again in %3 s")
                              .arg(why)
                              .arg(behind)
                              .arg(double(pause.count()) / 1000.0));
            saidUp = false;
            saidDown = why;
        }
        const bool go = WaitFor(pause);
        pause = std::min(pause * 2, m_pauses.last);
        return go;
    };

    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                break;
        }
        if (position < 0) {
            if (!reader.Open(m_journalPath)) {
                if (!down(QStringLiteral("the journal cannot be read (%1)").arg(reader.Error())))
                    break;
                continue;
            }
            position = reader.OutputPosition(QLatin1String(kName));
        }
        if (!conn) {
            // Read for every connection attempt, so a corrected password file is picked up without
            // a restart.
            const SPasswordRead password = ReadPasswordFile(m_settings.passwordFile);
            if (!password.ok) {
                if (!down(password.why))
                    break;
                continue;
            }
            const QByteArray connection = m_settings.connection.toUtf8();
            // Both arrays are matched by index and end at the first null keyword, so an empty
            // password leaves its entry out. The final argument 1 lets dbname hold a whole
            // connection string. Later entries win: the string can override the timeout and name
            // before it, while the password after it overrides one in the string.
            const char *keywords[] = {"connect_timeout", "fallback_application_name", "dbname",
                                      password.password.isEmpty() ? nullptr : "password", nullptr};
            const char *values[] = {"10", "ponderix", connection.constData(),
                                    password.password.constData(), nullptr};
            conn.reset(PQconnectdbParams(keywords, values, 1));
            // A prepared statement belongs to its session, so a new connection has to prepare it
            // again.
            prepared = false;
            if (PQstatus(conn.get()) != CONNECTION_OK) {
                // The message is copied into a string before down closes the connection it comes
                // from.
                if (!down(OneLine(PQerrorMessage(conn.get()))))
                    break;
                continue;
            }
            // Notices ("relation already exists") would go to standard error.
            PQsetNoticeProcessor(
                conn.get(), [](void *, const char *) {}, nullptr);
            // Quoting follows the connection's encoding, so the table name is built anew after
            // connecting.
            table = QualifiedTable(conn.get(), m_settings.table);
            const ResultPtr made(PQexec(
                conn.get(), ("CREATE TABLE IF NOT EXISTS " + table +
                             " (collector_id text NOT NULL, run_id uuid NOT NULL,"
                             " sequence bigint NOT NULL, connection_number integer NOT NULL,"
                             " description text NOT NULL, arrival timestamptz NOT NULL,"
                             " time_stamp timestamptz NOT NULL, date_stamp timestamptz NOT NULL,"
                             " weight numeric, units text, motion text, fields jsonb NOT NULL,"
                             " data bytea NOT NULL, sheet_name text, sheet_number integer,"
                             " sheet_row integer, PRIMARY KEY (collector_id, run_id, sequence))")
                                .constData()));
            if (const SResult r = Classify(conn.get(), made.get()); r.outcome != Outcome::Done) {
                if (!down(r.why))
                    break;
                continue;
            }
            // Up is reported only once the table can be counted on, not as soon as the server
            // answers.
            saidUp = true;
            saidDown.clear();
            Report(true, QStringLiteral("PostgreSQL output up; %1 rows behind")
                             .arg(reader.CountAfter(position)));
        }

        const std::vector<SJournalRow> rows = reader.RowsAfter(position, kBatchRows);
        if (rows.empty()) {
            if (!WaitFor(kIdlePoll))
                break;
            continue;
        }
        // The SQL text depends on the number of rows, so only batches of exactly kBatchRows can
        // share the prepared statement.
        const bool full = rows.size() == size_t(kBatchRows);
        SResult result =
            Insert(conn.get(), table, rows.data(), rows.size(), full ? &prepared : nullptr);
        // A failed INSERT leaves none of its rows behind, so the position stays where it was
        // unless the whole batch went in.
        qint64 reached = result.outcome == Outcome::Done ? rows.back().position : position;
        if (result.outcome == Outcome::Refused) {
            // One row of the batch is refused; row by row, the others still go.
            for (const SJournalRow &row : rows) {
                // With rows at positions 11, 12 and 13 and a fault in 12, the batch is refused as
                // a whole; then 11 goes in, 12 is marked refused and 13 goes in, which leaves
                // reached at 13.
                result = Insert(conn.get(), table, &row, 1, nullptr);
                // If the connection fails on 13 instead, reached stays at 12 and only 13 is sent
                // again later.
                if (result.outcome == Outcome::Down)
                    break;
                if (result.outcome == Outcome::Refused) {
                    reader.MarkRefused(QLatin1String(kName), row.position, result.why);
                    const QString line =
                        QStringLiteral("PostgreSQL refused row %1 of connection %2 (run %3) for"
                                       " good: %4; skipped")
                            .arg(row.record.sequence)
                            .arg(row.record.connection + 1)
                            .arg(row.runId.toString(QUuid::WithoutBraces), result.why);
                    QMetaObject::invokeMethod(
                        this, [this, p = row.position, line] { emit RowRefused(p, line); },
                        Qt::QueuedConnection);
                }
                // Moves past refused rows too, otherwise one of them would hold up everything
                // behind it.
                reached = row.position;
            }
        }
        // Runs before the failure is handled below, so progress made within a broken batch is
        // still stored.
        if (reached > position) {
            position = reached;
            reader.SetOutputPosition(QLatin1String(kName), position);
            // The pause is reset by forwarded rows, not by a mere connection: a server that
            // accepts connections but fails each insert is tried at growing intervals.
            pause = m_pauses.first;
            QMetaObject::invokeMethod(
                this, [this, position] { emit Forwarded(position); }, Qt::QueuedConnection);
        }
        if (result.outcome == Outcome::Down && !down(result.why))
            break;
    }
}
