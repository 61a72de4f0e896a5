#pragma once

#include "engine/spreadsheet/SheetResult.h"

#include <QString>

#include <memory>
#include <vector>

// The workbook object model the engine drives: an application with its open workbooks, their
// sheets and single cells. Every call returns how it ended and never throws. Objects are held
// by shared pointers and release what they refer to when the last holder lets go. Calls are
// made from one thread at a time.

class CSheetRange;
class CWorksheet;
class CSheetList;
class CWorkbook;
class CWorkbooks;

/// Texts for a rectangle of cells, written in one call: `texts` holds the rows one after the
/// other, `columns` texts each. Column and row of the top-left cell count from 1.
struct SCellBlock
{
    int column = 1;
    int row = 1;
    int columns = 0;
    std::vector<QString> texts;

    int Rows() const { return columns > 0 ? int(texts.size()) / columns : 0; }
};

/// A rectangle of cells: one cell from CWorksheet::Range, the used area from UsedRange.
class CSheetRange
{
public:
    virtual ~CSheetRange() = default;

    virtual SSheetResult<int> RowCount() = 0;
    virtual SSheetResult<int> ColumnCount() = 0;
    /// The first cell's value as the sheet shows it; empty text for an empty cell.
    virtual SSheetResult<QString> Value() = 0;
    /// Puts text into the first cell the way typing it would: a plain number becomes a number,
    /// a time or date stamp becomes a date-time shown in the stamp's own form, anything else
    /// stays literal text (never a formula). See ClassifyCellText.
    virtual SSheetStatus SetValue(const QString &text) = 0;
};

/// One sheet of a workbook: its name, its cells by reference and block writes.
class CWorksheet
{
public:
    virtual ~CWorksheet() = default;

    virtual SSheetResult<QString> Name() = 0;
    /// Renames the sheet; a name the application refuses (a clash, forbidden characters) is a
    /// reported failure and leaves the old name.
    virtual SSheetStatus SetName(const QString &name) = 0;
    /// The used area; an empty sheet gives the single empty cell A1.
    virtual SSheetResult<std::shared_ptr<CSheetRange>> UsedRange() = 0;
    /// One cell by its A1 reference ("C12", "$C$12"); anything else is a reported failure.
    virtual SSheetResult<std::shared_ptr<CSheetRange>> Range(const QString &reference) = 0;
    /// A cheap call whose answer only shows that the application still responds.
    virtual SSheetResult<bool> Visible() = 0;
    /// Puts every text of block into its cell as SetValue would, in one call: the block lands
    /// whole, or on failure not at all. Cells outside the block are never touched.
    virtual SSheetStatus SetValues(const SCellBlock &block) = 0;
};

/// The sheets of one workbook. Item hands out the same object for the same sheet as long as
/// someone holds it, so holders can compare sheets by pointer.
class CSheetList
{
public:
    virtual ~CSheetList() = default;

    virtual SSheetResult<int> Count() = 0;
    /// Inserts a new sheet in front of all others (item 1) under a name that clashes with none.
    virtual SSheetResult<std::shared_ptr<CWorksheet>> Add() = 0;
    /// 1-based, as the engine numbers sheets.
    virtual SSheetResult<std::shared_ptr<CWorksheet>> Item(int index) = 0;
};

/// One spreadsheet document: its name, its sheets, saving and the row-height setting.
class CWorkbook
{
public:
    virtual ~CWorkbook() = default;

    /// The file path once the workbook has one, otherwise its title, which never holds a ".".
    virtual SSheetResult<QString> FullName() = 0;
    /// The same object on every call.
    virtual SSheetResult<std::shared_ptr<CSheetList>> Sheets() = 0;
    /// Stores under its own name; a workbook without one is a reported failure.
    virtual SSheetStatus Save() = 0;
    /// Stores at path, replacing a file there, in the format its extension names (.xls Excel
    /// 97-2003, .xlsx Office Open XML, .ods OpenDocument); path becomes the workbook's name.
    virtual SSheetStatus SaveAs(const QString &path) = 0;
    /// False holds the rows' heights while rows are written (a write would otherwise measure
    /// its row again); true gives the workbook back the setting it had before.
    virtual SSheetStatus SetRowHeightsAdjusted(bool adjusted) = 0;
};

/// The spreadsheet documents open in the application, in a stable order.
class CWorkbooks
{
public:
    virtual ~CWorkbooks() = default;

    virtual SSheetResult<int> Count() = 0;
    /// A new workbook with one empty sheet.
    virtual SSheetResult<std::shared_ptr<CWorkbook>> Add() = 0;
    /// 1-based.
    virtual SSheetResult<std::shared_ptr<CWorkbook>> Item(int index) = 0;
    /// Loads the file at path; a missing or unreadable file is a reported failure.
    virtual SSheetResult<std::shared_ptr<CWorkbook>> Open(const QString &path) = 0;
};

/// The spreadsheet program of one run: its window, its documents and who controls it.
class CSheetApplication
{
public:
    virtual ~CSheetApplication() = default;

    virtual SSheetStatus SetVisible(bool visible) = 0;
    virtual SSheetResult<std::shared_ptr<CWorkbooks>> Workbooks() = 0;
    /// False while the program drives it, true when the operator takes over at the end of a
    /// run. Releasing this object never closes a document.
    virtual SSheetStatus SetUserControl(bool userControl) = 0;
    /// Ends the application, but only one this program started and only when no document is
    /// open in it; otherwise does nothing.
    virtual SSheetStatus Quit() = 0;
    /// Ends the application this program started at once, whatever it is doing (a frozen one
    /// too) and without saving: for one that no longer answers. One it joined is left alone.
    virtual void End() = 0;
};

/// The spreadsheet starter: creates the application for one collection run; the engine is handed
/// one of these.
class CSheetLauncher
{
public:
    virtual ~CSheetLauncher() = default;

    virtual SSheetResult<std::shared_ptr<CSheetApplication>> Create() = 0;
};
