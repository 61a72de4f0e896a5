#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class CCalcLauncher;
class CMyGathra;
class CSheetLauncher;

/// Where a run's rows go when no saved workbook holds them. At a start, each run of the journal
/// that never ended (the collector or its spreadsheet was killed) gets the rows no saved
/// workbook holds in a workbook of its own, and is marked ended. At an end whose save failed,
/// the rows are put somewhere before the spreadsheet that holds them may go. For the collector
/// and the window program alike.
class CRunRescue
{
public:
    /// One run of the journal that never ended.
    struct SRecovered
    {
        QDateTime started;
        qint64 rows = 0; // rows no saved workbook held
        QString path;    // the workbook they went into; empty when none could be saved
        QString failure; // why not, when they could not be saved
        QString Line() const;
    };

    /// Brings back every run of the journal at journalPath that never ended, with workbooks in
    /// dataFolder made through launcher; a run whose rows cannot be saved stays unended, for
    /// the next start. The spreadsheet started for it is ended again.
    static std::vector<SRecovered>
    RecoverUnended(const QString &journalPath, const QString &dataFolder, CSheetLauncher &launcher);

    /// A LibreOffice that an instance of this program started on the private profile and left
    /// running when it ended (killed, crashed), with the documents of its run.
    struct SOrphan
    {
        qint64 pid = 0;
        int documents = 0;
        QStringList saved; // one Recovered workbook per document
        QString failure;   // why not every document could be saved; it is then left running
        QString Line() const;
    };
    /// Saves each document of such a LibreOffice into a workbook of its own in dataFolder and
    /// then ends it; nothing when none is left. Before RecoverUnended, which would join it.
    static std::optional<SOrphan> SaveOrphanedDocuments(CCalcLauncher &launcher,
                                                        const QString &dataFolder);

    /// The end of a run whose last save failed.
    struct SFinish
    {
        QString saved;     // the workbook saved at last, or empty
        bool safe = false; // the rows are in a saved workbook or a file: the spreadsheet may go
        QString line;      // how many rows are where, for the operator
    };
    /// Saves the workbook under a new name in dataFolder, then in fallbackFolder when it is
    /// set; when neither takes it, writes the rows no saved workbook holds (from the journal at
    /// journalPath) to the run's unwritten-rows file, or to a second one in fallbackFolder.
    /// Without the journal, the rows are safe only when none reached the sheet (anyWritten).
    static SFinish AfterFailedSave(CMyGathra &engine, const QString &journalPath,
                                   const QString &dataFolder, const QString &fallbackFolder,
                                   bool anyWritten);
};
