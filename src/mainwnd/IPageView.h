#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

/// The page view interface: what the page logic needs of the main window's controls, by control id
/// (PageId). Setting a control from here never runs an edit rule; the logic runs the rules it means
/// to run itself.
class IPageView
{
public:
    virtual ~IPageView() = default;

    virtual void SetChecked(int id, bool on) = 0;
    virtual bool IsChecked(int id) const = 0;
    /// The text of an edit box, label or button.
    virtual void SetText(int id, const QString &text) = 0;
    virtual QString Text(int id) const = 0;

    /// The entries of a combo box or of the connection list.
    virtual void SetEntries(int id, const QStringList &entries) = 0;
    virtual QStringList Entries(int id) const = 0;
    virtual void SetEntry(int id, int position, const QString &text) = 0;
    /// Chooses an entry; a position outside the list leaves no entry chosen.
    virtual void SetChoice(int id, int position) = 0;
    /// The position chosen, -1 when none.
    virtual int Choice(int id) const = 0;

    /// Whether the control is meant to be shown, whatever its window shows.
    virtual void SetShown(int id, bool shown) = 0;
    virtual bool IsShown(int id) const = 0;
    virtual void SetEnabled(int id, bool on) = 0;
    virtual bool IsEnabled(int id) const = 0;
    /// Top edge, in whatever unit the view places controls in.
    virtual int Top(int id) const = 0;
    virtual void SetTop(int id, int top) = 0;

    /// The IPv4 address entry; the first octet is the most significant byte.
    virtual void SetAddress(quint32 address) = 0;
    virtual quint32 Address() const = 0;
};
