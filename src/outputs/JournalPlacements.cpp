/*
 * Pages through the journal's settled places: the caller passes After the last position it has
 * dealt with and continues from the last one it gets back. Open has to succeed first. Both queries
 * ask HasTable before touching the table, so a journal without it gives an empty result, not an
 * SQL error.
 */
#include "outputs/JournalPlacements.h"

#include "journal/JournalRow.h"

#include <QFileInfo>

bool CPlacementReader::Open(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        m_db.SetError(QStringLiteral("%1 does not exist").arg(path), 14);
        return false;
    }
    return m_db.Open(path, false);
}

// Only a yes is remembered: while the table is missing each call looks again, so a reader opened
// early finds it once it is made.
bool CPlacementReader::HasTable()
{
    // Once made, the table stays.
    m_hasTable = m_hasTable || m_db.Scalar("SELECT count(*) FROM sqlite_master WHERE"
                                           " type = 'table' AND name = 'placements'",
                                           0) > 0;
    return m_hasTable;
}

std::vector<SOutputPlacement> CPlacementReader::After(qint64 position, int limit)
{
    std::vector<SOutputPlacement> placements;
    if (!HasTable())
        return placements;
    // With ids 7, 9 and 12, position 7 and limit 2 give 9 and 12.
    CSqliteStmt stmt(m_db, "SELECT placements.id, rows.id, runs.collector_id, runs.run_id,"
                           " rows.connection, rows.sequence, rows.sheet_name, rows.sheet_number,"
                           " rows.row, rows.outcome"
                           " FROM placements JOIN rows ON rows.id = placements.row"
                           " JOIN runs ON runs.id = rows.run"
                           " WHERE placements.id > ? ORDER BY placements.id LIMIT ?");
    stmt.Bind(1, position);
    stmt.Bind(2, limit);
    // Columns are read by index, so the SELECT list and the fields of SOutputPlacement must change
    // together.
    while (stmt.Step())
        placements.push_back({stmt.Int(0), stmt.Int(1), stmt.Text(2),
                              QUuid::fromString(stmt.Text(3)), int(stmt.Int(4)) - 1,
                              quint64(stmt.Int(5)), stmt.Text(6), int(stmt.Int(7)),
                              int(stmt.Int(8)), OutcomeFromCode(stmt.Int(9))});
    return placements;
}

qint64 CPlacementReader::LastPosition()
{
    if (!HasTable())
        return 0;
    return m_db.Scalar("SELECT max(id) FROM placements", 0);
}
