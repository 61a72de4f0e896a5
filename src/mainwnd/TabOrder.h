#pragma once

#include <QList>

class QWidget;

/// The places that Tab visits on a form whose controls stand where their template puts them,
/// from top to bottom and left to right: rows are controls whose tops lie within half a line of
/// each other. Only the controls shown and usable count; a control whose focus goes to a child
/// (the address entry) counts by those children.
namespace TabOrder {

QList<QWidget *> StopsByPlace(const QWidget &form);

/// The stop after (next) or before the focus widget, wrapping round; null when the focus widget
/// is not one of them.
QWidget *Neighbour(const QWidget &form, QWidget *focus, bool next);

} // namespace TabOrder
