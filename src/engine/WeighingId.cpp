/*
 * Writes a row's short id from its run and sequence, and reads back that form or the full one,
 * collector/run/sequence. Parsing only splits and checks the text; whether such a run or row
 * exists is left to the caller.
 */
#include "engine/WeighingId.h"

#include <QStringList>

namespace {

// Enough of the run's id to tell the runs of one journal apart, short enough for a cell.
constexpr int kShortRunDigits = 8;

bool IsRunPart(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
              c == QLatin1Char('-')))
            return false;
    return true;
}

} // namespace

QString ShortWeighingId(const QUuid &run, quint64 sequence)
{
    return run.toString(QUuid::WithoutBraces).left(kShortRunDigits) + QLatin1Char('-') +
           QString::number(sequence);
}

std::optional<SWeighingRef> ParseWeighingId(const QString &text)
{
    SWeighingRef ref;
    QString sequence;
    const QStringList parts = text.trimmed().split(QLatin1Char('/'));
    if (parts.size() == 3) {
        ref.collectorId = parts[0];
        ref.run = parts[1].toLower();
        sequence = parts[2];
    } else if (parts.size() == 1) {
        // Splits at the last dash because the run part may contain dashes itself: "1a2b3c4d-17"
        // gives run "1a2b3c4d" and sequence 17, with the collector left empty.
        const qsizetype dash = parts[0].lastIndexOf(QLatin1Char('-'));
        if (dash < 0)
            return std::nullopt;
        ref.run = parts[0].left(dash).toLower();
        sequence = parts[0].mid(dash + 1);
    } else {
        return std::nullopt;
    }
    bool number = false;
    ref.sequence = sequence.toULongLong(&number);
    // Sequences start at 1, so 0 is refused, as is a number too large for 64 bits. IsRunPart
    // accepts only lower-case letters, which is why both branches lower the run first.
    if (!number || ref.sequence == 0 || !IsRunPart(ref.run) ||
        (parts.size() == 3 && ref.collectorId.isEmpty()))
        return std::nullopt;
    return ref;
}
