#pragma once

class CSqliteDb;

/// The layout of the journal this code writes, kept in PRAGMA user_version. 0 is the layout
/// from before versions were kept.
inline constexpr int kJournalSchemaVersion = 3;

/// Makes the journal's tables in an empty database, or brings an older layout up to
/// kJournalSchemaVersion in one transaction (ids and output positions kept). A journal newer
/// than this code is refused and left as it is. False with db.Error() on failure.
bool PrepareJournalSchema(CSqliteDb &db);
