/*
 * Lets the operator pick an entry of ReconnectChoices::kEntries by its position. The constructor
 * fills the list in table order, so a list index is also a table index, and SetChoice presets it.
 */
#include "commands/CDlgReconnectTime.h"

#include "commands/DialogUnits.h"
#include "commands/ReconnectChoices.h"
#include "ui_CDlgReconnectTime.h"

CDlgReconnectTime::CDlgReconnectTime(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::CDlgReconnectTime>())
{
    m_ui->setupUi(this);
    DialogUnits::ApplyTemplate(*this);
    for (const auto &entry : ReconnectChoices::kEntries)
        m_ui->choice->addItem(QString::fromLatin1(entry.text));
    m_ui->choice->setCurrentIndex(m_choice);
    // A combo box reports -1 when nothing is selected; the check then keeps the last valid choice.
    connect(m_ui->choice, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (ReconnectChoices::IsValid(index))
            m_choice = index;
    });
    connect(m_ui->okButton, &QPushButton::clicked, this, &QDialog::accept);
}

CDlgReconnectTime::~CDlgReconnectTime() = default;

bool CDlgReconnectTime::SetChoice(int choice)
{
    if (!ReconnectChoices::IsValid(choice))
        return false;
    m_choice = choice;
    m_ui->choice->setCurrentIndex(choice);
    return true;
}
