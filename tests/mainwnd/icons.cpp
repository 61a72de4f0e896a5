// Draws the program's icon into resources/icons/ponderix-SIZE.png; run by scripts/icons.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// A weighing terminal on its platform, with the reading in green: drawn on a 64-unit grid.
QImage PaintIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so the corners outside the rounded tile need
    // clearing first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on, coordinates are grid units: at size 16 the factor is 0.25, so the 60-unit tile
    // covers 15 pixels.
    painter.scale(size / 64.0, size / 64.0);

    QLinearGradient back(0, 0, 0, 64);
    back.setColorAt(0, QColor(0x2e, 0x75, 0xb6));
    back.setColorAt(1, QColor(0x1f, 0x3f, 0x66));
    painter.setPen(Qt::NoPen);
    painter.setBrush(back);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 11, 11);

    // The terminal's display.
    painter.setBrush(QColor(0x10, 0x18, 0x20));
    painter.setPen(QPen(QColor(0xe8, 0xee, 0xf4), 2.5));
    painter.drawRoundedRect(QRectF(10, 9, 44, 22), 4, 4);
    // Without this, the digits and the platform would get the display's outline too.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x4c, 0xe0, 0x6a));
    // The digits start at 15, 24.5, 34 and 43.5; the last ends at 50, inside the display's edge at
    // 54.
    for (int i = 0; i < 4; ++i)
        painter.drawRoundedRect(QRectF(15 + i * 9.5, 14, 6.5, 12), 1.5, 1.5);

    // The column and the platform.
    painter.setBrush(QColor(0xe8, 0xee, 0xf4));
    // Runs from the display's lower edge, 9 + 22 = 31, to the platform's top at 43.
    painter.drawRect(QRectF(29, 31, 6, 12));
    QPainterPath platform;
    platform.moveTo(8, 54);
    platform.lineTo(14, 43);
    platform.lineTo(50, 43);
    platform.lineTo(56, 54);
    platform.closeSubpath();
    painter.drawPath(platform);
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        // save() takes the format from the suffix and creates no directory, so a missing one fails
        // at the first size.
        if (!PaintIcon(size).save(out.filePath(QStringLiteral("ponderix-%1.png").arg(size))))
            return 1;
    }
    return 0;
}
