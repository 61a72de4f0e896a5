#pragma once

#include "engine/CMyGathra.h"
#include "engine/RowRecord.h"

#include <algorithm>
#include <optional>
#include <vector>

/// A journal in memory, for tests. Like the real one it keeps every record it is given, one per
/// arrival, and applies each settlement to the first record of its sequence: a row recorded
/// twice shows here as two records, one of them pending for ever.
class CMemoryArchive : public CRowSink, public CRowArchive
{
public:
    void RunStarted(const SRunInfo &) override {}
    void RowArrived(const SRowRecord &row) override { records.push_back(row); }
    void RowSettled(const SRowRecord &row) override
    {
        ++settlements;
        const auto found = std::find_if(records.begin(), records.end(), [&](const SRowRecord &r) {
            return r.sequence == row.sequence;
        });
        if (found != records.end())
            *found = row;
    }
    void WorkbookSaved(const SWorkbookSave &save) override { saves.push_back(save); }
    void RunEnded() override {}
    std::optional<std::vector<SRowRecord>>
    RowsMissingFrom(const std::optional<SWorkbookSave> &save) override
    {
        std::vector<SRowRecord> missing;
        for (const SRowRecord &row : records)
            if (SWorkbookSave::Lacks(save, row))
                missing.push_back(row);
        return missing;
    }
    /// The record of a sequence, or nullptr.
    const SRowRecord *Find(quint64 sequence) const
    {
        const auto found = std::find_if(records.begin(), records.end(), [&](const SRowRecord &r) {
            return r.sequence == sequence;
        });
        return found == records.end() ? nullptr : &*found;
    }

    std::vector<SRowRecord> records; // in order of arrival
    int settlements = 0;
    std::vector<SWorkbookSave> saves;
};
