#include "CScriptedQuestions.h"

#include <QTest>

CModalQuestions::Answer CScriptedQuestions::Message(const QString &text, const QString &caption,
                                                    Buttons buttons, Icon icon)
{
    messages.append({text, caption, buttons, icon});
    if (m_script.empty() || !std::holds_alternative<Answer>(m_script.front())) {
        QTest::qFail(qPrintable(QStringLiteral("unexpected message box: ") + text), __FILE__,
                     __LINE__);
        return Answer::Cancel;
    }
    const Answer answer = std::get<Answer>(m_script.front());
    m_script.pop_front();
    return answer;
}

QString CScriptedQuestions::ChooseFile(const SFileRequest &request)
{
    fileRequests.append(request);
    if (m_script.empty() || !std::holds_alternative<QString>(m_script.front())) {
        QTest::qFail(qPrintable(QStringLiteral("unexpected file dialog: ") + request.title),
                     __FILE__, __LINE__);
        return {};
    }
    const QString path = std::get<QString>(m_script.front());
    m_script.pop_front();
    return path;
}
