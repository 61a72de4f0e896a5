#pragma once

#include "engine/RowRecord.h"
#include "engine/spreadsheet/CSheetModel.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class CUnwrittenRows;

/// Where one connection's rows go, and how far down its sheet they have come.
struct SRowLane
{
    std::shared_ptr<CWorksheet> worksheet;
    int sheetNumber = 1;
    QString sheetName;
    int nextRow = 1;
    bool advanceRows = true;
    /// The failure rules of advanced mode: 20 attempts at a refused cell, and the row moves on.
    bool advancedMode = false;
    QByteArray description;
    int slot = 0; // from 1, as the operator sees it; 0 when not known
};

/// The row writer: takes row records as their data strings arrive and writes them to their
/// sheets from the event loop of the thread it lives on (the spreadsheet thread in a run), rows
/// that arrived together in one call per block of consecutive rows and run of adjacent columns.
/// Rows are given out in order of arrival, so connections that share a sheet interleave as they
/// arrived. A refused block is written again cell by cell under the per-cell rules; a spreadsheet
/// that is gone sends the block and everything queued behind it to the unwritten-rows file at once.
class CRowWriter : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxRow = 65536;
    static constexpr int kMaxBlockRows = 100;
    static constexpr int kAdvancedModeAttempts = 20;
    /// Why rows go to the unwritten-rows file instead of their sheet.
    enum class Away { None, NotAnswering, SheetFull, Refused };

    explicit CRowWriter(CUnwrittenRows &unwritten, QObject *parent = nullptr);
    ~CRowWriter() override;

    /// Starts a run with one lane per connection; sink, when given, hears of every settled row
    /// on this object's thread, unless settled rows are handed elsewhere (SetSettledHandler).
    void Begin(std::vector<SRowLane> lanes, CRowSink *sink);
    /// Settled rows go to handler instead of the sink, in order, a batch after each call.
    void SetSettledHandler(std::function<void(std::vector<SRowRecord>)> handler)
    {
        m_settledHandler = std::move(handler);
    }
    /// Ends the run; rows still queued are kept. Safe to repeat.
    void End();
    /// Safe from any thread.
    bool IsActive() const { return m_active.load(); }

    /// Queues one row; its write follows from the event loop. Safe from any thread.
    void Queue(SRowRecord record);
    /// Queues rows that arrived together, in order; they are written together. Safe from any
    /// thread.
    void Queue(std::vector<SRowRecord> records);
    /// On: a spreadsheet that is gone holds the rows of the call and the queue instead of keeping
    /// them, and says Gone; Resume or GiveUp follows.
    void SetHoldWhenGone(bool on) { m_holdWhenGone = on; }
    bool IsHolding() const { return m_holding; }
    /// Holds from now on, as if a call had found the spreadsheet gone; for a loss seen elsewhere.
    /// Does nothing unless holding is on.
    void HoldNow();
    /// The operator asks for a lost spreadsheet back while holding is off: rows wait from now on
    /// until Resume or GiveUp. False, and nothing changes, when the run is not active or already
    /// holding.
    bool HoldToBringBack();
    /// Writes to a new spreadsheet: each connection's sheet is sheets[i]; first the rows an
    /// earlier one lost (recovered, at their own rows on the sheets named by them, from
    /// sheetsByName), then the held rows, then the queue as usual. How many of the recovered
    /// rows were not held, or -1, holding again, when the new spreadsheet is gone too. Kept rows
    /// among the recovered ones that all reach their sheet are settled again, as written, and
    /// the connections that stood at the row they were kept at go on below them.
    int Resume(const std::vector<std::shared_ptr<CWorksheet>> &sheets,
               const std::map<QString, std::shared_ptr<CWorksheet>> &sheetsByName,
               const std::vector<SRowRecord> &recovered);
    /// No new spreadsheet: the held rows and the queue are kept, and from now on a gone
    /// spreadsheet keeps rows as before.
    void GiveUp();
    /// Writes rows at their own rows on the sheets sheetOf gives, a block at a time, outside
    /// any run, whatever order they come in. How many rows were written, or -1 when a sheet is
    /// gone; a refused block is passed over and not counted.
    static int
    WriteAt(std::vector<SRowRecord> rows,
            const std::function<std::shared_ptr<CWorksheet>(const SRowRecord &)> &sheetOf);

    /// Writes every queued row now, one call after another. Rows still queued at deadline are
    /// kept instead.
    void Flush(std::optional<std::chrono::steady_clock::time_point> deadline = {});

    /// The next row as of the last finished call; safe from any thread.
    int NextRow(int connection) const;
    /// Numbers the save about to be asked of the spreadsheet: rows written from now on are not
    /// in the file it makes (see SWorkbookSave::Holds).
    int NumberNextSave() { return ++m_savesAsked; }
    /// "A" to "IW" and the row, or nothing outside columns 1 to 257 and rows 1 to 65,536.
    static std::optional<QString> CellReference(int column, int row);
    qsizetype QueuedCount() const { return m_queuedCount; }
    const std::vector<SRowLane> &Lanes() const { return m_lanes; }

