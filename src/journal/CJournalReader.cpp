/*
 * Reads the journal database through a connection of its own, m_db, and keeps the outputs'
 * positions in it. Rows, anchors and placements are paged by id: a caller passes the last id it
 * has seen and gets what follows. Row queries put their condition behind one shared column list,
 * and ReadRows turns the result into records. Open must succeed first; it remembers the file's
 * device and inode, by which FollowFile notices that another file has taken the path.
 */
#include "journal/CJournalReader.h"

#include "journal/JournalLog.h"
#include "journal/JournalSchema.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// ReadRows takes these columns by index, from 0 (rows.id) to 19 (row_hash), so a change of order
// here has to be made there too. The space at the end lets a WHERE follow directly.
constexpr char kRowColumns[] =
    "SELECT rows.id, runs.collector_id, runs.run_id, sequence, connection, description,"
    " arrival_ms, arrival_offset, time_stamp, date_stamp, received, vals, cells, sheet_number,"
    " sheet_name, row, outcome, written_before_save, slot, row_hash"
    " FROM rows JOIN runs ON runs.id = rows.run ";

// Stops before FROM because Runs adds a count as a seventh column, while FindRun goes straight on
// to the table.
constexpr char kRunColumns[] = "SELECT id, run_id, collector_id, started, ended, workbook";

} // namespace

SVerifyReport CJournalReader::Verify(const std::map<QString, QByteArray> &keys,
                                     const QString &runId, const SKeptAnchors *kept)
{
    return VerifyJournal(m_db, keys, runId, kept);
}

// Takes two statements: the shared column list has no link, so the chain's link and hash are
// fetched by the row's id afterwards.
std::optional<CJournalReader::SChainedRow> CJournalReader::RowOfRun(qint64 runRowId,
                                                                    quint64 sequence)
{
    CSqliteStmt stmt(
        m_db, (QByteArray(kRowColumns) + "WHERE rows.run = ?1 AND rows.sequence = ?2").constData());
    stmt.Bind(1, runRowId);
    // SQLite integers are signed, so the unsigned sequence is cast here and cast back in ReadRows.
    stmt.Bind(2, qint64(sequence));
    std::vector<SJournalRow> rows = ReadRows(stmt);
    if (rows.empty())
        return std::nullopt;
    // Link 0 and an empty hash stay if the row is gone by the second read.
    SChainedRow chained{std::move(rows.front()), 0, {}};
    CSqliteStmt link(m_db, "SELECT link, row_hash FROM rows WHERE id = ?");
    link.Bind(1, chained.row.position);
    if (link.Step()) {
        chained.link = link.Int(0);
        chained.hash = link.Blob(1);
    }
    return chained;
}

bool CJournalReader::Open(const QString &path)
{
    // A missing journal is an error here: the reader returns before it could open or prepare
    // anything at the path.
    if (!QFileInfo::exists(path)) {
        m_db.SetError(QStringLiteral("%1 does not exist").arg(path), 14);
        return false;
    }
    // The identity is taken before the open. If the file is replaced in between, the older
    // identity is remembered, and FollowFile sees a difference and opens again; the other way
    // round the old file would be read under the new one's identity.
    struct stat st = {};
    const bool known = ::stat(QFile::encodeName(path).constData(), &st) == 0;
    // The writer may still be making the tables or migrating them; both wait for each other.
    // A position lost with the power is only a few rows sent again, which outputs allow for.
    if (!(m_db.Open(path, false) && m_db.Exec("PRAGMA synchronous=NORMAL") &&
          PrepareJournalSchema(m_db)))
        return false;
    m_path = path;
    // Zeros when stat failed: the next FollowFile then takes the file at the path for a new one.
    m_device = known ? st.st_dev : 0;
    m_inode = known ? st.st_ino : 0;
    return true;
}

// True only when reading has moved to another file. While the path is missing, the open connection
// is kept, so a journal about to be made again at its path does not interrupt reading.
bool CJournalReader::FollowFile()
{
    struct stat st = {};
    if (m_path.isEmpty() || ::stat(QFile::encodeName(m_path).constData(), &st) != 0 ||
        (st.st_dev == m_device && st.st_ino == m_inode) || st.st_ino == m_refused)
        return false;
    // The new file is tried with a second reader, so the present connection is closed only once
    // the file has proved to open.
    CJournalReader fresh;
    if (!fresh.Open(m_path)) {
        // Remembered so that later calls neither open this file again nor give up the old
        // connection for it; a file with another inode is tried.
        m_refused = st.st_ino;
        return false;
    }
    qCInfo(lcJournal, "journal %s is read on from its new file (inode %llu, was %llu)",
           qPrintable(m_path), static_cast<unsigned long long>(st.st_ino),
           static_cast<unsigned long long>(m_inode));
    m_db.Close();
    if (!Open(m_path))
        return false;
    m_refused = 0;
    return true;
}

