/*
 * Finds out from the journal which rows no saved workbook holds and moves them into new workbooks,
 * or into the unwritten-rows file when a live run cannot be saved. The journal reader lists the
 * runs and their rows, while a small table helper opens the same file for a run's start, last save
 * and end mark. At a start, SaveOrphanedDocuments has to come before RecoverUnended;
 * AfterFailedSave works on an engine that still has its workbook. RecoverUnended marks a run ended
 * only when no row needs rescue or its new workbook was saved, so a failed attempt is repeated.
 */
#include "engine/CRunRescue.h"

#include "engine/CMyGathra.h"
#include "engine/CUnwrittenRows.h"
#include "engine/EngineLog.h"
#include "engine/spreadsheet/CCalcApplication.h"
#include "engine/spreadsheet/CCalcLauncher.h"
#include "journal/CJournalReader.h"
#include "journal/JournalRow.h"
#include "journal/SqliteDb.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString InFolder(const QString &folder)
{
    // Paths are built by plain concatenation: "/data" becomes "/data/", and "/data/" stays as it
    // is.
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// The journal's documented tables: a run's start, its last successful save and its end.
struct CRunTable
{
    CSqliteDb db;

    bool Open(const QString &path) { return db.Open(path, false); }
    // Takes the run's text id, the UUID without braces; LastSave and End take the numeric id of
    // the runs table instead.
    std::optional<QDateTime> Started(const QString &runId)
    {
        CSqliteStmt stmt(db, "SELECT started_ms FROM runs WHERE run_id = ?");
        stmt.BindText(1, runId);
        if (!stmt.Step())
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(stmt.Int(0));
    }
    std::optional<SWorkbookSave> LastSave(qint64 run)
    {
        // The highest save number wins, not the latest time, so a clock set back during the run
        // cannot bring up an older save.
        CSqliteStmt stmt(db, "SELECT path, saved_ms, number FROM saves WHERE run = ?"
                             " ORDER BY number DESC LIMIT 1");
        stmt.Bind(1, run);
        if (!stmt.Step())
            return std::nullopt;
        return SWorkbookSave{stmt.Text(0), QDateTime::fromMSecsSinceEpoch(stmt.Int(1)),
                             int(stmt.Int(2))};
    }
    bool End(qint64 run)
    {
        // The test for NULL keeps the first end moment: ending a run a second time changes
        // nothing.
        CSqliteStmt stmt(db, "UPDATE runs SET ended = ? WHERE id = ? AND ended IS NULL");
        stmt.BindText(1, IsoMoment(QDateTime::currentDateTime()));
        stmt.Bind(2, run);
        stmt.Step();
        return stmt.Done();
    }
};

// 2024-03-05 14:07:09 becomes "240305140709", the same form the unwritten-rows file uses in its
// name.
QString Stamp(const QDateTime &moment)
{
    return moment.toString(QStringLiteral("yyMMddHHmmss"));
}

// Appends rows to the unwritten-rows file of the run started then in folder; how many it did
// not take.
int KeepInFile(const std::vector<SRowRecord> &rows, const QString &folder, const QDateTime &started,
               QString &path)
{
    // A writer of its own: the same folder and start give the same file name, and the file is
    // opened for appending, so these rows follow whatever the run already put there.
    CUnwrittenRows file;
    file.Begin(InFolder(folder), started);
    // Append's result can be passed over: a refused row waits inside the writer, and End below
    // tries it once more and counts it if it is refused again. The record counts connections from
    // 0, the file from 1.
    for (const SRowRecord &row : rows)
        file.Append(row.connection + 1, row.description, row.stamps, row.received, row.values,
                    row.slot);
    path = file.Path();
    return file.End();
}

} // namespace

// The empty path, not the failure text, decides which sentence is given.
QString CRunRescue::SRecovered::Line() const
{
    const QString run = started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (path.isEmpty())
        return QStringLiteral("the run of %1 never ended and %2 of its rows are in no saved "
                              "workbook; they could not be recovered (%3), the next start tries "
                              "again")
            .arg(run)
            .arg(rows)
            .arg(failure);
    return QStringLiteral("the run of %1 never ended: %2 rows that no saved workbook held "
                          "recovered into %3")
        .arg(run)
        .arg(rows)
        .arg(path);
}

QString CRunRescue::SOrphan::Line() const
{
    const QString what =
        QStringLiteral("LibreOffice (process %1) was left running by an instance of this program "
                       "that ended: %2 of its %3 open documents saved")
            .arg(pid)
            .arg(saved.size())
            .arg(documents);
    const QString where =
        saved.isEmpty() ? QString() : QStringLiteral(" as %1").arg(saved.join(u", "));
    // All three texts go into one arg call, so a "%1" inside a path or an error message is not
    // taken for a placeholder.
    if (!failure.isEmpty())
        return QStringLiteral("%1%2; the others could not be (%3), so it is left running")
            .arg(what, where, failure);
    return QStringLiteral("%1%2; it is ended").arg(what, where);
}

