#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

/// The modal-question interface: everything modal that the program's logic asks the operator goes
/// through it; the windows answer with real dialogs, tests with scripted answers.
class CModalQuestions
{
public:
    enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
    enum class Icon { None, Information, Warning, Error, Question };
    enum class Answer { Ok, Cancel, Yes, No };

    struct SFilter
    {
        QString label;        // shown exactly, e.g. "All Files (*.*)"
        QStringList patterns; // what it matches, e.g. {"*"}
        bool operator==(const SFilter &) const = default;
    };

    struct SFileRequest
    {
        bool forLoading = true;
        QString title;
        QList<SFilter> filters;   // the first one is preselected
        QString defaultExtension; // added to a name typed without one, without the dot
        QString proposedName;
        QString startFolder;        // empty: wherever the dialog likes
        bool confirmReplace = true; // save dialogs ask before replacing a file
    };

    /// The general prompt with up to three text boxes.
    struct SUserDataRequest
    {
        QString title;
        QString firstMessage;
        QString secondMessage;
        bool showFirst = true;
        bool showSecond = true;
        bool showThird = true;
        bool hideFirst = false; // a password box
    };
    struct SUserDataAnswers
    {
        QString first;
        QString second;
        QString third;
    };

    /// While it lives, the dialogs asked for through questions belong to owner's window and
    /// stand above it, instead of above the questions' own parent.
    class COwnerScope
    {
    public:
        COwnerScope(CModalQuestions &questions, QObject *owner)
            : m_questions(questions)
        {
            m_questions.PushOwner(owner);
        }
        ~COwnerScope() { m_questions.PopOwner(); }
        COwnerScope(const COwnerScope &) = delete;
        COwnerScope &operator=(const COwnerScope &) = delete;

    private:
        CModalQuestions &m_questions;
    };

    virtual ~CModalQuestions() = default;

    /// See COwnerScope.
    void PushOwner(QObject *owner) { m_owners.append(owner); }
    void PopOwner()
    {
        if (!m_owners.isEmpty())
            m_owners.removeLast();
    }
    /// The owner of the innermost scope that still exists (one may go while its question is
    /// open), or null.
    QObject *Owner() const
    {
        for (auto it = m_owners.crbegin(); it != m_owners.crend(); ++it) {
            if (*it)
                return *it;
        }
        return nullptr;
    }

    virtual Answer Message(const QString &text, const QString &caption, Buttons buttons,
                           Icon icon) = 0;
    /// A message whose text and caption stay those the operator knows, with informative text
    /// below that names what it is about. Where no box can set it apart, it follows the text
    /// after an empty line.
    virtual Answer DetailedMessage(const QString &text, const QString &informative,
                                   const QString &caption, Buttons buttons, Icon icon)
    {
        return Message(informative.isEmpty() ? text : text + QStringLiteral("\n\n") + informative,
                       caption, buttons, icon);
    }
    /// The full path chosen, or empty text when the operator cancels.
    virtual QString ChooseFile(const SFileRequest &request) = 0;

    /// The three answers after OK; nothing after Cancel.
    virtual std::optional<SUserDataAnswers> GetUserData(const SUserDataRequest &request) = 0;
    /// The field name prompt, starting from name: the name after OK; nothing after Cancel.
    virtual std::optional<QString> AskFieldName(const QString &name) = 0;
    /// The idle reconnect time choice (0 to 8), starting from choice; a choice made before the
    /// dialog was cancelled counts.
    virtual int AskReconnectTime(int choice) = 0;
    /// "Remove all fields?": true for Yes.
    virtual bool ConfirmRemoveFields() = 0;
    /// The connection to copy from: the number typed minus one after OK; nothing after Cancel.
    virtual std::optional<int> AskCopySource() = 0;

private:
    QList<QPointer<QObject>> m_owners;
};