// The statement must select kRowColumns and be bound already. An empty filter keeps all rows. The
// filter sees only sequence, connection, sheet, row, outcome and writtenBeforeSave; arrival,
// values, cells and the rest are not filled in yet when it is asked.
std::vector<SJournalRow> CJournalReader::ReadRows(CSqliteStmt &stmt, const RowFilter &keep)
{
    std::vector<SJournalRow> rows;
    while (stmt.Step()) {
        SJournalRow r;
        SRowRecord &rec = r.record;
        // The place first: a row the filter leaves out is never decoded.
        rec.sequence = quint64(stmt.Int(3));
        // Connections are stored one higher than they are used: a stored 1 is connection 0, a
        // stored 0 is -1. PlacementsAfter does the same.
        rec.connection = int(stmt.Int(4)) - 1;
        rec.sheetNumber = int(stmt.Int(13));
        rec.sheetName = stmt.Text(14);
        rec.row = int(stmt.Int(15));
        rec.outcome = OutcomeFromCode(stmt.Int(16));
        rec.writtenBeforeSave = int(stmt.Int(17));
        if (keep && !keep(rec))
            continue;
        r.position = stmt.Int(0);
        r.collectorId = stmt.Text(1);
        r.runId = QUuid::fromString(stmt.Text(2));
        rec.description = stmt.Blob(5);
        // The milliseconds alone fix the moment; the offset, in seconds, only sets the local time
        // shown. 7200 gives UTC+02:00.
        rec.arrival =
            QDateTime::fromMSecsSinceEpoch(stmt.Int(6), Qt::OffsetFromUTC, int(stmt.Int(7)));
        rec.stamps.time = stmt.Blob(8);
        rec.stamps.date = stmt.Blob(9);
        rec.received = stmt.Blob(10);
        rec.values = DecodeValues(stmt.Blob(11));
        rec.cells = DecodeCells(stmt.Blob(12));
        rec.slot = stmt.IsNull(18) ? 0 : int(stmt.Int(18)); // not kept before layout 2
        r.rowHash = stmt.Blob(19);
        rows.push_back(std::move(r));
    }
    return rows;
}

// The LEFT JOIN keeps a run without rows, with a count of 0.
std::vector<CJournalReader::SRun> CJournalReader::Runs()
{
    std::vector<SRun> runs;
    // One pass over the (run, sequence) index counts every run.
    CSqliteStmt stmt(m_db, (QByteArray(kRunColumns) +
                            ", coalesce(counted.n, 0) FROM runs LEFT JOIN"
                            " (SELECT run, count(*) AS n FROM rows GROUP BY run) AS counted"
                            " ON counted.run = runs.id ORDER BY id")
                               .constData());
    while (stmt.Step())
        runs.push_back({stmt.Int(0), QUuid::fromString(stmt.Text(1)), stmt.Text(2), stmt.Text(3),
                        stmt.Text(4), stmt.Text(5), stmt.Int(6)});
    return runs;
}

qint64 CJournalReader::CountRowsOfRun(qint64 runRowId)
{
    CSqliteStmt stmt(m_db, "SELECT count(*) FROM rows WHERE run = ?");
    stmt.Bind(1, runRowId);
    return stmt.Step() ? stmt.Int(0) : 0;
}

// Takes a whole id, with or without braces, or the beginning of one without them. The lowest run
// id wins when several match, and an empty text matches the first run.
std::optional<CJournalReader::SRun> CJournalReader::FindRun(const QString &runId)
{
    const QUuid wanted = QUuid::fromString(runId);
    // The runs alone are few; their rows are counted only for the one found.
    CSqliteStmt stmt(m_db, (QByteArray(kRunColumns) + " FROM runs ORDER BY id").constData());
    while (stmt.Step()) {
        SRun run{stmt.Int(0),
                 QUuid::fromString(stmt.Text(1)),
                 stmt.Text(2),
                 stmt.Text(3),
                 stmt.Text(4),
                 stmt.Text(5),
                 0};
        // toString gives lower case, so a beginning must be in lower case: "3f2a" can match where
        // "3F2A" does not. A whole id is compared as a QUuid, in either case.
        if (run.runId == wanted || run.runId.toString(QUuid::WithoutBraces).startsWith(runId)) {
            run.rows = CountRowsOfRun(run.id);
            return run;
        }
    }
    return std::nullopt;
}

