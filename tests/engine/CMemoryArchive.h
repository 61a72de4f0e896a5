/*
 * Keeps the latest copy of each row by sequence number, serving both as the sink that receives
 * rows and as the archive asked what a save lacks.
 */
#pragma once

#include "engine/CMyGathra.h"
#include "engine/RowRecord.h"

#include <map>
#include <optional>
#include <vector>

/// A journal in memory, for tests: every row placed, and what a save lacks.
class CMemoryArchive : public CRowSink, public CRowArchive
{
public:
    void RunStarted(const SRunInfo &) override {}
    void RowPlaced(const SRowRecord &row) override { rows[row.sequence] = row; }
    // Only the outcome is taken over; the other fields stay as RowPlaced stored them.
    void RowSettled(const SRowRecord &row) override { rows[row.sequence].outcome = row.outcome; }
    void WorkbookSaved(const SWorkbookSave &) override {}
    void RunEnded() override {}
    std::optional<std::vector<SRowRecord>>
    RowsMissingFrom(const std::optional<SWorkbookSave> &save) override
    {
        std::vector<SRowRecord> missing;
        for (const auto &[sequence, row] : rows) {
            if (SWorkbookSave::Lacks(save, row))
                missing.push_back(row);
        }
        // In rising sequence, as the map is ordered.
        return missing;
    }
    std::map<quint64, SRowRecord> rows;
};
