/*
 * Converts a column number to letters, last letter first.
 */
#include "config/Columns.h"

QString ColumnLetters(int column)
{
    QString letters;
    // Subtracting 1 makes up for the missing zero digit: 52 gives Z, then 1 gives A, so "AZ".
    for (int c = column; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters;
}
