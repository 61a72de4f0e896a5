#pragma once

#include <QDateTime>
#include <QString>

/// What a text put into a cell becomes.
struct SCellInput
{
    enum class Kind { Text, Number, DateTime };

    Kind kind = Kind::Text;
    double number = 0; // Kind::Number
    QDateTime moment;  // Kind::DateTime: the wall-clock moment, held as UTC so no daylight
                       // saving gap can make it invalid
    QString format;    // Kind::DateTime: the number format that shows the text as it came
};

/// Classifies text the way typing it into a cell would land it, with one exception: nothing
/// ever becomes a formula.
/// - A plain decimal number with blanks around it allowed ("  12.50 ", "-3", "+.5") is a
///   number. No exponents, thousands separators or currency signs.
/// - "HH:MM:SS MM/DD/YYYY" and "MM/DD/YYYY HH:MM:SS" holding a real moment are date-times.
/// - Everything else, including "=1+1", "+A1", "-x" and "@SUM(A1)", is literal text.
SCellInput ClassifyCellText(const QString &text);

/// The day number of moment counted from nullDate, with the time of day as the fraction.
double SpreadsheetSerial(const QDateTime &moment, const QDate &nullDate);