// An anchor with no matching run still comes, with a null run id; an inner join would leave it out
// of the paging.
std::vector<SJournalAnchor> CJournalReader::AnchorsAfter(qint64 id, int limit)
{
    CSqliteStmt stmt(m_db, "SELECT anchors.id, runs.collector_id, runs.run_id, link, head, mac,"
                           " key_id, at_ms FROM anchors LEFT JOIN runs ON runs.id = anchors.run"
                           " WHERE anchors.id > ? ORDER BY anchors.id LIMIT ?");
    stmt.Bind(1, id);
    stmt.Bind(2, limit);
    std::vector<SJournalAnchor> anchors;
    while (stmt.Step())
        anchors.push_back({stmt.Int(0), stmt.Text(1),
                           stmt.IsNull(2) ? QUuid() : QUuid::fromString(stmt.Text(2)), stmt.Int(3),
                           stmt.Blob(4), stmt.Blob(5), stmt.Text(6), stmt.Int(7)});
    return anchors;
}

// The limit counts rows, not ids, so gaps left by pruning do no harm: with rows 5, 6 and 9,
// position 5 and limit 2 give 6 and 9, and the next call passes 9.
std::vector<SJournalRow> CJournalReader::RowsAfter(qint64 position, int limit)
{
    CSqliteStmt stmt(
        m_db, (QByteArray(kRowColumns) + "WHERE rows.id > ? ORDER BY rows.id LIMIT ?").constData());
    stmt.Bind(1, position);
    stmt.Bind(2, limit);
    return ReadRows(stmt);
}

// In order of sequence, not of id. The filter works after the query, so rows it leaves out are
// still stepped over.
std::vector<SJournalRow> CJournalReader::RowsOfRun(qint64 runRowId, const RowFilter &keep)
{
    CSqliteStmt stmt(
        m_db, (QByteArray(kRowColumns) + "WHERE rows.run = ? ORDER BY sequence").constData());
    stmt.Bind(1, runRowId);
    return ReadRows(stmt, keep);
}

// The position is a placement's id, not a row's. placements.row holds the id of the journal row,
// while rows.row is the row in the sheet, hence the qualified name. A placement whose row is no
// longer held is not returned.
std::vector<SJournalPlacement> CJournalReader::PlacementsAfter(qint64 position, int limit)
{
    CSqliteStmt stmt(m_db, "SELECT placements.id, rows.id, runs.collector_id, runs.run_id,"
                           " connection, sequence, sheet_name, sheet_number, rows.row, outcome"
                           " FROM placements JOIN rows ON rows.id = placements.row"
                           " JOIN runs ON runs.id = rows.run"
                           " WHERE placements.id > ? ORDER BY placements.id LIMIT ?");
    stmt.Bind(1, position);
    stmt.Bind(2, limit);
    std::vector<SJournalPlacement> placements;
    while (stmt.Step())
        placements.push_back({stmt.Int(0), stmt.Int(1), stmt.Text(2),
                              QUuid::fromString(stmt.Text(3)), int(stmt.Int(4)) - 1,
                              quint64(stmt.Int(5)), stmt.Text(6), int(stmt.Int(7)),
                              int(stmt.Int(8)), OutcomeFromCode(stmt.Int(9))});
    return placements;
}

qint64 CJournalReader::LastPlacementPosition()
{
    return m_db.Scalar("SELECT max(id) FROM placements", 0);
}

// From is included and to is not, so adjoining ranges share no row: one that arrived at
// 11:00:00.000 belongs to 11:00-12:00, not to 10:00-11:00. Moments are compared, so the two times
// may be in different zones.
std::vector<SJournalRow> CJournalReader::RowsBetween(const QDateTime &from, const QDateTime &to)
{
    CSqliteStmt stmt(m_db, (QByteArray(kRowColumns) +
                            "WHERE arrival_ms >= ? AND arrival_ms < ? ORDER BY rows.id")
                               .constData());
    stmt.Bind(1, from.toMSecsSinceEpoch());
    stmt.Bind(2, to.toMSecsSinceEpoch());
    return ReadRows(stmt);
}

// The largest id still held; pruned ids do not count, which is why OutputFault looks at
// sqlite_sequence as well.
qint64 CJournalReader::LastPosition()
{
    return m_db.Scalar("SELECT max(id) FROM rows", 0);
}

// Counts the rows held, which can be fewer than the difference between the positions.
qint64 CJournalReader::CountAfter(qint64 position)
{
    CSqliteStmt stmt(m_db, "SELECT count(*) FROM rows WHERE id > ?");
    stmt.Bind(1, position);
    return stmt.Step() ? stmt.Int(0) : 0;
}

// An output not yet known starts at 0, so that RowsAfter begins with the oldest row held.
qint64 CJournalReader::OutputPosition(const QString &name)
{
    CSqliteStmt stmt(m_db, "SELECT position FROM outputs WHERE name = ?");
    stmt.BindText(1, name);
    return stmt.Step() ? stmt.Int(0) : 0;
}

