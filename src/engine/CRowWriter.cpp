#include "engine/CRowWriter.h"

#include "config/Columns.h"
#include "config/Windows1252.h"
#include "engine/CUnwrittenRows.h"
#include "engine/EngineLog.h"
#include "engine/LinkName.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <set>
#include <tuple>

namespace {

constexpr int kMaxColumn = 257;

} // namespace

CRowWriter::CRowWriter(CUnwrittenRows &unwritten, QObject *parent)
    : QObject(parent)
    , m_unwritten(unwritten)
{}

CRowWriter::~CRowWriter()
{
    // Rows still waiting are settled here, so the unwritten-rows object and the sink must outlive
    // the writer.
    End();
}

std::optional<QString> CRowWriter::CellReference(int column, int row)
{
    if (column < 1 || column > kMaxColumn || row < 1 || row > kMaxRow)
        return std::nullopt;
    return ColumnLetters(column) + QString::number(row);
}

void CRowWriter::Begin(std::vector<SRowLane> lanes, CRowSink *sink)
{
    End();
    m_lanes = std::move(lanes);
    m_sink = sink;
    m_sequence = 0;
    m_savesAsked = 0;
    m_keptAt.clear();
    m_queues.assign(m_lanes.size(), {});
    m_queuedCount = 0;
    m_settled.clear();
    m_lastAway = Away::None;
    m_away.assign(m_lanes.size(), Away::None);
    m_keptRows.assign(m_lanes.size(), 0);
    m_laneCount = m_lanes.size();
    m_nextRows = std::make_unique<std::atomic<int>[]>(m_laneCount);
    for (size_t i = 0; i < m_laneCount; ++i)
        m_nextRows[i] = m_lanes[i].nextRow;
    {
        const std::lock_guard lock(m_inboxMutex);
        m_inbox.clear();
    }
    m_active = true;
}

void CRowWriter::End()
{
    if (!m_active)
        return;
    TakeInbox();
    GiveUp();
    if (m_block)
        GoneFrom(0);
    KeepQueue();
    m_active = false;
    HandOverSettled();
    for (size_t i = 0; i < m_keptRows.size(); ++i)
        if (m_keptRows[i] > 1)
            qCInfo(lcEngine, "%s: %d rows kept in the unwritten-rows file in all",
                   qPrintable(LinkName(m_lanes[i].slot, int(i) + 1, m_lanes[i].description)),
                   m_keptRows[i]);
    m_sink = nullptr;
    m_lanes.clear();
    m_laneCount = 0;
}

int CRowWriter::NextRow(int connection) const
{
    return connection >= 0 && size_t(connection) < m_laneCount
               ? m_nextRows[size_t(connection)].load()
               : 0;
}

void CRowWriter::Queue(SRowRecord record)
{
    if (!m_active || record.connection < 0 || size_t(record.connection) >= m_laneCount)
        return;
    if (QThread::currentThread() != thread()) {
        // From the engine's thread: one wake-up for all that arrives before this thread looks.
        const std::lock_guard lock(m_inboxMutex);
        m_inbox.push_back(std::move(record));
        if (!m_inboxScheduled) {
            m_inboxScheduled = true;
            QMetaObject::invokeMethod(this, &CRowWriter::OnStep, Qt::QueuedConnection);
        }
        return;
    }
    // The engine numbers rows as they arrive; callers that queue directly get the next number.
    if (record.sequence == 0)
        record.sequence = m_sequence + 1;
    m_sequence = std::max(m_sequence, record.sequence);
    m_queues[size_t(record.connection)].push_back(std::move(record));
    ++m_queuedCount;
    Schedule();
}

