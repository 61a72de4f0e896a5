/*
 * Plays back a queue of scripted answers in place of a person at the dialogs. Each override first
 * records what it was asked in a public list or counter, then calls Next with the step type it
 * expects and a label for the failure text. Because recording comes first, an unscripted question
 * can still be inspected afterwards. The queue is strictly first in, first out across all kinds of
 * question, so a test must script its answers in the order the questions will come.
 */
#include "CScriptedQuestions.h"

#include <QTest>

template <typename T> std::optional<T> CScriptedQuestions::Next(const QString &what)
{
    // The empty check comes first because front() on an empty deque is undefined. A step of
    // another type stays in the queue: with a file path at the front, a message box fails the test
    // and the path still waits for ChooseFile.
    if (m_script.empty() || !std::holds_alternative<T>(m_script.front())) {
        QTest::qFail(qPrintable(QStringLiteral("unexpected ") + what), __FILE__, __LINE__);
        return std::nullopt;
    }
    T step = std::get<T>(m_script.front());
    m_script.pop_front();
    return step;
}

CModalQuestions::Answer CScriptedQuestions::Message(const QString &text, const QString &caption,
                                                    Buttons buttons, Icon icon)
{
    messages.append({text, caption, buttons, icon, Owner()});
    return Next<Answer>(QStringLiteral("message box: ") + text).value_or(Answer::Cancel);
}

CModalQuestions::Answer CScriptedQuestions::DetailedMessage(const QString &text,
                                                            const QString &informative,
                                                            const QString &caption, Buttons buttons,
                                                            Icon icon)
{
    // Takes the same kind of step as Message, so a script cannot tell the two apart; only the
    // recorded informative text does.
    messages.append({text, caption, buttons, icon, Owner(), informative});
    return Next<Answer>(QStringLiteral("message box: ") + text).value_or(Answer::Cancel);
}

QString CScriptedQuestions::ChooseFile(const SFileRequest &request)
{
    fileRequests.append(request);
    return Next<QString>(QStringLiteral("file dialog: ") + request.title).value_or(QString());
}

std::optional<CModalQuestions::SUserDataAnswers>
CScriptedQuestions::GetUserData(const SUserDataRequest &request)
{
    userDataRequests.append(request);
    // T is itself an optional here: the inner one empty is a scripted Cancel, the outer one empty
    // is a missing step, and both come back as nothing.
    return Next<std::optional<SUserDataAnswers>>(QStringLiteral("prompt: ") + request.title)
        .value_or(std::nullopt);
}

std::optional<QString> CScriptedQuestions::AskFieldName(const QString &name)
{
    fieldNameRequests.append(name);
    const auto step = Next<SFieldName>(QStringLiteral("field name prompt"));
    return step ? step->name : std::nullopt;
}

int CScriptedQuestions::AskReconnectTime(int choice)
{
    reconnectRequests.append(choice);
    const auto step = Next<SReconnect>(QStringLiteral("reconnect time dialog"));
    // Without a step the starting choice is handed back, as if left unchanged.
    return step ? step->choice : choice;
}

bool CScriptedQuestions::ConfirmRemoveFields()
{
    ++removeFieldsRequests;
    const auto step = Next<SRemoveFields>(QStringLiteral("remove fields question"));
    return step && step->yes;
}

std::optional<int> CScriptedQuestions::AskCopySource()
{
    ++copySourceRequests;
    const auto step = Next<SCopySource>(QStringLiteral("copy connection dialog"));
    return step ? step->index : std::nullopt;
}
