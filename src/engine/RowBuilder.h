#pragma once

#include "config/Columns.h"
#include "engine/DataString.h"
#include "engine/RowRecord.h"
#include "protocols/ScaleProtocol.h"

#include <QByteArrayView>
#include <QDateTime>

#include <array>

/// Which columns a connection's data strings go to, and how they are split. Column 0 is "NA".
struct SRowLayout
{
    SColumnFields columns;
    bool advancedMode = false;
    char delimiter = 0;
    std::array<int, kDataFieldCount> fieldColumn{};
    FieldRanges ranges;
    SProtocol protocol; // how the data string is read
};

/// The row of one data string as it came from connection's link at moment: cleaned, parsed
/// and stamped, its cells in column order (a column written twice keeps the later text, as
/// writing them one after the other would). A value loses a CR, LF or CR LF at its end.
/// A generic connection parses as it always did; any other profile reads weight, units and
/// motion from its frame's fields, and keeps STX and asterisks when its frames hold binary
/// status bytes.
SRowRecord BuildRow(const SRowLayout &layout, int connection, QByteArrayView received,
                    const QDateTime &moment);

/// Sets the text of record's cell in column (1 to 257; any other is "NA" and ignored), in
/// place of what the column held, keeping the cells in column order.
void PutCell(SRowRecord &record, int column, QByteArray text);
