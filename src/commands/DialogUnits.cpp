#include "DialogUnits.h"

#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QWidget>

namespace DialogUnits {

namespace {

// Rounds to nearest like the integer scaling of the original templates, so that a control
// sits on the same pixel whichever way its edges are summed.
int Scale(int value, int numerator, int denominator)
{
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : -((-product + half) / denominator));
}

} // namespace

SBaseUnits BaseUnits(const QFont &font)
{
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(letters / 26 + 1) / 2, metrics.height()};
}

int ToPixelsX(int units, SBaseUnits base)
{
    return Scale(units, base.x, 4);
}

int ToPixelsY(int units, SBaseUnits base)
{
    return Scale(units, base.y, 8);
}

QRect ToPixels(const QRect &units, SBaseUnits base)
{
    return {ToPixelsX(units.x(), base), ToPixelsY(units.y(), base), ToPixelsX(units.width(), base),
            ToPixelsY(units.height(), base)};
}

QSize ToPixels(const QSize &units, SBaseUnits base)
{
    return {ToPixelsX(units.width(), base), ToPixelsY(units.height(), base)};
}

void ApplyTemplate(QWidget &form)
{
    const SBaseUnits base = BaseUnits(form.font());
    const auto children = form.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        QRect rect = ToPixels(child->geometry(), base);
        if (qobject_cast<QComboBox *>(child))
            rect.setHeight(child->sizeHint().height());
        child->setGeometry(rect);
    }
    form.setFixedSize(ToPixels(form.size(), base));
}

} // namespace DialogUnits
