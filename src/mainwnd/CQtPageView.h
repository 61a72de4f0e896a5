#pragma once

#include "mainwnd/IPageView.h"

#include <QHash>

class QWidget;

/// The page view over the widgets of the main window's form, found by their controlId. Setting a
/// control from here blocks its signals, so only the operator's actions reach the edit rules.
class CQtPageView : public IPageView
{
public:
    explicit CQtPageView(QWidget &form);

    /// The widget of a control id; null for an id the form does not have.
    QWidget *Widget(int id) const { return m_widgets.value(id); }
    template <typename T> T *As(int id) const { return qobject_cast<T *>(Widget(id)); }

    void SetChecked(int id, bool on) override;
    bool IsChecked(int id) const override;
    void SetText(int id, const QString &text) override;
    QString Text(int id) const override;
    void SetEntries(int id, const QStringList &entries) override;
    QStringList Entries(int id) const override;
    void SetEntry(int id, int position, const QString &text) override;
    void SetChoice(int id, int position) override;
    int Choice(int id) const override;
    void SetShown(int id, bool shown) override;
    bool IsShown(int id) const override;
    void SetEnabled(int id, bool on) override;
    bool IsEnabled(int id) const override;
    int Top(int id) const override;
    void SetTop(int id, int top) override;
    void SetAddress(quint32 address) override;
    quint32 Address() const override;

private:
    QWidget &Checked(int id) const;

    QHash<int, QWidget *> m_widgets;
};
