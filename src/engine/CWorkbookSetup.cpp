/*
 * Takes a run from no spreadsheet to a workbook with a sheet and first row for each place, and
 * later hands that workbook back or opens it again. Start obtains the application, the workbook
 * list, the workbook and its sheets in that order, each from the one before, and holds them as
 * members that Reopen replaces and Release lets go. Its helpers return false both for a failure
 * and for a cancel, and a flag tells the two apart. A failure in Start queues a message that
 * TellOperator shows later. The file name Start finds must outlive End, because Reopen falls back
 * on it.
 */
#include "engine/CWorkbookSetup.h"

#include "config/CModalQuestions.h"
#include "engine/CMyGathra.h"
#include "engine/CRowWriter.h"
#include "engine/EngineLog.h"
#include "engine/SheetChoice.h"

namespace {

// Stage texts: which part of the start a spreadsheet failure interrupted.
const QString kStageOpenFile = QStringLiteral("Unable to open file.");
const QString kStageAddSheet = QStringLiteral("Unable to add sheet.");
const QString kStageRenameSheet = QStringLiteral("Cannot rename sheet.");
const QString kStageReorderSheets = QStringLiteral("Cannot reorder sheets.");

} // namespace

// Only a reference to the launcher is kept, and Reopen needs it again long after Start, so it must
// outlive this object.
CWorkbookSetup::CWorkbookSetup(CSheetLauncher &launcher)
    : m_launcher(launcher)
{}

void CWorkbookSetup::TellOperator(CModalQuestions &questions)
{
    // The list is emptied before the first message is shown, so a second call shows nothing; the
    // exchanged copy lives until the loop ends.
    for (const SMessage &message : std::exchange(m_messages, {}))
        questions.Message(message.text, message.caption, CModalQuestions::Buttons::Ok,
                          CModalQuestions::Icon::Error);
}

CWorkbookSetup::Outcome CWorkbookSetup::Start(const QString &workbookPath,
                                              std::vector<SPlace> &places,
                                              const std::function<bool()> &cancelled)
{
    m_cancelled = cancelled;
    m_wasCancelled = false;
    m_messages.clear();
    QString stage;
    // A step that fails has told the operator why; a cancelled one has told nobody.
    const auto given = [this] {
        return m_wasCancelled ? Outcome::Cancelled : Outcome::Failed;
    };
    // Takes stage by reference, so the text is that of the last stage a helper set before the
    // failure, not the empty one of this point.
    const auto fail = [&](const SSheetStatus &why) {
        Failed(stage, why);
        return Outcome::Failed;
    };

    // Objects of an earlier start go before a new application is created; after a failure further
    // down, what was obtained so far stays held until End, EndIfGone or the next Start.
    Forget();
    const auto application = m_launcher.Create();
    // Asked before the result is looked at: a cancel during a slow launch counts as cancelled even
    // when the launch failed, and queues no message.
    if (Cancelled())
        return given();
    if (!application.Ok()) {
        QString text = QStringLiteral("Unable to start Excel.");
        if (!application.status.message.isEmpty())
            text +=
                QStringLiteral("\nLibreOffice could not be started: ") + application.status.message;
        qCWarning(lcEngine, "the spreadsheet could not be started: %s",
                  qPrintable(application.status.message));
        m_messages.push_back({text, QStringLiteral("Error")});
        return Outcome::Failed;
    }
    m_application = application.value;

    if (const auto visible = m_application->SetVisible(true); !visible.Ok())
        return fail(visible);
    const auto workbooks = m_application->Workbooks();
    if (!workbooks.Ok())
        return fail(workbooks.status);
    m_workbooks = workbooks.value;
    if (Cancelled() || !ChooseWorkbook(workbookPath, stage))
        return given();
    const auto name = m_workbook->FullName();
    if (!name.Ok())
        return fail(name.status);
    m_workbookName = name.value;
    // A full name with a dot counts as a file: "/data/run.ods" is kept for Reopen, while "Untitled
    // 1" leaves m_workbookFile empty, so that Reopen without a save makes a new workbook.
    m_workbookNamed = name.value.contains(QLatin1Char('.'));
    m_workbookFile = m_workbookNamed ? name.value : QString();
    if (Cancelled() || !PrepareSheets(places, stage))
        return given();
    if (!FindFirstRows(places, stage))
        return given();
    // Comes last, once all places are found; Release gives control back to the operator.
    if (const auto control = m_application->SetUserControl(false); !control.Ok())
        return fail(control);
    // Not needed for the rows to be right, only to write them faster: a refusal is no failure.
    m_workbook->SetRowHeightsAdjusted(false);
    return Outcome::Ready;
}

// Always returns false, so that a helper can log, queue the message and leave in one statement.
bool CWorkbookSetup::Failed(const QString &stage, const SSheetStatus &why)
{
    QString text = stage;
    if (!why.message.isEmpty())
        text += QStringLiteral("\nLibreOffice: ") + why.message;
    qCWarning(lcEngine, "the run could not start: %s", qPrintable(text));
    m_messages.push_back({text, CMyGathra::ProgramName()});
    return false;
}

