/*
 * Connects the form's Yes and No buttons to the dialog's two results.
 */
#include "commands/CDlgConfirmRemoveFields.h"

#include "commands/DialogUnits.h"
#include "ui_CDlgConfirmRemoveFields.h"

CDlgConfirmRemoveFields::CDlgConfirmRemoveFields(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::CDlgConfirmRemoveFields>())
{
    m_ui->setupUi(this);
    DialogUnits::ApplyTemplate(*this);
    connect(m_ui->yesButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->noButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here because deleting the form needs the complete Ui class.
CDlgConfirmRemoveFields::~CDlgConfirmRemoveFields() = default;
