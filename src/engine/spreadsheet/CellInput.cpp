/*
 * Sorts a cell's text into a number, a date-time or literal text, and turns a date-time into the
 * day count a sheet stores. The number test runs first, then the two stamp layouts; a text that
 * passes neither leaves with the default Text kind. The serial is worked out separately, because
 * it depends on the null date of the document written to.
 */
#include "engine/spreadsheet/CellInput.h"

#include <QRegularExpression>

namespace {

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Strict on purpose: a text from a terminal becomes a number only when nobody could read it as
// anything else.
bool ParsePlainNumber(const QString &text, double &number)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    qsizetype i = begin;
    if (i < end && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    int digits = 0;
    int points = 0;
    for (; i < end; ++i) {
        const QChar c = text[i];
        if (c >= u'0' && c <= u'9')
            ++digits;
        else if (c == u'.' && points == 0)
            ++points;
        else
            return false;
    }
    // Blank text, a lone sign and a lone point all arrive here without a digit and stay text.
    if (digits == 0)
        return false;
    bool ok = false;
    number = text.mid(begin, end - begin).toDouble(&ok);
    // False when the digits form a number too large for a double; such a text is kept as text.
    return ok;
}

} // namespace

SCellInput ClassifyCellText(const QString &text)
{
    SCellInput input;
    if (ParsePlainNumber(text, input.number)) {
        input.kind = SCellInput::Kind::Number;
        return input;
    }
    static const QRegularExpression timeFirst(
        QStringLiteral("^(\\d\\d):(\\d\\d):(\\d\\d) (\\d\\d)/(\\d\\d)/(\\d\\d\\d\\d)$"));
    static const QRegularExpression dateFirst(
        QStringLiteral("^(\\d\\d)/(\\d\\d)/(\\d\\d\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d)$"));
    // Both layouts take 8 + 1 + 10 = 19 characters. The length test also spares other texts the
    // matching, and refuses a stamp with a line break after it, which "$" alone would let through.
    if (text.size() != 19)
        return input;
    int hour = 0, minute = 0, second = 0, month = 0, day = 0, year = 0;
    QString format;
    if (const auto m = timeFirst.match(text); m.hasMatch()) {
        hour = m.captured(1).toInt();
        minute = m.captured(2).toInt();
        second = m.captured(3).toInt();
        month = m.captured(4).toInt();
        day = m.captured(5).toInt();
        year = m.captured(6).toInt();
        format = QStringLiteral("HH:MM:SS MM/DD/YYYY");
    } else if (const auto d = dateFirst.match(text); d.hasMatch()) {
        month = d.captured(1).toInt();
        day = d.captured(2).toInt();
        year = d.captured(3).toInt();
        hour = d.captured(4).toInt();
        minute = d.captured(5).toInt();
        second = d.captured(6).toInt();
        format = QStringLiteral("MM/DD/YYYY HH:MM:SS");
    } else {
        return input;
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // The patterns check digits only: "02/30/2024 10:00:00" matches but names no real day, so it
    // stays text.
    if (!date.isValid() || !time.isValid())
        return input;
    input.kind = SCellInput::Kind::DateTime;
    input.moment = QDateTime(date, time, Qt::UTC);
    input.format = format;
    return input;
}

double SpreadsheetSerial(const QDateTime &moment, const QDate &nullDate)
{
    // With a null date of 1899-12-30, noon on 1900-01-02 is 3 days and 43200 seconds, giving 3.5.
    const qint64 days = nullDate.daysTo(moment.date());
    const int seconds = moment.time().msecsSinceStartOfDay() / 1000;
    return double(days) + double(seconds) / 86400.0;
}
