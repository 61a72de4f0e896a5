/*
 * Reads a journal back into records over its own connection and keeps how far each output got.
 * Open has to succeed before the other calls. The row queries share one column list and one
 * decoder, so they differ only in their conditions. A row's position is its id in the rows table,
 * which lets an output continue by asking for larger ids.
 */
#include "journal/CJournalReader.h"

#include <QFileInfo>

namespace {

// ReadRows takes these columns by number, so a change in their order has to be made there too.
// Callers append their WHERE directly, which is why the text ends in a space.
constexpr char kRowColumns[] =
    "SELECT rows.id, runs.collector_id, runs.run_id, sequence, connection, description,"
    " arrival_ms, arrival_offset, time_stamp, date_stamp, received, vals, cells, sheet_number,"
    " sheet_name, row, outcome"
    " FROM rows JOIN runs ON runs.id = rows.run ";

} // namespace

bool CJournalReader::Open(const QString &path)
{
    // Checked first, so a missing journal gets a clear message of its own.
    if (!QFileInfo::exists(path)) {
        m_db.SetError(QStringLiteral("%1 does not exist").arg(path), 14);
        return false;
    }
    // The writer may still be making the tables; they are made the same way here.
    // A position lost with the power is only a few rows sent again, which outputs allow for.
    return m_db.Open(path, false) && m_db.Exec("PRAGMA synchronous=NORMAL") &&
           CreateJournalSchema(m_db);
}

