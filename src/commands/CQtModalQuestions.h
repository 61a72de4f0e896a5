#pragma once

#include "config/CModalQuestions.h"

#include <QPointer>

class QWidget;

/// The modal questions answered by the operator: message boxes, file dialogs and the small
/// prompt dialogs, over parent (which may be null).
class CQtModalQuestions : public CModalQuestions
{
public:
    explicit CQtModalQuestions(QWidget *parent = nullptr);

    Answer Message(const QString &text, const QString &caption, Buttons buttons,
                   Icon icon) override;
    Answer DetailedMessage(const QString &text, const QString &informative, const QString &caption,
                           Buttons buttons, Icon icon) override;
    QString ChooseFile(const SFileRequest &request) override;
    std::optional<SUserDataAnswers> GetUserData(const SUserDataRequest &request) override;
    std::optional<QString> AskFieldName(const QString &name) override;
    int AskReconnectTime(int choice) override;
    bool ConfirmRemoveFields() override;
    std::optional<int> AskCopySource() override;

private:
    /// The window of the innermost owner, else the parent given at construction.
    QWidget *Parent() const;

    QPointer<QWidget> m_parent;
};