// Remembers a yes in m_wasCancelled, which is how Start knows that a helper's false was no
// failure. Without a callback nothing is ever cancelled.
bool CWorkbookSetup::Cancelled()
{
    if (!m_cancelled || !m_cancelled())
        return false;
    m_wasCancelled = true;
    return true;
}

// Lets go in the reverse of the order in which the objects were obtained. The workbook's name,
// file and named flag stay, as Reopen reads the file after End.
void CWorkbookSetup::Forget()
{
    m_sheets.reset();
    m_workbook.reset();
    m_workbooks.reset();
    m_application.reset();
}

bool CWorkbookSetup::ChooseWorkbook(const QString &workbookPath, QString &stage)
{
    if (workbookPath.isEmpty()) {
        const auto count = m_workbooks->Count();
        if (!count.Ok())
            return Failed(stage, count.status);
        if (count.value == 0) {
            const auto added = m_workbooks->Add();
            if (!added.Ok())
                return Failed(stage, added.status);
        }
        // Positions count from 1. Reading the first item serves both cases, a workbook that was
        // already open and the one just added.
        const auto first = m_workbooks->Item(1);
        if (!first.Ok())
            return Failed(stage, first.status);
        m_workbook = first.value;
        return true;
    }
    const auto count = m_workbooks->Count();
    if (!count.Ok())
        return Failed(stage, count.status);
    // Looks for the file among the open workbooks first, so that one the operator already has open
    // is used as it is. Names must match the path exactly, and the search stops at the first
    // match.
    for (int n = 1; n <= count.value && !m_workbook; ++n) {
        const auto item = m_workbooks->Item(n);
        if (!item.Ok())
            return Failed(stage, item.status);
        const auto name = item.value->FullName();
        if (!name.Ok())
            return Failed(stage, name.status);
        if (name.value == workbookPath)
            m_workbook = item.value;
    }
    if (!m_workbook) {
        stage = kStageOpenFile;
        const auto opened = m_workbooks->Open(workbookPath);
        if (!opened.Ok())
            return Failed(stage, opened.status);
        m_workbook = opened.value;
    }
    return true;
}

bool CWorkbookSetup::PrepareSheets(std::vector<SPlace> &places, QString &stage)
{
    const auto sheets = m_workbook->Sheets();
    if (!sheets.Ok())
        return Failed(stage, sheets.status);
    m_sheets = sheets.value;
    const auto initial = m_sheets->Count();
    if (!initial.Ok())
        return Failed(stage, initial.status);
    QStringList names;
    // Names are gathered in sheet order, so index 0 of the list is sheet 1.
    for (int index = 1; index <= initial.value; ++index) {
        const auto sheet = m_sheets->Item(index);
        if (!sheet.Ok())
            return Failed(stage, sheet.status);
        const auto name = sheet.value->Name();
        if (!name.Ok())
            return Failed(stage, name.status);
        names.append(name.value);
    }
    QList<int> requested;
    for (const SPlace &place : places)
        requested.append(place.sheetNumber);
    // By name first, so that a later run into the same workbook finds the sheets it added.
    const SSheetChoice choice = ChooseSheets(names, requested);
    for (const QString &name : choice.added) {
        // A cancel here leaves the sheets added so far in the workbook; nothing takes them out
        // again.
        if (Cancelled())
            return false;
        stage = kStageAddSheet;
        const auto sheet = m_sheets->Add();
        if (!sheet.Ok())
            return Failed(stage, sheet.status);
        stage = kStageRenameSheet;
        // A sheet is added first and named second, so a refused name leaves the new sheet behind
        // under the one it was given by the application.
        const auto renamed = sheet.value->SetName(name);
        if (!renamed.Ok())
            return Failed(stage, renamed);
    }
    if (!choice.added.isEmpty())
        stage = kStageReorderSheets;
    // From here sheetNumber is the sheet's actual position, no longer the number asked for. This
    // needs one position per place, in the order the requests were listed.
    for (size_t i = 0; i < places.size(); ++i)
        places[i].sheetNumber = choice.positions[qsizetype(i)];
    return true;
}

bool CWorkbookSetup::FindFirstRows(std::vector<SPlace> &places, const QString &stage)
{
    for (SPlace &place : places) {
        if (Cancelled())
            return false;
        const auto sheet = m_sheets->Item(qint16(place.sheetNumber));
        if (!sheet.Ok())
            return Failed(stage, sheet.status);
        place.worksheet = sheet.value;
        const auto used = place.worksheet->UsedRange();
        if (!used.Ok())
            return Failed(stage, used.status);
        const auto rows = used.value->RowCount();
        if (!rows.Ok())
            return Failed(stage, rows.status);
        const auto columns = used.value->ColumnCount();
        if (!columns.Ok())
            return Failed(stage, columns.status);
        // A first row the caller gave is kept, but the used area is read before this, so a sheet
        // that cannot be read fails the start either way.
        if (place.nextRow == 0) {
            // One used cell may also be a blank sheet, so its value decides: empty gives row 1,
            // filled gives row 2. A used area of 40 rows gives row 41.
            if (rows.value == 1 && columns.value == 1) {
                const auto value = used.value->Value();
                if (!value.Ok())
                    return Failed(stage, value.status);
                place.nextRow = value.value.isEmpty() ? 1 : 2;
            } else {
                place.nextRow = rows.value + 1;
            }
        }
    }
    return true;
}

