/*
 * Turns journal records into what the outputs send: a checked number text for the weight, moments
 * for the stamps, and compact JSON for rows, places and anchors. The functions share no state and
 * can be called in any order. RowJson builds on the smaller ones: IsSimpleRow decides whether the
 * three values also get keys of their own, and NumericWeight whether the weight is among them. Row
 * and place objects spell collector, run and sequence alike, so a receiver can match one to the
 * other.
 */
#include "outputs/OutputRow.h"

#include "journal/CJournalReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Shared by FieldsJson and RowJson, so a value is escaped the same way in both.
QJsonArray FieldsArray(const QList<QByteArray> &values)
{
    QJsonArray array;
    for (const QByteArray &value : values)
        array.append(EscapedText(value));
    return array;
}

// The number of two or four digits at text[at], or -1.
int Digits(QByteArrayView text, qsizetype at, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

// Checks the text by hand and never converts it, so the digits stay as the row had them: "12.50"
// keeps its last zero.
std::optional<QByteArray> NumericWeight(QByteArrayView weight)
{
    // Digits with at most one point, at least one digit, and a sign before them if any.
    const QByteArrayView text = weight.trimmed();
    const qsizetype start = text.startsWith('+') || text.startsWith('-') ? 1 : 0;
    int digits = 0;
    int points = 0;
    for (qsizetype i = start; i < text.size(); ++i) {
        // A second point falls through to the refusal, so "1.2.3" is no number, and neither are
        // "1e5", "1,5" or "- 5".
        if (text[i] >= '0' && text[i] <= '9')
            ++digits;
        else if (text[i] == '.' && ++points == 1)
            continue;
        else
            return std::nullopt;
    }
    // A lone sign or point gets this far without a digit; ".5" and "5." pass.
    if (digits == 0)
        return std::nullopt;
    // A plus is dropped and a minus stays: "+5.0" becomes "5.0". The result is a copy, since text
    // only views the caller's bytes.
    return (text.startsWith('+') ? text.sliced(1) : text).toByteArray();
}

bool IsSimpleRow(const SRowRecord &row)
{
    return row.values.size() == 3;
}

QByteArray FieldsJson(const QList<QByteArray> &values)
{
    return QJsonDocument(FieldsArray(values)).toJson(QJsonDocument::Compact);
}

QDateTime StampMoment(const SRowRecord &row, bool dateFirst)
{
    // "HH:mm:ss MM/dd/yyyy" or "MM/dd/yyyy HH:mm:ss", read by hand: a parse by format costs
    // more than the rest of the row.
    const QByteArray &text = dateFirst ? row.stamps.date : row.stamps.time;
    // The length check comes first because the offsets below index the text without checking
    // bounds; both layouts are 19 characters long.
    if (text.size() == 19 && text[dateFirst ? 10 : 8] == ' ') {
        const qsizetype date = dateFirst ? 0 : 9;
        const qsizetype time = dateFirst ? 11 : 0;
        if (text[date + 2] == '/' && text[date + 5] == '/' && text[time + 2] == ':' &&
            text[time + 5] == ':') {
            // In "03/09/2024 14:05:07" the date starts at 0 and the time at 11, so the month is
            // read at 0, the day at 3 and the year at 6. With the time first, the date starts at
            // 9.
            const QDate day(Digits(text, date + 6, 4), Digits(text, date, 2),
                            Digits(text, date + 3, 2));
            const QTime clock(Digits(text, time, 2), Digits(text, time + 3, 2),
                              Digits(text, time + 6, 2));
            // A month of 13 or an hour of 25 has the right shape but fails here and falls back to
            // the arrival. The stamp names no zone, so the moment is in local time.
            if (day.isValid() && clock.isValid())
                return QDateTime(day, clock);
        }
    }
    QDateTime moment = row.arrival;
    // Cuts the milliseconds off without rounding: an arrival at 14:05:07.730 gives 14:05:07, as
    // fine as a stamp can show.
    return moment.addMSecs(-(moment.toMSecsSinceEpoch() % 1000));
}

QByteArray RowJson(const SJournalRow &row)
{
    const SRowRecord &r = row.record;
    // The connection is counted from 0 in the record and from 1 in the message. The received bytes
    // go as base64 because JSON text cannot carry arbitrary bytes.
    QJsonObject o{{QStringLiteral("collector"), row.collectorId},
                  {QStringLiteral("run"), row.runId.toString(QUuid::WithoutBraces)},
                  {QStringLiteral("sequence"), qint64(r.sequence)},
                  {QStringLiteral("connection"), r.connection + 1},
                  {QStringLiteral("description"), EscapedText(r.description)},
                  {QStringLiteral("arrival"), IsoMoment(r.arrival)},
                  {QStringLiteral("timeStamp"), QString::fromLatin1(r.stamps.time)},
                  {QStringLiteral("dateStamp"), QString::fromLatin1(r.stamps.date)},
                  {QStringLiteral("fields"), FieldsArray(r.values)},
                  {QStringLiteral("data"), QString::fromLatin1(r.received.toBase64())},
                  {QStringLiteral("sheet"), r.sheetName},
                  {QStringLiteral("sheetNumber"), r.sheetNumber},
                  {QStringLiteral("row"), r.row},
                  // The slot as the operator sees it in the list; null for rows journaled
                  // before it was kept.
                  {QStringLiteral("slot"), r.slot > 0 ? QJsonValue(r.slot) : QJsonValue()}};
    // The test also guards the indexes 0 to 2 below.
    if (IsSimpleRow(r)) {
        // A weight that is no number leaves the key out, while its text still stands in "fields".
        // As a double "12.50" is sent as 12.5.
        if (const auto weight = NumericWeight(r.values[0]))
            o.insert(QStringLiteral("weight"), weight->toDouble());
        o.insert(QStringLiteral("units"), EscapedText(r.values[1]));
        o.insert(QStringLiteral("motion"), EscapedText(r.values[2]));
    }
    // A row without a hash gets no key at all, not an empty text.
    if (!row.rowHash.isEmpty())
        o.insert(QStringLiteral("rowHash"), QString::fromLatin1(row.rowHash.toHex()));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The connection is raised by one here too, so it agrees with the row's own message.
QByteArray PlacementJson(const SJournalPlacement &place)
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

QByteArray AnchorJson(const SJournalAnchor &anchor, const QString &collectorId)
{
    // A null run id marks an anchor of the installation log. It then takes the collector from the
    // parameter, and the anchor's own collectorId is not used.
    const bool installation = anchor.runId.isNull();
    const QJsonObject o{
        {QStringLiteral("collector"), installation ? collectorId : anchor.collectorId},
        {QStringLiteral("run"),
         installation ? QJsonValue() : QJsonValue(anchor.runId.toString(QUuid::WithoutBraces))},
        {QStringLiteral("anchor"), anchor.id},
        {QStringLiteral("link"), anchor.link},
        {QStringLiteral("head"), QString::fromLatin1(anchor.head.toHex())},
        {QStringLiteral("mac"), QString::fromLatin1(anchor.mac.toHex())},
        {QStringLiteral("keyFingerprint"), anchor.keyId},
        {QStringLiteral("at"), IsoMoment(QDateTime::fromMSecsSinceEpoch(anchor.atMs))}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
