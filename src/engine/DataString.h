#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

#include <array>

// Turning one data string into the values of one row. Pure functions over bytes and lengths:
// a data string may hold any byte, NUL included, and nothing is trimmed.

inline constexpr int kDataFieldCount = 16;

struct SFieldRange
{
    qint32 start = -1; // -1: the field is not defined
    qint32 end = -1;   // just after the field's last byte
};
using FieldRanges = std::array<SFieldRange, kDataFieldCount>;
using FieldValues = std::array<QByteArray, kDataFieldCount>;

struct SStamps
{
    QByteArray time; // "%H:%M:%S %m/%d/%Y"
    QByteArray date; // "%m/%d/%Y %H:%M:%S"
};

/// Removes every STX and every asterisk in place; returns the new length.
qsizetype CleanDataString(char *data, qsizetype length);

/// The 16 user field values of a cleaned data string: delimited segments when delimiter is not
/// 0, else the bytes of each field's position range.
FieldValues SplitFields(QByteArrayView data, char delimiter, const FieldRanges &ranges);

/// Every byte before the first letter; the whole string when it has none.
QByteArray ParseWeight(QByteArrayView data);
/// The first unbroken run of letters; empty when there is none.
QByteArray ParseUnits(QByteArrayView data);
/// "Motion" when the string holds an M or m anywhere, else "Stable".
QByteArray ParseMotion(QByteArrayView data);

/// Both stamps of one moment, in the time it is given in (local, UTC or an offset); empty for an
/// invalid moment. Looks at no file, whatever the moment's time spec.
SStamps MakeStamps(const QDateTime &moment);
/// Both stamps of the current local time, read once.
SStamps MakeStamps();

/// The moment msecsSinceEpoch as local time with its offset from UTC fixed, so that reading its
/// fields, offset or UTC time later looks up no time zone. The offset is looked up at most once
/// a second per thread: a change of the machine's time zone shows within a second.
QDateTime LocalMoment(qint64 msecsSinceEpoch);
/// LocalMoment of now.
QDateTime LocalNow();
