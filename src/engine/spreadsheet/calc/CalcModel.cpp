/*
 * Carries out the workbook object model on LibreOffice through UNO calls. CCalcWorkbooks finds or
 * loads a document, and from it come in turn a CCalcWorkbook, its CCalcSheetList, the
 * CCalcWorksheet objects and their CCalcRange cells, all holding the same session. UNO work runs
 * in lambdas given to the session's Call or CallWhileWorking, and the status is checked before a
 * result is used. The sheets and ranges of one workbook object share its SCalcDocument, and a
 * worksheet shares its SCalcSheetState with its ranges. Columns and rows count from 0 in here,
 * while callers count from 1.
 */
#include "engine/spreadsheet/calc/CalcModel.h"

#include "config/Columns.h"
#include "engine/spreadsheet/CellInput.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/XTypeDetection.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XFrames.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/frame/XTitle.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/Date.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <osl/file.hxx>

#include <QFileInfo>
#include <QRandomGenerator>

namespace uno = css::uno;
using css::beans::PropertyValue;

namespace {

constexpr int kMaxItemIndex = 32767; // item indexes are 16-bit
constexpr int kMaxColumns = 16384;   // XFD; the sheet itself may allow fewer
constexpr int kMaxRows = 1048576;
// How far down a stamp's number format is laid at a time, so that a run of stamps in one format
// costs one format call per 256 rows rather than one per row.
constexpr int kFormatBlockRows = 256;

// A date-time in a column of the standard width shows as "###"; the column grows to fit it,
// as it would when a person typed the stamp, but never shrinks below a width someone chose.
void WidenToFit(const uno::Reference<css::sheet::XSpreadsheet> &sheet, int column)
{
    // Must run after the stamps are in their cells, since the fitting measures what the column
    // holds. The column counts from 0.
    uno::Reference<css::table::XColumnRowRange> range(sheet, uno::UNO_QUERY_THROW);
    uno::Reference<css::beans::XPropertySet> properties(range->getColumns()->getByIndex(column),
                                                        uno::UNO_QUERY_THROW);
    sal_Int32 before = 0;
    properties->getPropertyValue("Width") >>= before;
    properties->setPropertyValue("OptimalWidth", uno::Any(true));
    sal_Int32 after = 0;
    properties->getPropertyValue("Width") >>= after;
    // Fitting can make a column narrower as well as wider. With 4000 before and 2300 after, 4000
    // is put back; with 2258 before and 3500 after, the new width stays.
    if (after < before)
        properties->setPropertyValue("Width", uno::Any(before));
}
constexpr sal_Int32 kStandardFormat = 0;

// Whether a column holds no cell with content; asks the sheet's column store, which keeps
// runs of cells together, so it costs little however many rows the column holds.
bool ColumnIsEmpty(const uno::Reference<css::sheet::XSpreadsheet> &sheet, int column)
{
    namespace flags = css::sheet::CellFlags;
    uno::Reference<css::sheet::XCellRangesQuery> query(
        sheet->getCellRangeByPosition(column, 0, column, kMaxRows - 1), uno::UNO_QUERY_THROW);
    // Only content counts here. A cell that has just a number format is not found, which is why
    // KeepStampFormat can ask this after it has laid the format on the column.
    const auto found =
        query->queryContentCells(flags::VALUE | flags::DATETIME | flags::STRING | flags::FORMULA);
    return !found.is() || found->getCount() == 0;
}

PropertyValue Property(const char *name, const uno::Any &value)
{
    PropertyValue property;
    property.Name = rtl::OUString::createFromAscii(name);
    property.Value = value;
    return property;
}

uno::Sequence<PropertyValue> Properties(std::initializer_list<PropertyValue> list)
{
    return uno::Sequence<PropertyValue>(list.begin(), sal_Int32(list.size()));
}

rtl::OUString FileUrl(const QString &path)
{
    // A file URL needs a full path, so a relative one is first resolved against this program's
    // current folder.
    rtl::OUString url;
    osl::FileBase::getFileURLFromSystemPath(ToOUString(QFileInfo(path).absoluteFilePath()), url);
    return url;
}

// What every document is loaded with: no macro from a file ever runs, and a headless office
// keeps its documents without windows.
uno::Sequence<PropertyValue> LoadArguments(bool hidden)
{
    return Properties({Property("Hidden", uno::Any(hidden)),
                       Property("MacroExecutionMode",
                                uno::Any(sal_Int16(css::document::MacroExecMode::NEVER_EXECUTE)))});
}

void SetStandardFormat(const uno::Reference<css::sheet::XSpreadsheet> &sheet, int column, int row)
{
    uno::Reference<css::beans::XPropertySet> properties(sheet->getCellByPosition(column, row),
                                                        uno::UNO_QUERY_THROW);
    properties->setPropertyValue("NumberFormat", uno::Any(kStandardFormat));
}

// Keeps a stamp's number format ahead of the stamps of its column, a block of cells at a time;
// true when the cell, a number where stamps were expected, must get the standard format back so
// it does not show as a moment. A column that gets its first stamps while empty is added to
// widen, to be fitted once they are in: fitting reads every cell of the column, which for one
// that already holds a run's rows takes seconds, and its width was settled when its first stamps
// came. Called before the cell is written. Makes UNO calls; throws what they throw.
bool KeepStampFormat(SCalcDocument &document, SCalcSheetState &state,
                     const uno::Reference<css::sheet::XSpreadsheet> &sheet, int column, int row,
                     const SCellInput &input, std::vector<int> &widen)
{
    auto &block = state.blocks[column];
    const bool inBlock = row >= block.first && row < block.end;
    if (input.kind == SCellInput::Kind::Number) {
        if (inBlock)
            block.end = row;
        return inBlock;
    }
    // Text needs no format of its own, and a stamp inside a block of its own format already has
    // it; both return without a UNO call, which keeps long runs of stamps cheap.
    if (input.kind != SCellInput::Kind::DateTime || (inBlock && block.format == input.format))
        return false;
    const sal_Int32 key = document.FormatKey(input.format);
    // The last row is inclusive and the block's end is one past it. A stamp in row 10 formats rows
    // 10 to 265 and leaves an end of 266; near the bottom of the sheet the block is cut at its
    // last row.
    const int last = std::min(row + kFormatBlockRows, kMaxRows) - 1;
    uno::Reference<css::beans::XPropertySet> properties(
        sheet->getCellRangeByPosition(column, row, column, last), uno::UNO_QUERY_THROW);
    // The old block is forgotten before the call that may throw and the new one is noted only
    // after it. If the format cannot be set, no block claims to have it, and the next stamp lays
    // it again.
    block = {};
    properties->setPropertyValue("NumberFormat", uno::Any(key));
    block = {input.format, row, last + 1};
    // The insert comes first and marks the column whether or not it is empty, so the emptiness
    // query is made once per column and sheet state. It has to be made now, because after the
    // write the column would no longer be empty.
    if (state.widened.insert(column).second && ColumnIsEmpty(sheet, column))
        widen.push_back(column);
    return false;
}

} // namespace

