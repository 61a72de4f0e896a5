#pragma once

#include <QString>

/// What an output says when the journal's last position lies before its own: the journal was
/// replaced or numbered its rows again, and rows after its end would never be forwarded.
/// Empty when last is 0 (nothing in the journal) or not before position.
QString PositionFault(const QString &output, const char *what, qint64 position, qint64 last);
