#pragma once

#include "outputs/OutputSettings.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

/// Forwards the journal into a PostgreSQL table, one table row per journal row, by batched
/// inserts that skip rows already there, so sending again never makes a row twice. A worker
/// thread owns the connection and a journal handle from start to end; the row path never
/// waits for it. How far it got is kept in the journal, so it resumes there after a restart.
class CPostgresOutput : public QObject
{
    Q_OBJECT
public:
    static constexpr char kName[] = "postgresql";
    static constexpr int kBatchRows = 1000;

    CPostgresOutput(SPostgresSettings settings, QString journalPath, QObject *parent = nullptr);
    /// Stops the worker; what it has not forwarded waits in the journal.
    ~CPostgresOutput() override;

    void SetRetryPauses(SRetryPauses pauses) { m_pauses = pauses; }
    void Start();
    /// The journal holds new rows.
    void Wake();
    bool IsUp() const { return m_up; }

signals:
    /// The output went down or came back; line says so for people, with the rows behind.
    void StatusChanged(bool up, const QString &line);
    /// A row the server refuses for good; it is marked refused in the journal and skipped.
    void RowRefused(qint64 position, const QString &line);
    /// Every row up to position is in the table.
    void Forwarded(qint64 position);

private:
    void Work();
    void Report(bool up, const QString &line);
    bool WaitFor(std::chrono::milliseconds pause);

    SPostgresSettings m_settings;
    QString m_journalPath;
    SRetryPauses m_pauses;
    std::atomic<bool> m_up = false;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_woken = false;
    std::thread m_worker;
};
