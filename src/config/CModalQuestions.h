#pragma once

#include <QList>
#include <QString>
#include <QStringList>

/// Everything modal that the program's logic asks the operator goes through this interface:
/// the windows answer with real dialogs, tests with scripted answers.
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

    virtual ~CModalQuestions() = default;

    virtual Answer Message(const QString &text, const QString &caption, Buttons buttons,
                           Icon icon) = 0;
    /// The full path chosen, or empty text when the operator cancels.
    virtual QString ChooseFile(const SFileRequest &request) = 0;
};