// Expects a statement built on kRowColumns with its parameters already bound, and steps it to the
// end.
std::vector<SJournalRow> CJournalReader::ReadRows(CSqliteStmt &stmt)
{
    std::vector<SJournalRow> rows;
    while (stmt.Step()) {
        SJournalRow r;
        r.position = stmt.Int(0);
        r.collectorId = stmt.Text(1);
        r.runId = QUuid::fromString(stmt.Text(2));
        SRowRecord &rec = r.record;
        rec.sequence = quint64(stmt.Int(3));
        // Undoes the shift made when writing: a stored 1 is connection 0.
        rec.connection = int(stmt.Int(4)) - 1;
        rec.description = stmt.Blob(5);
        // Rebuilt with the offset recorded at arrival, so the clock time does not depend on the
        // zone of the reading machine. An offset of 7200 shows 10:00 UTC as 12:00.
        rec.arrival =
            QDateTime::fromMSecsSinceEpoch(stmt.Int(6), Qt::OffsetFromUTC, int(stmt.Int(7)));
        rec.stamps.time = stmt.Blob(8);
        rec.stamps.date = stmt.Blob(9);
        rec.received = stmt.Blob(10);
        rec.values = DecodeValues(stmt.Blob(11));
        rec.cells = DecodeCells(stmt.Blob(12));
        rec.sheetNumber = int(stmt.Int(13));
        rec.sheetName = stmt.Text(14);
        rec.row = int(stmt.Int(15));
        rec.outcome = OutcomeFromCode(stmt.Int(16));
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<CJournalReader::SRun> CJournalReader::Runs()
{
    std::vector<SRun> runs;
    CSqliteStmt stmt(m_db, "SELECT id, run_id, collector_id, started, ended, workbook,"
                           " (SELECT count(*) FROM rows WHERE rows.run = runs.id)"
                           " FROM runs ORDER BY id");
    // The values fill SRun by position, so the query's columns and the struct's fields have to
    // keep the same order.
    while (stmt.Step())
        runs.push_back({stmt.Int(0), QUuid::fromString(stmt.Text(1)), stmt.Text(2), stmt.Text(3),
                        stmt.Text(4), stmt.Text(5), stmt.Int(6)});
    return runs;
}

// Accepts a whole id or just its beginning, without braces and in lower case, as QUuid writes it.
// Runs come oldest first, so a beginning shared by several runs finds the oldest of them.
std::optional<CJournalReader::SRun> CJournalReader::FindRun(const QString &runId)
{
    const QUuid wanted = QUuid::fromString(runId);
    for (const SRun &run : Runs())
        if (run.runId == wanted || run.runId.toString(QUuid::WithoutBraces).startsWith(runId))
            return run;
    return std::nullopt;
}

// To read on, pass the position of the last row received. Gaps left by pruning do no harm, because
// ids are compared, not counted.
std::vector<SJournalRow> CJournalReader::RowsAfter(qint64 position, int limit)
{
    CSqliteStmt stmt(
        m_db, (QByteArray(kRowColumns) + "WHERE rows.id > ? ORDER BY rows.id LIMIT ?").constData());
    stmt.Bind(1, position);
    stmt.Bind(2, limit);
    return ReadRows(stmt);
}

// Takes the numeric SRun::id, not the run's UUID.
std::vector<SJournalRow> CJournalReader::RowsOfRun(qint64 runRowId)
{
    CSqliteStmt stmt(m_db,
                     (QByteArray(kRowColumns) + "WHERE rows.run = ? ORDER BY rows.id").constData());
    stmt.Bind(1, runRowId);
    return ReadRows(stmt);
}

std::vector<SJournalRow> CJournalReader::RowsBetween(const QDateTime &from, const QDateTime &to)
{
    // The end is excluded, so adjoining periods share no row. The order is that of the journal,
    // not of arrival.
    CSqliteStmt stmt(m_db, (QByteArray(kRowColumns) +
                            "WHERE arrival_ms >= ? AND arrival_ms < ? ORDER BY rows.id")
                               .constData());
    stmt.Bind(1, from.toMSecsSinceEpoch());
    stmt.Bind(2, to.toMSecsSinceEpoch());
    return ReadRows(stmt);
}

qint64 CJournalReader::LastPosition()
{
    return m_db.Scalar("SELECT max(id) FROM rows", 0);
}

// Counts the rows still present, since subtracting positions would include pruned ones. After
// position 10, with only rows 50 to 60 left, the answer is 11.
qint64 CJournalReader::CountAfter(qint64 position)
{
    CSqliteStmt stmt(m_db, "SELECT count(*) FROM rows WHERE id > ?");
    stmt.Bind(1, position);
    return stmt.Step() ? stmt.Int(0) : 0;
}

qint64 CJournalReader::OutputPosition(const QString &name)
{
    CSqliteStmt stmt(m_db, "SELECT position FROM outputs WHERE name = ?");
    stmt.BindText(1, name);
    // Zero lies below SQLite's automatic row ids, so an unknown output starts with the oldest row
    // kept.
    return stmt.Step() ? stmt.Int(0) : 0;
}

// Inserts the output at its first position and overwrites it afterwards. The new position is not
// compared with the old one, so it can also move back.
bool CJournalReader::SetOutputPosition(const QString &name, qint64 position)
{
    CSqliteStmt stmt(m_db, "INSERT INTO outputs(name, position) VALUES(?, ?)"
                           " ON CONFLICT(name) DO UPDATE SET position = excluded.position");
    stmt.BindText(1, name);
    stmt.Bind(2, position);
    // A write returns no rows, so success shows in Done, not in what Step returns.
    stmt.Step();
    return stmt.Done() || m_db.Fail("an output's position");
}

// Leaves the output's position alone; passing the refused row takes a separate SetOutputPosition.
bool CJournalReader::MarkRefused(const QString &name, qint64 position, const QString &reason)
{
    CSqliteStmt stmt(m_db, "INSERT OR REPLACE INTO refused(output, row, reason, at)"
                           " VALUES(?, ?, ?, ?)");
    stmt.BindText(1, name);
    stmt.Bind(2, position);
    stmt.BindText(3, reason);
    stmt.BindText(4, IsoMoment(QDateTime::currentDateTime()));
    stmt.Step();
    return stmt.Done() || m_db.Fail("a refused row");
}

// Lists only outputs that have stored a position. How far each is behind counts the rows still in
// the journal after it.
std::vector<CJournalReader::SOutput> CJournalReader::Outputs()
{
    std::vector<SOutput> outputs;
    CSqliteStmt stmt(m_db, "SELECT name, position,"
                           " (SELECT count(*) FROM rows WHERE rows.id > outputs.position),"
                           " (SELECT count(*) FROM refused WHERE refused.output = outputs.name)"
                           " FROM outputs ORDER BY name");
    while (stmt.Step())
        outputs.push_back({stmt.Text(0), stmt.Int(1), stmt.Int(2), stmt.Int(3)});
    return outputs;
}
