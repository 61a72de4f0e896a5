// Any data string through every parsing function, with the delimiter and field positions taken
// from the input's first bytes.

#include "engine/DataString.h"

#include <QtEndian>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr size_t kHeader = 1 + kDataFieldCount * 4;
    if (size < kHeader)
        return 0;
    const char delimiter = char(data[0]);
    FieldRanges ranges;
    for (int k = 0; k < kDataFieldCount; ++k) {
        // Small signed positions reach every branch, including -1 and past the end.
        ranges[k].start = qFromLittleEndian<qint16>(data + 1 + 4 * k);
        ranges[k].end = qFromLittleEndian<qint16>(data + 3 + 4 * k);
    }
    QByteArray line(reinterpret_cast<const char *>(data + kHeader), qsizetype(size - kHeader));
    line.truncate(CleanDataString(line.data(), line.size()));
    if (line.contains('\x02') || line.contains('*'))
        std::abort();

    const FieldValues values = SplitFields(line, delimiter, ranges);
    qsizetype total = 0;
    for (const QByteArray &value : values)
        total += value.size();
    if (delimiter != 0 && total > line.size())
        std::abort();

    const QByteArray weight = ParseWeight(line);
    const QByteArray units = ParseUnits(line);
    if (!line.startsWith(weight) || (!units.isEmpty() && !line.contains(units)))
        std::abort();
    const QByteArray motion = ParseMotion(line);
    if (motion != "Motion" && motion != "Stable")
        std::abort();
    return 0;
}
