#pragma once

#include <QtGlobal>

/// Which data strings of a connection become rows.
enum class ERecordChoice : qint32 {
    Every,    // every data string, as always
    Stable,   // data strings that are not in motion
    Weighing, // the first stable reading at or above the minimum weight, then re-arm
    Change,   // a stable reading that differs from the last recorded one by more than a deadband
};
inline constexpr int kRecordChoiceCount = 4;

/// What makes a "one row per weighing" connection ready for its next weighing.
enum class ERearmOn : qint32 {
    Zero,   // a reading below the minimum weight: the platform was emptied
    Motion, // a reading in motion
};

/// A connection's recording settings. The defaults record every data string, so a
/// configuration that never heard of them behaves as before.
struct SRecordSetting
{
    ERecordChoice record = ERecordChoice::Every;
    double minimumWeight = 0.5; // in the terminal's units
    double changeThreshold = 0;
    ERearmOn rearmOn = ERearmOn::Zero;
    qint32 weightField = 0; // advanced mode: the user field (0 to 15) that holds the weight
    /// False while the operator has not chosen: the field named Weight, Gross or Net holds the
    /// weight, and weightField only when none is so named (see WeightFieldOf).
    bool weightFieldChosen = false;

    bool operator==(const SRecordSetting &) const = default;
};
