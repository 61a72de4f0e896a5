/*
 * Prints each message to standard error and answers it without waiting: Ok where that is the only
 * button, otherwise Cancel or No, whichever declines.
 */
#include "CConsoleQuestions.h"

#include <cstdio>

CModalQuestions::Answer CConsoleQuestions::Message(const QString &text, const QString &caption,
                                                   Buttons buttons, Icon)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    switch (buttons) {
    case Buttons::Ok:
        return Answer::Ok;
    case Buttons::OkCancel:
        return Answer::Cancel;
    case Buttons::YesNo:
    case Buttons::YesNoCancel:
        return Answer::No;
    }
    return Answer::Cancel;
}
