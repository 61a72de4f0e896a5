#pragma once

#include "engine/RowRecord.h"
#include "journal/SqliteDb.h"

#include <QString>
#include <QUuid>

#include <vector>

/// A row's final place as the journal records it when the row settles, with the row's identity.
struct SOutputPlacement
{
    qint64 position = 0;    // in the journal's placements, which only grows
    qint64 rowPosition = 0; // the row's own position in the journal
    QString collectorId;
    QUuid runId;
    int connection = 0; // 0-based, as in SRowRecord
    quint64 sequence = 0;
    QString sheetName;
    int sheetNumber = 0;
    int row = 0;
    RowOutcome outcome = RowOutcome::Pending;
};

/// The journal's placements, read with a handle of its own, for the outputs. One thread uses it
/// at a time. A journal that keeps no placements yet has none to give, which is no failure.
class CPlacementReader
{
public:
    /// Opens an existing journal; false with Error() when it cannot be read.
    bool Open(const QString &path);
    QString Error() const { return m_db.Error(); }
    /// Placements after position in journal order, at most limit of them.
    std::vector<SOutputPlacement> After(qint64 position, int limit);
    /// The last placement's position; 0 when there is none.
    qint64 LastPosition();

private:
    bool HasTable();

    CSqliteDb m_db;
    bool m_hasTable = false;
};
