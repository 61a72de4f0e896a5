#include "engine/CRecovery.h"

#include "engine/CRowWriter.h"
#include "engine/CWorkbookSetup.h"

#include <map>
#include <memory>
#include <vector>

CRecovery::CRecovery(CWorkbookSetup &setup, CRowWriter &writer)
    : m_setup(setup)
    , m_writer(writer)
{}

CRecovery::Outcome CRecovery::Run(std::optional<SWorkbookSave> &lastSave,
                                  const std::function<void(const QString &)> &step, bool asked)
{
    if (!m_archive || !m_writer.IsActive() || !m_writer.IsHolding())
        return Outcome::Back;
    if (!CanRecover()) {
        step(QStringLiteral("The spreadsheet was lost %1 times: rows go to the unwritten-rows "
                            "file from now on.")
                 .arg(m_count));
        m_writer.GiveUp();
        return Outcome::GaveUp;
    }
    ++m_count;
    if (asked) {
        step(QStringLiteral("The spreadsheet is being brought back; rows wait meanwhile."));
        m_setup.EndIfGone();
    } else {
        step(QStringLiteral("The spreadsheet does not answer: it is ended and started again; "
                            "rows wait meanwhile."));
        // Also a frozen one: nothing it holds since the last save can be had from it any more.
        m_setup.End();
    }

    std::vector<std::shared_ptr<CWorksheet>> sheets;
    std::map<QString, std::shared_ptr<CWorksheet>> byName;
    if (!m_setup.Reopen(lastSave, m_writer.Lanes(), sheets, byName, step)) {
        step(QStringLiteral("The spreadsheet could not be started again: rows go to the "
                            "unwritten-rows file from now on."));
        m_writer.GiveUp();
        return Outcome::GaveUp;
    }
    auto lost = m_archive->RowsMissingFrom(lastSave);
    if (!lost)
        step(QStringLiteral("The journal cannot tell which rows the workbook lacks: only the "
                            "rows still waiting are written."));
    // Kept rows have their place in the unwritten-rows file: while the run brings the
    // spreadsheet back itself, the rows behind them took their rows in the sheet. Asked for,
    // nothing moved on since the loss: the kept rows go back at the rows they recorded.
    std::vector<SRowRecord> lacking;
    for (SRowRecord &row : lost.value_or(std::vector<SRowRecord>{}))
        if (asked || row.outcome != RowOutcome::Kept)
            lacking.push_back(std::move(row));
    const int rewritten = m_writer.Resume(sheets, byName, lacking);
    if (rewritten < 0)
        return Outcome::Again;
    step(QStringLiteral("The spreadsheet is back: %1 rows written again from the journal; the "
                        "run goes on.")
             .arg(rewritten));
    return Outcome::Back;
}
