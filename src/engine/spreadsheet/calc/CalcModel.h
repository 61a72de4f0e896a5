#pragma once

#include "engine/spreadsheet/CSheetModel.h"
#include "engine/spreadsheet/calc/CalcSession.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/XCellCursor.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>

#include <QDate>
#include <QHash>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// The object model on LibreOffice Calc. Every object holds the session, so the bridge lives as
// long as anything refers to the application.

/// A document's full name as CWorkbook::FullName gives it: its file's path, else its title
/// without dots. Makes UNO calls; throws what they throw.
QString DocumentFullName(const css::uno::Reference<css::frame::XModel> &model);

struct SCalcDocument;
/// False once the document was closed (its model disposed), or when it has no view. Makes UNO
/// calls.
bool DocumentOpen(const SCalcDocument &document);

/// What the objects of one document share: the number formats the stamps need, made once.
struct SCalcDocument
{
    css::uno::Reference<css::sheet::XSpreadsheetDocument> document;
    css::uno::Reference<css::util::XNumberFormats> formats;
    QHash<QString, sal_Int32> formatKeys;
    QDate nullDate;

    /// Makes UNO calls; throws what they throw.
    sal_Int32 FormatKey(const QString &code);
    QDate NullDate();
};

/// What the objects of one sheet share: the stamp formats already put ahead of the writes.
struct SCalcSheetState
{
    // A stamp's number format goes onto a block of cells below it in one call, so the stamps
    // that follow in that column need only their value.
    struct SFormatBlock
    {
        QString format;
        int first = 0; // rows [first, end), 0-based
        int end = 0;
    };
    std::map<int, SFormatBlock> blocks; // by column
    // Columns already made wide enough for their stamps; fitting a width reads the whole
    // column, far too dear to repeat at every block.
    std::set<int> widened;
};

/// The open documents of LibreOffice, through its desktop.
class CCalcWorkbooks : public CWorkbooks
{
public:
    explicit CCalcWorkbooks(std::shared_ptr<CCalcSession> session);

    SSheetResult<int> Count() override;
    SSheetResult<std::shared_ptr<CWorkbook>> Add() override;
    SSheetResult<std::shared_ptr<CWorkbook>> Item(int index) override;
    SSheetResult<std::shared_ptr<CWorkbook>> Open(const QString &path) override;

private:
    std::vector<css::uno::Reference<css::sheet::XSpreadsheetDocument>> Documents() const;
    /// A file is bounded by LibreOffice's progress, anything else by the per-call bound.
    SSheetResult<std::shared_ptr<CWorkbook>> Load(const rtl::OUString &url, bool file);

    std::shared_ptr<CCalcSession> m_session;
};

class CCalcSheetList;

/// One LibreOffice Calc document.
class CCalcWorkbook : public CWorkbook
{
public:
    CCalcWorkbook(std::shared_ptr<CCalcSession> session,
                  css::uno::Reference<css::sheet::XSpreadsheetDocument> document);

    SSheetResult<QString> FullName() override;
    SSheetResult<std::shared_ptr<CSheetList>> Sheets() override;
    SSheetStatus Save() override;
    SSheetStatus SaveAs(const QString &path) override;
    SSheetStatus SetRowHeightsAdjusted(bool adjusted) override;

private:
    std::shared_ptr<CCalcSession> m_session;
    std::shared_ptr<SCalcDocument> m_document;
    std::shared_ptr<CCalcSheetList> m_sheets;
    std::optional<bool> m_heightsBefore; // the setting while rows are written
};

class CCalcWorksheet;

/// The sheets of one LibreOffice Calc document.
class CCalcSheetList : public CSheetList
{
public:
    CCalcSheetList(std::shared_ptr<CCalcSession> session, std::shared_ptr<SCalcDocument> document,
                   css::uno::Reference<css::sheet::XSpreadsheets> sheets);

