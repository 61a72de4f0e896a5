#pragma once

#include "engine/RowRecord.h"
#include "engine/spreadsheet/CSheetModel.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class CModalQuestions;
struct SRowLane;

/// The spreadsheet side of a run's start and end: starts the application, chooses the workbook
/// and each connection's sheet and first row, opens a workbook again after the spreadsheet was
/// lost, and at the end leaves the workbook to the operator. It holds the application, the
/// workbook and its sheets for the run.
class CWorkbookSetup
{
public:
    /// Where one connection writes: asked for sheet number sheetNumber (1-based) and first row
    /// nextRow (0: below the used part of the sheet); given back the sheet's position once sheets
    /// were added, the sheet and the first row.
    struct SPlace
    {
        int sheetNumber = 1;
        int nextRow = 0;
        std::shared_ptr<CWorksheet> worksheet;
    };

    enum class Outcome { Ready, Failed, Cancelled };

    explicit CWorkbookSetup(CSheetLauncher &launcher);

    /// Starts the spreadsheet, takes the workbook at workbookPath (empty: the first open one, or
    /// a new one) and finds every place in it, adding the sheets that are missing. Failed with
    /// the operator's message kept for TellOperator; Cancelled, without a message, when
    /// cancelled() said so between steps. Places are filled in as far as the start got. Runs on
    /// the spreadsheet thread, where no window can be shown: hence the kept message.
    Outcome Start(const QString &workbookPath, std::vector<SPlace> &places,
                  const std::function<bool()> &cancelled);
    /// Ends an application that no longer answers and forgets the workbook; nothing it held
    /// since the last save can be had from it any more.
    void End();
    /// Ends the application only when it no longer answers (for one the operator closed the
    /// workbook of, whose other documents must stay), and forgets the workbook either way.
    void EndIfGone();
    /// Starts the spreadsheet again and opens the workbook to go on with: lastSave's, else the
    /// run's own file as it was before the run, else a new one (lastSave is then forgotten, as a
    /// new workbook lacks every row). Finds each lane's sheet in it by name, making the missing
    /// ones again; step tells each step in words for the operator. False when the spreadsheet
    /// cannot be had.
    bool Reopen(std::optional<SWorkbookSave> &lastSave, const std::vector<SRowLane> &lanes,
                std::vector<std::shared_ptr<CWorksheet>> &sheets,
                std::map<QString, std::shared_ptr<CWorksheet>> &byName,
                const std::function<void(const QString &)> &step);
    /// Hands the workbook back to the operator; the application ends only when it holds no
    /// document at all.
    void Release();
    /// Shows what the last start had to tell the operator, once.
    void TellOperator(CModalQuestions &questions);

    std::shared_ptr<CSheetApplication> Application() const { return m_application; }
    std::shared_ptr<CWorkbook> Workbook() const { return m_workbook; }
    /// The workbook's full name at the start.
    const QString &WorkbookName() const { return m_workbookName; }
    /// The workbook has a file of its own to be saved under.
    bool WorkbookNamed() const { return m_workbookNamed; }
    void SetWorkbookNamed() { m_workbookNamed = true; }

private:
    bool Failed(const QString &stage, const SSheetStatus &why);
    bool ChooseWorkbook(const QString &workbookPath, QString &stage);
    bool PrepareSheets(std::vector<SPlace> &places, QString &stage);
    bool FindFirstRows(std::vector<SPlace> &places, const QString &stage);
    bool Cancelled();
    void Forget();

    CSheetLauncher &m_launcher;
    struct SMessage
    {
        QString text;
        QString caption;
    };
    std::vector<SMessage> m_messages;
    std::function<bool()> m_cancelled;
    bool m_wasCancelled = false;

    std::shared_ptr<CSheetApplication> m_application;
    std::shared_ptr<CWorkbooks> m_workbooks;
    std::shared_ptr<CWorkbook> m_workbook;
    std::shared_ptr<CSheetList> m_sheets;
    QString m_workbookName;
    QString m_workbookFile; // the workbook's file at the start, if it had one
    bool m_workbookNamed = false;
};
