#pragma once

#include "journal/JournalRow.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

#include <optional>

// What the outputs make of a journal row, the same for every server.

/// The weight as a number's text ("-12.50" from " -12.50 "), or nothing when it is not one.
std::optional<QByteArray> NumericWeight(QByteArrayView weight);
/// Simple mode rows carry weight, units and motion; advanced ones their 16 fields.
bool IsSimpleRow(const SRowRecord &row);
/// The values as a JSON array of texts, control bytes escaped, so that any JSON reader (and
/// PostgreSQL's jsonb, which refuses NUL) takes them.
QByteArray FieldsJson(const QList<QByteArray> &values);
/// The moment a stamp shows, read back from its text; the arrival to the second when it
/// cannot be read.
QDateTime StampMoment(const SRowRecord &row, bool dateFirst);
/// One row as the JSON object an MQTT subscriber gets.
QByteArray RowJson(const SJournalRow &row);
struct SJournalPlacement;
/// A row's place as the JSON object an MQTT subscriber gets, with the row's identity.
QByteArray PlacementJson(const SJournalPlacement &place);
struct SJournalAnchor;
/// An anchor as the JSON object an MQTT subscriber gets; collectorId stands for the
/// installation log's, whose run is null.
QByteArray AnchorJson(const SJournalAnchor &anchor, const QString &collectorId);
