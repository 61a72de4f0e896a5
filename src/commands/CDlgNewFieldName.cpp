/*
 * Prompts for a field name: SetName fills the box before the dialog runs, and accept() copies the
 * edited text back before it closes.
 */
#include "commands/CDlgNewFieldName.h"

#include "commands/DialogUnits.h"
#include "ui_CDlgNewFieldName.h"

CDlgNewFieldName::CDlgNewFieldName(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::CDlgNewFieldName>())
{
    m_ui->setupUi(this);
    DialogUnits::ApplyTemplate(*this);
    // Virtual, so the click reaches the override below.
    connect(m_ui->okButton, &QPushButton::clicked, this, &QDialog::accept);
}

CDlgNewFieldName::~CDlgNewFieldName() = default;

void CDlgNewFieldName::SetName(const QString &name)
{
    m_name = name;
    m_ui->name->setText(name);
    m_ui->name->selectAll(); // typing replaces the name
}

void CDlgNewFieldName::accept()
{
    m_name = m_ui->name->text();
    QDialog::accept();
}