// Reads letters as a base-26 number with A as 1, then the digits, with an optional "$" before each
// part. "$AB$12" gives 1 * 26 + 2 = 28 and row 12, returned as column 27 and row 11. Small letters
// count as capitals. The two outputs are written only on success, so after false they still hold
// what the caller put there.
bool ParseCellReference(const QString &reference, int &column, int &row)
{
    qsizetype i = 0;
    const qsizetype n = reference.size();
    if (i < n && reference[i] == u'$')
        ++i;
    int letters = 0;
    qint64 col = 0;
    // isLetter also accepts letters outside A to Z, for which the subtraction would give nonsense;
    // the limit of 128 stops at them, and the reference is then refused.
    for (; i < n && reference[i].isLetter() && reference[i].unicode() < 128; ++i, ++letters)
        col = col * 26 + (reference[i].toUpper().unicode() - u'A' + 1);
    if (letters == 0 || letters > 3)
        return false;
    if (i < n && reference[i] == u'$')
        ++i;
    int digits = 0;
    qint64 r = 0;
    for (; i < n && reference[i] >= u'0' && reference[i] <= u'9'; ++i, ++digits)
        r = r * 10 + (reference[i].unicode() - u'0');
    // i must have reached the end, so "A1:B2" and "A1 " are refused. The limits are tested on the
    // numbers counted from 1: XFD is 16384 and passes, XFE is 16385 and does not, and row 0 fails
    // on r < 1.
    if (i != n || digits == 0 || digits > 7 || r < 1 || r > kMaxRows || col > kMaxColumns)
        return false;
    column = int(col - 1);
    row = int(r - 1);
    return true;
}

// Finds the document's key for a number format code in three steps: the keys already looked up,
// then the document's own formats, and only then a new format. Keys belong to one document, so
// they must not be carried over to another. Makes UNO calls on a code it has not seen, so it has
// to run inside a session call.
sal_Int32 SCalcDocument::FormatKey(const QString &code)
{
    if (const auto found = formatKeys.constFind(code); found != formatKeys.cend())
        return *found;
    if (!formats.is()) {
        uno::Reference<css::util::XNumberFormatsSupplier> supplier(document, uno::UNO_QUERY_THROW);
        formats = supplier->getNumberFormats();
    }
    // The codes are written for this locale whatever the document's own language is.
    const css::lang::Locale english("en", "US", rtl::OUString());
    sal_Int32 key = formats->queryKey(ToOUString(code), english, false);
    // queryKey answers -1 for a code the document does not have; adding a code that is already
    // there would fail, hence the question first.
    if (key < 0)
        key = formats->addNew(ToOUString(code), english);
    formatKeys.insert(code, key);
    return key;
}

// Gives the day that the document's date numbers count from, asked once and then kept. It differs
// between documents: a serial counted from 30 December 1899 would show 1462 days late in a
// workbook that counts from 1 January 1904.
QDate SCalcDocument::NullDate()
{
    if (!nullDate.isValid()) {
        uno::Reference<css::beans::XPropertySet> settings(document, uno::UNO_QUERY_THROW);
        css::util::Date date;
        if (settings->getPropertyValue("NullDate") >>= date)
            nullDate = QDate(date.Year, date.Month, date.Day);
        // Reached when the setting could not be read or held no real date; 30 December 1899 is
        // Calc's usual start, with which noon on 1 January 1900 is 2.5.
        if (!nullDate.isValid())
            nullDate = QDate(1899, 12, 30);
    }
    return nullDate;
}

