#pragma once

#include "engine/spreadsheet/CSheetModel.h"
#include "engine/spreadsheet/CellInput.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

/// The calls of the object model, for scripting failures and counting calls.
enum class SheetCall {
    Any,
    Create,
    SetVisible,
    Workbooks,
    SetUserControl,
    Quit,
    WorkbooksCount,
    WorkbooksAdd,
    WorkbooksItem,
    WorkbooksOpen,
    FullName,
    Sheets,
    Save,
    SaveAs,
    SheetsCount,
    SheetsAdd,
    SheetsItem,
    Name,
    SetName,
    UsedRange,
    Range,
    Visible,
    RowCount,
    ColumnCount,
    Value,
    SetValue,
    SetValues,
    SetRowHeightsAdjusted,
};

struct SMemoryCell
{
    QString text; // as it was set
    SCellInput::Kind kind = SCellInput::Kind::Text;
};

struct SMemorySheet
{
    QString name;
    QMap<std::pair<int, int>, SMemoryCell> cells; // (row, column), 0-based
};

struct SMemoryWorkbook
{
    QString fullName; // a path, or a title without "."
    std::vector<std::shared_ptr<SMemorySheet>> sheets;
    int saves = 0;
    bool rowHeightsAdjusted = true;
};

/// The object model in memory, with failures on a script: the engine's tests drive the failure
/// paths with it. It is also the launcher: every Create gives an application over the same
/// state, like joining one running spreadsheet program.
class CMemorySpreadsheet : public CSheetLauncher
{
public:
    CMemorySpreadsheet();
    ~CMemorySpreadsheet() override;

    SSheetResult<std::shared_ptr<CSheetApplication>> Create() override;

    /// The matching calls after the first `calls` of them fail as reported, `times` of them
    /// (-1: all). Counting starts when the rule is added.
    void FailReportedAfter(int calls, SheetCall which = SheetCall::Any, int times = 1);
    /// From the matching call number `call` (1 = the next one) on, every call of any kind is
    /// gone, as when the application has ended.
    void FailGoneFrom(int call, SheetCall which = SheetCall::Any);
    void ClearFailures();
    /// From now on the matching calls wait, as they would for an application that is busy or
    /// frozen, until ReleaseCalls (or 10 s). How many calls began waiting so far.
    void HoldCalls(SheetCall which = SheetCall::Any);
    void ReleaseCalls();
    int HeldCalls() const;
    /// Each matching call takes delay, as calls of a real application take their time.
    void SlowCalls(SheetCall which, std::chrono::microseconds delay);

    /// Calls made so far, failed ones included.
    int Calls(SheetCall which = SheetCall::Any) const;
    bool IsGone() const;

    /// Open workbooks, in order; tests may change them.
    std::vector<std::shared_ptr<SMemoryWorkbook>> &OpenWorkbooks();
    /// Adds an open workbook with sheets named Sheet1, Sheet2, ...
    std::shared_ptr<SMemoryWorkbook> AddOpenWorkbook(const QString &fullName, int sheetCount);
    /// Files "on disk" that Open finds and SaveAs writes, by path.
    QMap<QString, SMemoryWorkbook> &Files();

    /// The cell at an A1 reference, or nullptr.
    static const SMemoryCell *Cell(const SMemorySheet &sheet, const QString &reference);

    bool Visible() const;
    bool UserControl() const;
    bool QuitCalled() const;
    /// How often an application was ended at once (End), its open workbooks lost.
    int Ends() const;
    /// The blocks SetValues wrote, in order (failed calls not included).
    const std::vector<SCellBlock> &Blocks() const;

    struct SState;

private:
    std::shared_ptr<SState> m_state;
};
