#pragma once

#include "outputs/OutputSettings.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <thread>

/// Forwards the journal into a PostgreSQL table, one table row per journal row: each row by a
/// batched insert that skips rows already there when it is journaled, its place in the
/// spreadsheet by an update of the place's columns once it settles, so sending again never
/// makes a row twice. A worker thread owns the connection and its journal handles from start
/// to end; the row path never waits for it, and no call to the server waits for ever. How far
/// it got (rows, places, and anchors) is kept in the journal, so it resumes there after a
/// restart. Anchors go to a table of their own beside the rows' one (PostgresAnchors.h); a
/// server where that table cannot be made still takes rows.
class CPostgresOutput : public QObject
{
    Q_OBJECT
public:
    static constexpr char kName[] = "postgresql";
    static constexpr char kPlacementsName[] = "postgresql.placements";
    static constexpr char kAnchorsName[] = "postgresql.anchors";
    static constexpr int kBatchRows = 1000;
    /// How long the stop waits for the worker before it leaves it behind.
    static constexpr std::chrono::milliseconds kStopWait{3000};

    /// collectorId names the collector of the installation log's anchors; a run's anchors carry
    /// their run's.
    CPostgresOutput(SPostgresSettings settings, QString journalPath, QString collectorId = {},
                    QObject *parent = nullptr);
    /// Stops the worker, waiting for it at most kStopWait: a statement in flight is cancelled
    /// and sent again at the next start. What it has not forwarded waits in the journal.
    ~CPostgresOutput() override;

    void SetRetryPauses(SRetryPauses pauses);
    void Start();
    /// The journal holds new rows.
    void Wake();
    bool IsUp() const;

    struct SShared;

signals:
    /// The output went down or came back, or found its journal position past the journal's
    /// end; line says so for people, with the rows behind.
    void StatusChanged(bool up, const QString &line);
    /// A row, or the place of the row at position, that the server refuses for good (a
    /// constraint or a trigger of the plant's): it is marked refused in the journal and
    /// skipped, and the rows and places around it go on.
    void RowRefused(qint64 position, const QString &line);
    /// Every row up to position is in the table.
    void Forwarded(qint64 position);
    /// The place of every row settled up to position (in the journal's placements) is there.
    void PlacementsForwarded(qint64 position);
    /// Every anchor up to id is in the anchors' table.
    void AnchorsForwarded(qint64 id);

private:
    std::shared_ptr<SShared> m_shared; // the worker's too: it may outlive this object
    std::thread m_worker;
};
