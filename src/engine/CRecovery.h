#pragma once

#include "engine/RowRecord.h"

#include <QString>

#include <functional>
#include <optional>

class CRowWriter;
class CWorkbookSetup;

/// Brings a lost spreadsheet back during a run, on the spreadsheet thread while the links go on
/// being read: ends the one that is gone or frozen, starts a new one, opens the workbook last
/// saved in the run (else the run's own file, else a new one), writes the rows it lacks from
/// the archive, then the held rows, then the queue. At most kMaxRecoveries a run.
class CRecovery
{
public:
    static constexpr int kMaxRecoveries = 5;
    enum class Outcome {
        Back,   // the run goes on in the new spreadsheet
        GaveUp, // rows go to the unwritten-rows file from now on
        Again,  // the new spreadsheet was lost too: try once more
    };

    CRecovery(CWorkbookSetup &setup, CRowWriter &writer);

    void SetArchive(CRowArchive *archive) { m_archive = archive; }
    /// A new run: its recoveries are counted from none.
    void Begin() { m_count = 0; }
    bool CanRecover() const { return m_count < kMaxRecoveries; }
    /// Brings the spreadsheet back; lastSave is forgotten when its file cannot be opened. Each
    /// step is said through step, in words for the operator. asked: the operator asked for it
    /// after the run kept the rows of a lost spreadsheet (the writer holds since it asked); an
    /// application that still answers is then not ended, and kept rows the workbook lacks are
    /// written again too, at the rows they recorded.
    Outcome Run(std::optional<SWorkbookSave> &lastSave,
                const std::function<void(const QString &)> &step, bool asked = false);

private:
    CWorkbookSetup &m_setup;
    CRowWriter &m_writer;
    CRowArchive *m_archive = nullptr;
    int m_count = 0;
};