std::optional<CRunRescue::SOrphan> CRunRescue::SaveOrphanedDocuments(CCalcLauncher &launcher,
                                                                     const QString &dataFolder)
{
    if (!launcher.OrphanLeft())
        return std::nullopt;
    // Create may join the process left behind, reach something else or start a new one. A positive
    // OrphanProcessId is what tells the first case from the others, and nothing is saved or
    // reported without it.
    auto made = launcher.Create();
    const auto calc = made.Ok() ? std::dynamic_pointer_cast<CCalcApplication>(made.value)
                                : std::shared_ptr<CCalcApplication>();
    if (!calc || calc->OrphanProcessId() <= 0) {
        // Something else answered on the pipe: not ours to end, and one started here goes.
        if (calc && calc->ProcessId() > 0)
            calc->End();
        return std::nullopt;
    }
    SOrphan orphan;
    orphan.pid = calc->OrphanProcessId();
    const auto books = calc->Workbooks();
    const auto count = books.Ok() ? books.value->Count() : SSheetResult<int>(books.status);
    // Without a count it is unknown what is open, so this returns before EndOrphan and the process
    // keeps its documents.
    if (!count.Ok()) {
        orphan.failure = count.status.message;
        qCWarning(lcEngine, "%s", qPrintable(orphan.Line()));
        return orphan;
    }
    orphan.documents = count.value;
    // One stem serves all documents. FreePath is asked again for each, after the one before it was
    // saved, and has to tell them apart.
    const QString stem =
        InFolder(dataFolder) + QStringLiteral("Recovered") + Stamp(QDateTime::currentDateTime());
    // Items count from 1. The first refusal ends the loop: with three documents and the second
    // refused, saved holds one path and the third is not tried.
    for (int i = 1; i <= count.value; ++i) {
        const auto book = books.value->Item(i);
        const QString path = CMyGathra::FreePath(stem, QStringLiteral(".xls"));
        const auto status = book.Ok() ? book.value->SaveAs(path) : book.status;
        if (!status.Ok()) {
            orphan.failure = status.message;
            break;
        }
        orphan.saved << path;
    }
    // Ending the process drops whatever it has open, so every document must have been saved first.
    // With no documents at all, failure is empty too and the process is ended.
    if (orphan.failure.isEmpty()) {
        calc->EndOrphan();
        // Ended with the documents open, it leaves their locks behind.
        for (const QString &path : orphan.saved) {
            // For /data/Recovered1.xls the lock file is /data/.~lock.Recovered1.xls#.
            const QFileInfo file(path);
            QFile::remove(file.absolutePath() + QStringLiteral("/.~lock.") + file.fileName() +
                          QLatin1Char('#'));
        }
    }
    qCInfo(lcEngine, "%s", qPrintable(orphan.Line()));
    return orphan;
}

std::vector<CRunRescue::SRecovered> CRunRescue::RecoverUnended(const QString &journalPath,
                                                               const QString &dataFolder,
                                                               CSheetLauncher &launcher)
{
    std::vector<SRecovered> recovered;
    CJournalReader reader;
    CRunTable table;
    // A journal that is missing or cannot be opened gives an empty list, not an error.
    if (!QFileInfo::exists(journalPath) || !reader.Open(journalPath) || !table.Open(journalPath))
        return recovered;
    // Made for the first run that has rows to rescue and shared by the runs after it, so a start
    // with nothing to recover launches no spreadsheet. If creating it fails, the next such run
    // tries again.
    std::shared_ptr<CSheetApplication> application;
    for (const CJournalReader::SRun &run : reader.Runs()) {
        if (!run.ended.isEmpty())
            continue;
        // A run that was never saved gives an empty optional here, which Lacks receives as it is.
        const auto save = table.LastSave(run.id);
        std::vector<SRowRecord> rows;
        for (SJournalRow &row : reader.RowsOfRun(run.id, [&](const SRowRecord &place) {
                 return SWorkbookSave::Lacks(save, place);
             }))
            rows.push_back(std::move(row.record));
        // Nothing is missing from the saved workbook: the run only needs its end mark and adds no
        // entry to the result.
        if (rows.empty()) {
            table.End(run.id);
            continue;
        }
        CMyGathra::PlaceKeptRows(rows);
        SRecovered one;
        // If the start cannot be read, the current moment stands in, so that the file name and the
        // report still have one.
        one.started = table.Started(run.runId.toString(QUuid::WithoutBraces))
                          .value_or(QDateTime::currentDateTime());
        one.rows = qint64(rows.size());
        if (!application) {
            auto made = launcher.Create();
            if (made.Ok())
                application = made.value;
            else
                one.failure = made.status.message;
        }
        if (application) {
            // The name carries the run's start, not the time of the recovery: a run begun
            // 2024-03-05 14:07:09 asks for Recovered240305140709.xls.
            const QString path = CMyGathra::FreePath(
                InFolder(dataFolder) + QStringLiteral("Recovered") + Stamp(one.started),
                QStringLiteral(".xls"));
            const auto book = CMyGathra::WriteToNewWorkbook(*application, rows);
            // The default status only fills the variable when there is no workbook; the test below
            // looks at the book first, so it is never read as a success.
            const auto status = book ? book->SaveAs(path) : SSheetStatus{};
            if (book && status.Ok())
                one.path = path;
            else
                one.failure =
                    book ? status.message : QStringLiteral("the rows could not be written");
        }
        // Unended, the run is tried again at the next start.
        if (!one.path.isEmpty())
            table.End(run.id);
        qCInfo(lcEngine, "%s", qPrintable(one.Line()));
        recovered.push_back(std::move(one));
    }
    // One this program started holds the workbooks where nobody can reach them; one it joined
    // shows them to the operator.
    const auto calc = std::dynamic_pointer_cast<CCalcApplication>(application);
    // The cast gives null when no spreadsheet was needed, none could be created or it is of
    // another kind; then there is nothing to end here.
    if (calc && calc->ProcessId() > 0) {
        calc->End();
        for (const SRecovered &one : recovered) {
            const QFileInfo file(one.path);
            if (!one.path.isEmpty())
                QFile::remove(file.absolutePath() + QStringLiteral("/.~lock.") + file.fileName() +
                              QLatin1Char('#'));
        }
    }
    return recovered;
}

