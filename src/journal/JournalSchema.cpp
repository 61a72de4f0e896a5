#include "journal/JournalSchema.h"

#include "journal/SqliteDb.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <iterator>

#include <sqlite3.h>

namespace {

// Ids are AUTOINCREMENT: outputs keep how far they got as an id, so an id is never given twice,
// not even after pruning has emptied the table. written_before_save is NULL for rows journaled
// before it was kept.
QByteArray RowsTable(const char *name)
{
    return QByteArray("CREATE TABLE ") + name + R"sql((
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run INTEGER NOT NULL,
    sequence INTEGER NOT NULL,
    connection INTEGER NOT NULL,
    description BLOB,
    arrival_ms INTEGER NOT NULL,
    arrival_offset INTEGER NOT NULL,
    time_stamp BLOB,
    date_stamp BLOB,
    received BLOB NOT NULL,
    vals BLOB,
    cells BLOB,
    sheet_number INTEGER,
    sheet_name TEXT,
    row INTEGER,
    outcome INTEGER NOT NULL DEFAULT 0,
    written_before_save INTEGER,
    UNIQUE(run, sequence));
)sql";
}

// The columns the layouts share.
constexpr char kRowColumns[] =
    "id, run, sequence, connection, description, arrival_ms, arrival_offset, time_stamp,"
    " date_stamp, received, vals, cells, sheet_number, sheet_name, row, outcome";

// Every settlement appends one: outputs follow placements by their id as they follow rows.
constexpr char kPlacementsTable[] = R"sql(
CREATE TABLE placements(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    row INTEGER NOT NULL);
)sql";

bool CreateVersion1(CSqliteDb &db)
{
    return db.Exec(R"sql(
CREATE TABLE runs(
    id INTEGER PRIMARY KEY,
    run_id TEXT NOT NULL UNIQUE,
    collector_id TEXT NOT NULL,
    started TEXT NOT NULL,
    started_ms INTEGER NOT NULL,
    ended TEXT,
    workbook TEXT);
CREATE TABLE saves(
    id INTEGER PRIMARY KEY,
    run INTEGER NOT NULL,
    path TEXT NOT NULL,
    saved TEXT NOT NULL,
    saved_ms INTEGER NOT NULL,
    number INTEGER NOT NULL DEFAULT 0);
CREATE TABLE outputs(
    name TEXT PRIMARY KEY,
    position INTEGER NOT NULL DEFAULT 0,
    moved_ms INTEGER);
CREATE TABLE refused(
    output TEXT NOT NULL,
    row INTEGER NOT NULL,
    reason TEXT NOT NULL,
    at TEXT NOT NULL,
    PRIMARY KEY(output, row));
)sql") && db.Exec(RowsTable("rows").constData()) &&
           db.Exec("CREATE INDEX rows_arrival ON rows(arrival_ms);") && db.Exec(kPlacementsTable);
}

// Version 0 had no uniqueness on (run, sequence): a refused block left two records of one row,
// of which the settled one (else the first) is the row's.
bool MigrateFrom0(CSqliteDb &db)
{
    const QByteArray copy = QByteArray("INSERT INTO rows_v1(") + kRowColumns + ") SELECT " +
                            kRowColumns +
                            " FROM (SELECT *, row_number() OVER (PARTITION BY run,"
                            " sequence ORDER BY outcome <> 0 DESC, id) AS k FROM rows) WHERE k = 1";
    return db.Exec(RowsTable("rows_v1").constData()) && db.Exec(copy.constData()) &&
           db.Exec("DROP TABLE rows;"
                   " ALTER TABLE rows_v1 RENAME TO rows;"
                   " CREATE INDEX rows_arrival ON rows(arrival_ms);"
                   // The next id lies above every id given so far that anyone may hold.
                   " DELETE FROM sqlite_sequence WHERE name IN ('rows', 'rows_v1');"
                   " INSERT INTO sqlite_sequence(name, seq) SELECT 'rows', max("
                   "  coalesce((SELECT max(id) FROM rows), 0),"
                   "  coalesce((SELECT max(position) FROM outputs), 0),"
                   "  coalesce((SELECT max(row) FROM refused), 0));"
                   // Saves were counted by their sheets' last rows; now by their number in the
                   // run, of which only the successful ones were recorded.
                   " DROP TABLE IF EXISTS save_sheets;"
                   " ALTER TABLE saves ADD COLUMN number INTEGER NOT NULL DEFAULT 0;"
                   " UPDATE saves SET number = n.k FROM (SELECT id, row_number() OVER"
                   "  (PARTITION BY run ORDER BY id) AS k FROM saves) AS n WHERE n.id = saves.id;"
                   " ALTER TABLE outputs ADD COLUMN moved_ms INTEGER;") &&
           db.Exec(kPlacementsTable);
}