void CRowWriter::Queue(std::vector<SRowRecord> records)
{
    if (!m_active || records.empty())
        return;
    if (QThread::currentThread() == thread()) {
        for (SRowRecord &record : records)
            Queue(std::move(record));
        return;
    }
    const std::lock_guard lock(m_inboxMutex);
    for (SRowRecord &record : records)
        if (record.connection >= 0 && size_t(record.connection) < m_laneCount)
            m_inbox.push_back(std::move(record));
    if (!m_inboxScheduled) {
        m_inboxScheduled = true;
        QMetaObject::invokeMethod(this, &CRowWriter::OnStep, Qt::QueuedConnection);
    }
}

int CRowWriter::Oldest(const CWorksheet *sheet, bool anySheet) const
{
    int oldest = -1;
    for (size_t c = 0; c < m_queues.size(); ++c) {
        if (m_queues[c].empty() || (!anySheet && m_lanes[c].worksheet.get() != sheet))
            continue;
        if (oldest < 0 || m_queues[c].front().sequence < m_queues[size_t(oldest)].front().sequence)
            oldest = int(c);
    }
    return oldest;
}

SRowRecord CRowWriter::TakeQueued(int connection)
{
    std::deque<SRowRecord> &queue = m_queues[size_t(connection)];
    SRowRecord record = std::move(queue.front());
    queue.pop_front();
    --m_queuedCount;
    return record;
}

void CRowWriter::TakeInbox()
{
    std::vector<SRowRecord> arrived;
    {
        const std::lock_guard lock(m_inboxMutex);
        arrived.swap(m_inbox);
        m_inboxScheduled = false;
    }
    if (!m_active)
        return;
    for (SRowRecord &record : arrived) {
        if (record.sequence == 0)
            record.sequence = m_sequence + 1;
        m_sequence = std::max(m_sequence, record.sequence);
        m_queues[size_t(record.connection)].push_back(std::move(record));
        ++m_queuedCount;
    }
}

void CRowWriter::HandOverSettled()
{
    // Readers elsewhere see a row taken once its call is done, not when it is placed.
    for (size_t i = 0; i < m_laneCount && i < m_lanes.size(); ++i)
        m_nextRows[i] = m_lanes[i].nextRow;
    if (m_settled.empty())
        return;
    if (m_settledHandler) {
        m_settledHandler(std::exchange(m_settled, {}));
        return;
    }
    if (m_sink)
        for (const SRowRecord &record : m_settled)
            m_sink->RowSettled(record);
    m_settled.clear();
}

void CRowWriter::Reached(int connection, Away why)
{
    // A spreadsheet that answers again answers for every connection; a full sheet or refused
    // cells stay a connection's own, so another's rows reaching their sheet do not hide them.
    if (why == Away::None && m_lastAway == Away::NotAnswering)
        std::fill(m_away.begin(), m_away.end(), Away::None);
    if (connection >= 0 && size_t(connection) < m_away.size())
        m_away[size_t(connection)] = why;
    Away now = why;
    if (now == Away::None) {
        const auto away =
            std::find_if(m_away.begin(), m_away.end(), [](Away a) { return a != Away::None; });
        now = away == m_away.end() ? Away::None : *away;
    }
    // Said when it changes: the engine may be on another thread, and a row is no event.
    if (now == m_lastAway)
        return;
    m_lastAway = now;
    emit RowsAway(int(now));
}

void CRowWriter::Settled(const SRowRecord &record)
{
    if (m_sink || m_settledHandler)
        m_settled.push_back(record);
}

void CRowWriter::Schedule()
{
    // One pending call is enough, since OnStep schedules the next one itself while work remains.
    if (m_scheduled)
        return;
    m_scheduled = true;
    // Queued, so every data string that is already waiting in the event loop joins the call.
    QMetaObject::invokeMethod(this, &CRowWriter::OnStep, Qt::QueuedConnection);
}

void CRowWriter::OnStep()
{
    m_scheduled = false;
    TakeInbox();
    if (m_inStep || !m_active)
        return;
    m_inStep = true;
    const bool more = Step() && (m_block || m_queuedCount > 0);
    m_inStep = false;
    HandOverSettled();
    // Back to the event loop after every call, so links are read and stamps taken between calls.
    if (more)
        Schedule();
}