// Also stamps the time of the move, which OutputFault compares with the start of runs. The
// position is stored as given, even when it is lower than before.
bool CJournalReader::SetOutputPosition(const QString &name, qint64 position)
{
    CSqliteStmt stmt(m_db, "INSERT INTO outputs(name, position, moved_ms) VALUES(?, ?, ?)"
                           " ON CONFLICT(name) DO UPDATE SET position = excluded.position,"
                           " moved_ms = excluded.moved_ms");
    stmt.BindText(1, name);
    stmt.Bind(2, position);
    stmt.Bind(3, QDateTime::currentMSecsSinceEpoch());
    // An upsert yields no row, so success is read from Done and not from what Step returns.
    stmt.Step();
    return stmt.Done() || m_db.Fail("an output's position");
}

// Empty when nothing is wrong or the output is unknown. Two signs are looked for: a position
// beyond any id given, and rows of newer runs at ids the output has already passed.
QString CJournalReader::OutputFault(const QString &name)
{
    CSqliteStmt output(m_db, "SELECT position, moved_ms FROM outputs WHERE name = ?");
    output.BindText(1, name);
    if (!output.Step())
        return {};
    const qint64 position = output.Int(0);
    const bool places = name.endsWith(QLatin1String(".placements"));
    // An anchor missed after a restore is only one head fewer kept elsewhere: no fault.
    if (name.endsWith(QLatin1String(".anchors")))
        return {};
    // The largest id ever given, pruned or not.
    const qint64 given =
        places ? m_db.Scalar("SELECT max(coalesce((SELECT seq FROM sqlite_sequence"
                             " WHERE name = 'placements'), 0), coalesce((SELECT max(id)"
                             " FROM placements), 0))",
                             0)
               : m_db.Scalar("SELECT max(coalesce((SELECT seq FROM sqlite_sequence"
                             " WHERE name = 'rows'), 0), coalesce((SELECT max(id)"
                             " FROM rows), 0))",
                             0);
    // Pruning alone does not lead here: with every placement up to 120 pruned, sqlite_sequence
    // still says 120, and a position of 120 passes. In a journal restored to 80 it does not.
    if (places && position > given)
        return QStringLiteral("its position %1 lies past the journal's last placement, %2: the "
                              "journal was replaced or restored")
            .arg(position)
            .arg(given);
    // The check by runs below compares row ids, which a placement position says nothing about.
    if (places)
        return {};
    if (position > given)
        return QStringLiteral("its position %1 lies past the journal's last row, %2: the journal "
                              "was replaced or restored, and rows up to %1 will not be forwarded")
            .arg(position)
            .arg(given);
    // Without the time of the last move there is nothing to compare the runs' starts with.
    if (output.IsNull(1))
        return {};
    // By the runs first: they are few, and their rows are found by the (run, sequence) index.
    CSqliteStmt newer(m_db, "SELECT count(*) FROM rows WHERE rows.run IN"
                            " (SELECT id FROM runs WHERE started_ms > ?) AND rows.id <= ?");
    // Rows of a run started after the last move should have ids above the position. If the output
    // stands at 50 and a later run holds rows 41 to 45, RowsAfter(50) starts at 51 and passes over
    // those five.
    newer.Bind(1, output.Int(1));
    newer.Bind(2, position);
    const qint64 below = newer.Step() ? newer.Int(0) : 0;
    if (below > 0)
        return QStringLiteral("%1 rows of runs started after it last moved lie at or below its "
                              "position %2 and will not be forwarded")
            .arg(below)
            .arg(position);
    return {};
}

// Only records the refusal; the output's position stays until SetOutputPosition moves it.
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

// The number waiting is counted in the table that the name's ending selects, since a position is
// an id of that table: for an output ending in .anchors at 7, anchors 8 and 9 make 2.
std::vector<CJournalReader::SOutput> CJournalReader::Outputs()
{
    std::vector<SOutput> outputs;
    // An output's places follow the placements, its rows the rows.
    CSqliteStmt stmt(m_db, "SELECT name, position,"
                           " CASE WHEN name LIKE '%.placements'"
                           " THEN (SELECT count(*) FROM placements WHERE id > outputs.position)"
                           " WHEN name LIKE '%.anchors'"
                           " THEN (SELECT count(*) FROM anchors WHERE id > outputs.position)"
                           " ELSE (SELECT count(*) FROM rows WHERE rows.id > outputs.position) END,"
                           " (SELECT count(*) FROM refused WHERE refused.output = outputs.name)"
                           " FROM outputs ORDER BY name");
    while (stmt.Step())
        outputs.push_back({stmt.Text(0), stmt.Int(1), stmt.Int(2), stmt.Int(3), {}});
    // Done once the list is complete, since OutputFault runs statements of its own for each name.
    for (SOutput &output : outputs)
        output.fault = OutputFault(output.name);
    return outputs;
}
