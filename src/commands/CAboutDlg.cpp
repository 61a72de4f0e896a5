/*
 * Fills the About box with the application's window icon and a version text put together from the
 * ProductInfo constants.
 */
#include "commands/CAboutDlg.h"

#include "commands/DialogUnits.h"
#include "commands/ProductInfo.h"
#include "ui_CAboutDlg.h"

#include <QApplication>

CAboutDlg::CAboutDlg(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::CAboutDlg>())
{
    m_ui->setupUi(this);
    m_ui->version->setText(VersionText());
    DialogUnits::ApplyTemplate(*this);
    const QIcon icon = QApplication::windowIcon();
    m_ui->icon->setPixmap(icon.pixmap(m_ui->icon->size()));
    connect(m_ui->okButton, &QPushButton::clicked, this, &QDialog::accept);
}

// Defined here because the unique_ptr must see the complete Ui class to delete it, and the header
// only declares that class.
CAboutDlg::~CAboutDlg() = default;

QString CAboutDlg::VersionText()
{
    return QStringLiteral("%1 Version %2")
        .arg(QLatin1String(ProductInfo::kProductName), QLatin1String(ProductInfo::kVersion));
}