void CRowWriter::Flush(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    TakeInbox();
    if (m_inStep || !m_active)
        return;
    m_inStep = true;
    while (Step()) {
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            if (m_block)
                GoneFrom(0);
            KeepQueue();
            break;
        }
    }
    m_inStep = false;
    HandOverSettled();
}

// False means that nothing can be done now: the writer is holding, or the queue gave no block.
// Otherwise one run is tried, and a refusal is dealt with within the same step.
bool CRowWriter::Step()
{
    if (m_holding)
        return false;
    if (!m_block && !StartBlock())
        return false;
    WriteRun();
    return true;
}

bool CRowWriter::StartBlock()
{
    while (m_queuedCount > 0) {
        SRowRecord first = TakeQueued(Oldest(nullptr, true));
        Place(first);
        if (first.row > kMaxRow || first.cells.empty()) {
            // No cell can take it; the row still moves on, and past the sheet's end it is kept.
            Written(first, first.row <= kMaxRow);
            continue;
        }
        SBlock block;
        block.runs = Runs(first);
        const SRowLane &lane = m_lanes[first.connection];
        block.rows.push_back(std::move(first));
        // The rows of the same sheet that follow it on the next rows with the same columns join
        // it; the first that does not ends the block, so the sheet's rows keep their order.
        while (block.rows.size() < size_t(kMaxBlockRows)) {
            const int next = Oldest(lane.worksheet.get(), false);
            if (next < 0)
                break;
            const SRowLane &other = m_lanes[size_t(next)];
            if (other.nextRow != block.rows.back().row + 1 || other.nextRow > kMaxRow ||
                other.advancedMode != lane.advancedMode ||
                !SameColumns(m_queues[size_t(next)].front(), block.rows.front()))
                break;
            SRowRecord record = TakeQueued(next);
            Place(record);
            block.rows.push_back(std::move(record));
        }
        m_block = std::move(block);
        return true;
    }
    return false;
}

void CRowWriter::WriteRun()
{
    // This reference points into m_block, which GoneFrom and FallBack reset, so the function
    // returns right after calling them.
    SBlock &block = *m_block;
    const SRun run = block.runs[block.nextRun];
    const std::shared_ptr<CWorksheet> sheet = m_lanes[block.rows.front().connection].worksheet;
    if (!sheet) {
        GoneFrom(0);
        return;
    }
    const SCellBlock cells =
        CellsOfRun(block.rows.data(), block.rows.data() + block.rows.size(), run);
    const SSheetStatus status = sheet->SetValues(cells);
    // Gone is tested ahead of other failures, as single cells would fare no better. All rows of
    // the block count as unwritten even if earlier runs went in, since a row is settled only after
    // its last run.
    if (status.IsGone()) {
        GoneFrom(0);
        return;
    }
    if (!status.Ok()) {
        qCInfo(lcEngine, "the sheet refused %d rows from row %d (%s); writing them cell by cell",
               int(block.rows.size()), cells.row, qPrintable(status.message));
        // The runs before this one are already in the sheet and need no second writing while the
        // rows keep their places.
        FallBack(block.nextRun);
        return;
    }
    if (++block.nextRun < block.runs.size())
        return;
    for (SRowRecord &record : block.rows)
        Written(record, true);
    m_block.reset();
}

void CRowWriter::FallBack(size_t fromRun)
{
    if (m_lanes[m_block->rows.front().connection].advancedMode)
        FallBackAdvanced(fromRun);
    else
        FallBackSimple(fromRun);
}

