#pragma once

#include "config/CConnectionList.h"

#include <QString>

#include <optional>

/// A value of a configuration that a run cannot use without losing rows or hanging.
struct SUnusableValue
{
    int slot = -1;    // 0-based slot index; -1 for the configuration as a whole
    QString key;      // the slot's key in the JSON form: "rowChoice", "fieldColumn[3]", "slots"
    QString field;    // what the operator calls it: "start row"
    qint64 value = 0; // in the field's own terms (a sheet number, not its index)
    qint64 low = 0;
    qint64 high = 0;
};

inline constexpr int kMaxCollectingSlots = 100;
inline constexpr qint64 kMaxStartRow = 65536;
inline constexpr qint64 kMaxColumnCode = 257;
inline constexpr qint64 kMaxSheetNumber = 256;

/// The first value of the slots that take part in a run (those with a link) that no run can
/// use: more than 100 such slots, a start row outside 0 to 65,536, a column code outside 0 to
/// 257, a sheet outside 1 to 256, or a TCP port outside 1 to 65,535 in a TCP/IP slot. Every
/// value the connection page can produce passes; nothing when all can be used.
std::optional<SUnusableValue> FindUnusableValue(const CConnectionList &list);

/// "Connection slot 3: the start row is -3; it must be from 0 to 65536."
QString UnusableValueMessage(const SUnusableValue &problem);
