/*
 * Maps control ids to the widgets of a form, so that the page logic can read and set controls by
 * number. The constructor builds the map once, and later calls look their widget up through
 * Checked, then pick the action by the widget's actual class. Setters that change a text, a
 * choice, a check mark or the address block the widget's signals while they work. A class that a
 * method does not handle is passed over silently, or read as an empty or default value, whereas an
 * unknown id ends the program.
 */
#include "mainwnd/CQtPageView.h"

#include "mainwnd/CIpAddressEdit.h"
#include "mainwnd/PageIds.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>

namespace {

// What a label was given, when it shows less of it.
constexpr const char *kFullText = "fullText";

// A one-line label too narrow for its text ends in an ellipsis and tells the rest as a tooltip.
void SetLabelText(QLabel &label, const QString &text)
{
    // The full text is stored before any shortening, because Text must return what was set and not
    // the elided form.
    label.setProperty(kFullText, text);
    const int room = label.contentsRect().width();
    const QFontMetrics metrics(label.font());
    // A label that wraps is never shortened. The tooltip is cleared here, or one left from an
    // earlier long text would stay.
    if (label.wordWrap() || metrics.horizontalAdvance(text) <= room) {
        label.setText(text);
        label.setToolTip(QString());
        return;
    }
    label.setText(metrics.elidedText(text, Qt::ElideRight, room));
    label.setToolTip(text);
}

} // namespace

CQtPageView::CQtPageView(QWidget &form)
{
    // The search covers nested children too. Widgets without a controlId are left out, and if two
    // share an id, the one found later replaces the other.
    for (QWidget *child : form.findChildren<QWidget *>()) {
        const QVariant id = child->property("controlId");
        if (id.isValid())
            m_widgets.insert(id.toInt(), child);
    }
}

QWidget &CQtPageView::Checked(int id) const
{
    // A missing id yields null here, and qFatal does not return, so callers can use the reference
    // without a check.
    QWidget *widget = m_widgets.value(id);
    if (!widget)
        qFatal("the main window has no control %d", id);
    return *widget;
}

void CQtPageView::SetChecked(int id, bool on)
{
    if (auto *button = qobject_cast<QAbstractButton *>(&Checked(id))) {
        const QSignalBlocker blocker(button);
        button->setChecked(on);
    }
}

bool CQtPageView::IsChecked(int id) const
{
    const auto *button = qobject_cast<const QAbstractButton *>(&Checked(id));
    return button && button->isChecked();
}

void CQtPageView::SetText(int id, const QString &text)
{
    QWidget &widget = Checked(id);
    const QSignalBlocker blocker(widget);
    if (auto *edit = qobject_cast<QLineEdit *>(&widget))
        edit->setText(text);
    else if (auto *label = qobject_cast<QLabel *>(&widget))
        SetLabelText(*label, text);
    else if (auto *button = qobject_cast<QAbstractButton *>(&widget))
        button->setText(text);
    else if (auto *group = qobject_cast<QGroupBox *>(&widget))
        group->setTitle(text);
}

QString CQtPageView::Text(int id) const
{
    QWidget &widget = Checked(id);
    if (const auto *edit = qobject_cast<const QLineEdit *>(&widget))
        return edit->text();
    if (const auto *label = qobject_cast<const QLabel *>(&widget)) {
        // The property exists only once SetLabelText has run; until then the label's own text is
        // the full one.
        const QVariant full = label->property(kFullText);
        return full.isValid() ? full.toString() : label->text();
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(&widget))
        return button->text();
    if (const auto *combo = qobject_cast<const QComboBox *>(&widget))
        return combo->currentText();
    return {};
}

void CQtPageView::SetEntries(int id, const QStringList &entries)
{
    QWidget &widget = Checked(id);
    const QSignalBlocker blocker(widget);
    if (auto *combo = qobject_cast<QComboBox *>(&widget)) {
        // Filling an empty combo box can select its first entry by itself, so a caller that needs
        // another choice sets it afterwards.
        combo->clear();
        combo->addItems(entries);
    } else if (auto *list = qobject_cast<QListWidget *>(&widget)) {
        list->clear();
        list->addItems(entries);
    }
}

QStringList CQtPageView::Entries(int id) const
{
    QStringList entries;
    QWidget &widget = Checked(id);
    if (const auto *combo = qobject_cast<const QComboBox *>(&widget)) {
        for (int i = 0; i < combo->count(); ++i)
            entries << combo->itemText(i);
    } else if (const auto *list = qobject_cast<const QListWidget *>(&widget)) {
        for (int i = 0; i < list->count(); ++i)
            entries << list->item(i)->text();
    }
    return entries;
}

void CQtPageView::SetEntry(int id, int position, const QString &text)
{
    QWidget &widget = Checked(id);
    const QSignalBlocker blocker(widget);
    if (auto *combo = qobject_cast<QComboBox *>(&widget)) {
        if (position >= 0 && position < combo->count())
            combo->setItemText(position, text);
    } else if (auto *list = qobject_cast<QListWidget *>(&widget)) {
        // For a row outside the list item() returns null, so the call changes nothing, like the
        // range check for the combo box.
        if (QListWidgetItem *item = list->item(position))
            item->setText(text);
    }
}

void CQtPageView::SetChoice(int id, int position)
{
    QWidget &widget = Checked(id);
    const QSignalBlocker blocker(widget);
    if (auto *combo = qobject_cast<QComboBox *>(&widget)) {
        // With 3 entries, positions 0 to 2 are chosen, while 3 or -1 clears the choice.
        combo->setCurrentIndex(position >= 0 && position < combo->count() ? position : -1);
    } else if (auto *list = qobject_cast<QListWidget *>(&widget)) {
        if (position >= 0 && position < list->count())
            list->setCurrentRow(position);
        else
            list->setCurrentRow(-1);
    }
}

int CQtPageView::Choice(int id) const
{
    QWidget &widget = Checked(id);
    if (const auto *combo = qobject_cast<const QComboBox *>(&widget))
        return combo->currentIndex();
    if (const auto *list = qobject_cast<const QListWidget *>(&widget))
        return list->currentRow();
    return -1;
}

void CQtPageView::SetShown(int id, bool shown)
{
    Checked(id).setVisible(shown);
}

bool CQtPageView::IsShown(int id) const
{
    // isVisible would be false for every control while the window itself is hidden; isHidden tells
    // only of the control's own setting.
    return !Checked(id).isHidden();
}

void CQtPageView::SetEnabled(int id, bool on)
{
    Checked(id).setEnabled(on);
}

bool CQtPageView::IsEnabled(int id) const
{
    // Also false while a parent widget is disabled, even if the control itself was enabled.
    return Checked(id).isEnabled();
}

int CQtPageView::Top(int id) const
{
    return Checked(id).y();
}

void CQtPageView::SetTop(int id, int top)
{
    QWidget &widget = Checked(id);
    widget.move(widget.x(), top);
}

void CQtPageView::SetAddress(quint32 address)
{
    if (auto *entry = qobject_cast<CIpAddressEdit *>(&Checked(PageId::kAddress))) {
        const QSignalBlocker blocker(entry);
        entry->SetAddress(address);
    }
}

quint32 CQtPageView::Address() const
{
    const auto *entry = qobject_cast<const CIpAddressEdit *>(&Checked(PageId::kAddress));
    // An entry whose octets are all empty gives 0 as well.
    return entry ? entry->Address() : 0;
}
