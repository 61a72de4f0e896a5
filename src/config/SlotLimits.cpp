/*
 * Looks for the first value in a configuration that a run cannot use and words it for the
 * operator. FindUnusableValue checks the number of linked slots, then passes each linked slot to
 * CheckSlot, which stops at its first problem. UnusableValueMessage turns the result into a
 * sentence.
 */
#include "config/SlotLimits.h"

namespace {

// Both limits are allowed values; an empty result means that the value fits.
std::optional<SUnusableValue> Outside(int slot, const QString &key, const QString &field,
                                      qint64 value, qint64 low, qint64 high)
{
    if (value >= low && value <= high)
        return std::nullopt;
    return SUnusableValue{slot, key, field, value, low, high};
}

std::optional<SUnusableValue> CheckSlot(int i, const SConnection &s)
{
    if (auto p = Outside(i, QStringLiteral("rowChoice"), QStringLiteral("start row"), s.rowChoice,
                         0, kMaxStartRow))
        return p;
    // Widened before adding 1, so the largest index cannot overflow. Index 256 is reported as
    // sheet 257, in the operator's terms.
    if (auto p = Outside(i, QStringLiteral("sheetIndex"), QStringLiteral("sheet"),
                         qint64(s.sheetIndex) + 1, 1, kMaxSheetNumber))
        return p;
    for (const SColumnField &column : kFixedColumnFields)
        if (auto p = Outside(i, QLatin1String(column.key), QLatin1String(column.label),
                             s.columns.*column.member, 0, kMaxColumnCode))
            return p;
    for (int k = 0; k < kUserFieldCount; ++k)
        if (auto p = Outside(i, QStringLiteral("fieldColumn[%1]").arg(k),
                             QStringLiteral("column of field %1").arg(k + 1), s.fieldColumn[k], 0,
                             kMaxColumnCode))
            return p;
    // A serial slot may hold any port number, since it does not use it.
    if (s.linkType == LINK_TCP)
        return Outside(i, QStringLiteral("tcpPort"), QStringLiteral("TCP port"), s.tcpPort, 1,
                       65535);
    return std::nullopt;
}

} // namespace

std::optional<SUnusableValue> FindUnusableValue(const CConnectionList &list)
{
    // Counted before any slot is examined, so too many links are reported ahead of a bad value in
    // one slot.
    int collecting = 0;
    for (int i = 0; i < list.GetCount(); ++i)
        if (list.At(i).linkType == LINK_TCP || list.At(i).linkType == LINK_COM)
            ++collecting;
    if (collecting > kMaxCollectingSlots)
        return SUnusableValue{-1,
                              QStringLiteral("slots"),
                              QStringLiteral("number of connections with a link"),
                              collecting,
                              0,
                              kMaxCollectingSlots};
    for (int i = 0; i < list.GetCount(); ++i) {
        const SConnection &s = list.At(i);
        // Slots without a link take no part in a run, so their values may be out of range.
        if (s.linkType != LINK_TCP && s.linkType != LINK_COM)
            continue;
        if (auto problem = CheckSlot(i, s))
            return problem;
    }
    return std::nullopt;
}

QString UnusableValueMessage(const SUnusableValue &problem)
{
    const QString what = QStringLiteral("the %1 is %2; it must be from %3 to %4.")
                             .arg(problem.field)
                             .arg(problem.value)
                             .arg(problem.low)
                             .arg(problem.high);
    // A negative index marks a problem of the whole configuration; slot indexes are shown counted
    // from 1.
    if (problem.slot < 0)
        return QStringLiteral("The configuration cannot be collected: ") + what;
    return QStringLiteral("Connection slot %1: ").arg(problem.slot + 1) + what;
}
