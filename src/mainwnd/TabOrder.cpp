/*
 * Computes the order in which Tab walks a form from where its controls stand, not from the order
 * they were created in. StopsByPlace collects the usable controls, sorts them by height, then
 * sorts each row from left to right; Neighbour looks the focus widget up in that list and steps
 * one place. Nothing is cached, so a control shown, hidden or moved since the last call is taken
 * into account.
 */
#include "mainwnd/TabOrder.h"

#include <QFontMetrics>
#include <QWidget>

#include <algorithm>

namespace TabOrder {

namespace {

bool IsStop(const QWidget &widget)
{
    return widget.isVisible() && widget.isEnabled() &&
           (widget.focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

} // namespace

QList<QWidget *> StopsByPlace(const QWidget &form)
{
    QList<QWidget *> stops;
    for (QWidget *control : form.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (control->isWindow())
            continue;
        if (!control->focusProxy()) {
            if (IsStop(*control))
                stops << control;
            continue;
        }
        if (!control->isVisible() || !control->isEnabled())
            continue;
        for (QWidget *part : control->findChildren<QWidget *>()) {
            if (!part->isWindow() && IsStop(*part))
                stops << part;
        }
    }
    const auto topLeft = [&form](const QWidget *w) {
        return w->mapTo(&form, QPoint(0, 0));
    };
    std::stable_sort(stops.begin(), stops.end(), [&](const QWidget *a, const QWidget *b) {
        return topLeft(a).y() < topLeft(b).y();
    });
    // Controls of one row stand a pixel or two apart in height: a label's box, a check box.
    const int tolerance = QFontMetrics(form.font()).height() / 2;
    // A row is measured from its topmost control, not from the previous one: with a tolerance of
    // 8, tops at 10, 14 and 18 share a row and 19 starts the next.
    for (qsizetype first = 0; first < stops.size();) {
        const int rowTop = topLeft(stops[first]).y();
        qsizetype end = first + 1;
        while (end < stops.size() && topLeft(stops[end]).y() - rowTop <= tolerance)
            ++end;
        std::stable_sort(
            stops.begin() + first, stops.begin() + end,
            [&](const QWidget *a, const QWidget *b) { return topLeft(a).x() < topLeft(b).x(); });
        first = end;
    }
    return stops;
}

QWidget *Neighbour(const QWidget &form, QWidget *focus, bool next)
{
    const QList<QWidget *> stops = StopsByPlace(form);
    const qsizetype at = stops.indexOf(focus);
    if (at < 0)
        return nullptr;
    const qsizetype count = stops.size();
    // Adding count - 1 steps back without a negative remainder: from 0 of 4, (0 + 3) % 4 is 3.
    return stops[(at + (next ? 1 : count - 1)) % count];
}

} // namespace TabOrder