void CWorkbookSetup::End()
{
    if (m_application)
        m_application->End();
    Forget();
}

void CWorkbookSetup::EndIfGone()
{
    // Asking for the workbook list serves as the test of whether the application still answers;
    // the list itself is not used.
    if (m_application && !m_application->Workbooks().Ok())
        m_application->End();
    // Dropping the application leaves one that still answers running, with its documents.
    Forget();
}

// Queues no message, unlike Start: progress goes to step and a failure is just false. Both sheets
// and byName are added to without being cleared, so they should come in empty; sheets then holds
// one entry per lane, in lane order.
bool CWorkbookSetup::Reopen(std::optional<SWorkbookSave> &lastSave,
                            const std::vector<SRowLane> &lanes,
                            std::vector<std::shared_ptr<CWorksheet>> &sheets,
                            std::map<QString, std::shared_ptr<CWorksheet>> &byName,
                            const std::function<void(const QString &)> &step)
{
    const auto application = m_launcher.Create();
    if (!application.Ok())
        return false;
    m_application = application.value;
    // A refusal of either call is ignored here, where Start would fail; the workbook list below
    // decides whether the application is usable.
    m_application->SetVisible(true);
    m_application->SetUserControl(false);
    const auto workbooks = m_application->Workbooks();
    if (!workbooks.Ok())
        return false;
    m_workbooks = workbooks.value;
    // The last save of the run, else the run's own file as it was before the run, else a new
    // workbook: the rows it lacks come from the journal.
    QString path = lastSave ? lastSave->path : m_workbookFile;
    auto opened = path.isEmpty() ? m_workbooks->Add() : m_workbooks->Open(path);
    // Only a path that could not be opened gets this second try with a new workbook. Clearing path
    // also makes the named flag and the message below treat the workbook as new.
    if (!opened.Ok() && !path.isEmpty()) {
        step(QStringLiteral("%1 cannot be opened (%2).").arg(path, opened.status.message));
        path.clear();
        lastSave.reset(); // a new workbook lacks every row
        opened = m_workbooks->Add();
    }
    if (!opened.Ok())
        return false;
    m_workbook = opened.value;
    m_workbookNamed = !path.isEmpty();
    step(path.isEmpty() ? QStringLiteral("No workbook of this run was saved: a new one is opened.")
                        : QStringLiteral("Opened %1.").arg(path));
    m_workbook->SetRowHeightsAdjusted(false);
    const auto list = m_workbook->Sheets();
    if (!list.Ok())
        return false;
    m_sheets = list.value;
    const auto count = m_sheets->Count();
    if (!count.Ok())
        return false;
    for (int n = 1; n <= count.value; ++n) {
        const auto sheet = m_sheets->Item(n);
        // A failed Item passes its status on as the name's result, so the one check below covers
        // both calls and sheet.value is not touched after a failure.
        const auto name = sheet.Ok() ? sheet.value->Name() : SSheetResult<QString>(sheet.status);
        if (!name.Ok())
            return false;
        // emplace keeps an entry already under that name, so a sheet of the lost workbook left in
        // the map would win over the new one.
        byName.emplace(name.value, sheet.value);
    }
    for (const SRowLane &lane : lanes) {
        auto found = byName.find(lane.sheetName);
        if (found == byName.end()) {
            // A sheet added after the last save, or a new workbook: it is made again by name.
            const auto added = m_sheets->Add();
            if (!added.Ok() || !added.value->SetName(lane.sheetName).Ok())
                return false;
            // Entering the new sheet in the map lets a later lane of the same name share it
            // instead of adding a second.
            found = byName.emplace(lane.sheetName, added.value).first;
        }
        sheets.push_back(found->second);
    }
    return true;
}

void CWorkbookSetup::Release()
{
    if (!m_application)
        return;
    // Undoes what Start or Reopen switched off for speed, and has to happen while the workbook is
    // still held.
    if (m_workbook)
        m_workbook->SetRowHeightsAdjusted(true);
    int open = 0;
    if (m_workbooks) {
        const auto count = m_workbooks->Count();
        open = count.Ok() ? count.value : 0;
    }
    m_workbooks.reset();
    m_workbook.reset();
    m_sheets.reset();
    // The workbook stays open for the operator; the application ends only when it holds no
    // document at all. The count is logged: it tells whether this program ended it.
    const bool handedOver = m_application->SetUserControl(true).Ok();
    qCInfo(lcEngine, "the workbook is handed back; the spreadsheet holds %d workbooks%s", open,
           handedOver && open == 0 ? " and is told to quit" : "");
    // Needs both the handover to have succeeded and a count of 0: with one workbook open the
    // application is merely let go and keeps running for the operator.
    if (handedOver && open == 0)
        m_application->Quit();
    m_application.reset();
}