// Each step brings the layout from version k to k + 1; a new layout adds one at the end.
bool MigrateFrom1(CSqliteDb &db, qint64 version)
{
    using Step = bool (*)(CSqliteDb &);
    static constexpr Step kSteps[] = {
        // 1 to 2: the slot as the operator sees it in the list, beside the connection number.
        // NULL for rows journaled before it was kept.
        [](CSqliteDb &d) { return d.Exec("ALTER TABLE rows ADD COLUMN slot INTEGER;"); },
        // 2 to 3: the hash chains (JournalChain.h): each entry's place in its chain (link) and
        // hash, the runs' own records, events and anchors; each placement its own place, since
        // a kept row written later has a second one and its row keeps only the last. NULL in
        // what came before.
        [](CSqliteDb &d) {
            return d.Exec(R"sql(
ALTER TABLE rows ADD COLUMN link INTEGER;
ALTER TABLE rows ADD COLUMN row_hash BLOB;
ALTER TABLE placements ADD COLUMN link INTEGER;
ALTER TABLE placements ADD COLUMN hash BLOB;
ALTER TABLE placements ADD COLUMN placed_sheet_number INTEGER;
ALTER TABLE placements ADD COLUMN placed_sheet_name TEXT;
ALTER TABLE placements ADD COLUMN placed_row INTEGER;
ALTER TABLE placements ADD COLUMN placed_outcome INTEGER;
ALTER TABLE runs ADD COLUMN started_offset INTEGER;
ALTER TABLE runs ADD COLUMN config_sha256 BLOB;
ALTER TABLE runs ADD COLUMN run_hash BLOB;
CREATE TABLE events(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run INTEGER,
    link INTEGER NOT NULL,
    at_ms INTEGER NOT NULL,
    at_offset INTEGER NOT NULL,
    kind TEXT NOT NULL,
    detail BLOB NOT NULL,
    hash BLOB NOT NULL);
CREATE INDEX events_run ON events(run, link);
CREATE TABLE anchors(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run INTEGER,
    link INTEGER NOT NULL,
    head BLOB NOT NULL,
    at_ms INTEGER NOT NULL,
    key_id TEXT NOT NULL,
    mac BLOB NOT NULL);
CREATE INDEX anchors_run ON anchors(run, link);
)sql");
        },
    };
    static_assert(std::size(kSteps) == kJournalSchemaVersion - 1);
    for (qint64 k = version; k < kJournalSchemaVersion; ++k) {
        if (!kSteps[k - 1](db))
            return false;
    }
    return true;
}

} // namespace

bool PrepareJournalSchema(CSqliteDb &db)
{
    // Most opens find the current layout; only a change takes the write lock.
    if (db.Scalar("PRAGMA user_version", -1) == kJournalSchemaVersion)
        return true;
    if (!db.Exec("BEGIN IMMEDIATE"))
        return false;
    const qint64 version = db.Scalar("PRAGMA user_version", -1);
    const bool empty = db.Scalar("SELECT count(*) FROM sqlite_master", -1) == 0;
    bool ok = true;
    if (version > kJournalSchemaVersion || version < 0) {
        db.SetError(QStringLiteral("the journal's layout is version %1, newer than this program "
                                   "knows (%2); it is left as it is")
                        .arg(version)
                        .arg(kJournalSchemaVersion),
                    SQLITE_ERROR);
        ok = false;
    } else if (version < kJournalSchemaVersion) {
        ok = (empty ? CreateVersion1(db) : version >= 1 || MigrateFrom0(db)) &&
             MigrateFrom1(db, std::max<qint64>(version, 1)) &&
             db.Exec(QByteArray("PRAGMA user_version=" + QByteArray::number(kJournalSchemaVersion))
                         .constData());
    }
    if (ok && db.Exec("COMMIT"))
        return true;
    const QString why = db.Error();
    const int code = db.ErrorCode();
    db.Exec("ROLLBACK");
    db.SetError(why, code);
    return false;
}