    SSheetResult<int> Count() override;
    SSheetResult<std::shared_ptr<CWorksheet>> Add() override;
    SSheetResult<std::shared_ptr<CWorksheet>> Item(int index) override;

private:
    /// The object already handed out for the sheet now at index, or a new one; throws.
    std::shared_ptr<CCalcWorksheet> Wrap(sal_Int32 index);

    std::shared_ptr<CCalcSession> m_session;
    std::shared_ptr<SCalcDocument> m_document;
    css::uno::Reference<css::sheet::XSpreadsheets> m_sheets;
    css::uno::Reference<css::container::XIndexAccess> m_index;
    std::vector<std::weak_ptr<CCalcWorksheet>> m_handedOut;
};

/// One LibreOffice Calc sheet, with a cell cursor kept for block writes.
class CCalcWorksheet : public CWorksheet
{
public:
    CCalcWorksheet(std::shared_ptr<CCalcSession> session, std::shared_ptr<SCalcDocument> document,
                   css::uno::Reference<css::sheet::XSpreadsheet> sheet, sal_Int32 index);

    SSheetResult<QString> Name() override;
    SSheetStatus SetName(const QString &name) override;
    SSheetResult<std::shared_ptr<CSheetRange>> UsedRange() override;
    SSheetResult<std::shared_ptr<CSheetRange>> Range(const QString &reference) override;
    SSheetResult<bool> Visible() override;
    SSheetStatus SetValues(const SCellBlock &block) override;

    /// Where the sheet stands now; follows moves and insertions. Throws.
    sal_Int32 CurrentIndex();
    /// Where CurrentIndex last found it; no call.
    sal_Int32 LastIndex() const { return m_lastIndex; }

private:
    /// Puts the block cursor over the given cells, 0-based; makes UNO calls, throws.
    void MoveCursor(int column, int row, int columns, int rows);

    std::shared_ptr<CCalcSession> m_session;
    std::shared_ptr<SCalcDocument> m_document;
    std::shared_ptr<SCalcSheetState> m_state = std::make_shared<SCalcSheetState>();
    css::uno::Reference<css::sheet::XSpreadsheet> m_sheet;
    css::uno::Reference<css::container::XNamed> m_named;
    css::uno::Reference<css::beans::XPropertySet> m_properties;
    css::uno::Reference<css::sheet::XCellRangeAddressable> m_address;
    sal_Int32 m_lastIndex = 0;

    // Block writes go through one cursor kept for the sheet and moved from block to block, so a
    // block costs its move and its data, not a range object made, queried and released.
    css::uno::Reference<css::sheet::XSheetCellCursor> m_cursor;
    css::uno::Reference<css::sheet::XCellRangeData> m_cursorData;
    css::uno::Reference<css::table::XCellCursor> m_cursorMove;
    int m_cursorColumn = 0; // 0-based, where the cursor is now
    int m_cursorRow = 0;
    int m_cursorColumns = 0;
    int m_cursorRows = 0;
};

/// A rectangle of cells on a LibreOffice Calc sheet.
class CCalcRange : public CSheetRange
{
public:
    CCalcRange(std::shared_ptr<CCalcSession> session, std::shared_ptr<SCalcDocument> document,
               std::shared_ptr<SCalcSheetState> state,
               css::uno::Reference<css::sheet::XSpreadsheet> sheet, int column, int row,
               int columns, int rows);

    SSheetResult<int> RowCount() override;
    SSheetResult<int> ColumnCount() override;
    SSheetResult<QString> Value() override;
    SSheetStatus SetValue(const QString &text) override;

private:
    std::shared_ptr<CCalcSession> m_session;
    std::shared_ptr<SCalcDocument> m_document;
    std::shared_ptr<SCalcSheetState> m_state;
    css::uno::Reference<css::sheet::XSpreadsheet> m_sheet;
    int m_column = 0; // 0-based, of the first cell
    int m_row = 0;
    int m_columns = 1;
    int m_rows = 1;
};

/// Column and row, 0-based, of an A1 reference such as "C12" or "$C$12"; false for anything
/// that is not one cell.
bool ParseCellReference(const QString &reference, int &column, int &row);
