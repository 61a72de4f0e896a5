/*
 * Converts a form laid out in dialog units to pixels, in place and from the metrics of the form's
 * own font. ApplyTemplate gets the base units from BaseUnits, widens the horizontal one where a
 * text needs more room, sends the geometry through ToPixels and leaves the units used on the form
 * as dynamic properties. TemplateBaseUnits reads those back, so later code can convert with the
 * same scale. Since units and pixels share the same geometry fields, a second ApplyTemplate would
 * scale pixels as if they were units.
 */
#include "commands/DialogUnits.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QProxyStyle>
#include <QRadioButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Styles that drop a combo box's list over the box ignore its count of visible entries and let
// a long list (255 COM ports) fill the screen's height; this one keeps the count.
class CCountedListStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returned) const override
    {
        if (hint == SH_ComboBox_Popup)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

QStyle *CountedListStyle()
{
    // QWidget::setStyle takes no ownership, so the combo boxes share this one instance, owned by
    // the application. The QPointer turns null when the application deletes it, and a later call
    // then makes a new one.
    static QPointer<CCountedListStyle> style;
    if (!style) {
        style = new CCountedListStyle;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

} // namespace

namespace DialogUnits {

void LimitListLength(QComboBox &combo)
{
    combo.setMaxVisibleItems(kMaxListEntries);
    combo.setStyle(CountedListStyle());
}

SBaseUnits BaseUnits(const QFont &font)
{
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // letters / 26 is twice the average width of the 52 letters, so adding 1 and halving rounds
    // it: 365 pixels give 14, then 15 / 2 = 7.
    return {static_cast<double>((letters / 26 + 1) / 2), static_cast<double>(metrics.height())};
}

int ToPixelsX(int units, SBaseUnits base)
{
    return static_cast<int>(std::lround(units * base.x / 4));
}

int ToPixelsY(int units, SBaseUnits base)
{
    return static_cast<int>(std::lround(units * base.y / 8));
}

QRect ToPixels(const QRect &units, SBaseUnits base)
{
    const int left = ToPixelsX(units.x(), base);
    const int top = ToPixelsY(units.y(), base);
    // With base.x 7, a rectangle at x 2, 2 units wide, runs from 4 to 7 and is 3 pixels wide;
    // converting the width alone would give 4 and overlap a neighbour starting at 7.
    return {left, top, ToPixelsX(units.x() + units.width(), base) - left,
            ToPixelsY(units.y() + units.height(), base) - top};
}

QSize ToPixels(const QSize &units, SBaseUnits base)
{
    return {ToPixelsX(units.width(), base), ToPixelsY(units.height(), base)};
}

namespace {

constexpr char kBaseXProperty[] = "ponderixDialogBaseX";
constexpr char kBaseYProperty[] = "ponderixDialogBaseY";

bool ShowsOneLineOfText(const QWidget &widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(&widget))
        return !label->text().isEmpty() && !label->wordWrap();
    if (const auto *check = qobject_cast<const QCheckBox *>(&widget))
        return !check->text().isEmpty();
    if (const auto *radio = qobject_cast<const QRadioButton *>(&widget))
        return !radio->text().isEmpty();
    return false;
}

} // namespace

SBaseUnits ApplyTemplate(QWidget &form)
{
    SBaseUnits base = BaseUnits(form.font());
    const auto children = form.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);

    double stretch = 1;
    for (const QWidget *child : children) {
        // The child's width is still in units here. A label of 40 units at base 7 has 70 pixels;
        // if its text needs 84, stretch becomes 1.2 and base.x 8.4. Zero room is skipped, as it
        // would divide by zero.
        const int room = ToPixelsX(child->width(), base);
        if (room > 0 && ShowsOneLineOfText(*child))
            stretch = std::max(stretch, static_cast<double>(child->sizeHint().width()) / room);
    }
    base.x *= stretch;

    for (QWidget *child : children) {
        QRect rect = ToPixels(child->geometry(), base);
        if (auto *combo = qobject_cast<QComboBox *>(child)) {
            LimitListLength(*combo);
            // Asked after LimitListLength, because the style set there can affect the size hint.
            rect.setHeight(child->sizeHint().height());
        }
        child->setGeometry(rect);
    }
    form.setFixedSize(ToPixels(form.size(), base));
    form.setProperty(kBaseXProperty, base.x);
    form.setProperty(kBaseYProperty, base.y);
    return base;
}

SBaseUnits TemplateBaseUnits(const QWidget &form)
{
    return {form.property(kBaseXProperty).toDouble(), form.property(kBaseYProperty).toDouble()};
}

} // namespace DialogUnits