// --- Workbooks

CCalcWorkbooks::CCalcWorkbooks(std::shared_ptr<CCalcSession> session)
    : m_session(std::move(session))
{}

// Lists the open spreadsheets by going from each frame over its controller to its model. Makes UNO
// calls that may throw, so Count and Item run it inside a session call.
std::vector<uno::Reference<css::sheet::XSpreadsheetDocument>> CCalcWorkbooks::Documents() const
{
    // The desktop's frames keep the order in which documents were opened.
    std::vector<uno::Reference<css::sheet::XSpreadsheetDocument>> documents;
    const auto frames = m_session->Desktop()->getFrames();
    const sal_Int32 count = frames->getCount();
    for (sal_Int32 i = 0; i < count; ++i) {
        uno::Reference<css::frame::XFrame> frame(frames->getByIndex(i), uno::UNO_QUERY);
        if (!frame.is())
            continue;
        const auto controller = frame->getController();
        if (!controller.is())
            continue;
        // Other kinds of document also sit in the desktop's frames; the query leaves the reference
        // empty for them, and they do not count as workbooks.
        uno::Reference<css::sheet::XSpreadsheetDocument> document(controller->getModel(),
                                                                  uno::UNO_QUERY);
        if (document.is())
            documents.push_back(document);
    }
    return documents;
}

SSheetResult<int> CCalcWorkbooks::Count()
{
    int count = 0;
    const auto status = m_session->Call([&] { count = int(Documents().size()); });
    if (!status.Ok())
        return status;
    return count;
}

// Each call makes a new CCalcWorkbook, even for the same document. What one object remembers, such
// as the row-height setting to give back or its list of sheets, is unknown to another, so a caller
// should keep the object it works with.
SSheetResult<std::shared_ptr<CWorkbook>> CCalcWorkbooks::Item(int index)
{
    uno::Reference<css::sheet::XSpreadsheetDocument> document;
    const auto status = m_session->Call([&] {
        const auto documents = Documents();
        // The list is read and indexed within one call, so the test fits the list it is used on.
        // An index out of range leaves document empty, which is reported as a failure below.
        if (index >= 1 && index <= kMaxItemIndex && size_t(index) <= documents.size())
            document = documents[size_t(index) - 1];
    });
    if (!status.Ok())
        return status;
    if (!document.is())
        return SSheetStatus::Reported(QStringLiteral("There is no workbook %1").arg(index));
    return std::shared_ptr<CWorkbook>(std::make_shared<CCalcWorkbook>(m_session, document));
}

// Opens url in a new frame and wraps the document; Add and Open both end here. The lambda only
// notes what it found, and the outcome is judged after the call: first whether the call itself
// failed, then whether the file was something else, then whether nothing was loaded.
SSheetResult<std::shared_ptr<CWorkbook>> CCalcWorkbooks::Load(const rtl::OUString &url, bool file)
{
    uno::Reference<css::sheet::XSpreadsheetDocument> document;
    bool other = false;
    const auto load = [&] {
        const auto component = m_session->Desktop()->loadComponentFromURL(
            url, "_blank", 0, LoadArguments(m_session->Headless()));
        document.set(component, uno::UNO_QUERY);
        // LibreOffice also loads text files, drawings and the like. Such a document is closed
        // again at once, or it would stay open with nobody holding it.
        if (component.is() && !document.is()) {
            other = true;
            uno::Reference<css::util::XCloseable> closeable(component, uno::UNO_QUERY);
            if (closeable.is())
                closeable->close(true);
        }
    };
    // A large workbook takes far longer to load than a cell to write; a new one is made at once.
    const auto status = file ? m_session->CallWhileWorking(load) : m_session->Call(load);
    if (!status.Ok())
        return status;
    if (other)
        return SSheetStatus::Reported(QStringLiteral("The file is not a spreadsheet"));
    if (!document.is())
        return SSheetStatus::Reported(QStringLiteral("LibreOffice could not load the file"));
    return std::shared_ptr<CWorkbook>(std::make_shared<CCalcWorkbook>(m_session, document));
}

SSheetResult<std::shared_ptr<CWorkbook>> CCalcWorkbooks::Add()
{
    // This URL asks LibreOffice for a new, empty Calc document; no file is read, so the ordinary
    // time limit of a call applies.
    return Load("private:factory/scalc", false);
}

SSheetResult<std::shared_ptr<CWorkbook>> CCalcWorkbooks::Open(const QString &path)
{
    // A missing file would otherwise open as a new, empty document in some versions.
    if (!QFileInfo(path).isFile())
        return SSheetStatus::Reported(QStringLiteral("There is no file %1").arg(path));
    return Load(FileUrl(path), true);
}

// --- Workbook

CCalcWorkbook::CCalcWorkbook(std::shared_ptr<CCalcSession> session,
                             uno::Reference<css::sheet::XSpreadsheetDocument> document)
    : m_session(std::move(session))
    , m_document(std::make_shared<SCalcDocument>())
{
    // Sheets and ranges get this same SCalcDocument, so a format key or null date that one of them
    // looks up serves the others.
    m_document->document = std::move(document);
}

