#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class CDlgConfirmRemoveFields;
}

/// "Remove all fields?": Yes accepts, No (and Escape, and the close box) rejects.
class CDlgConfirmRemoveFields : public QDialog
{
    Q_OBJECT

public:
    explicit CDlgConfirmRemoveFields(QWidget *parent = nullptr);
    ~CDlgConfirmRemoveFields() override;

private:
    std::unique_ptr<Ui::CDlgConfirmRemoveFields> m_ui;
};
