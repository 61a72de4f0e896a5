/*
 * Cuts one data string into texts by byte scans that keep no state between calls. CleanDataString
 * compacts the caller's own buffer, while the splitting and parsing functions only read a view and
 * return copies that outlive it. A scan that finds no letter stops at the end of the view, so
 * empty input gives an empty weight and empty units.
 */
#include "engine/DataString.h"

#include <algorithm>

namespace {

constexpr char kStx = 0x02;

// Only ASCII letters count; bytes from 0x80 up never do, whatever the locale says.
bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

qsizetype CleanDataString(char *data, qsizetype length)
{
    // remove_if only moves the kept bytes forward. What lies past the returned length is left
    // over, so the caller has to cut its buffer to that length, as BuildRow does with truncate.
    char *end = std::remove_if(data, data + length, [](char c) { return c == kStx || c == '*'; });
    return end - data;
}

FieldValues SplitFields(QByteArrayView data, char delimiter, const FieldRanges &ranges)
{
    FieldValues values;
    const qsizetype length = data.size();
    if (delimiter != 0) {
        // A single leading delimiter opens no empty field: with a comma, both ",A,,B" and "A,,B"
        // give A, an empty field and B.
        qsizetype pos = (length > 0 && data[0] == delimiter) ? 1 : 0;
        for (int k = 0; k < kDataFieldCount && pos < length; ++k) {
            const qsizetype next = data.indexOf(delimiter, pos);
            if (next < 0) {
                values[k] = data.sliced(pos).toByteArray();
                break;
            }
            values[k] = data.sliced(pos, next - pos).toByteArray();
            pos = next + 1;
        }
        return values;
    }
    for (int k = 0; k < kDataFieldCount; ++k) {
        const qint64 start = ranges[k].start;
        // The end is clipped to the data: on 12 bytes a range of 5 to 20 yields bytes 5 to 11, and
        // on 5 bytes it yields nothing.
        const qint64 end = std::min<qint64>(ranges[k].end, length);
        // A start of 0 is the first byte: a field marked from there is not empty.
        if (start >= 0 && start < length && end > start)
            values[k] = data.sliced(start, end - start).toByteArray();
    }
    return values;
}

QByteArray ParseWeight(QByteArrayView data)
{
    const auto letter = std::find_if(data.begin(), data.end(), IsLetter);
    return data.first(letter - data.begin()).toByteArray();
}

QByteArray ParseUnits(QByteArrayView data)
{
    const auto first = std::find_if(data.begin(), data.end(), IsLetter);
    const auto last = std::find_if_not(first, data.end(), IsLetter);
    return QByteArray(first, last - first);
}

QByteArray ParseMotion(QByteArrayView data)
{
    const bool moving =
        std::any_of(data.begin(), data.end(), [](char c) { return c == 'M' || c == 'm'; });
    return moving ? QByteArrayLiteral("Motion") : QByteArrayLiteral("Stable");
}

SStamps MakeStamps(const QDateTime &moment)
{
    return {moment.toString(QStringLiteral("HH:mm:ss MM/dd/yyyy")).toLatin1(),
            moment.toString(QStringLiteral("MM/dd/yyyy HH:mm:ss")).toLatin1()};
}

SStamps MakeStamps()
{
    return MakeStamps(QDateTime::currentDateTime());
}
