// Its own entry, since Qt has no address widget: a QLineEdit with an input mask
// (000.000.000.000) has three fixed places per octet, so a full stop typed after a short octet
// does not move on, and a pasted address with short octets does not fit the places.

#include "mainwnd/CIpAddressEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpressionValidator>
#include <QToolTip>

#include <memory>
#include <optional>

namespace {

// Four decimal octets from 0 to 255, as an operator copies an address from elsewhere.
std::optional<quint32> ParseDotted(const QString &text)
{
    static const QRegularExpression dotted(
        QStringLiteral("^\\s*(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\s*$"));
    const QRegularExpressionMatch match = dotted.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    quint32 address = 0;
    for (int i = 1; i <= 4; ++i) {
        const uint octet = match.captured(i).toUInt();
        if (octet > 255)
            return std::nullopt;
        address = (address << 8) | octet;
    }
    return address;
}

constexpr char kOctetRange[] = "0 to 255";

} // namespace

CIpAddressEdit::CIpAddressEdit(QWidget *parent)
    : QFrame(parent)
{
    // Looks like one edit box holding four numbers.
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    const auto *validator = new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])?")), this);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            auto *dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            layout->addWidget(dot);
        }
        auto *octet = new QLineEdit(this);
        octet->setFrame(false);
        octet->setAlignment(Qt::AlignCenter);
        octet->setMaxLength(3);
        octet->setValidator(validator);
        octet->setMinimumWidth(0);
        octet->installEventFilter(this);
        octet->setAccessibleName(QStringLiteral("Octet %1").arg(i + 1));
        layout->addWidget(octet, 1);
        // A refused key would otherwise leave the operator with a shorter number than typed.
        connect(octet, &QLineEdit::inputRejected, this, [octet] {
            QToolTip::showText(octet->mapToGlobal(QPoint(0, octet->height())),
                               QString::fromLatin1(kOctetRange), octet);
        });
        connect(octet, &QLineEdit::textEdited, this, [this, i](const QString &text) {
            emit AddressEdited();
            if (text.size() == 3 && i < 3) {
                FocusOctet(i + 1, true);
                m_advancedTo = m_octets[i + 1];
            }
        });
        m_octets[i] = octet;
    }
    setFocusProxy(m_octets[0]);
}

quint32 CIpAddressEdit::Address() const
{
    quint32 address = 0;
    for (const QLineEdit *octet : m_octets)
        address = (address << 8) | (octet->text().toUInt() & 0xFF);
    return address;
}

void CIpAddressEdit::SetAddress(quint32 address)
{
    for (int i = 0; i < 4; ++i)
        m_octets[i]->setText(QString::number((address >> (8 * (3 - i))) & 0xFF));
}

void CIpAddressEdit::FocusOctet(int i, bool atStart)
{
    QLineEdit *octet = m_octets[i];
    octet->setFocus(Qt::OtherFocusReason);
    if (atStart)
        octet->selectAll();
    else
        octet->setCursorPosition(octet->text().size());
}

bool CIpAddressEdit::PasteAddress()
{
    const std::optional<quint32> address = ParseDotted(QApplication::clipboard()->text());
    if (!address)
        return false; // a plain number goes into the octet, as far as it fits there
    SetAddress(*address);
    FocusOctet(3, false);
    emit AddressEdited();
    return true;
}

bool CIpAddressEdit::ShowContextMenu(QLineEdit &octet, QPoint at)
{
    // The octet's own menu, whose Paste takes a whole address as the paste key does.
    if (!ParseDotted(QApplication::clipboard()->text()))
        return false;
    const std::unique_ptr<QMenu> menu(octet.createStandardContextMenu());
    // The line edit names its items only by their texts, in its own translation.
    const QString pasteText = QCoreApplication::translate("QLineEdit", "&Paste");
    for (QAction *action : menu->actions()) {
        if (action->text().startsWith(pasteText)) {
            action->disconnect();
            connect(action, &QAction::triggered, this, &CIpAddressEdit::PasteAddress);
        }
    }
    menu->exec(at);
    return true;
}

int CIpAddressEdit::IndexOf(QObject *watched) const
{
    for (int i = 0; i < 4; ++i) {
        if (m_octets[i] == watched)
            return i;
    }
    return -1;
}

bool CIpAddressEdit::eventFilter(QObject *watched, QEvent *event)
{
    const int i = IndexOf(watched);
    if (i < 0)
        return QFrame::eventFilter(watched, event);
    // Moving to another octet and leaving the entry both start with the octet losing focus.
    if (event->type() == QEvent::FocusOut) {
        if (watched == m_advancedTo && QApplication::focusWidget() != m_advancedTo)
            m_advancedTo = nullptr;
        emit AddressEdited();
        return false;
    }
    if (event->type() == QEvent::ContextMenu)
        return ShowContextMenu(*m_octets[i], static_cast<QContextMenuEvent *>(event)->globalPos());
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const QLineEdit *octet = m_octets[i];
    // The full stop that an operator types after three digits means the move already made.
    const bool justAdvanced = m_advancedTo == octet;
    if (!key->text().isEmpty() || key->key() == Qt::Key_Backspace)
        m_advancedTo = nullptr;
    if (key->matches(QKeySequence::Paste))
        return PasteAddress();
    switch (key->key()) {
    case Qt::Key_Period:
    case Qt::Key_Space:
        if (i < 3 && !octet->text().isEmpty() && !justAdvanced)
            FocusOctet(i + 1, true);
        return true;
    case Qt::Key_Right:
        if (i < 3 && octet->cursorPosition() == octet->text().size() && !octet->hasSelectedText()) {
            FocusOctet(i + 1, false);
            m_octets[i + 1]->setCursorPosition(0);
            return true;
        }
        return false;
    case Qt::Key_Left:
    case Qt::Key_Backspace:
        if (i > 0 && octet->cursorPosition() == 0 && !octet->hasSelectedText()) {
            FocusOctet(i - 1, false);
            return true;
        }
        return false;
    default:
        return false;
    }
}