signals:
    /// Row `row` of the connection's sheet holds its data string (a refused cell aside).
    void RowWritten(int connectionIndex, int row);
    /// A row went to the unwritten-rows file instead.
    void RowKept(int connectionIndex, const QString &csvPath);
    /// A row was handed to the unwritten-rows file, which may or may not have taken it yet.
    void KeepAttempted();
    /// Where the rows settled now go: to their sheet (Away::None), or kept instead and why (an
    /// Away as a number); said when it changes, None at the start of a run.
    void RowsAway(int why);
    /// The spreadsheet is gone and the rows are held (see SetHoldWhenGone); delivered queued.
    void Gone();
    /// The spreadsheet is gone and rows went to the unwritten-rows file for it.
    void Lost();

private:
    /// A run of adjacent columns of a row's cells: [first, first + count) of its cells.
    struct SRun
    {
        int column = 0;
        int first = 0;
        int count = 0;
    };
    /// Rows of one sheet on consecutive rows with the same columns, written run by run.
    struct SBlock
    {
        std::vector<SRowRecord> rows;
        std::vector<SRun> runs;
        size_t nextRun = 0;
    };
    enum class CellWrite { Written, Failed, Gone };

    void Schedule();
    void OnStep();
    /// Moves what other threads queued into the connections' queues.
    void TakeInbox();
    /// Hands the rows settled so far to the handler or the sink.
    void HandOverSettled();
    void Settled(const SRowRecord &record);
    void Reached(int connection, Away why);
    void Advance(const SRowLane &lane, int by);
    /// Makes one call, or settles rows that need none; false when nothing is left to do.
    bool Step();
    bool StartBlock();
    void WriteRun();
    void FallBack(size_t fromRun);
    void FallBackSimple(size_t fromRun);
    void FallBackAdvanced(size_t fromRun);
    /// Keeps the block's rows from firstUnwritten on, placed still unless told otherwise, and
    /// the whole queue.
    void GoneFrom(size_t firstUnwritten, bool placed = true);
    void KeepQueue();
    /// The connection whose queued row arrived first, among those writing to sheet when one is
    /// given; -1 when none has a row queued.
    int Oldest(const CWorksheet *sheet, bool anySheet) const;
    SRowRecord TakeQueued(int connection);

    void Place(SRowRecord &record);
    void Unplace(const SRowRecord &record);
    CellWrite WriteCell(const SRowRecord &record, const SRowCell &cell, int attempts);
    void Written(SRowRecord &record, bool complete);
    /// Kept rows that a bring back wrote to their sheets after all.
    void KeptRowsWritten(std::vector<SRowRecord> &rows);
    /// movedOn: the row took its place (written in part); else it did not move on and the
    /// rows behind it take its place.
    void Keep(SRowRecord &record, Away why, bool movedOn = false);

    static std::vector<SRun> Runs(const SRowRecord &record);
    /// The texts of one run of columns of consecutive rows [first, end), as one block.
    static SCellBlock CellsOfRun(const SRowRecord *first, const SRowRecord *end, const SRun &run);
    static bool SameColumns(const SRowRecord &a, const SRowRecord &b);

    CUnwrittenRows &m_unwritten;
    CRowSink *m_sink = nullptr;
    std::function<void(std::vector<SRowRecord>)> m_settledHandler;
    std::vector<SRowRecord> m_settled;
    std::vector<SRowLane> m_lanes;
    /// Each lane's next row, for readers on other threads.
    std::unique_ptr<std::atomic<int>[]> m_nextRows;
    size_t m_laneCount = 0;
    std::mutex m_inboxMutex;
    std::vector<SRowRecord> m_inbox;
    bool m_inboxScheduled = false; // guarded by m_inboxMutex
    Away m_lastAway = Away::None;
    std::vector<Away> m_away;    // per connection: why its last row went elsewhere
    std::vector<int> m_keptRows; // per connection, in this run
    // One queue per connection, so that a block takes its sheet's rows from the fronts and
    // nothing is ever taken out of the middle of a long backlog.
    std::vector<std::deque<SRowRecord>> m_queues;
    qsizetype m_queuedCount = 0;
    std::optional<SBlock> m_block;
    /// Per sheet name: the row the last kept rows were meant for, and how many were kept there.
    std::map<QString, std::pair<int, int>> m_keptAt;
    quint64 m_sequence = 0;
    int m_savesAsked = 0;
    std::atomic<bool> m_active = false;
    bool m_holdWhenGone = false;
    bool m_holding = false;
    std::optional<SBlock> m_held; // the call the spreadsheet was gone for, its rows placed
    bool m_scheduled = false;
    bool m_inStep = false;
};
