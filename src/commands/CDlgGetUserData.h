#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class CDlgGetUserData;
}

/// The general prompt: a caption, up to two message lines and up to three text boxes. The
/// setters take effect at once; after OK the getters return the texts of all three boxes,
/// shown or not; after Cancel they keep their previous values.
class CDlgGetUserData : public QDialog
{
    Q_OBJECT

public:
    explicit CDlgGetUserData(QWidget *parent = nullptr);
    ~CDlgGetUserData() override;

    /// An empty title keeps the form's empty caption.
    void SetTitle(const QString &title);
    /// An empty message hides its line.
    void SetMessage1(const QString &text);
    void SetMessage2(const QString &text);
    void ShowAnswer1(bool show);
    void ShowAnswer2(bool show);
    void ShowAnswer3(bool show);
    /// Makes the first box a password box.
    void HideAnswer1Text(bool hide);

    QString GetAnswer1() const { return m_answer1; }
    QString GetAnswer2() const { return m_answer2; }
    QString GetAnswer3() const { return m_answer3; }

    void accept() override;

private:
    std::unique_ptr<Ui::CDlgGetUserData> m_ui;
    QString m_answer1;
    QString m_answer2;
    QString m_answer3;
};
