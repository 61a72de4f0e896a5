/*
 * Asks the operator for up to three texts. A caller sets the caption, the messages and the visible
 * boxes, runs the dialog and then reads the answers, which accept() copies out of the boxes;
 * before that the getters give empty strings.
 */
#include "commands/CDlgGetUserData.h"

#include "commands/DialogUnits.h"
#include "ui_CDlgGetUserData.h"

CDlgGetUserData::CDlgGetUserData(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::CDlgGetUserData>())
{
    m_ui->setupUi(this);
    DialogUnits::ApplyTemplate(*this);
    // An empty text hides its line, so a caller that sets no message gets a form without message
    // lines.
    SetMessage1(QString());
    SetMessage2(QString());
    // accept() is virtual, so the click runs the override below, which stores the answers before
    // the dialog closes.
    connect(m_ui->okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

CDlgGetUserData::~CDlgGetUserData() = default;

void CDlgGetUserData::SetTitle(const QString &title)
{
    if (!title.isEmpty())
        setWindowTitle(title);
}

void CDlgGetUserData::SetMessage1(const QString &text)
{
    m_ui->message1->setText(text);
    m_ui->message1->setVisible(!text.isEmpty());
}

void CDlgGetUserData::SetMessage2(const QString &text)
{
    m_ui->message2->setText(text);
    m_ui->message2->setVisible(!text.isEmpty());
}

void CDlgGetUserData::ShowAnswer1(bool show)
{
    m_ui->answer1->setVisible(show);
}

void CDlgGetUserData::ShowAnswer2(bool show)
{
    m_ui->answer2->setVisible(show);
}

void CDlgGetUserData::ShowAnswer3(bool show)
{
    m_ui->answer3->setVisible(show);
}

void CDlgGetUserData::HideAnswer1Text(bool hide)
{
    m_ui->answer1->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
}

void CDlgGetUserData::accept()
{
    m_answer1 = m_ui->answer1->text();
    m_answer2 = m_ui->answer2->text();
    m_answer3 = m_ui->answer3->text();
    QDialog::accept();
}
