#include "engine/DataString.h"

#include <algorithm>
#include <limits>

namespace {

constexpr char kStx = 0x02;

// Only ASCII letters count; bytes from 0x80 up never do, whatever the locale says.
bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

qint64 FloorDiv(qint64 a, qint64 b)
{
    return a / b - (a % b < 0 ? 1 : 0);
}

// A zone changes its offset only at a whole second, so one look-up per second is exact. The
// look-up goes through the C library, which reads the zone file again: that is the file-system
// call a stamp per row must not make. Per thread, so no lock is taken.
struct SOffsetCache
{
    qint64 second = std::numeric_limits<qint64>::min();
    int offset = 0;
};
thread_local SOffsetCache t_offset;

int LocalOffsetAt(qint64 msecsSinceEpoch)
{
    const qint64 second = FloorDiv(msecsSinceEpoch, 1000);
    if (second != t_offset.second)
        t_offset = {second,
                    QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::LocalTime).offsetFromUtc()};
    return t_offset.offset;
}

void PutTwo(char *at, int value)
{
    at[0] = char('0' + value / 10);
    at[1] = char('0' + value % 10);
}

// "HH:mm:ss MM/dd/yyyy" and "MM/dd/yyyy HH:mm:ss", for a year of four digits.
SStamps StampsOf(int year, int month, int day, int hour, int minute, int second)
{
    char date[10] = {0, 0, '/', 0, 0, '/', 0, 0, 0, 0};
    PutTwo(date, month);
    PutTwo(date + 3, day);
    PutTwo(date + 6, year / 100);
    PutTwo(date + 8, year % 100);
    char time[8] = {0, 0, ':', 0, 0, ':', 0, 0};
    PutTwo(time, hour);
    PutTwo(time + 3, minute);
    PutTwo(time + 6, second);
    SStamps stamps;
    stamps.time.reserve(19);
    stamps.time.append(time, 8).append(' ').append(date, 10);
    stamps.date.reserve(19);
    stamps.date.append(date, 10).append(' ').append(time, 8);
    return stamps;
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
    if (!moment.isValid())
        return {};
    // The fields of any QDateTime are kept with it; formatting them needs no zone.
    const QDate date = moment.date();
    const QTime time = moment.time();
    if (date.year() < 0 || date.year() > 9999) { // not four digits: as Qt writes it
        const QDateTime fields(date, time, Qt::UTC);
        return {fields.toString(QStringLiteral("HH:mm:ss MM/dd/yyyy")).toLatin1(),
                fields.toString(QStringLiteral("MM/dd/yyyy HH:mm:ss")).toLatin1()};
    }
    return StampsOf(date.year(), date.month(), date.day(), time.hour(), time.minute(),
                    time.second());
}

SStamps MakeStamps()
{
    return MakeStamps(LocalNow());
}

QDateTime LocalMoment(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::OffsetFromUTC,
                                          LocalOffsetAt(msecsSinceEpoch));
}

QDateTime LocalNow()
{
    return LocalMoment(QDateTime::currentMSecsSinceEpoch());
}
