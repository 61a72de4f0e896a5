/*
 * Keeps one plain record per control id in a hash and answers the page view interface from it.
 * Setters reach a record through the hash's operator[], which creates a default one on first use,
 * while the const getters use value(), so asking about an unknown id yields the defaults and adds
 * nothing. A test can use the class's own operator[] to arrange the same records or inspect them.
 */
#pragma once

#include "mainwnd/IPageView.h"

#include <QHash>

/// The page's controls as plain values, for testing the page logic without widgets. Every
/// control starts shown and enabled at top 0; tops are whatever the test puts there.
class CFakePageView : public IPageView
{
public:
    struct SControl
    {
        bool checked = false;
        QString text;
        QStringList entries;
        int choice = -1;
        bool shown = true;
        bool enabled = true;
        int top = 0;
    };

    // Don't hold the reference while other ids are added: growing the hash may move the records.
    SControl &operator[](int id) { return m_controls[id]; }

    void SetChecked(int id, bool on) override { m_controls[id].checked = on; }
    bool IsChecked(int id) const override { return m_controls.value(id).checked; }
    void SetText(int id, const QString &text) override { m_controls[id].text = text; }
    QString Text(int id) const override { return m_controls.value(id).text; }
    void SetEntries(int id, const QStringList &entries) override
    {
        m_controls[id].entries = entries;
        // Even an identical list drops the choice, so SetChoice has to follow SetEntries.
        m_controls[id].choice = -1;
    }
    QStringList Entries(int id) const override { return m_controls.value(id).entries; }
    void SetEntry(int id, int position, const QString &text) override
    {
        QStringList &entries = m_controls[id].entries;
        if (position >= 0 && position < entries.size())
            entries[position] = text;
    }
    void SetChoice(int id, int position) override
    {
        SControl &control = m_controls[id];
        // With three entries, 0 to 2 are kept, while 3 or -1 becomes -1.
        control.choice = position >= 0 && position < control.entries.size() ? position : -1;
    }
    int Choice(int id) const override { return m_controls.value(id).choice; }
    void SetShown(int id, bool shown) override { m_controls[id].shown = shown; }
    bool IsShown(int id) const override { return m_controls.value(id).shown; }
    void SetEnabled(int id, bool on) override { m_controls[id].enabled = on; }
    bool IsEnabled(int id) const override { return m_controls.value(id).enabled; }
    int Top(int id) const override { return m_controls.value(id).top; }
    void SetTop(int id, int top) override { m_controls[id].top = top; }
    void SetAddress(quint32 address) override { m_address = address; }
    quint32 Address() const override { return m_address; }

    /// What the choice shows, empty when nothing is chosen.
    QString ChosenText(int id) const
    {
        const SControl control = m_controls.value(id);
        return control.choice >= 0 ? control.entries.value(control.choice) : QString();
    }

    quint32 m_address = 0;

private:
    QHash<int, SControl> m_controls;
};
