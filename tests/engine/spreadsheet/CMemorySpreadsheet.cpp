/*
 * Plays a spreadsheet program in memory behind the interfaces of the object model, from the
 * application through workbooks and sheets down to cell ranges. The objects handed out share one
 * SState, and their calls first pass through SState::Enter, which may hold or slow a call, counts
 * it and applies the scripted failures before any work is done. End is the exception and skips
 * Enter. Open workbooks are shared by pointer while files are separate copies, so saving and
 * opening both copy the sheets. The mutex covers only the holding of calls.
 */
#include "CMemorySpreadsheet.h"

#include <QRegularExpression>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

// One scripted failure. A matching call first uses up skip, then times; a rule whose times has
// reached 0 stays in the list without effect. With skip 1 and times 2 the first matching call
// passes, the second and third fail, and the fourth passes again.
struct SFailureRule
{
    SheetCall which = SheetCall::Any;
    int skip = 0;  // matching calls that still succeed
    int times = 1; // -1: no end
    SheetError error = SheetError::Reported;
};

// Declared at file scope because SState needs the name; a class of the same name inside the
// unnamed namespace would be a different type.
class CMemoryWorksheet;

// Held by shared_ptr in the launcher and in the objects it hands out, so a sheet or range kept by
// a test still has its state after the CMemorySpreadsheet itself is destroyed.
struct CMemorySpreadsheet::SState
{
    std::vector<std::shared_ptr<SMemoryWorkbook>> workbooks;
    // Keyed by path. The workbooks are held by value, but the sheets inside them are shared
    // pointers, hence the copies made in FileOf and Open.
    QMap<QString, SMemoryWorkbook> files;
    std::vector<SFailureRule> rules;
    std::map<SheetCall, int> calls;
    int allCalls = 0;
    // Once set, every call that passes through Enter fails until ClearFailures or End resets it.
    bool gone = false;
    bool visible = false;
    bool userControl = true;
    bool quit = false;
    int untitled = 0;
    std::vector<SCellBlock> blocks;
    int ends = 0;
    // Weak pointers, because each worksheet holds this state and a strong pointer back would keep
    // both alive for ever. The raw key stays valid as long as its worksheet lives, since the
    // worksheet shares ownership of the sheet.
    std::map<const SMemorySheet *, std::weak_ptr<CMemoryWorksheet>> handedOut;
    // A held call waits as a slow or frozen application makes its caller wait.
    std::mutex holdMutex;
    std::condition_variable holdReleased;
    SheetCall held = SheetCall::Any;
    bool holding = false;
    // Raised when a call begins to wait and not lowered when it goes on, so a test can watch it to
    // learn that another thread has reached the hold.
    int heldCalls = 0;
    SheetCall slowed = SheetCall::Any;
    std::chrono::microseconds delay{0};

    // Waiting comes before counting, so a held call shows in heldCalls but not yet in calls. The
    // methods leave at once when this returns a failure, before they change anything, so a failed
    // write leaves no trace in cells or blocks.
    SSheetStatus Enter(SheetCall call)
    {
        {
            // The inner scope gives the mutex back before the delay and the rules. During the wait
            // wait_for releases it too, which is what lets ReleaseCalls get in.
            std::unique_lock lock(holdMutex);
            if (holding && (held == SheetCall::Any || held == call)) {
                ++heldCalls;
                // The predicate sends a call woken without cause back to waiting. After 10 seconds
                // the call goes on although holding is still true, so a forgotten release slows a
                // test down instead of hanging it.
                holdReleased.wait_for(lock, std::chrono::seconds(10), [this] { return !holding; });
            }
        }
        if (delay.count() > 0 && (slowed == SheetCall::Any || slowed == call))
            std::this_thread::sleep_for(delay);
        // Counted ahead of the check for gone, so calls to an application that has ended still
        // show in Calls.
        ++allCalls;
        ++calls[call];
        if (gone)
            return SSheetStatus::Gone(QStringLiteral("scripted: gone"));
        // Every rule counts every call it matches, even one that another rule fails.
        SSheetStatus result;
        for (auto &rule : rules) {
            if (rule.which != SheetCall::Any && rule.which != call)
                continue;
            if (rule.skip > 0) {
                --rule.skip;
                continue;
            }
            if (rule.times == 0)
                continue;
            // A negative number is left alone, so such a rule does not run out.
            if (rule.times > 0)
                --rule.times;
            // Gone outranks a reported failure: it is noted here, and the check after the loop
            // returns it even if an earlier rule has already filled result.
            if (rule.error == SheetError::Gone)
                gone = true;
            else if (result.Ok())
                result = SSheetStatus::Reported(QStringLiteral("scripted: reported"));
        }
        if (gone)
            return SSheetStatus::Gone(QStringLiteral("scripted: gone"));
        return result;
    }
};

