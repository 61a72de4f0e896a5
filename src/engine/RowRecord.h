#pragma once

#include "engine/DataString.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

// A row is built once, where its data string is taken from its link; everything downstream
// (the spreadsheet writer, the journal, outputs) takes it as it is and never parses again.

/// One cell a row writes: its column (1 to 257) and its text in the configuration's code page.
struct SRowCell
{
    int column = 0;
    QByteArray text;
};

/// What became of a row in the spreadsheet.
enum class RowOutcome {
    Pending, // given its sheet and row, not yet written
    Written, // every cell is in the sheet
    Kept,    // kept whole in the unwritten-rows file (gone, past the sheet's end, refused)
};

/// One row of a run: its data string as received, its stamps, its cells and where it goes.
struct SRowRecord
{
    quint64 sequence = 0; // within the run, from 1, in order of arrival
    int connection = 0;   // connection index, 0-based; its number is connection + 1
    int slot = 0;         // position in the slot list as the operator sees it, from 1; 0: unknown
    QByteArray description;
    QByteArray received; // the data string as it came from the link
    QByteArray cleaned;  // the same without STX and asterisks: what the values come from
    QDateTime arrival;   // the moment of both stamps
    SStamps stamps;
    /// The values as they go into cells: weight, units, motion in simple mode; the 16 user
    /// fields in advanced mode.
    QList<QByteArray> values;
    /// What the connection's protocol reads from the data string, for the record filter:
    /// motion, and EStatusFlag bits (over or under capacity, in error, at zero).
    bool motion = false;
    quint8 statusFlags = 0;
    /// The cells of the row in column order, stamps included; columns set to "NA" are absent.
    std::vector<SRowCell> cells;

    // Given by the row writer when the row's turn on its sheet comes.
    int sheetNumber = 0; // position in the workbook, 1-based, at the start of the run
    QString sheetName;
    /// 1-based; 0 while the row has no place yet. Past 65,536 the row is kept, not written. A
    /// kept row that did not move on shares the row it was meant for with the rows kept after
    /// it; it records that row plus its order among them, so that no two records share a row.
    int row = 0;
    RowOutcome outcome = RowOutcome::Pending;
    /// For a written row: how many saves of the run had been asked of the spreadsheet when its
    /// cells reached the sheet. A save numbered n holds the row exactly when this is below n.
    int writtenBeforeSave = 0;
};

/// One run as consumers see it.
struct SRunInfo
{
    QUuid runId; // random, made at each start
    QDateTime started;
    QString workbook; // the workbook's file, or its title while it has none
    /// SHA-256 of the configuration as serialised when the run started (unsaved edits
    /// included); empty when the engine was not told.
    QByteArray configSha256;
};

/// A save of the workbook: where, when, and which rows it holds.
struct SWorkbookSave
{
    QString path;
    QDateTime saved;
    /// 1 for the run's first save asked of the spreadsheet, failed ones counted too. The file
    /// holds exactly the rows written before the save was asked for (see Holds).
    int number = 0;

    /// Whether a workbook saved so holds row: the row's cells reached a sheet before the save
    /// was asked for. Without a save, no row of the run is held.
    static bool Holds(const std::optional<SWorkbookSave> &save, const SRowRecord &row)
    {
        return save && row.outcome == RowOutcome::Written && row.writtenBeforeSave < save->number;
    }
    /// Whether a workbook saved so lacks row: a placed row on a sheet that the save does not
    /// hold; rows without a place and rows past the sheet's end are no sheet's.
    static bool Lacks(const std::optional<SWorkbookSave> &save, const SRowRecord &row)
    {
        constexpr int kMaxSheetRow = 65536;
        return row.row >= 1 && row.row <= kMaxSheetRow && !Holds(save, row);
    }
};

/// The interface of a row archive (the journal): where the rows of the current run can be read
/// again once the spreadsheet lost them, so that a new spreadsheet gets them back.
class CRowArchive
{
public:
    virtual ~CRowArchive() = default;

    /// The rows of the current run, in order of arrival, that a workbook saved as save lacks
    /// (SWorkbookSave::Lacks). Nothing when the archive cannot tell.
    virtual std::optional<std::vector<SRowRecord>>
    RowsMissingFrom(const std::optional<SWorkbookSave> &save) = 0;
};

/// The interface of a row consumer (the journal, outputs): takes the rows of a run as the engine
/// produces them. Called on the engine's thread, in order; an implementation never blocks it for
/// more than a moment and never throws.
class CRowSink
{
public:
    virtual ~CRowSink() = default;

    virtual void RunStarted(const SRunInfo &run) = 0;
    /// A data string was taken from its link and became a row: its one record, with its
    /// sequence and without a place yet. Every later call about it names this sequence.
    virtual void RowArrived(const SRowRecord &row) = 0;
    /// The row's outcome is known (row.outcome is no longer Pending): its place as it finally
    /// is and, for a written row, writtenBeforeSave. Once for each row.
    virtual void RowSettled(const SRowRecord &row) = 0;
    virtual void WorkbookSaved(const SWorkbookSave &save) = 0;
    virtual void RunEnded() = 0;
    /// Something of legal weight happened to the run besides its rows (the spreadsheet lost,
    /// brought back): a sink that keeps an event log records it.
    virtual void Noted(const QString &kind, const QByteArray &detail)
    {
        Q_UNUSED(kind);
        Q_UNUSED(detail);
    }
};
