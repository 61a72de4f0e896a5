/*
 * Builds the operator's name for a link, falling back to the connection number when slot is 0 or
 * less.
 */
#include "engine/LinkName.h"

#include "config/Windows1252.h"

QString LinkName(int slot, int connectionNumber, const QByteArray &description)
{
    QString name = slot > 0 ? QStringLiteral("slot %1").arg(slot)
                            : QStringLiteral("connection %1").arg(connectionNumber);
    if (!description.isEmpty())
        name += QStringLiteral(" (%1)").arg(FromWindows1252(description));
    return name;
}