void CRowWriter::FallBackAdvanced(size_t fromRun)
{
    // Every cell has its attempts and the rows keep their places; a cell refused for good makes
    // its row incomplete, and the row is kept as well.
    SBlock &block = *m_block;
    for (size_t r = 0; r < block.rows.size(); ++r) {
        SRowRecord &record = block.rows[r];
        bool complete = true;
        for (size_t k = fromRun; k < block.runs.size(); ++k) {
            const SRun &run = block.runs[k];
            for (int j = run.first; j < run.first + run.count; ++j) {
                const CellWrite result =
                    WriteCell(record, record.cells[size_t(j)], kAdvancedModeAttempts);
                // Rows before r are settled already, so only r and those behind it are handed
                // over.
                if (result == CellWrite::Gone) {
                    GoneFrom(r);
                    return;
                }
                // A refused cell does not stop the row; its remaining cells are still tried.
                complete = complete && result == CellWrite::Written;
            }
        }
        Written(record, complete);
    }
    m_block.reset();
}

void CRowWriter::FallBackSimple(size_t fromRun)
{
    // A refused cell abandons its row, which does not move on: the rows behind it take their
    // places again one by one, as each would have without the block.
    SBlock &block = *m_block;
    std::vector<int> blockRows;
    for (auto it = block.rows.rbegin(); it != block.rows.rend(); ++it) {
        blockRows.insert(blockRows.begin(), it->row);
        Unplace(*it);
    }
    std::vector<int> rewritten; // rows whose earlier runs hold their own cells
    for (size_t r = 0; r < block.rows.size(); ++r) {
        SRowRecord &record = block.rows[r];
        Place(record);
        const bool moved = record.row != blockRows[r];
        bool abandoned = false;
        for (size_t k = moved ? 0 : fromRun; k < block.runs.size() && !abandoned; ++k) {
            const SRun &run = block.runs[k];
            for (int j = run.first; j < run.first + run.count && !abandoned; ++j) {
                const CellWrite result = WriteCell(record, record.cells[size_t(j)], 1);
                if (result == CellWrite::Gone) {
                    Unplace(record);
                    // Rows from r on are placed as they were before the fallback.
                    GoneFrom(r, false);
                    return;
                }
                abandoned = result == CellWrite::Failed;
            }
        }
        if (abandoned) {
            Unplace(record);
            Keep(record, Away::Refused);
            continue;
        }
        rewritten.push_back(record.row);
        Written(record, true);
    }
    // Rows that moved up leave the earlier runs' cells of the last block rows behind; they
    // belong to rows that now stand higher, so they are cleared.
    if (fromRun > 0) {
        const std::shared_ptr<CWorksheet> sheet = m_lanes[block.rows.front().connection].worksheet;
        for (const int row : blockRows) {
            if (std::find(rewritten.begin(), rewritten.end(), row) != rewritten.end())
                continue;
            for (size_t k = 0; k < fromRun; ++k) {
                const SRun &run = block.runs[k];
                SCellBlock empty{run.column, row, run.count,
                                 std::vector<QString>(size_t(run.count))};
                sheet->SetValues(empty);
            }
        }
    }
    m_block.reset();
}

void CRowWriter::GoneFrom(size_t firstUnwritten, bool placed)
{
    if (m_holdWhenGone && placed) {
        // The rows wait, placed, for a new spreadsheet; the queue waits behind them.
        qCWarning(lcEngine,
                  "spreadsheet gone or out of time: %zu rows of the block and %zu queued "
                  "wait for a new one",
                  m_block->rows.size() - firstUnwritten, size_t(m_queuedCount));
        SBlock held;
        held.runs = m_block->runs;
        held.rows.assign(std::make_move_iterator(m_block->rows.begin() + qsizetype(firstUnwritten)),
                         std::make_move_iterator(m_block->rows.end()));
        m_held = std::move(held);
        m_block.reset();
        m_holding = true;
        QMetaObject::invokeMethod(this, &CRowWriter::Gone, Qt::QueuedConnection);
        return;
    }
    qCWarning(lcEngine,
              "spreadsheet gone or out of time: %zu rows of the block and %zu queued go to the "
              "unwritten-rows file",
              m_block->rows.size() - firstUnwritten, size_t(m_queuedCount));
    // The rule for a gone spreadsheet: the row does not move on and is kept whole, and so is
    // every row behind it.
    emit Lost();
    SBlock &block = *m_block;
    if (placed) {
        for (size_t r = block.rows.size(); r > firstUnwritten; --r)
            Unplace(block.rows[r - 1]);
    }
    for (size_t r = firstUnwritten; r < block.rows.size(); ++r) {
        SRowRecord &record = block.rows[r];
        record.row = m_lanes[record.connection].nextRow;
        Keep(record, Away::NotAnswering);
    }
    m_block.reset();
    KeepQueue();
}

