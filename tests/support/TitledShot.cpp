/*
 * Composes a grab of the window, a drawn caption bar and a one-pixel grey frame into one image and
 * saves it.
 */
#include "TitledShot.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>
#include <QWidget>

bool SaveTitledShot(QWidget &window, const QString &path)
{
    // Handles pending events first, so that the grab shows their effect.
    QApplication::processEvents();
    const QImage client = window.grab().toImage();
    const int titleHeight = window.fontMetrics().height() + 8;
    // A 300x200 client with titleHeight 24 gives 302x225; the top frame line lies within
    // titleHeight.
    QImage image(client.width() + 2, client.height() + titleHeight + 1, QImage::Format_RGB32);
    image.fill(QColor(120, 120, 120));
    QPainter painter(&image);
    painter.fillRect(1, 1, client.width(), titleHeight - 1, QColor(225, 228, 235));
    painter.setFont(window.font());
    painter.drawText(QRect(8, 1, client.width() - 8, titleHeight - 1),
                     Qt::AlignVCenter | Qt::AlignLeft, window.windowTitle());
    painter.drawImage(1, titleHeight, client);
    painter.end();
    if (!image.save(path)) {
        QTextStream(stderr) << "cannot write " << path << '\n';
        return false;
    }
    return true;
}