// Gives the system path of a document that has a location, the URL itself when it has no system
// path, and otherwise the title. CCalcApplication::CloseDocuments compares against this text, so a
// change here also changes which document it closes. Makes UNO calls that may throw.
QString DocumentFullName(const uno::Reference<css::frame::XModel> &model)
{
    const rtl::OUString url = model->getURL();
    if (!url.isEmpty()) {
        rtl::OUString path;
        if (osl::FileBase::getSystemPathFromFileURL(url, path) == osl::FileBase::E_None)
            return ToQString(path);
        return ToQString(url);
    }
    uno::Reference<css::frame::XTitle> title(model, uno::UNO_QUERY);
    QString name = title.is() ? ToQString(title->getTitle()) : QStringLiteral("Untitled");
    // The engine takes a "." as the sign of a workbook that has a file.
    name.remove(u'.');
    return name;
}

// Tells whether the document still has a view. A disposed document answers with an exception
// derived from RuntimeException, and so does a lost connection, so both read as not open.
bool DocumentOpen(const SCalcDocument &document)
{
    try {
        const uno::Reference<css::frame::XModel> model(document.document, uno::UNO_QUERY);
        return model.is() && model->getCurrentController().is();
    } catch (const uno::RuntimeException &) {
        return false; // disposed: closed
    }
}

SSheetResult<QString> CCalcWorkbook::FullName()
{
    QString name;
    const auto status = m_session->Call([&] {
        name = DocumentFullName(
            uno::Reference<css::frame::XModel>(m_document->document, uno::UNO_QUERY_THROW));
    });
    if (!status.Ok())
        return status;
    return name;
}

SSheetResult<std::shared_ptr<CSheetList>> CCalcWorkbook::Sheets()
{
    // The list is made once and kept, which gives callers the same object on every call and lets
    // it recognise the sheets it has handed out.
    if (!m_sheets) {
        uno::Reference<css::sheet::XSpreadsheets> sheets;
        const auto status = m_session->Call([&] {
            // Nobody sees a headless document: without its view updated at every cell, a write
            // takes half the time.
            if (m_session->Headless()) {
                uno::Reference<css::frame::XModel> model(m_document->document,
                                                         uno::UNO_QUERY_THROW);
                // Locks on the controllers add up, so one is taken only when there is none yet,
                // also when another CCalcWorkbook stands for the same document.
                if (!model->hasControllersLocked())
                    model->lockControllers();
            }
            sheets = m_document->document->getSheets();
        });
        if (!status.Ok())
            return status;
        m_sheets = std::make_shared<CCalcSheetList>(m_session, m_document, sheets);
    }
    // With the list already made, no call goes out above; this check still reports an application
    // that has gone.
    if (const auto status = m_session->Check(); !status.Ok())
        return status;
    return std::shared_ptr<CSheetList>(m_sheets);
}

SSheetStatus CCalcWorkbook::Save()
{
    bool named = true;
    const auto status = m_session->CallWhileWorking([&] {
        uno::Reference<css::frame::XStorable> storable(m_document->document, uno::UNO_QUERY_THROW);
        // A document that was never stored has no location, and store would fail on it. Asking
        // first lets the reason be told in plain words after the call.
        named = storable->hasLocation();
        if (named)
            storable->store();
    });
    if (status.Ok() && !named)
        return SSheetStatus::Reported(QStringLiteral("The workbook has no file name yet"));
    return status;
}

SSheetStatus CCalcWorkbook::SaveAs(const QString &path)
{
    // The extension alone picks the format, whatever its case: "Report.XLS" gives "xls" and so the
    // Excel 97 filter.
    const QString suffix = QFileInfo(path).suffix().toLower();
    const rtl::OUString url = FileUrl(path);
    rtl::OUString filter;
    if (suffix == u"xls")
        filter = "MS Excel 97";
    else if (suffix == u"xlsx")
        filter = "Calc Office Open XML";
    else if (suffix == u"ods")
        filter = "calc8";
    const auto status = m_session->CallWhileWorking([&] {
        // For an extension not listed above, LibreOffice is asked for the type that fits the URL
        // and for that type's preferred filter, which is one more round of UNO calls.
        if (filter.isEmpty()) {
            const auto context = m_session->Context();
            uno::Reference<css::document::XTypeDetection> detection(
                context->getServiceManager()->createInstanceWithContext(
                    "com.sun.star.document.TypeDetection", context),
                uno::UNO_QUERY_THROW);
            const rtl::OUString type = detection->queryTypeByURL(url);
            uno::Reference<css::container::XNameAccess> types(detection, uno::UNO_QUERY_THROW);
            uno::Sequence<PropertyValue> properties;
            if (!type.isEmpty() && (types->getByName(type) >>= properties)) {
                for (const auto &property : std::as_const(properties)) {
                    if (property.Name == "PreferredFilter")
                        property.Value >>= filter;
                }
            }
            // Leaving the lambda by this throw skips storeAsURL, so nothing is written when no
            // filter is known.
            if (filter.isEmpty())
                throw css::uno::RuntimeException(
                    ToOUString(QStringLiteral("No file format is known for %1").arg(path)));
        }
        uno::Reference<css::frame::XStorable> storable(m_document->document, uno::UNO_QUERY_THROW);
        // storeAsURL makes url the document's own location, so a later Save writes there;
        // storeToURL would only write a copy and leave the name as it was.
        storable->storeAsURL(url, Properties({Property("FilterName", uno::Any(filter)),
                                              Property("Overwrite", uno::Any(true))}));
    });
    return status;
}

