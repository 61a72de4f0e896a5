#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class CAboutDlg;
}

/// "About Ponderix": the program's icon, its name and version, and OK.
class CAboutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget *parent = nullptr);
    ~CAboutDlg() override;

    /// "Ponderix Version 2.5.1.0".
    static QString VersionText();

private:
    std::unique_ptr<Ui::CAboutDlg> m_ui;
};
