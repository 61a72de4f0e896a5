/*
 * Prints a message on standard error and returns at once with an answer that agrees to nothing, so
 * a run never waits for input.
 */
#include "CConsoleQuestions.h"

#include "service/ServiceLog.h"

#include <cstdio>

CModalQuestions::Answer CConsoleQuestions::Message(const QString &text, const QString &caption,
                                                   Buttons buttons, Icon icon)
{
    // Under journald every line of the message carries the priority its icon gives it.
    const QString prefix =
        QString::fromLatin1(ServiceLog::Prefix(icon == Icon::Error     ? QtCriticalMsg
                                               : icon == Icon::Warning ? QtWarningMsg
                                                                       : QtInfoMsg));
    QString line = prefix + caption + QStringLiteral(": ") + text;
    line.replace(QLatin1Char('\n'), QLatin1Char('\n') + prefix);
    std::fprintf(stderr, "%s\n", qPrintable(line));
    // Where both No and Cancel are offered, the answer is No. Only a message with a lone Ok button
    // is answered Ok.
    switch (buttons) {
    case Buttons::Ok:
        return Answer::Ok;
    case Buttons::OkCancel:
        return Answer::Cancel;
    case Buttons::YesNo:
    case Buttons::YesNoCancel:
        return Answer::No;
    }
    // Reached only by a value that none of the cases names.
    return Answer::Cancel;
}