SSheetStatus CCalcWorkbook::SetRowHeightsAdjusted(bool adjusted)
{
    // Nothing is being held, so there is nothing to give back and no call is made. That makes a
    // second true in a row harmless.
    if (adjusted && !m_heightsBefore)
        return {};
    // Giving the setting back measures every row written meanwhile, which on a long sheet takes
    // far longer than a cell write.
    return m_session->Call(
        [&] {
            uno::Reference<css::beans::XPropertySet> settings(m_document->document,
                                                              uno::UNO_QUERY_THROW);
            if (adjusted) {
                // The remembered setting is dropped only after it has been put back; if the call
                // fails, it is still there for another try.
                settings->setPropertyValue("IsAdjustHeightEnabled", uno::Any(*m_heightsBefore));
                m_heightsBefore.reset();
                return;
            }
            bool before = true;
            settings->getPropertyValue("IsAdjustHeightEnabled") >>= before;
            // Only the first false remembers the setting. A second one would read back the false
            // set here, and the workbook's own true would be lost.
            if (!m_heightsBefore)
                m_heightsBefore = before;
            settings->setPropertyValue("IsAdjustHeightEnabled", uno::Any(false));
        },
        adjusted ? m_session->ProgressTimeout() : m_session->CallTimeout(), adjusted);
}

// --- Sheets

CCalcSheetList::CCalcSheetList(std::shared_ptr<CCalcSession> session,
                               std::shared_ptr<SCalcDocument> document,
                               uno::Reference<css::sheet::XSpreadsheets> sheets)
    : m_session(std::move(session))
    , m_document(std::move(document))
    , m_sheets(std::move(sheets))
    , m_index(m_sheets, uno::UNO_QUERY)
{}

SSheetResult<int> CCalcSheetList::Count()
{
    int count = 0;
    const auto status = m_session->Call([&] {
        // The query in the constructor leaves m_index empty when it gets no interface. Here it is
        // asked again in the throwing form, so that a failure ends the call instead of meeting an
        // empty reference.
        if (!m_index.is())
            m_index.set(m_sheets, uno::UNO_QUERY_THROW);
        count = m_index->getCount();
    });
    if (!status.Ok())
        return status;
    return count;
}

// Returns the CCalcWorksheet already handed out for the sheet at index, or makes one; this is what
// lets holders compare sheets by pointer. index counts from 0 and must exist. Makes UNO calls that
// may throw, so Add and Item call it inside their session call.
std::shared_ptr<CCalcWorksheet> CCalcSheetList::Wrap(sal_Int32 index)
{
    // The list holds weak pointers, so it keeps no sheet object alive; entries whose last holder
    // has let go are removed here.
    std::erase_if(m_handedOut, [](const auto &weak) { return weak.expired(); });
    // Sheets seldom move, so the one last seen at index is asked first; only when it has moved
    // are all the others asked where they stand now.
    for (const bool lastSeenThere : {true, false}) {
        for (const auto &weak : m_handedOut) {
            auto held = weak.lock();
            if (!held || (held->LastIndex() == index) != lastSeenThere)
                continue;
            // CurrentIndex also corrects the remembered place. Take a sheet last seen at 0 when a
            // new one is put in front: asked for 0, it answers 1 and does not match, so the new
            // sheet gets its own object. The next request for 1 then finds the old one in the
            // first pass.
            if (held->CurrentIndex() == index)
                return held;
        }
    }
    if (!m_index.is())
        m_index.set(m_sheets, uno::UNO_QUERY_THROW);
    uno::Reference<css::sheet::XSpreadsheet> sheet(m_index->getByIndex(index),
                                                   uno::UNO_QUERY_THROW);
    auto made = std::make_shared<CCalcWorksheet>(m_session, m_document, sheet, index);
    m_handedOut.push_back(made);
    return made;
}

