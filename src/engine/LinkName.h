#pragma once

#include <QByteArray>
#include <QString>

/// How messages name a link, as the operator sees it in the list: "slot 3 (Silo east)". slot is
/// its position in the slot list from 1; without one (an engine set up without a list) the
/// connection number stands in, as "connection 2". The description, in the configuration's code
/// page, is left out when empty.
QString LinkName(int slot, int connectionNumber, const QByteArray &description);
