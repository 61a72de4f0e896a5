#pragma once

#include <QRect>
#include <QSize>

class QComboBox;
class QFont;
class QWidget;

/// Dialog templates give sizes and positions in dialog units, which scale with the dialog's
/// font: a horizontal unit is a quarter of the font's average character width, a vertical unit
/// an eighth of its height. The forms keep their geometry in these units and are converted once,
/// so every window built from a template looks like its template with whatever font the
/// desktop uses.
namespace DialogUnits {

/// Pixels per four horizontal and per eight vertical dialog units.
struct SBaseUnits
{
    double x = 0;
    double y = 0;
    bool operator==(const SBaseUnits &) const = default;
};

/// The base units of a font: its average width over the Latin letters and its line height.
SBaseUnits BaseUnits(const QFont &font);

int ToPixelsX(int units, SBaseUnits base);
int ToPixelsY(int units, SBaseUnits base);
/// Maps the edges, so that neighbouring rectangles stay neighbours.
QRect ToPixels(const QRect &units, SBaseUnits base);
QSize ToPixels(const QSize &units, SBaseUnits base);

/// Takes the form's size and the geometry of each of its direct child widgets as dialog units
/// of the form's font, converts them to pixels and fixes the form at its template size. When a
/// label, check box or radio button would cut its text short (the desktop's font runs wider
/// than the one the template was drawn for), the horizontal unit grows until every one fits,
/// so the whole form widens evenly. A combo box's template height is that of its open list, so
/// its closed height is its own; its open list shows at most kMaxListEntries entries. Call it once,
/// after the form was set up; returns the base units used.
SBaseUnits ApplyTemplate(QWidget &form);

/// Entries an open combo-box list shows before it scrolls.
constexpr int kMaxListEntries = 20;
/// Makes combo's open list show at most kMaxListEntries entries, whatever the style.
void LimitListLength(QComboBox &combo);

/// The base units ApplyTemplate used for form; zero when it was not applied.
SBaseUnits TemplateBaseUnits(const QWidget &form);

} // namespace DialogUnits
