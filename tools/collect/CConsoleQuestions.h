#pragma once

#include "config/CModalQuestions.h"

/// Nobody is there to answer: messages go to standard error with their own text, and every
/// question is answered No or Cancel.
class CConsoleQuestions : public CModalQuestions
{
public:
    Answer Message(const QString &text, const QString &caption, Buttons buttons,
                   Icon icon) override;
    QString ChooseFile(const SFileRequest &) override { return {}; }
    std::optional<SUserDataAnswers> GetUserData(const SUserDataRequest &) override
    {
        return std::nullopt;
    }
    std::optional<QString> AskFieldName(const QString &) override { return std::nullopt; }
    int AskReconnectTime(int choice) override { return choice; }
    bool ConfirmRemoveFields() override { return false; }
    std::optional<int> AskCopySource() override { return std::nullopt; }
};
