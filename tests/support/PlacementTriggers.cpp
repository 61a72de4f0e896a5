/*
 * Adds the placements table and its trigger to an existing journal in one Exec, after checking
 * sqlite_master so that a second call changes nothing.
 */
#include "PlacementTriggers.h"

#include "journal/SqliteDb.h"

bool AddPlacementTriggers(const QString &journalPath)
{
    CSqliteDb db;
    if (!db.Open(journalPath, false))
        return false;
    if (db.Scalar("SELECT count(*) FROM sqlite_master WHERE name = 'placements'", 0) > 0)
        return true;
    // Fires only when outcome leaves 0: 0 to 2 adds an entry, 2 to 3 does not. AUTOINCREMENT keeps
    // the id of a deleted entry from being used again.
    return db.Exec("CREATE TABLE placements(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                   " row INTEGER NOT NULL);"
                   " CREATE TRIGGER settled AFTER UPDATE OF outcome ON rows"
                   " WHEN old.outcome = 0 AND new.outcome <> 0"
                   " BEGIN INSERT INTO placements(row) VALUES(new.id); END;");
}
