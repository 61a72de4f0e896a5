/*
 * Judges reading by reading what gets recorded. The data-string and row entry points reduce their
 * input to a weight text, a motion flag and a faulty flag, and one decision by record mode
 * follows. Weighing depends on the armed flag and Change on the last recorded weight, so readings
 * must be offered in order of arrival.
 */
#include "engine/CRecordFilter.h"

#include "protocols/ScaleProtocol.h"

#include <cmath>

void CRecordFilter::SetSetting(const SRecordSetting &setting)
{
    m_setting = setting;
    Reset();
}

// Starting armed lets the first weighing count without a re-arm before it.
void CRecordFilter::Reset()
{
    m_armed = true;
    m_lastRecorded.reset();
}

std::optional<double> CRecordFilter::WeightValue(QByteArrayView text)
{
    QByteArray number = text.trimmed().toByteArray();
    // Terminals pad between the sign and the digits ("-   1.25").
    if (!number.isEmpty() && (number[0] == '-' || number[0] == '+'))
        number = number.first(1) + number.sliced(1).trimmed();
    if (number.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double value = number.toDouble(&ok);
    // The parser also takes "nan" and "inf"; a NaN would slip past the minimum test, because
    // comparing it with < gives false.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool CRecordFilter::Offer(const SReading &reading)
{
    switch (m_setting.record) {
    case ERecordChoice::Every:
        return true;
    case ERecordChoice::Stable:
        return !reading.motion && !reading.faulty;
    case ERecordChoice::Weighing: {
        const std::optional<double> weight = WeightValue(reading.weight);
        // Re-arming comes before the refusals, so a faulty reading can still re-arm. With a
        // minimum of 5 and re-arming by weight, still readings of 12, 12.1, 0 and 8 record 12 and
        // 8.
        if (m_setting.rearmOn == ERearmOn::Motion ? reading.motion
                                                  : weight && *weight < m_setting.minimumWeight)
            m_armed = true;
        if (!m_armed || reading.motion || reading.faulty || !weight ||
            *weight < m_setting.minimumWeight)
            return false;
        m_armed = false;
        return true;
    }
    case ERecordChoice::Change: {
        if (reading.motion || reading.faulty)
            return false;
        const std::optional<double> weight = WeightValue(reading.weight);
        if (!weight)
            return false;
        // Measured from the last recorded weight, not the last reading, so slow drift adds up:
        // after 10.0 with a threshold of 0.5, 10.5 is refused and 10.75 recorded.
        if (m_lastRecorded && std::abs(*weight - *m_lastRecorded) <= m_setting.changeThreshold)
            return false;
        m_lastRecorded = weight;
        return true;
    }
    }
    return true;
}

bool CRecordFilter::OfferDataString(QByteArrayView line, bool advancedMode, char delimiter,
                                    const FieldRanges &ranges)
{
    if (m_setting.record == ERecordChoice::Every)
        return true;
    const bool motion = ParseMotion(line) == "Motion";
    if (!advancedMode) {
        const QByteArray weight = ParseWeight(line);
        return Offer({weight, motion});
    }
    const FieldValues fields = SplitFields(line, delimiter, ranges);
    const int k = m_setting.weightField;
    // An index outside the fields gives an empty weight, which Weighing and Change refuse.
    const QByteArray weight = (k >= 0 && k < kDataFieldCount) ? fields[k] : QByteArray();
    return Offer({weight, motion});
}

bool CRecordFilter::OfferRow(const SRowRecord &row)
{
    if (m_setting.record == ERecordChoice::Every)
        return true;
    const bool simple = row.values.size() == 3;
    const int k = simple ? 0 : m_setting.weightField;
    const QByteArray weight = (k >= 0 && k < row.values.size()) ? row.values[k] : QByteArray();
    const bool faulty = (row.statusFlags & (kStatusOver | kStatusUnder | kStatusError)) != 0;
    return Offer({weight, row.motion, faulty});
}
