#pragma once

#include <QString>
#include <QUuid>

#include <optional>

/// How the operator names one weighing: collector/run/sequence, or the short id written into a
/// row's Weighing ID column, the first 8 digits of the run's id, a dash and the sequence
/// ("4f0c3a9e-17"). The journal finds a run by any leading part of its id.
struct SWeighingRef
{
    QString collectorId; // empty in the short form
    QString run;         // the run's id or a leading part of it, in small letters
    quint64 sequence = 0;
};

/// The short id of the row with sequence in run.
QString ShortWeighingId(const QUuid &run, quint64 sequence);
/// Either form; nothing when text is neither.
std::optional<SWeighingRef> ParseWeighingId(const QString &text);
