#pragma once

#include "engine/RowRecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <vector>

/// A row as the journal holds it: its position (which only grows, so readers keep how far they
/// got as a number) and the identity of the collector and run it belongs to.
struct SJournalRow
{
    qint64 position = 0;
    QString collectorId;
    QUuid runId;
    SRowRecord record;
    /// Its hash in the run's chain; empty for rows journaled before the chain was kept.
    QByteArray rowHash;
};

/// Values and cells keep their bytes exactly, whatever they hold.
QByteArray EncodeValues(const QList<QByteArray> &values);
QList<QByteArray> DecodeValues(const QByteArray &blob);
QByteArray EncodeCells(const std::vector<SRowCell> &cells);
std::vector<SRowCell> DecodeCells(const QByteArray &blob);

/// ISO 8601 with milliseconds and the offset from UTC, which every consumer can read back.
QString IsoMoment(const QDateTime &moment);
int OutcomeCode(RowOutcome outcome);
RowOutcome OutcomeFromCode(qint64 code);
QString OutcomeName(RowOutcome outcome);

/// Bytes in the configuration's code page as text a person or a JSON reader can take: control
/// bytes become \xHH and a backslash \\, so nothing is lost and no NUL reaches a text column.
QString EscapedText(QByteArrayView bytes);
