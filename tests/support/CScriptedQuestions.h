#pragma once

#include "CModalQuestions.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <variant>

/// Answers modal questions from a script and records what was asked, so tests can check the
/// exact texts. An unscripted question fails the running test and answers Cancel or empty.
class CScriptedQuestions : public CModalQuestions
{
public:
    struct SMessage
    {
        QString text;
        QString caption;
        Buttons buttons;
        Icon icon;
    };

    void AnswerMessage(Answer answer) { m_script.push_back(answer); }
    /// Empty path: the operator cancels.
    void AnswerFile(const QString &path) { m_script.push_back(path); }

    Answer Message(const QString &text, const QString &caption, Buttons buttons,
                   Icon icon) override;
    QString ChooseFile(const SFileRequest &request) override;

    QList<SMessage> messages;
    QList<SFileRequest> fileRequests;

    bool Exhausted() const { return m_script.empty(); }

private:
    std::deque<std::variant<Answer, QString>> m_script;
};
