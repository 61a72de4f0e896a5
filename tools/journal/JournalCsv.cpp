#include "JournalCsv.h"

#include "config/Windows1252.h"
#include "engine/CUnwrittenRows.h"

#include <QStringList>

namespace {

QString Quoted(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.startsWith(QLatin1Char(' ')) && !text.endsWith(QLatin1Char(' ')))
        return text;
    // Inner quotes are doubled before the outer pair goes on, so the outer pair stays single: a"b
    // becomes "a""b".
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QByteArray JournalCsvHeader()
{
    return "collector,run,sequence,connection,description,arrival,time_stamp,date_stamp,"
           "sheet,sheet_number,row,outcome,data,values,slot\r\n";
}

QByteArray JournalCsvLine(const SJournalRow &row)
{
    const SRowRecord &r = row.record;
    QStringList fields{row.collectorId,
                       row.runId.toString(QUuid::WithoutBraces),
                       QString::number(r.sequence),
                       QString::number(r.connection + 1),
                       EscapedText(r.description),
                       IsoMoment(r.arrival),
                       EscapedText(r.stamps.time),
                       EscapedText(r.stamps.date),
                       r.sheetName,
                       QString::number(r.sheetNumber),
                       QString::number(r.row),
                       OutcomeName(r.outcome),
                       EscapedText(r.received)};
    for (const QByteArray &value : r.values)
        fields << EscapedText(value);
    // Last, after however many values the row has, so that every earlier column stays where it
    // was; empty for rows journaled before the slot was kept.
    fields << (r.slot > 0 ? QString::number(r.slot) : QString());
    // Opened in a spreadsheet, text that looks like a formula would be taken for one.
    for (QString &field : fields)
        field = Quoted(CUnwrittenRows::Neutralized(field));
    return fields.join(QLatin1Char(',')).toUtf8() + "\r\n";
}