int CRowWriter::Resume(const std::vector<std::shared_ptr<CWorksheet>> &sheets,
                       const std::map<QString, std::shared_ptr<CWorksheet>> &sheetsByName,
                       const std::vector<SRowRecord> &recovered)
{
    if (!m_holding)
        return 0;
    for (size_t i = 0; i < m_lanes.size() && i < sheets.size(); ++i)
        m_lanes[i].worksheet = sheets[i];
    const auto byName = [&](const SRowRecord &row) -> std::shared_ptr<CWorksheet> {
        const auto found = sheetsByName.find(row.sheetName);
        return found == sheetsByName.end() ? nullptr : found->second;
    };
    // The held rows were placed already and are written like the recovered ones, at their rows.
    std::set<quint64> held;
    if (m_held)
        for (const SRowRecord &row : m_held->rows)
            held.insert(row.sequence);
    std::vector<SRowRecord> lost;
    std::vector<SRowRecord> kept;
    for (const SRowRecord &row : recovered)
        if (!held.count(row.sequence))
            (row.outcome == RowOutcome::Kept ? kept : lost).push_back(row);
    int rewritten = WriteAt(std::move(lost), byName);
    if (rewritten < 0)
        return -1;
    if (!kept.empty()) {
        const int keptWritten = WriteAt(kept, byName);
        if (keptWritten < 0)
            return -1;
        rewritten += keptWritten;
        // Only a whole set moves the rows on: a kept row left out must not be written over.
        if (keptWritten == int(kept.size()))
            KeptRowsWritten(kept);
    }
    if (m_held) {
        const auto ofLane = [&](const SRowRecord &row) {
            return m_lanes[row.connection].worksheet;
        };
        if (WriteAt(m_held->rows, ofLane) < 0)
            return -1;
        for (SRowRecord &row : m_held->rows)
            Written(row, true);
        m_held.reset();
    }
    m_holding = false;
    HandOverSettled();
    if (m_queuedCount > 0)
        Schedule();
    return rewritten;
}

int CRowWriter::WriteAt(
    std::vector<SRowRecord> rows,
    const std::function<std::shared_ptr<CWorksheet>(const SRowRecord &)> &sheetOf)
{
    // An archive hands rows out in order of arrival, the sheets interleaved; by sheet and row
    // they join into blocks.
    std::stable_sort(rows.begin(), rows.end(), [](const SRowRecord &a, const SRowRecord &b) {
        return std::tie(a.sheetName, a.row) < std::tie(b.sheetName, b.row);
    });
    int written = 0;
    size_t first = 0;
    while (first < rows.size()) {
        const std::shared_ptr<CWorksheet> sheet = sheetOf(rows[first]);
        size_t end = first + 1;
        while (end < rows.size() && end - first < size_t(kMaxBlockRows) &&
               sheetOf(rows[end]) == sheet && rows[end].row == rows[end - 1].row + 1 &&
               SameColumns(rows[end], rows[first]))
            ++end;
        if (sheet && rows[end - 1].row <= kMaxRow) {
            bool whole = true;
            for (const SRun &run : Runs(rows[first])) {
                const SSheetStatus status =
                    sheet->SetValues(CellsOfRun(&rows[first], rows.data() + end, run));
                if (status.IsGone())
                    return -1;
                // A refused block is not worth holding the rest back for: its rows stay in the
                // archive they came from.
                whole = whole && status.Ok();
            }
            if (whole)
                written += int(end - first);
        }
        first = end;
    }
    return written;
}

