#include "outputs/OutputRow.h"

#include "outputs/JournalPlacements.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

std::optional<QByteArray> NumericWeight(QByteArrayView weight)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)$"));
    const QByteArray text = weight.toByteArray().trimmed();
    if (!number.match(QString::fromLatin1(text)).hasMatch())
        return std::nullopt;
    return text.startsWith('+') ? text.mid(1) : text;
}

bool IsSimpleRow(const SRowRecord &row)
{
    return row.values.size() == 3;
}

QByteArray FieldsJson(const QList<QByteArray> &values)
{
    QJsonArray array;
    for (const QByteArray &value : values)
        array.append(EscapedText(value));
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QDateTime StampMoment(const SRowRecord &row, bool dateFirst)
{
    const QByteArray &text = dateFirst ? row.stamps.date : row.stamps.time;
    const QString format =
        dateFirst ? QStringLiteral("MM/dd/yyyy HH:mm:ss") : QStringLiteral("HH:mm:ss MM/dd/yyyy");
    QDateTime moment = QDateTime::fromString(QString::fromLatin1(text), format);
    if (moment.isValid())
        return moment;
    moment = row.arrival;
    return moment.addMSecs(-(moment.toMSecsSinceEpoch() % 1000));
}

QByteArray RowJson(const SJournalRow &row)
{
    const SRowRecord &r = row.record;
    QJsonObject o{{QStringLiteral("collector"), row.collectorId},
                  {QStringLiteral("run"), row.runId.toString(QUuid::WithoutBraces)},
                  {QStringLiteral("sequence"), qint64(r.sequence)},
                  {QStringLiteral("connection"), r.connection + 1},
                  {QStringLiteral("description"), EscapedText(r.description)},
                  {QStringLiteral("arrival"), IsoMoment(r.arrival)},
                  {QStringLiteral("timeStamp"), QString::fromLatin1(r.stamps.time)},
                  {QStringLiteral("dateStamp"), QString::fromLatin1(r.stamps.date)},
                  {QStringLiteral("fields"), QJsonDocument::fromJson(FieldsJson(r.values)).array()},
                  {QStringLiteral("data"), QString::fromLatin1(r.received.toBase64())},
                  {QStringLiteral("sheet"), r.sheetName},
                  {QStringLiteral("sheetNumber"), r.sheetNumber},
                  {QStringLiteral("row"), r.row}};
    if (IsSimpleRow(r)) {
        if (const auto weight = NumericWeight(r.values[0]))
            o.insert(QStringLiteral("weight"), weight->toDouble());
        o.insert(QStringLiteral("units"), EscapedText(r.values[1]));
        o.insert(QStringLiteral("motion"), EscapedText(r.values[2]));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray PlacementJson(const SOutputPlacement &place)
{
    const QJsonObject o{{QStringLiteral("collector"), place.collectorId},
                        {QStringLiteral("run"), place.runId.toString(QUuid::WithoutBraces)},
                        {QStringLiteral("sequence"), qint64(place.sequence)},
                        {QStringLiteral("connection"), place.connection + 1},
                        {QStringLiteral("sheet"), place.sheetName},
                        {QStringLiteral("sheetNumber"), place.sheetNumber},
                        {QStringLiteral("row"), place.row},
                        {QStringLiteral("outcome"), OutcomeName(place.outcome)}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
