#pragma once

#include "config/CModalQuestions.h"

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
        QObject *owner = nullptr; // the window it was asked for, if one said so
        QString informative;
    };

    void AnswerMessage(Answer answer) { m_script.push_back(answer); }
    /// Empty path: the operator cancels.
    void AnswerFile(const QString &path) { m_script.push_back(path); }
    /// For GetUserData; nothing: Cancel.
    void AnswerUserData(std::optional<SUserDataAnswers> answers) { m_script.push_back(answers); }
    /// For AskFieldName; nothing: Cancel.
    void AnswerFieldName(std::optional<QString> name) { m_script.push_back(SFieldName{name}); }
    void AnswerReconnectTime(int choice) { m_script.push_back(SReconnect{choice}); }
    void AnswerRemoveFields(bool yes) { m_script.push_back(SRemoveFields{yes}); }
    /// For AskCopySource; nothing: Cancel.
    void AnswerCopySource(std::optional<int> index) { m_script.push_back(SCopySource{index}); }

    Answer Message(const QString &text, const QString &caption, Buttons buttons,
                   Icon icon) override;
    /// The real box shows the informative text apart from its text, which stays exactly as the
    /// operator knows it; kept apart here too, so a test sees either one changed or lost.
    Answer DetailedMessage(const QString &text, const QString &informative, const QString &caption,
                           Buttons buttons, Icon icon) override;
    QString ChooseFile(const SFileRequest &request) override;
    std::optional<SUserDataAnswers> GetUserData(const SUserDataRequest &request) override;
    std::optional<QString> AskFieldName(const QString &name) override;
    int AskReconnectTime(int choice) override;
    bool ConfirmRemoveFields() override;
    std::optional<int> AskCopySource() override;

    QList<SMessage> messages;
    QList<SFileRequest> fileRequests;
    QList<SUserDataRequest> userDataRequests;
    QStringList fieldNameRequests; // the names the prompt started from
    QList<int> reconnectRequests;  // the choices the dialog started from
    int removeFieldsRequests = 0;
    int copySourceRequests = 0;

    bool Exhausted() const { return m_script.empty(); }

private:
    struct SFieldName
    {
        std::optional<QString> name;
    };
    struct SReconnect
    {
        int choice;
    };
    struct SRemoveFields
    {
        bool yes;
    };
    struct SCopySource
    {
        std::optional<int> index;
    };
    using Step = std::variant<Answer, QString, std::optional<SUserDataAnswers>, SFieldName,
                              SReconnect, SRemoveFields, SCopySource>;

    /// The next scripted step when it is of type T; fails the test otherwise.
    template <typename T> std::optional<T> Next(const QString &what);

    std::deque<Step> m_script;
};