using SState = CMemorySpreadsheet::SState;

namespace {

// Turns an A1 reference into a 0-based column and row, leaving both untouched when it returns
// false. Dollar signs are accepted and ignored, so $C$4 and c4 both give column 2 and row 3.
bool ParseReference(const QString &reference, int &column, int &row)
{
    // Matches a single cell, so A1:B2 is refused. Seven digits at most keep the row number within
    // an int.
    static const QRegularExpression pattern(
        QStringLiteral("^\\$?([A-Za-z]{1,3})\\$?([0-9]{1,7})$"));
    const auto match = pattern.match(reference);
    if (!match.hasMatch())
        return false;
    // Counts in base 26 without a zero digit: A is 1, Z is 26, AA is 27. XFD gives (24 * 26 + 6) *
    // 26 + 4 = 16384, the last column allowed below.
    int c = 0;
    for (QChar ch : match.captured(1).toUpper())
        c = c * 26 + (ch.unicode() - u'A' + 1);
    const int r = match.captured(2).toInt();
    // A0 fits the pattern and is turned away here. The column needs no lower limit, as the pattern
    // asks for at least one letter.
    if (r < 1 || r > 1048576 || c > 16384)
        return false;
    column = c - 1;
    row = r - 1;
    return true;
}

// An area of one sheet, held as its top left cell and its size. Value and SetValue touch the top
// left cell alone, whatever the size. The counts stay as they were when the range was made, while
// the cells are shared and show later writes.
class CMemoryRange : public CSheetRange
{
public:
    CMemoryRange(std::shared_ptr<SState> state, std::shared_ptr<SMemorySheet> sheet, int column,
                 int row, int columns, int rows)
        : m_state(std::move(state))
        , m_sheet(std::move(sheet))
        , m_column(column)
        , m_row(row)
        , m_columns(columns)
        , m_rows(rows)
    {}

    SSheetResult<int> RowCount() override
    {
        if (auto s = m_state->Enter(SheetCall::RowCount); !s.Ok())
            return s;
        return m_rows;
    }
    SSheetResult<int> ColumnCount() override
    {
        if (auto s = m_state->Enter(SheetCall::ColumnCount); !s.Ok())
            return s;
        return m_columns;
    }
    SSheetResult<QString> Value() override
    {
        if (auto s = m_state->Enter(SheetCall::Value); !s.Ok())
            return s;
        // A cell that was not written reads as empty text, not as a failure.
        const auto found = m_sheet->cells.constFind({m_row, m_column});
        return found == m_sheet->cells.cend() ? QString() : found->text;
    }
    SSheetStatus SetValue(const QString &text) override
    {
        if (auto s = m_state->Enter(SheetCall::SetValue); !s.Ok())
            return s;
        // The text is kept as given and only its kind is derived, so " 4 " keeps its blanks
        // although it counts as a number. Empty text still makes an entry, which UsedRange passes
        // over.
        m_sheet->cells[{m_row, m_column}] = {text, ClassifyCellText(text).kind};
        return {};
    }

private:
    std::shared_ptr<SState> m_state;
    std::shared_ptr<SMemorySheet> m_sheet;
    int m_column, m_row, m_columns, m_rows;
};

} // namespace

