/*
 * Draws a set of lamps as filled circles, taking each fill from Colour, and hands the painter back
 * with its pen, brush and hints as they were.
 */
#include "commands/LampPainter.h"

#include <QPainter>

namespace LampPainter {

QColor Colour(CMonitorLamps::LampState state)
{
    switch (state) {
    case CMonitorLamps::LAMP_GREEN:
        return {0, 220, 0};
    case CMonitorLamps::LAMP_YELLOW:
        return {220, 220, 0};
    case CMonitorLamps::LAMP_RED:
        return {220, 0, 0};
    case CMonitorLamps::LAMP_GREY:
        break;
    }
    // Grey lands here, and so would a value outside the enumeration, so a colour is returned in
    // every case.
    return {180, 180, 180};
}

void Paint(QPainter &painter, const CMonitorLamps &lamps)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::black, 1));
    for (int i = 0; i < lamps.ConnectionCount(); ++i) {
        painter.setBrush(Colour(lamps.State(i)));
        // An outlined shape covers one pixel more than its rectangle; keep the circle inside.
        painter.drawEllipse(lamps.LampRect(i).adjusted(0, 0, -1, -1));
    }
    painter.restore();
}

} // namespace LampPainter
