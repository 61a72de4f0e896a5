#pragma once

#include "fielddef/SFieldBox.h"

#include <QByteArrayView>
#include <QFont>
#include <QSize>

class QPainter;

/// Everything the field window's picture depends on besides the sample and the fields.
struct SFieldPaint
{
    QSize size;           // the painted area, in client pixels
    int scrollOffset = 0; // content x of client x 0
    int columnWidth = 1;  // every byte of the sample takes exactly this many pixels
    int nameOffset = 12;  // height of a name written sideways
    int textTop = 10;
    QFont dataFont;
    QFont nameFont;
    // The columns a drag across the sample would make a field of, drawn as a dashed box;
    // sweepEnd 0 while there is none.
    int sweepFirst = 0;
    int sweepEnd = 0;
};

/// Paints the white area, the sample one glyph per column and each field's box and name. The
/// first hovered field and a drag's sweep are drawn dashed and inverting, so they show over text
/// and background.
/// Boxes must already be placed.
void PaintFieldWindow(QPainter &painter, const SFieldPaint &geometry, QByteArrayView sample,
                      const FieldPositions &fields);