// Works straight on the shared SMemorySheet, so ranges and worksheets over one sheet see each
// other's writes. The workbook is held for the comparison of names in SetName.
class CMemoryWorksheet : public CWorksheet
{
public:
    CMemoryWorksheet(std::shared_ptr<SState> state, std::shared_ptr<SMemoryWorkbook> workbook,
                     std::shared_ptr<SMemorySheet> sheet)
        : m_state(std::move(state))
        , m_workbook(std::move(workbook))
        , m_sheet(std::move(sheet))
    {}
    // Removes the entry so that the map keeps no expired pointer. Members are destroyed after this
    // body, so m_sheet can still be used as the key.
    ~CMemoryWorksheet() override { m_state->handedOut.erase(m_sheet.get()); }

    SSheetResult<QString> Name() override
    {
        if (auto s = m_state->Enter(SheetCall::Name); !s.Ok())
            return s;
        return m_sheet->name;
    }
    SSheetStatus SetName(const QString &name) override
    {
        if (auto s = m_state->Enter(SheetCall::SetName); !s.Ok())
            return s;
        // The sheet itself is left out, so it may get its own name again or the same name in
        // another case. Among the others case is ignored: next to a sheet Data, data is refused.
        for (const auto &other : m_workbook->sheets) {
            if (other != m_sheet && other->name.compare(name, Qt::CaseInsensitive) == 0)
                return SSheetStatus::Reported(QStringLiteral("name in use"));
        }
        if (name.isEmpty())
            return SSheetStatus::Reported(QStringLiteral("empty name"));
        m_sheet->name = name;
        return {};
    }
    // Finds the smallest rectangle around the cells that hold text. Cells at B3 and D5 give column
    // 1, row 2 and a size of 3 by 3; an empty sheet gives the single cell A1, as 0 - 0 + 1 is 1.
    SSheetResult<std::shared_ptr<CSheetRange>> UsedRange() override
    {
        if (auto s = m_state->Enter(SheetCall::UsedRange); !s.Ok())
            return s;
        int top = 0, left = 0, bottom = 0, right = 0;
        bool any = false;
        for (auto it = m_sheet->cells.cbegin(); it != m_sheet->cells.cend(); ++it) {
            if (it->text.isEmpty())
                continue;
            const auto [row, column] = it.key();
            // The first filled cell sets all four bounds. Growing from the zeros instead would
            // stretch the area up to A1.
            if (!any) {
                top = bottom = row;
                left = right = column;
                any = true;
            }
            top = std::min(top, row);
            bottom = std::max(bottom, row);
            left = std::min(left, column);
            right = std::max(right, column);
        }
        return std::shared_ptr<CSheetRange>(std::make_shared<CMemoryRange>(
            m_state, m_sheet, left, top, right - left + 1, bottom - top + 1));
    }
    SSheetResult<std::shared_ptr<CSheetRange>> Range(const QString &reference) override
    {
        if (auto s = m_state->Enter(SheetCall::Range); !s.Ok())
            return s;
        int column = 0, row = 0;
        if (!ParseReference(reference, column, row))
            return SSheetStatus::Reported(QStringLiteral("bad reference"));
        return std::shared_ptr<CSheetRange>(
            std::make_shared<CMemoryRange>(m_state, m_sheet, column, row, 1, 1));
    }
    SSheetResult<bool> Visible() override
    {
        if (auto s = m_state->Enter(SheetCall::Visible); !s.Ok())
            return s;
        return true;
    }
    // Writes a block as one call, so it counts once and fails as a whole. Positions in the block
    // are 1-based and cell keys 0-based: at row 2, column 1 with 2 columns, texts[3] goes to key
    // (2, 1), which is B3.
    SSheetStatus SetValues(const SCellBlock &block) override
    {
        if (auto s = m_state->Enter(SheetCall::SetValues); !s.Ok())
            return s;
        const int rows = block.Rows();
        // Checked in full before the first write, so a refused block changes nothing. The product
        // is formed in size_t, where a large block does not overflow an int.
        if (block.columns <= 0 || rows <= 0 || block.texts.size() != size_t(rows) * block.columns ||
            block.column < 1 || block.row < 1)
            return SSheetStatus::Reported(QStringLiteral("bad block"));
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < block.columns; ++c) {
                const QString &text = block.texts[size_t(r) * block.columns + c];
                const std::pair<int, int> at{block.row - 1 + r, block.column - 1 + c};
                m_sheet->cells[at] = {text, ClassifyCellText(text).kind};
            }
        }
        m_state->blocks.push_back(block);
        return {};
    }

