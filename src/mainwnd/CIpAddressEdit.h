#pragma once

#include <QFrame>
#include <QtGlobal>

#include <array>

class QLineEdit;

/// An IPv4 address entry of four octet fields. Typing a full octet or a full stop moves to the
/// next field; a full stop right after a full octet moved on by itself is taken as that move,
/// and a pasted dotted address fills all four fields. A key that would make an octet above 255
/// is refused with a tooltip saying "0 to 255". An empty octet counts as 0. AddressEdited
/// tells of every change the operator makes, of the caret moving to another octet and of leaving
/// the entry, never of SetAddress.
class CIpAddressEdit : public QFrame
{
    Q_OBJECT

public:
    explicit CIpAddressEdit(QWidget *parent = nullptr);

    /// The first octet is the most significant byte.
    quint32 Address() const;
    void SetAddress(quint32 address);

    QLineEdit *Octet(int i) const { return m_octets[i]; }

signals:
    void AddressEdited();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FocusOctet(int i, bool atStart);
    int IndexOf(QObject *watched) const;
    bool PasteAddress();
    bool ShowContextMenu(QLineEdit &octet, QPoint at);

    std::array<QLineEdit *, 4> m_octets{};
    /// The octet that a full octet before it moved the caret to, until the next key there.
    QLineEdit *m_advancedTo = nullptr;
};