SSheetResult<std::shared_ptr<CWorksheet>> CCalcSheetList::Add()
{
    std::shared_ptr<CCalcWorksheet> added;
    const auto status = m_session->Call([&] {
        // A name nobody would choose; the engine renames the sheet at once.
        rtl::OUString name;
        // insertNewByName refuses a name that is in use, so another random one is drawn until it
        // is free. The number is written as 8 hexadecimal digits, padded with zeros.
        do {
            name = ToOUString(QStringLiteral("Ponderix%1")
                                  .arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0')));
        } while (m_sheets->hasByName(name));
        // Position 0 puts the sheet in front and moves every other one up by one. Wrap must come
        // after the insert, since it looks up what stands at 0 now.
        m_sheets->insertNewByName(name, 0);
        added = Wrap(0);
    });
    if (!status.Ok())
        return status;
    return std::shared_ptr<CWorksheet>(added);
}

SSheetResult<std::shared_ptr<CWorksheet>> CCalcSheetList::Item(int index)
{
    // An index that can never exist is refused without a trip to LibreOffice; the real number of
    // sheets is tested inside the call.
    if (index < 1 || index > kMaxItemIndex)
        return SSheetStatus::Reported(QStringLiteral("There is no sheet %1").arg(index));
    std::shared_ptr<CCalcWorksheet> sheet;
    bool exists = true;
    const auto status = m_session->Call([&] {
        if (!m_index.is())
            m_index.set(m_sheets, uno::UNO_QUERY_THROW);
        exists = index <= m_index->getCount();
        // Callers count from 1 and Calc from 0, so Item(3) wraps the sheet at 2.
        if (exists)
            sheet = Wrap(index - 1);
    });
    if (!status.Ok())
        return status;
    if (!exists)
        return SSheetStatus::Reported(QStringLiteral("There is no sheet %1").arg(index));
    return std::shared_ptr<CWorksheet>(sheet);
}

// --- Worksheet

CCalcWorksheet::CCalcWorksheet(std::shared_ptr<CCalcSession> session,
                               std::shared_ptr<SCalcDocument> document,
                               uno::Reference<css::sheet::XSpreadsheet> sheet, sal_Int32 index)
    : m_session(std::move(session))
    , m_document(std::move(document))
    , m_sheet(std::move(sheet))
    , m_lastIndex(index)
{}

// Asks Calc where the sheet stands now, counted from 0, and remembers the answer, which LastIndex
// gives to CCalcSheetList::Wrap to choose whom to ask first. Makes UNO calls that may throw.
sal_Int32 CCalcWorksheet::CurrentIndex()
{
    if (!m_address.is())
        m_address.set(m_sheet, uno::UNO_QUERY_THROW);
    m_lastIndex = m_address->getRangeAddress().Sheet;
    return m_lastIndex;
}

SSheetResult<QString> CCalcWorksheet::Name()
{
    QString name;
    const auto status = m_session->Call([&] {
        // The interface is queried at first use, inside the call, and then kept, so later calls
        // need no further query. The other interface members of this class are filled the same
        // way.
        if (!m_named.is())
            m_named.set(m_sheet, uno::UNO_QUERY_THROW);
        name = ToQString(m_named->getName());
    });
    if (!status.Ok())
        return status;
    return name;
}

SSheetStatus CCalcWorksheet::SetName(const QString &name)
{
    QString now;
    const auto status = m_session->Call([&] {
        if (!m_named.is())
            m_named.set(m_sheet, uno::UNO_QUERY_THROW);
        // Calc ignores a name it refuses without a word; only reading it back tells.
        m_named->setName(ToOUString(name));
        now = ToQString(m_named->getName());
    });
    if (!status.Ok())
        return status;
    // The call succeeds even when the name was refused, so this comparison is the only sign of it.
    // It is exact: a name that comes back changed in any way counts as refused.
    if (now != name)
        return SSheetStatus::Reported(
            QStringLiteral("The sheet cannot be named \"%1\"; it is still \"%2\"").arg(name, now));
    return {};
}

SSheetResult<std::shared_ptr<CSheetRange>> CCalcWorksheet::UsedRange()
{
    css::table::CellRangeAddress area;
    const auto status = m_session->Call([&] {
        const auto cursor = m_sheet->createCursor();
        uno::Reference<css::sheet::XUsedAreaCursor> used(cursor, uno::UNO_QUERY_THROW);
        // The first move puts the cursor on the start of the used area alone; the second, with
        // true, stretches it to the end. With false in both, only the last cell would remain.
        used->gotoStartOfUsedArea(false);
        used->gotoEndOfUsedArea(true);
        uno::Reference<css::sheet::XCellRangeAddressable> address(cursor, uno::UNO_QUERY_THROW);
        area = address->getRangeAddress();
    });
    if (!status.Ok())
        return status;
    // The ends are inclusive, hence the + 1: for B2:D10 the columns run from 1 to 3 and the rows
    // from 1 to 9, which gives 3 columns and 9 rows. The size is taken now and does not grow with
    // later writes.
    return std::shared_ptr<CSheetRange>(std::make_shared<CCalcRange>(
        m_session, m_document, m_state, m_sheet, area.StartColumn, area.StartRow,
        area.EndColumn - area.StartColumn + 1, area.EndRow - area.StartRow + 1));
}

SSheetResult<std::shared_ptr<CSheetRange>> CCalcWorksheet::Range(const QString &reference)
{
    // Checked before the reference is parsed, so that a lost application is reported as gone even
    // when the reference is bad as well.
    if (const auto status = m_session->Check(); !status.Ok())
        return status;
    int column = 0;
    int row = 0;
    if (!ParseCellReference(reference, column, row))
        return SSheetStatus::Reported(
            QStringLiteral("\"%1\" is not the reference of one cell").arg(reference));
    // The cell itself is fetched with the value, in one trip: the row writer asks for a range
    // only to set its value at once.
    return std::shared_ptr<CSheetRange>(
        std::make_shared<CCalcRange>(m_session, m_document, m_state, m_sheet, column, row, 1, 1));
}

SSheetResult<bool> CCalcWorksheet::Visible()
{
    bool visible = false;
    const auto status = m_session->Call([&] {
        if (!m_properties.is())
            m_properties.set(m_sheet, uno::UNO_QUERY_THROW);
        m_properties->getPropertyValue("IsVisible") >>= visible;
    });
    if (!status.Ok())
        return status;
    return visible;
}

// Writes a rectangle in one setDataArray call. The texts are classified first; then, inside the
// session call, stamp formats are laid, the values are gathered, the cursor is moved onto the
// target and the data is set, and last come the formats and widths that depend on the written
// cells. A block that is not made of whole rows or does not fit on the sheet is refused before
// anything is sent.
SSheetStatus CCalcWorksheet::SetValues(const SCellBlock &block)
{
    const int rows = block.Rows();
    const int column = block.column - 1;
    const int row = block.row - 1;
    // Rows() rounds down, so the product uncovers a broken last row: 5 texts in 2 columns give 2
    // rows, and 2 * 2 is not 5.
    if (block.columns <= 0 || rows <= 0 || block.texts.size() != size_t(rows) * block.columns)
        return SSheetStatus::Reported(QStringLiteral("A block of cells needs whole rows"));
    if (column < 0 || row < 0 || column + block.columns > kMaxColumns || row + rows > kMaxRows)
        return SSheetStatus::Reported(QStringLiteral("The block lies outside the sheet"));

    std::vector<SCellInput> inputs;
    inputs.reserve(block.texts.size());
    for (const QString &text : block.texts)
        inputs.push_back(ClassifyCellText(text));

    bool closed = false;
    const auto status = m_session->Call([&] {
        // A block written into a workbook the operator closed ends all of LibreOffice (it
        // aborts), taking every other document with it: nothing goes to a closed one.
        if (!m_session->Headless() && !DocumentOpen(*m_document)) {
            closed = true;
            return;
        }
        const QDate nullDate = m_document->NullDate();
        uno::Sequence<uno::Sequence<uno::Any>> data(rows);
        auto *dataRows = data.getArray();
        std::vector<std::pair<int, int>> standard; // numbers inside blocks of stamp formats
        std::vector<int> widen;
        // Goes down one column after the other, because stamp formats are kept as blocks of rows
        // within a column. The texts lie row by row, so in a block 2 columns wide the cell in row
        // 2 and column 1 is number 2 * 2 + 1 = 5. This has to precede the data: the test for an
        // empty column would otherwise see the new stamps.
        for (int c = 0; c < block.columns; ++c) {
            for (int r = 0; r < rows; ++r) {
                if (KeepStampFormat(*m_document, *m_state, m_sheet, column + c, row + r,
                                    inputs[size_t(r) * block.columns + c], widen))
                    standard.emplace_back(column + c, row + r);
            }
        }
        // Each cell gets either a double or a string, the two kinds of value setDataArray takes. A
        // stamp travels as its serial number and shows as a moment through the format laid above.
        for (int r = 0; r < rows; ++r) {
            dataRows[r].realloc(block.columns);
            auto *cells = dataRows[r].getArray();
            for (int c = 0; c < block.columns; ++c) {
                const size_t at = size_t(r) * block.columns + c;
                const SCellInput &input = inputs[at];
                switch (input.kind) {
                case SCellInput::Kind::Number:
                    cells[c] <<= input.number;
                    break;
                case SCellInput::Kind::DateTime:
                    cells[c] <<= SpreadsheetSerial(input.moment, nullDate);
                    break;
                case SCellInput::Kind::Text:
                    // A string in a data array is always text input, never a formula.
                    cells[c] <<= ToOUString(block.texts[at]);
                    break;
                }
            }
        }
        // setDataArray demands a range of exactly the size of the data, so the cursor must have
        // the block's position and size first.
        MoveCursor(column, row, block.columns, rows);
        m_cursorData->setDataArray(data);
        for (const auto &[c, r] : standard)
            SetStandardFormat(m_sheet, c, r);
        // Fitted last, because the width is measured from the stamps that have just been written.
        for (const int c : widen)
            WidenToFit(m_sheet, c);
    });
    // The lambda returned early without an error, so the call itself counts as successful; only
    // the flag tells that nothing was written.
    if (status.Ok() && closed)
        return SSheetStatus::Gone(QStringLiteral("The workbook was closed"));
    if (!status.Ok()) {
        // Where a failed call left the cursor is not known.
        m_cursor.clear();
        // The remembered position and size need no reset: MoveCursor reads them only while it has
        // a cursor, and sets them anew when it makes one.
        m_cursorData.clear();
        m_cursorMove.clear();
    }
    // Only a reported failure gets the cells put in front of it; a gone one passes through
    // unchanged, so callers can still tell the two apart. A block of 2 rows from row 9, counted
    // from 0, is named as rows 10 to 11.
    if (!status.Ok() && status.error == SheetError::Reported)
        return SSheetStatus::Reported(QStringLiteral("Cells %1%2:%3%4: %5")
                                          .arg(ColumnLetters(column + 1))
                                          .arg(row + 1)
                                          .arg(ColumnLetters(column + block.columns))
                                          .arg(row + rows)
                                          .arg(status.message));
    return status;
}

// Puts one reusable cursor on the given rectangle, counted from 0, so that successive blocks of
// the same size cost a relative move instead of a new range and its interfaces. Must run inside a
// session call. If it throws, the remembered position may no longer match the cursor, which is why
// SetValues drops the cursor after a failure.
void CCalcWorksheet::MoveCursor(int column, int row, int columns, int rows)
{
    if (m_cursor.is() && !m_session->Headless()) {
        // In a visible workbook the operator may insert or delete rows, which moves the cursor
        // with the cells; it is asked where it stands rather than trusted.
        uno::Reference<css::sheet::XCellRangeAddressable> address(m_cursor, uno::UNO_QUERY_THROW);
        const auto at = address->getRangeAddress();
        m_cursorColumn = at.StartColumn;
        m_cursorRow = at.StartRow;
        m_cursorColumns = at.EndColumn - at.StartColumn + 1;
        m_cursorRows = at.EndRow - at.StartRow + 1;
    }
    if (!m_cursor.is()) {
        uno::Reference<css::sheet::XSheetCellRange> range(
            m_sheet->getCellRangeByPosition(column, row, column + columns - 1, row + rows - 1),
            uno::UNO_QUERY_THROW);
        m_cursor = m_sheet->createCursorByRange(range);
        m_cursorData.set(m_cursor, uno::UNO_QUERY_THROW);
        m_cursorMove.set(m_cursor, uno::UNO_QUERY_THROW);
    } else {
        // Resizing keeps the top-left cell where it is, so the offset worked out below still
        // holds. Writing row 10 after row 9 with the same width needs no resize and a move of 0
        // columns and 1 row.
        if (columns != m_cursorColumns || rows != m_cursorRows)
            m_cursor->collapseToSize(columns, rows);
        if (column != m_cursorColumn || row != m_cursorRow)
            m_cursorMove->gotoOffset(column - m_cursorColumn, row - m_cursorRow);
    }
    m_cursorColumn = column;
    m_cursorRow = row;
    m_cursorColumns = columns;
    m_cursorRows = rows;
}

// --- Range

CCalcRange::CCalcRange(std::shared_ptr<CCalcSession> session,
                       std::shared_ptr<SCalcDocument> document,
                       std::shared_ptr<SCalcSheetState> state,
                       uno::Reference<css::sheet::XSpreadsheet> sheet, int column, int row,
                       int columns, int rows)
    : m_session(std::move(session))
    , m_document(std::move(document))
    , m_state(std::move(state))
    , m_sheet(std::move(sheet))
    , m_column(column)
    , m_row(row)
    , m_columns(columns)
    , m_rows(rows)
{}

SSheetResult<int> CCalcRange::RowCount()
{
    // The size was fixed when the range was made and needs no trip; the check is there so that a
    // lost application is still reported.
    if (const auto status = m_session->Check(); !status.Ok())
        return status;
    return m_rows;
}

SSheetResult<int> CCalcRange::ColumnCount()
{
    if (const auto status = m_session->Check(); !status.Ok())
        return status;
    return m_columns;
}

SSheetResult<QString> CCalcRange::Value()
{
    QString value;
    const auto status = m_session->Call([&] {
        const auto cell = m_sheet->getCellByPosition(m_column, m_row);
        uno::Reference<css::text::XText> text(cell, uno::UNO_QUERY_THROW);
        // The cell's text interface gives what the sheet displays, so a number or a moment comes
        // back in its number format and not as the raw value. For a larger range this is the
        // top-left cell.
        value = ToQString(text->getString());
    });
    if (!status.Ok())
        return status;
    return value;
}

// Writes the range's top-left cell in the same order as CCalcWorksheet::SetValues: the stamp
// format first, while an empty column can still be recognised, then the content, and the width
// last.
SSheetStatus CCalcRange::SetValue(const QString &text)
{
    const SCellInput input = ClassifyCellText(text);
    const auto status = m_session->Call([&] {
        std::vector<int> widen;
        const bool standard =
            KeepStampFormat(*m_document, *m_state, m_sheet, m_column, m_row, input, widen);
        const auto cell = m_sheet->getCellByPosition(m_column, m_row);
        switch (input.kind) {
        case SCellInput::Kind::Number:
            cell->setValue(input.number);
            break;
        case SCellInput::Kind::DateTime:
            // The serial depends on the document's own null date; the first stamp fetches it and
            // later ones use the kept value.
            cell->setValue(SpreadsheetSerial(input.moment, m_document->NullDate()));
            break;
        case SCellInput::Kind::Text: {
            // Literal text: setString never reads a formula, whatever the text begins with.
            uno::Reference<css::text::XText> cellText(cell, uno::UNO_QUERY_THROW);
            cellText->setString(ToOUString(text));
            break;
        }
        }
        if (standard)
            SetStandardFormat(m_sheet, m_column, m_row);
        // Holds this cell's column at most, and only when its first stamp met it empty.
        for (const int column : widen)
            WidenToFit(m_sheet, column);
    });
    // Names the cell as the operator counts it, so column 2 and row 11 become C12. A gone
    // application is passed on as it is.
    if (!status.Ok() && status.error == SheetError::Reported)
        return SSheetStatus::Reported(QStringLiteral("Cell %1%2: %3")
                                          .arg(ColumnLetters(m_column + 1))
                                          .arg(m_row + 1)
                                          .arg(status.message));
    return status;
}
