#include "commands/CWindowPlace.h"

#include <QWidget>

void CWindowPlace::Hide(QWidget &window)
{
    if (window.isVisible())
        m_framePos = window.pos(); // a top-level window's position is its frame's
    window.hide();
}

void CWindowPlace::Show(QWidget &window)
{
    if (m_framePos)
        window.move(*m_framePos);
    window.show();
}
