#pragma once

#include "commands/CMonitorLamps.h"

#include <QColor>

class QPainter;

namespace LampPainter {

QColor Colour(CMonitorLamps::LampState state);

/// Paints every shown lamp: a circle filling its rectangle in its state's colour, outlined
/// black 1 pixel wide.
void Paint(QPainter &painter, const CMonitorLamps &lamps);

} // namespace LampPainter