// Works down a series of places and returns at the first that holds the rows. finish.safe starts
// out false and tells the caller whether the spreadsheet may go, so a new return path must set it
// only when no row would be lost with the workbook.
CRunRescue::SFinish CRunRescue::AfterFailedSave(CMyGathra &engine, const QString &journalPath,
                                                const QString &dataFolder,
                                                const QString &fallbackFolder, bool anyWritten)
{
    SFinish finish;
    finish.saved = engine.SaveWorkbook(dataFolder);
    if (finish.saved.isEmpty() && !fallbackFolder.isEmpty())
        finish.saved = engine.SaveWorkbook(fallbackFolder);
    if (!finish.saved.isEmpty()) {
        finish.safe = true;
        finish.line =
            QStringLiteral("the first save failed: the run's rows are in %1").arg(finish.saved);
        return finish;
    }
    // No value and an empty list are different answers: without a value it is unknown which rows
    // are unsaved, while an empty list says that none is.
    const std::optional<std::vector<SRowRecord>> rows = engine.UnsavedRows();
    if (!rows && !anyWritten) {
        finish.safe = true;
        finish.line = QStringLiteral("the workbook could not be saved; no row reached it");
        return finish;
    }
    if (!rows) {
        finish.line = QStringLiteral("the workbook could not be saved, and without the journal "
                                     "the rows it holds are in no file");
        return finish;
    }
    if (rows->empty()) {
        finish.safe = true;
        finish.line = QStringLiteral("the workbook could not be saved; no row of the run is "
                                     "missing from a saved workbook");
        return finish;
    }
    CRunTable table;
    // The unwritten-rows file is named after the run's start, so the moment must come from the
    // journal: any other would name a different file. Without it no file is tried.
    const std::optional<QDateTime> started =
        table.Open(journalPath) ? table.Started(engine.RunId().toString(QUuid::WithoutBraces))
                                : std::nullopt;
    const qsizetype count = qsizetype(rows->size());
    if (started) {
        // Rows kept during the run are in the run's file already.
        std::vector<SRowRecord> notKept;
        for (const SRowRecord &row : *rows)
            if (row.outcome != RowOutcome::Kept)
                notKept.push_back(row);
        // The second file, elsewhere, holds every one of them.
        QString path;
        // KeepInFile returns how many rows were left over, so 0 is success. The fallback is tried
        // only after the first file refused a row, and path then names the fallback file. If every
        // row was kept during the run, notKept is empty and the first call succeeds without
        // writing, with path naming the run's file.
        if (KeepInFile(notKept, dataFolder, *started, path) == 0 ||
            (!fallbackFolder.isEmpty() && KeepInFile(*rows, fallbackFolder, *started, path) == 0)) {
            finish.safe = true;
            finish.line = QStringLiteral("the workbook could not be saved: %1 rows that no saved "
                                         "workbook holds are in %2")
                              .arg(count)
                              .arg(path);
            return finish;
        }
    }
    // safe stays false: the rows are in the journal, but in no workbook or CSV file.
    finish.line = QStringLiteral("the workbook could not be saved and no file took its %1 rows "
                                 "that no saved workbook holds; the journal %2 still has them "
                                 "(ponderix-journal export --run %3)")
                      .arg(count)
                      .arg(journalPath, engine.RunId().toString(QUuid::WithoutBraces));
    return finish;
}
