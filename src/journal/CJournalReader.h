#pragma once

#include "journal/JournalRow.h"
#include "journal/SqliteDb.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

/// A handle of its own on a journal, for whoever reads it besides the writer: the outputs
/// (which keep how far they got in it) and the journal tool. One thread uses it at a time.
class CJournalReader
{
public:
    struct SRun
    {
        qint64 id = 0;
        QUuid runId;
        QString collectorId;
        QString started;
        QString ended;
        QString workbook;
        qint64 rows = 0;
    };
    struct SOutput
    {
        QString name;
        qint64 position = 0;
        qint64 behind = 0;
        qint64 refused = 0;
    };

    /// Opens an existing journal; false with Error() when there is none or it cannot be read.
    bool Open(const QString &path);
    QString Error() const { return m_db.Error(); }

    std::vector<SRun> Runs();
    std::optional<SRun> FindRun(const QString &runId);
    /// Rows after position in journal order, at most limit of them.
    std::vector<SJournalRow> RowsAfter(qint64 position, int limit);
    std::vector<SJournalRow> RowsOfRun(qint64 runRowId);
    /// Rows that arrived from from (included) to to (excluded).
    std::vector<SJournalRow> RowsBetween(const QDateTime &from, const QDateTime &to);
    qint64 LastPosition();
    qint64 CountAfter(qint64 position);

    /// How far output name got; 0 when it has not started.
    qint64 OutputPosition(const QString &name);
    bool SetOutputPosition(const QString &name, qint64 position);
    /// Records that output name will never take the row at position, and why.
    bool MarkRefused(const QString &name, qint64 position, const QString &reason);
    std::vector<SOutput> Outputs();

private:
    std::vector<SJournalRow> ReadRows(CSqliteStmt &stmt);

    CSqliteDb m_db;
};