private:
    std::shared_ptr<SState> m_state;
    std::shared_ptr<SMemoryWorkbook> m_workbook;
    std::shared_ptr<SMemorySheet> m_sheet;
};

namespace {

// Gives one worksheet object per sheet for as long as somebody holds it, so that the results of
// two calls can be compared by pointer. Once the last holder lets go, the next call makes a new
// object.
std::shared_ptr<CWorksheet> Wrap(const std::shared_ptr<SState> &state,
                                 const std::shared_ptr<SMemoryWorkbook> &workbook,
                                 const std::shared_ptr<SMemorySheet> &sheet)
{
    if (auto held = state->handedOut[sheet.get()].lock())
        return held;
    auto made = std::make_shared<CMemoryWorksheet>(state, workbook, sheet);
    state->handedOut[sheet.get()] = made;
    return made;
}

class CMemorySheetList : public CSheetList
{
public:
    CMemorySheetList(std::shared_ptr<SState> state, std::shared_ptr<SMemoryWorkbook> workbook)
        : m_state(std::move(state))
        , m_workbook(std::move(workbook))
    {}

    SSheetResult<int> Count() override
    {
        if (auto s = m_state->Enter(SheetCall::SheetsCount); !s.Ok())
            return s;
        return int(m_workbook->sheets.size());
    }
    SSheetResult<std::shared_ptr<CWorksheet>> Add() override
    {
        if (auto s = m_state->Enter(SheetCall::SheetsAdd); !s.Ok())
            return s;
        auto sheet = std::make_shared<SMemorySheet>();
        // Tries Added1, Added2 and so on until a name is free. A sheet that was renamed frees its
        // number, so Added1 can be given out again.
        for (int n = 1;; ++n) {
            sheet->name = QStringLiteral("Added%1").arg(n);
            const bool clash =
                std::any_of(m_workbook->sheets.cbegin(), m_workbook->sheets.cend(),
                            [&](const auto &other) { return other->name == sheet->name; });
            if (!clash)
                break;
        }
        // The new sheet goes in front, which moves the index of each older sheet up by one.
        m_workbook->sheets.insert(m_workbook->sheets.begin(), sheet);
        return Wrap(m_state, m_workbook, sheet);
    }
    SSheetResult<std::shared_ptr<CWorksheet>> Item(int index) override
    {
        if (auto s = m_state->Enter(SheetCall::SheetsItem); !s.Ok())
            return s;
        // Indexes start at 1. The test for less than 1 comes before the cast, which would turn a
        // negative index into a huge one.
        if (index < 1 || size_t(index) > m_workbook->sheets.size())
            return SSheetStatus::Reported(QStringLiteral("no such sheet"));
        return Wrap(m_state, m_workbook, m_workbook->sheets[size_t(index) - 1]);
    }

private:
    std::shared_ptr<SState> m_state;
    std::shared_ptr<SMemoryWorkbook> m_workbook;
};

// A real save writes the cells as they are at that moment: the file must not share the open
// workbook's sheets, or writes after the save would show up in it.
SMemoryWorkbook FileOf(const SMemoryWorkbook &open)
{
    // This copies the pointers to the sheets, not the sheets; the loop then swaps each pointer for
    // a copy of its own.
    SMemoryWorkbook file = open;
    for (auto &sheet : file.sheets)
        sheet = std::make_shared<SMemorySheet>(*sheet);
    return file;
}

// A handle over a shared SMemoryWorkbook. Item makes a new one on each call, so two handles to one
// workbook differ as pointers but see the same data. The sheet list is made once, so one handle
// gives the same list each time.
class CMemoryWorkbook : public CWorkbook
{
public:
    CMemoryWorkbook(std::shared_ptr<SState> state, std::shared_ptr<SMemoryWorkbook> workbook)
        : m_state(std::move(state))
        , m_workbook(std::move(workbook))
        , m_sheets(std::make_shared<CMemorySheetList>(m_state, m_workbook))
    {}

