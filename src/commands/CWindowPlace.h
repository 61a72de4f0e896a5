#pragma once

#include <QPoint>

#include <optional>

class QWidget;

/// Hides a top-level window for a while and shows it again where it stood. Shown again without
/// a place of its own, a dialog places itself anew and the window manager takes that position
/// of its client area for the frame's, so each time it would come back lower and further right
/// by the size of its frame.
class CWindowPlace
{
public:
    void Hide(QWidget &window);
    /// Shows the window at the place Hide found it; a window never hidden is only shown.
    void Show(QWidget &window);

private:
    std::optional<QPoint> m_framePos;
};
