#pragma once

#include "config/RecordSetting.h"
#include "engine/DataString.h"
#include "engine/RowRecord.h"

#include <QByteArrayView>

#include <optional>

/// One reading as the filter sees it: the weight's text and whether the terminal says motion.
struct SReading
{
    QByteArrayView weight;
    bool motion = false;
    /// The terminal says over or under capacity, or an error: the weight is not one to
    /// record, though it may still re-arm a weighing.
    bool faulty = false;
};

/// The record filter: decides, reading by reading, which data strings of one connection become
/// rows. Holds the connection's state (armed for a weighing, the last recorded weight), so each
/// connection of a run needs its own filter; Reset() starts a new run.
class CRecordFilter
{
public:
    CRecordFilter() = default;
    explicit CRecordFilter(const SRecordSetting &setting)
        : m_setting(setting)
    {}

    const SRecordSetting &Setting() const { return m_setting; }
    /// Takes a new setting and forgets the state of the old one.
    void SetSetting(const SRecordSetting &setting);
    void Reset();

    /// True when the reading is to be recorded; updates the state either way.
    bool Offer(const SReading &reading);
    /// The same for a cleaned data string: in simple mode weight and motion are parsed from it;
    /// in advanced mode the weight is the setting's user field, motion still the whole string's.
    bool OfferDataString(QByteArrayView line, bool advancedMode, char delimiter,
                         const FieldRanges &ranges);
    /// The same for a built row: its weight is the simple mode's weight value or the setting's
    /// user field, its motion and status flags what its protocol read.
    bool OfferRow(const SRowRecord &row);

    /// The number a weight text stands for: blanks around it and between its sign and digits
    /// are allowed; nothing when it is not a finite number.
    static std::optional<double> WeightValue(QByteArrayView text);

private:
    SRecordSetting m_setting;
    bool m_armed = true;
    std::optional<double> m_lastRecorded;
};