    SSheetResult<QString> FullName() override
    {
        if (auto s = m_state->Enter(SheetCall::FullName); !s.Ok())
            return s;
        return m_workbook->fullName;
    }
    SSheetResult<std::shared_ptr<CSheetList>> Sheets() override
    {
        if (auto s = m_state->Enter(SheetCall::Sheets); !s.Ok())
            return s;
        return std::shared_ptr<CSheetList>(m_sheets);
    }
    SSheetStatus Save() override
    {
        if (auto s = m_state->Enter(SheetCall::Save); !s.Ok())
            return s;
        // A point tells a path from a title such as Untitled 1, so a new workbook cannot be saved
        // before SaveAs has named it.
        if (!m_workbook->fullName.contains(u'.'))
            return SSheetStatus::Reported(QStringLiteral("no file name"));
        // Raised before the copy, so the file carries the new count as well.
        ++m_workbook->saves;
        m_state->files[m_workbook->fullName] = FileOf(*m_workbook);
        return {};
    }
    SSheetStatus SaveAs(const QString &path) override
    {
        if (auto s = m_state->Enter(SheetCall::SaveAs); !s.Ok())
            return s;
        // The workbook takes the path as its name, so a later Save writes there. A file under the
        // former name stays as it was.
        m_workbook->fullName = path;
        ++m_workbook->saves;
        m_state->files[path] = FileOf(*m_workbook);
        return {};
    }
    SSheetStatus SetRowHeightsAdjusted(bool adjusted) override
    {
        if (auto s = m_state->Enter(SheetCall::SetRowHeightsAdjusted); !s.Ok())
            return s;
        m_workbook->rowHeightsAdjusted = adjusted;
        return {};
    }

private:
    std::shared_ptr<SState> m_state;
    std::shared_ptr<SMemoryWorkbook> m_workbook;
    std::shared_ptr<CMemorySheetList> m_sheets;
};

class CMemoryWorkbooks : public CWorkbooks
{
public:
    explicit CMemoryWorkbooks(std::shared_ptr<SState> state)
        : m_state(std::move(state))
    {}

