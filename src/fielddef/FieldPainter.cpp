#include "fielddef/FieldPainter.h"

#include "fielddef/CodePage437.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace {

// A stroked QRect covers one pixel more than its size; the box's right and bottom are exclusive.
QRect OutlineRect(const SBox &box, int shift)
{
    const int left = std::min(box.left, box.right);
    const int right = std::max(box.left, box.right);
    const int top = std::min(box.top, box.bottom);
    const int bottom = std::max(box.top, box.bottom);
    return QRect(left - shift, top, std::max(0, right - left - 1), std::max(0, bottom - top - 1));
}

} // namespace

void PaintFieldWindow(QPainter &painter, const SFieldPaint &geometry, QByteArrayView sample,
                      const FieldPositions &fields)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    painter.drawRect(QRect(QPoint(0, 0), geometry.size - QSize(1, 1)));

    // One glyph per cell at its own x: the grid holds even where a glyph comes from a fallback
    // font with another advance.
    painter.setFont(geometry.dataFont);
    const QFontMetrics dataMetrics(geometry.dataFont);
    const int baseline = geometry.textTop + dataMetrics.ascent();
    const int w = geometry.columnWidth;
    const int firstVisible = std::max(0, geometry.scrollOffset / w);
    const int lastVisible = (geometry.scrollOffset + geometry.size.width()) / w + 1;
    for (qsizetype c = firstVisible; c < sample.size() && c <= lastVisible; ++c) {
        const auto byte = static_cast<unsigned char>(sample[c]);
        if (byte == 0x20 || byte == 0x00)
            continue;
        painter.drawText(int(c) * w - geometry.scrollOffset, baseline, QString(Cp437Glyph(byte)));
    }

    // Three columns down clears the sample in a font as wide as it is tall; a narrower font
    // still keeps the names off the text.
    const int nameTop = std::max(3 * w, geometry.textTop + dataMetrics.height());
    painter.setBrush(Qt::NoBrush);
    bool hoverDrawn = false;
    for (const auto &field : fields) {
        if (!field)
            continue;
        if (field->hover && !hoverDrawn) {
            painter.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
            painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
            hoverDrawn = true;
        } else {
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.setPen(QPen(Qt::black, 1));
        }
        painter.drawRect(OutlineRect(field->box, geometry.scrollOffset));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

        // Turned a quarter clockwise, the name's top faces right: its line sits just inside the
        // box's left edge and runs downwards.
        painter.save();
        painter.setFont(geometry.nameFont);
        painter.translate(std::min(field->box.left, field->box.right) + geometry.nameOffset -
                              geometry.scrollOffset,
                          field->box.top + nameTop);
        painter.rotate(90);
        painter.drawText(QRect(0, 0, 1000, geometry.nameOffset), Qt::AlignLeft | Qt::AlignTop,
                         field->name);
        painter.restore();
    }
    if (geometry.sweepEnd > geometry.sweepFirst) {
        painter.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
        painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
        const SBox sweep{geometry.sweepFirst * w, 0, geometry.sweepEnd * w, geometry.size.height()};
        painter.drawRect(OutlineRect(sweep, geometry.scrollOffset));
    }
    painter.restore();
}
