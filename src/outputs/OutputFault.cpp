/*
 * Composes the fault text only when 0 < last < position: last 40 against position 55 gives a
 * message, last 55 gives an empty string.
 */
#include "outputs/OutputFault.h"

QString PositionFault(const QString &output, const char *what, qint64 position, qint64 last)
{
    if (last <= 0 || last >= position)
        return {};
    return QStringLiteral("%1 output fault: the journal's %2 end at %3, before %4 where this output"
                          " got to (the journal was replaced or numbered them again); its new %2"
                          " are not forwarded")
        .arg(output, QLatin1String(what))
        .arg(last)
        .arg(position);
}
