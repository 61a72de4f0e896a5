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
    int row = 0; // 1-based; past 65,536 the row is kept, not written
    RowOutcome outcome = RowOutcome::Pending;
};

/// One run as consumers see it.
struct SRunInfo
{
    QUuid runId; // random, made at each start
    QDateTime started;
    QString workbook; // the workbook's file, or its title while it has none
};

/// A save of the workbook: where, when, and the last row of each sheet it holds.
struct SWorkbookSave
{
    QString path;
    QDateTime saved;
    struct SSheetRow
    {
        QString sheetName;
        int lastRow = 0;
    };
    std::vector<SSheetRow> sheets;

    /// Whether a workbook saved so lacks row: one of the run's rows on a sheet below the last
    /// row the save holds of it, or any row without a save; rows past the sheet's end are no
    /// sheet's.
    static bool Lacks(const std::optional<SWorkbookSave> &save, const SRowRecord &row)
    {
        constexpr int kMaxSheetRow = 65536;
        int savedUpTo = 0;
        if (save)
            for (const SSheetRow &sheet : save->sheets)
                if (sheet.sheetName == row.sheetName)
                    savedUpTo = sheet.lastRow;
        return row.row > savedUpTo && row.row <= kMaxSheetRow;
    }
};

/// The interface of a row archive (the journal): where the rows of the current run can be read
/// again once the spreadsheet lost them, so that a new spreadsheet gets them back.
class CRowArchive
{
public:
    virtual ~CRowArchive() = default;

    /// The rows of the current run, in order, that a workbook saved as save lacks: those placed
    /// on a sheet below the last row the save holds of it (every row of the run without a
    /// save), rows past the sheet's end left out. Nothing when the archive cannot tell.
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
    /// A row was given its sheet and row, just before its spreadsheet call.
    virtual void RowPlaced(const SRowRecord &row) = 0;
    /// The row's outcome is known (row.outcome is no longer Pending).
    virtual void RowSettled(const SRowRecord &row) = 0;
    virtual void WorkbookSaved(const SWorkbookSave &save) = 0;
    virtual void RunEnded() = 0;
};