bool CRowWriter::HoldToBringBack()
{
    if (m_holding || !m_active || m_block)
        return false;
    m_holding = true;
    return true;
}

void CRowWriter::KeptRowsWritten(std::vector<SRowRecord> &rows)
{
    for (SRowRecord &row : rows) {
        row.outcome = RowOutcome::Written;
        row.writtenBeforeSave = m_savesAsked;
        Settled(row);
        Reached(row.connection, Away::None);
    }
    // Rows kept where they stood still; what comes next goes below them.
    for (const auto &[sheetName, at] : m_keptAt) {
        const auto &[meantFor, count] = at;
        for (SRowLane &lane : m_lanes)
            if (lane.advanceRows && lane.sheetName == sheetName && lane.nextRow == meantFor)
                lane.nextRow += count;
    }
    m_keptAt.clear();
}

void CRowWriter::HoldNow()
{
    if (!m_holdWhenGone || m_holding || !m_active)
        return;
    // With a block under way, GoneFrom holds its rows and announces the loss. Without one there is
    // nothing to hold, and the queue simply waits.
    if (m_block) {
        GoneFrom(0);
        return;
    }
    m_holding = true;
    QMetaObject::invokeMethod(this, &CRowWriter::Gone, Qt::QueuedConnection);
}

void CRowWriter::GiveUp()
{
    m_holdWhenGone = false;
    if (!m_holding)
        return;
    m_holding = false;
    if (m_held) {
        m_block = std::move(m_held);
        m_held.reset();
        GoneFrom(0);
    } else {
        KeepQueue();
    }
    HandOverSettled();
}

void CRowWriter::KeepQueue()
{
    while (m_queuedCount > 0) {
        SRowRecord record = TakeQueued(Oldest(nullptr, true));
        const SRowLane &lane = m_lanes[record.connection];
        record.row = lane.nextRow;
        record.sheetNumber = lane.sheetNumber;
        record.sheetName = lane.sheetName;
        Keep(record, Away::NotAnswering);
    }
}

void CRowWriter::Place(SRowRecord &record)
{
    const SRowLane &lane = m_lanes[record.connection];
    record.row = lane.nextRow;
    record.sheetNumber = lane.sheetNumber;
    record.sheetName = lane.sheetName;
    Advance(lane, 1);
}

void CRowWriter::Advance(const SRowLane &lane, int by)
{
    if (!lane.advanceRows)
        return;
    const std::shared_ptr<CWorksheet> sheet = lane.worksheet;
    for (size_t i = 0; i < m_lanes.size(); ++i) {
        SRowLane &other = m_lanes[i];
        if (other.advanceRows && other.worksheet == sheet)
            other.nextRow += by;
    }
}

void CRowWriter::Unplace(const SRowRecord &record)
{
    Advance(m_lanes[record.connection], -1);
}

CRowWriter::CellWrite CRowWriter::WriteCell(const SRowRecord &record, const SRowCell &cell,
                                            int attempts)
{
    const std::shared_ptr<CWorksheet> &sheet = m_lanes[record.connection].worksheet;
    const std::optional<QString> reference = CellReference(cell.column, record.row);
    if (!reference)
        return CellWrite::Written; // no such cell: nothing to write
    if (!sheet)
        return CellWrite::Gone;
    CellWrite result = CellWrite::Failed;
    // Failures use up the attempts; success or a gone spreadsheet ends the loop at once.
    for (int attempt = 0; attempt < attempts && result == CellWrite::Failed; ++attempt) {
        const auto range = sheet->Range(*reference);
        if (!range.Ok()) {
            result = range.status.IsGone() ? CellWrite::Gone : CellWrite::Failed;
            continue;
        }
        // Terminals send 8-bit text in the code page of the configuration's texts.
        const SSheetStatus set = range.value->SetValue(FromWindows1252(cell.text));
        result = set.Ok() ? CellWrite::Written : set.IsGone() ? CellWrite::Gone : CellWrite::Failed;
    }
    return result;
}