    SSheetResult<int> Count() override
    {
        if (auto s = m_state->Enter(SheetCall::WorkbooksCount); !s.Ok())
            return s;
        return int(m_state->workbooks.size());
    }
    SSheetResult<std::shared_ptr<CWorkbook>> Add() override
    {
        if (auto s = m_state->Enter(SheetCall::WorkbooksAdd); !s.Ok())
            return s;
        auto workbook = std::make_shared<SMemoryWorkbook>();
        workbook->fullName = QStringLiteral("Untitled %1").arg(++m_state->untitled);
        workbook->sheets.push_back(std::make_shared<SMemorySheet>());
        workbook->sheets.back()->name = QStringLiteral("Sheet1");
        m_state->workbooks.push_back(workbook);
        return std::shared_ptr<CWorkbook>(std::make_shared<CMemoryWorkbook>(m_state, workbook));
    }
    SSheetResult<std::shared_ptr<CWorkbook>> Item(int index) override
    {
        if (auto s = m_state->Enter(SheetCall::WorkbooksItem); !s.Ok())
            return s;
        if (index < 1 || size_t(index) > m_state->workbooks.size())
            return SSheetStatus::Reported(QStringLiteral("no such workbook"));
        return std::shared_ptr<CWorkbook>(
            std::make_shared<CMemoryWorkbook>(m_state, m_state->workbooks[size_t(index) - 1]));
    }
    SSheetResult<std::shared_ptr<CWorkbook>> Open(const QString &path) override
    {
        if (auto s = m_state->Enter(SheetCall::WorkbooksOpen); !s.Ok())
            return s;
        const auto found = m_state->files.constFind(path);
        if (found == m_state->files.cend())
            return SSheetStatus::Reported(QStringLiteral("no such file"));
        // The sheets are copied, so edits do not reach the file before a save, and opening one
        // path twice gives two independent workbooks. The count of saves starts again at 0 instead
        // of coming from the file.
        auto workbook = std::make_shared<SMemoryWorkbook>();
        workbook->fullName = path;
        for (const auto &sheet : found->sheets)
            workbook->sheets.push_back(std::make_shared<SMemorySheet>(*sheet));
        m_state->workbooks.push_back(workbook);
        return std::shared_ptr<CWorkbook>(std::make_shared<CMemoryWorkbook>(m_state, workbook));
    }

private:
    std::shared_ptr<SState> m_state;
};

class CMemoryApplication : public CSheetApplication
{
public:
    explicit CMemoryApplication(std::shared_ptr<SState> state)
        : m_state(std::move(state))
    {}

    SSheetStatus SetVisible(bool visible) override
    {
        if (auto s = m_state->Enter(SheetCall::SetVisible); !s.Ok())
            return s;
        m_state->visible = visible;
        return {};
    }
    SSheetResult<std::shared_ptr<CWorkbooks>> Workbooks() override
    {
        if (auto s = m_state->Enter(SheetCall::Workbooks); !s.Ok())
            return s;
        return std::shared_ptr<CWorkbooks>(std::make_shared<CMemoryWorkbooks>(m_state));
    }
    SSheetStatus SetUserControl(bool userControl) override
    {
        if (auto s = m_state->Enter(SheetCall::SetUserControl); !s.Ok())
            return s;
        m_state->userControl = userControl;
        return {};
    }
    SSheetStatus Quit() override
    {
        if (auto s = m_state->Enter(SheetCall::Quit); !s.Ok())
            return s;
        // With a workbook open the call still succeeds but is not recorded as a quit.
        if (m_state->workbooks.empty())
            m_state->quit = true;
        return {};
    }
    // Does without Enter, so it is neither counted, held nor failed, and it works on an
    // application that is already gone. With gone and the rules cleared the next Create succeeds
    // again, while files, counts and blocks stay.
    void End() override
    {
        // Its documents end with it; only files saved before stay.
        ++m_state->ends;
        m_state->workbooks.clear();
        m_state->gone = false;
        m_state->rules.clear();
    }

private:
    std::shared_ptr<SState> m_state;
};

} // namespace

CMemorySpreadsheet::CMemorySpreadsheet()
    : m_state(std::make_shared<SState>())
{}

CMemorySpreadsheet::~CMemorySpreadsheet() = default;

SSheetResult<std::shared_ptr<CSheetApplication>> CMemorySpreadsheet::Create()
{
    // Before a launch there is no application that could be lost, so a scripted Gone comes back as
    // Reported with the same message. The state itself stays gone, so the next Create fails too
    // until ClearFailures or End.
    if (auto s = m_state->Enter(SheetCall::Create); !s.Ok())
        return s.IsGone() ? SSheetStatus::Reported(s.message) : s;
    return std::shared_ptr<CSheetApplication>(std::make_shared<CMemoryApplication>(m_state));
}

void CMemorySpreadsheet::FailReportedAfter(int calls, SheetCall which, int times)
{
    m_state->rules.push_back({which, calls, times, SheetError::Reported});
}

