#pragma once

#include "journal/JournalRow.h"
#include "journal/JournalVerify.h"
#include "journal/SqliteDb.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

/// A row's place as it was settled, as outputs follow it: its own position (which only grows),
/// the position and identity of the row it belongs to, and where the row went.
struct SJournalPlacement
{
    qint64 position = 0;
    qint64 rowPosition = 0;
    QString collectorId;
    QUuid runId;
    int connection = 0; // 0-based, like SRowRecord's
    quint64 sequence = 0;
    QString sheetName;
    int sheetNumber = 0;
    int row = 0;
    RowOutcome outcome = RowOutcome::Pending;
};

/// An anchor as outputs forward it: its id (outputs follow anchors by it), the chain it is of
/// (runId null for the installation log, whose collector id is empty too) and what it records.
struct SJournalAnchor
{
    qint64 id = 0;
    QString collectorId;
    QUuid runId;
    qint64 link = 0;
    QByteArray head;
    QByteArray mac;
    QString keyId;
    qint64 atMs = 0;
};

/// A handle of its own on a journal, for whoever reads it besides the writer: the outputs
/// (which keep how far they got in it) and the journal tool. One thread uses it at a time.
class CJournalReader
{
public:
    struct SRun
    {
        qint64 id = 0;
        QUuid runId;
        QString collectorId;
        QString started;
        QString ended;
        QString workbook;
        qint64 rows = 0;
    };
    struct SOutput
    {
        QString name;
        qint64 position = 0;
        qint64 behind = 0;
        qint64 refused = 0;
        /// Why the output's position cannot be trusted (OutputFault); empty when it can.
        QString fault;
    };

    /// Opens an existing journal, bringing an older layout up to date (PrepareJournalSchema);
    /// false with Error() when there is none, it cannot be read or it is newer than this code.
    bool Open(const QString &path);
    QString Error() const { return m_db.Error(); }
    /// The writer makes the journal again at its path when the file is deleted or replaced
    /// while open: when the file there is no longer the one open and is a journal, it is opened
    /// instead; true when that happened. Until then the open one is read on, also when what
    /// lies at the path is not a journal.
    bool FollowFile();

    std::vector<SRun> Runs();
    /// The run with that id, or the first whose id starts with it.
    std::optional<SRun> FindRun(const QString &runId);
    /// Rows after position in journal order, at most limit of them.
    std::vector<SJournalRow> RowsAfter(qint64 position, int limit);
    /// Which rows a read keeps, told by a record that holds only the row's sequence,
    /// connection, place, outcome and writtenBeforeSave; empty: every row.
    using RowFilter = std::function<bool(const SRowRecord &place)>;
    /// A run's rows in order of arrival; with keep, only those it keeps (the others are never
    /// decoded).
    std::vector<SJournalRow> RowsOfRun(qint64 runRowId, const RowFilter &keep = {});
    /// Placements after position in the order they were made, at most limit of them: one for
    /// each row whose outcome became known (RowSettled), made in the transaction that stored
    /// it. A row is in RowsAfter from when it arrived, without a place; its placement follows.
    /// Placements of pruned rows are left out.
    std::vector<SJournalPlacement> PlacementsAfter(qint64 position, int limit);
    qint64 LastPlacementPosition();
    /// Anchors after id in the order they were made, at most limit of them.
    std::vector<SJournalAnchor> AnchorsAfter(qint64 id, int limit);
    /// Rows that arrived from from (included) to to (excluded).
    std::vector<SJournalRow> RowsBetween(const QDateTime &from, const QDateTime &to);
    qint64 LastPosition();
    qint64 CountAfter(qint64 position);

    /// How far output name got; 0 when it has not started.
    qint64 OutputPosition(const QString &name);
    bool SetOutputPosition(const QString &name, qint64 position);
    /// Why output name's position cannot be trusted, empty when it can: a position past every
    /// row the journal ever held (the file was replaced or restored), or rows of runs started
    /// after the output last moved that lie at or below its position. Either way rows exist
    /// that the output will never forward from there, though nothing looks behind.
    QString OutputFault(const QString &name);
    /// Records that output name will never take the row at position, and why.
    bool MarkRefused(const QString &name, qint64 position, const QString &reason);
    std::vector<SOutput> Outputs();

    /// Checks the chains and anchors (VerifyJournal).
    SVerifyReport Verify(const std::map<QString, QByteArray> &keys, const QString &runId = {},
                         const SKeptAnchors *kept = nullptr);
    /// One row of a run with its place in the run's chain and its hash.
    struct SChainedRow
    {
        SJournalRow row;
        qint64 link = 0;
        QByteArray hash;
    };
    std::optional<SChainedRow> RowOfRun(qint64 runRowId, quint64 sequence);

private:
    std::vector<SJournalRow> ReadRows(CSqliteStmt &stmt, const RowFilter &keep = {});
    qint64 CountRowsOfRun(qint64 runRowId);

    CSqliteDb m_db;
    QString m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    ino_t m_refused = 0; // a file at the path that would not open, not tried again
};
