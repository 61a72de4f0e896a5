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
    void RowSettled(const SRowRecord &row) override { rows[row.sequence].outcome = row.outcome; }
    void WorkbookSaved(const SWorkbookSave &) override {}
    void RunEnded() override {}
    std::optional<std::vector<SRowRecord>>
    RowsMissingFrom(const std::optional<SWorkbookSave> &save) override
    {
        std::vector<SRowRecord> missing;
        for (const auto &[sequence, row] : rows) {
            int saved = 0;
            if (save)
                for (const auto &sheet : save->sheets)
                    if (sheet.sheetName == row.sheetName)
                        saved = sheet.lastRow;
            if (row.row > saved && row.row <= CMyGathra::kMaxRow)
                missing.push_back(row);
        }
        return missing;
    }
    std::map<quint64, SRowRecord> rows;
};
