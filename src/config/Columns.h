#pragma once

#include <QString>
#include <QtGlobal>

/// The spreadsheet columns a connection's own values go to; column 0 is "NA", 1 is A. The first
/// seven are the ones every configuration file has kept in its fixed records; the Status and
/// Weighing ID columns came later and are kept in the extension block.
struct SColumnFields
{
    qint32 scaleId = 0;
    qint32 productId = 0;
    qint32 weight = 0;
    qint32 units = 0;
    qint32 motion = 0;
    qint32 time = 0;
    qint32 date = 0;
    qint32 status = 0;     // gross, net or tare and the status flags, as short text
    qint32 weighingId = 0; // the short id the journal finds the row by

    bool operator==(const SColumnFields &) const = default;
};

/// The columns of a new slot: the seven fixed ones side by side from A, no Status or Weighing ID
/// column.
inline constexpr SColumnFields kSlotDefaultColumns{1, 2, 3, 4, 5, 6, 7, 0, 0};

/// One of the seven columns of the fixed records, with the name it goes by in JSON and in
/// messages.
struct SColumnField
{
    const char *key;   // "weightColumn"
    const char *label; // "weight column"
    qint32 SColumnFields::*member;
};

/// The seven fixed columns, in the order a slot's page shows them.
inline constexpr SColumnField kFixedColumnFields[] = {
    {"scaleIdColumn", "scale ID column", &SColumnFields::scaleId},
    {"productIdColumn", "product ID column", &SColumnFields::productId},
    {"weightColumn", "weight column", &SColumnFields::weight},
    {"unitsColumn", "units column", &SColumnFields::units},
    {"motionColumn", "motion column", &SColumnFields::motion},
    {"timeColumn", "time column", &SColumnFields::time},
    {"dateColumn", "date column", &SColumnFields::date},
};

/// The letters of spreadsheet column `column` (1 is A, 26 Z, 27 AA); empty below 1.
QString ColumnLetters(int column);