void CMemorySpreadsheet::FailGoneFrom(int call, SheetCall which)
{
    // The call number is 1-based while skip counts the calls before it, so 2 becomes skip 1, and 0
    // or less is taken as 1. One hit is enough, since gone lasts.
    m_state->rules.push_back({which, std::max(0, call - 1), 1, SheetError::Gone});
}

void CMemorySpreadsheet::HoldCalls(SheetCall which)
{
    // Needed because a call on another thread may be reading these fields in Enter.
    const std::lock_guard lock(m_state->holdMutex);
    m_state->held = which;
    m_state->holding = true;
}

void CMemorySpreadsheet::ReleaseCalls()
{
    {
        // The lock ends with this scope, before the notification, so that the woken calls find the
        // mutex free.
        const std::lock_guard lock(m_state->holdMutex);
        m_state->holding = false;
    }
    m_state->holdReleased.notify_all();
}

// There is one slowing at a time: a second call replaces the first, and a delay of 0 turns it off.
void CMemorySpreadsheet::SlowCalls(SheetCall which, std::chrono::microseconds delay)
{
    m_state->slowed = which;
    m_state->delay = delay;
}

int CMemorySpreadsheet::HeldCalls() const
{
    const std::lock_guard lock(m_state->holdMutex);
    return m_state->heldCalls;
}

// Lets a test go on after a scripted end. Unlike End it keeps the open workbooks.
void CMemorySpreadsheet::ClearFailures()
{
    m_state->rules.clear();
    m_state->gone = false;
}

int CMemorySpreadsheet::Calls(SheetCall which) const
{
    if (which == SheetCall::Any)
        return m_state->allCalls;
    // A kind that was not called yet has no entry, which counts as 0.
    const auto found = m_state->calls.find(which);
    return found == m_state->calls.end() ? 0 : found->second;
}

bool CMemorySpreadsheet::IsGone() const
{
    return m_state->gone;
}

std::vector<std::shared_ptr<SMemoryWorkbook>> &CMemorySpreadsheet::OpenWorkbooks()
{
    return m_state->workbooks;
}

// Does not pass through Enter, so it is not counted and no rule can fail it. The pointer returned
// is the open workbook itself, not a copy.
std::shared_ptr<SMemoryWorkbook> CMemorySpreadsheet::AddOpenWorkbook(const QString &fullName,
                                                                     int sheetCount)
{
    auto workbook = std::make_shared<SMemoryWorkbook>();
    workbook->fullName = fullName;
    for (int i = 1; i <= sheetCount; ++i) {
        workbook->sheets.push_back(std::make_shared<SMemorySheet>());
        workbook->sheets.back()->name = QStringLiteral("Sheet%1").arg(i);
    }
    m_state->workbooks.push_back(workbook);
    return workbook;
}

QMap<QString, SMemoryWorkbook> &CMemorySpreadsheet::Files()
{
    return m_state->files;
}

// Looks straight into the sheet without Enter, so a check neither counts as a call nor sets off a
// failure. A bad reference and an unwritten cell both give nullptr. The pointer leads into the
// sheet's map, so do not keep it across changes to the cells.
const SMemoryCell *CMemorySpreadsheet::Cell(const SMemorySheet &sheet, const QString &reference)
{
    int column = 0, row = 0;
    if (!ParseReference(reference, column, row))
        return nullptr;
    const auto found = sheet.cells.constFind({row, column});
    return found == sheet.cells.cend() ? nullptr : &*found;
}

bool CMemorySpreadsheet::Visible() const
{
    return m_state->visible;
}

bool CMemorySpreadsheet::UserControl() const
{
    return m_state->userControl;
}

const std::vector<SCellBlock> &CMemorySpreadsheet::Blocks() const
{
    return m_state->blocks;
}

int CMemorySpreadsheet::Ends() const
{
    return m_state->ends;
}

bool CMemorySpreadsheet::QuitCalled() const
{
    return m_state->quit;
}
