#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class CDlgReconnectTime;
}

/// The idle reconnect time dialog. Every change of the list's selection is stored at once, so a
/// choice made before the dialog was cancelled (Escape, close box) still counts.
class CDlgReconnectTime : public QDialog
{
    Q_OBJECT

public:
    explicit CDlgReconnectTime(QWidget *parent = nullptr);
    ~CDlgReconnectTime() override;

    /// Stores choice and selects its entry when it is from 0 to 8; otherwise returns false and
    /// keeps the choice.
    bool SetChoice(int choice);
    int GetChoice() const { return m_choice; }

private:
    std::unique_ptr<Ui::CDlgReconnectTime> m_ui;
    int m_choice = 0;
};
