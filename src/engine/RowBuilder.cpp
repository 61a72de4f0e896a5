/*
 * Turns one raw data string into a finished row record: it keeps the raw bytes, cleans a copy
 * where the protocol allows, parses values, stamps them and places them in cells. Values are first
 * gathered as column and text pairs, then go through PutCell one by one, so the order of gathering
 * decides which text wins a shared column.
 */
#include "engine/RowBuilder.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int kMaxColumn = 257;

// A value that reaches the end of its data string carries the line end, which a cell would show
// as an empty, tall cell.
void ChopLineEnd(QByteArray &value)
{
    // The pair is tested first, since chopping only the LF would leave a CR behind. Just one line
    // end goes: "12\n\n" becomes "12\n".
    if (value.endsWith("\r\n"))
        value.chop(2);
    else if (value.endsWith('\n') || value.endsWith('\r'))
        value.chop(1);
}

} // namespace

SRowRecord BuildRow(const SRowLayout &layout, int connection, QByteArrayView received,
                    const QDateTime &moment)
{
    SRowRecord record;
    record.connection = connection;
    record.received = received.toByteArray();
    record.cleaned = record.received;
    // Both arrays share their bytes until the non-const data() call detaches cleaned, so cleaning
    // in place leaves received as it came.
    if (CleansFrame(layout.protocol.profile))
        record.cleaned.truncate(CleanDataString(record.cleaned.data(), record.cleaned.size()));
    const bool generic = layout.protocol.profile == EProtocol::Generic;
    SScaleReading reading;
    if (generic)
        reading.motion = ParseMotion(record.cleaned) == "Motion";
    else
        reading = ParseFrame(layout.protocol, record.received);
    // Set in advanced mode too, where the cells come from the split fields but the record filter
    // still needs motion and flags.
    record.motion = reading.motion;
    record.statusFlags = reading.flags;
    record.arrival = moment;
    record.stamps = MakeStamps(moment);

    std::vector<std::pair<int, QByteArray>> writes; // in the order the cells were always written
    if (layout.advancedMode) {
        const FieldValues fields = SplitFields(record.cleaned, layout.delimiter, layout.ranges);
        record.values = QList<QByteArray>(fields.begin(), fields.end());
        for (int k = 0; k < kDataFieldCount; ++k) {
            // A start of -1 marks a field not in use: it gets no cell, yet stays in values so that
            // index k remains field k.
            if (layout.ranges[k].start != -1)
                writes.emplace_back(layout.fieldColumn[k], fields[k]);
        }
    } else {
        if (generic)
            record.values = {ParseWeight(record.cleaned), ParseUnits(record.cleaned),
                             ParseMotion(record.cleaned)};
        else
            record.values = {reading.weight, reading.units, reading.MotionText()};
        writes = {{layout.columns.weight, record.values[0]},
                  {layout.columns.units, record.values[1]},
                  {layout.columns.motion, record.values[2]}};
        if (layout.columns.status != 0)
            writes.emplace_back(layout.columns.status, reading.StatusText());
    }
    for (QByteArray &value : record.values)
        ChopLineEnd(value);
    // The pairs hold their own copies of the values, so they need the same trimming.
    for (auto &write : writes)
        ChopLineEnd(write.second);
    // The stamps come last and therefore win: with motion and time both set to column 4, the cell
    // shows the time.
    writes.emplace_back(layout.columns.time, record.stamps.time);
    writes.emplace_back(layout.columns.date, record.stamps.date);

    for (auto &write : writes)
        PutCell(record, write.first, std::move(write.second));
    return record;
}

void PutCell(SRowRecord &record, int column, QByteArray text)
{
    if (column < 1 || column > kMaxColumn)
        return;
    // The binary search relies on cells being sorted by column. Inserting at the position found
    // keeps them so, and replacing on a match keeps columns unique.
    const auto at =
        std::lower_bound(record.cells.begin(), record.cells.end(), column,
                         [](const SRowCell &cell, int wanted) { return cell.column < wanted; });
    if (at != record.cells.end() && at->column == column)
        at->text = std::move(text);
    else
        record.cells.insert(at, {column, std::move(text)});
}
