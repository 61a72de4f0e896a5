#pragma once

#include "links/CSerialDevice.h"

#include <QLoggingCategory>

/// ponderix.links: link state changes (connected, failed with the reason, closed by the terminal,
/// a serial port lost and opened again) at info; every connect attempt at debug.
Q_DECLARE_LOGGING_CATEGORY(lcLinks)

/// A few words for a serial error, for the log.
const char *SerialErrorText(ESerialError error);
