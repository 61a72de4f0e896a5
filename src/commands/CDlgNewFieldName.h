#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class CDlgNewFieldName;
}

/// The field name prompt: the box starts with the name set; OK takes the box's text as the
/// name, Cancel leaves the name as it was.
class CDlgNewFieldName : public QDialog
{
    Q_OBJECT

public:
    explicit CDlgNewFieldName(QWidget *parent = nullptr);
    ~CDlgNewFieldName() override;

    void SetName(const QString &name);
    QString GetName() const { return m_name; }

    void accept() override;

private:
    std::unique_ptr<Ui::CDlgNewFieldName> m_ui;
    QString m_name;
};
