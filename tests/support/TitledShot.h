#pragma once

#include <QString>

class QWidget;

/// Saves a PNG of the window's client area with a plain title bar drawn above it, so that the
/// caption shows in screenshots taken without a window manager. False when the file cannot be
/// written (said on standard error).
bool SaveTitledShot(QWidget &window, const QString &path);
