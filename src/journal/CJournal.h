#pragma once

#include "engine/RowRecord.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

class CModalQuestions;
class CSqliteDb;
class CSqliteStmt;

/// The journal of every row: a SQLite database in WAL mode, written by a thread of its own.
/// The engine's calls only queue what they are given, so a row never waits for the disk; the
/// writer commits what is queued in one transaction at most a commit period after the first
/// of it was queued. A journal that cannot be opened or written is said once (Failed, and the
/// questions when set) and from then on takes rows without keeping them.
class CJournal : public QObject, public CRowSink, public CRowArchive
{
    Q_OBJECT
public:
    struct SOptions
    {
        QString path;
        QString collectorId;
        int keepDays = 90;
        qint64 maxMegabytes = 2048;
        std::chrono::milliseconds commitPeriod{100};
        std::chrono::milliseconds prunePeriod = std::chrono::hours(1);
    };

    explicit CJournal(SOptions options, QObject *parent = nullptr);
    /// Commits what is queued and stops the writer.
    ~CJournal() override;

    /// Opens (or makes) the journal, prunes it and starts the writer; false when it cannot be
    /// opened, which has then been said.
    bool Open();
    bool IsWorking() const;
    /// Where failures are said besides Failed; nullptr: only the signal.
    void SetQuestions(CModalQuestions *questions) { m_questions = questions; }
    /// Waits until everything queued so far is committed (or dropped by a failed journal).
    void Flush();
    const SOptions &Options() const { return m_options; }

    void RunStarted(const SRunInfo &run) override;
    void RowArrived(const SRowRecord &row) override;
    void RowSettled(const SRowRecord &row) override;
    void WorkbookSaved(const SWorkbookSave &save) override;
    void RunEnded() override;

    /// Commits what is queued, then reads the current run's rows back through a handle of its
    /// own; nothing when the journal is not working. Safe to call from any thread.
    std::optional<std::vector<SRowRecord>>
    RowsMissingFrom(const std::optional<SWorkbookSave> &save) override;

signals:
    /// Rows up to position are durable.
    void Committed(qint64 position);
    /// The journal stopped keeping rows; said once.
    void Failed(const QString &why);

private:
    struct SArrived
    {
        SRowRecord row;
        qint64 position = 0; // once stored
    };
    struct SSettled
    {
        SRowRecord row;
        /// The row's arrival when it is in the same batch: it is then stored settled already.
        SArrived *arrival = nullptr;
    };
    struct SEnded
    {
    };
    using Op = std::variant<SRunInfo, SArrived, SSettled, SWorkbookSave, SEnded>;

    void Enqueue(Op op);
    void WriterLoop();
    bool WriteBatch(std::vector<Op> &batch);
    static void SettleInBatch(std::vector<Op> &batch);
    bool Apply(Op &op);
    /// The statement for sql, prepared on first use and kept.
    CSqliteStmt &Prepared(std::unique_ptr<CSqliteStmt> &stmt, const char *sql);
    bool Prune(bool forSpace);
    void ReportFailure(const QString &why);

    SOptions m_options;
    CModalQuestions *m_questions = nullptr;
    std::unique_ptr<CSqliteDb> m_db;
    bool m_failedSaid = false; // owner's thread

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_progress;
    std::vector<Op> m_queue;
    std::chrono::steady_clock::time_point m_firstQueued;
    quint64 m_queuedCount = 0;
    quint64 m_doneCount = 0;
    bool m_stop = false;
    bool m_flush = false;
    bool m_failed = false;
    bool m_open = false;
    QUuid m_currentRun;
    std::thread m_writer;

    // The writer's own.
    std::unique_ptr<CSqliteStmt> m_insertRun;
    std::unique_ptr<CSqliteStmt> m_insertRow;
    std::unique_ptr<CSqliteStmt> m_settleRow;
    std::unique_ptr<CSqliteStmt> m_insertPlacement;
    std::unique_ptr<CSqliteStmt> m_insertSave;
    std::unique_ptr<CSqliteStmt> m_endRun;
    qint64 m_runRowId = 0;
    qint64 m_arrivedPosition = 0;
    qint64 m_lastPosition = 0;
};