void CRowWriter::Written(SRowRecord &record, bool complete)
{
    if (complete) {
        record.outcome = RowOutcome::Written;
        record.writtenBeforeSave = m_savesAsked;
        Settled(record);
        Reached(record.connection, Away::None);
    } else {
        // Cells refused for good, or a row past the sheet's end: the row goes on as usual, and
        // the data string is kept as well so that nothing of it is lost.
        Keep(record, record.row > kMaxRow ? Away::SheetFull : Away::Refused, true);
    }
    emit RowWritten(record.connection, record.row);
}

void CRowWriter::Keep(SRowRecord &record, Away why, bool movedOn)
{
    record.outcome = RowOutcome::Kept;
    const SRowLane &lane = m_lanes[record.connection];
    // Rows kept one after another did not move on; each records a row of its own after the one
    // they were all meant for, as a workbook made of them later places them.
    if (!movedOn && record.row >= 1 && record.row <= kMaxRow) {
        auto &[meantFor, count] = m_keptAt[record.sheetName];
        if (count > 0 && meantFor == record.row)
            record.row += count++;
        else
            meantFor = record.row, count = 1;
    }
    // Said for a connection's first kept row; the others are counted and told at the end.
    if (m_keptRows[size_t(record.connection)]++ == 0)
        qCInfo(lcEngine, "%s: row %d kept in the unwritten-rows file",
               qPrintable(LinkName(record.slot, record.connection + 1, record.description)),
               record.row);
    if (m_unwritten.Append(record.connection + 1, lane.description, record.stamps, record.cleaned,
                           record.values, lane.slot))
        emit RowKept(record.connection, m_unwritten.Path());
    emit KeepAttempted();
    Reached(record.connection, why);
    Settled(record);
}

// Takes the rows from first up to but not including end; there must be at least one, with
// consecutive numbers and the same columns. Texts are laid out row by row: two rows and a run of
// two cells give row 1 cell 1, row 1 cell 2, row 2 cell 1, row 2 cell 2.
SCellBlock CRowWriter::CellsOfRun(const SRowRecord *first, const SRowRecord *end, const SRun &run)
{
    SCellBlock cells{run.column, first->row, run.count, {}};
    cells.texts.reserve(size_t(end - first) * size_t(run.count));
    for (const SRowRecord *record = first; record != end; ++record)
        for (int j = run.first; j < run.first + run.count; ++j)
            cells.texts.push_back(FromWindows1252(record->cells[size_t(j)].text));
    return cells;
}

// Splits a row's cells, in their given order, into stretches of adjacent columns, each with its
// start column, first cell index and count. Columns 2, 3, 4, 7 give {2, 0, 3} and {7, 3, 1}; a
// column that steps back starts a new run.
std::vector<CRowWriter::SRun> CRowWriter::Runs(const SRowRecord &record)
{
    std::vector<SRun> runs;
    for (int j = 0; j < int(record.cells.size()); ++j) {
        const int column = record.cells[size_t(j)].column;
        if (!runs.empty() && runs.back().column + runs.back().count == column)
            ++runs.back().count;
        else
            runs.push_back({column, j, 1});
    }
    return runs;
}

bool CRowWriter::SameColumns(const SRowRecord &a, const SRowRecord &b)
{
    // Given both ends, std::equal also refuses rows of different length; the texts play no part.
    return std::equal(a.cells.cbegin(), a.cells.cend(), b.cells.cbegin(), b.cells.cend(),
                      [](const SRowCell &x, const SRowCell &y) { return x.column == y.column; });
}
