#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QString>

// Terminals send 8-bit bytes, control bytes included. Showing every byte as the glyph of the
// PC's original character set keeps one glyph per byte, so a sample stays on its column grid and
// an STX or a line end is visible where it stands.

/// The glyph of byte b in code page 437; 0x00 is drawn blank.
QChar Cp437Glyph(unsigned char b);

/// One glyph per byte.
QString Cp437Text(QByteArrayView bytes);
