#pragma once

#include "engine/RowRecord.h"
#include "journal/JournalChain.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <variant>
#include <vector>

class CModalQuestions;
class CSqliteDb;
class CSqliteStmt;

/// The journal of every row: a SQLite database in WAL mode, written by a thread of its own.
/// The engine's calls only queue what they are given, so a row never waits for the disk; the
/// writer commits what is queued in one transaction at most a commit period after the first
/// of it was queued. A journal that cannot be opened is said (Failed, and the questions when
/// set) and from then on takes rows without keeping them. One that cannot be written is said
/// the same way, keeps what comes in memory up to a bound and is tried again every retry
/// period; when it takes them, Notice says it is back. A damaged journal is moved aside at
/// Open, a journal file deleted or replaced while open is made again from the open handle,
/// and pruning never takes a row that no output, save or later run holds yet.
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
        /// How often a journal that cannot be written is tried again, and how many entries
        /// (rows, placements) wait in memory meanwhile.
        std::chrono::milliseconds retryPeriod{3000};
        size_t waitingLimit = 100000;
        /// Room kept beside the journal for when the disk fills (DiskReserve); 0: none.
        qint64 reserveMegabytes = 0;

        /// The key anchors are made with; without one the chains are kept but not anchored.
        std::optional<SJournalKey> key;
        /// Earlier keys by fingerprint: the one the last anchor was made with anchors the
        /// replacement of the key.
        std::map<QString, QByteArray> keptKeys;
        /// Set when the key was made at this start: the detail of the event that says so.
        QString keyMade;
        /// Why the key file was refused: the journal is then kept without anchors, and says so.
        QString keyRefused;
        /// SHA-256 of the installation settings file; an event when it differs from the last.
        QByteArray settingsSha256;
        /// How long rows wait at most for an anchor while they arrive.
        std::chrono::milliseconds anchorPeriod = std::chrono::minutes(5);
        /// The clocks compared to find a step of the wall clock, in ms; a step over 2 s is an
        /// event. The real ones unless set.
        std::function<qint64()> wallMs;
        std::function<qint64()> steadyMs;
    };

    explicit CJournal(SOptions options, QObject *parent = nullptr);
    /// Commits what is queued and stops the writer.
    ~CJournal() override;

    /// Opens (or makes) the journal, prunes it and starts the writer; false when it cannot be
    /// opened, which has then been said.
    bool Open();
    bool IsWorking() const;
    /// Entries (rows, placements, saves) queued and not yet committed.
    qint64 Waiting() const;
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
    void Noted(const QString &kind, const QByteArray &detail) override
    {
        RecordEvent(kind, detail);
    }
    /// An event of the current run, or of the installation when no run is on: chained and
    /// anchored as the rows are.
    void RecordEvent(const QString &kind, const QByteArray &detail);

    /// Commits what is queued, then reads the current run's rows back through a handle of its
    /// own; nothing when the journal is not working. Safe to call from any thread.
    std::optional<std::vector<SRowRecord>>
    RowsMissingFrom(const std::optional<SWorkbookSave> &save) override;

signals:
    /// Rows up to position are durable.
    void Committed(qint64 position);
    /// The journal stopped keeping rows; said each time it stops, not at each retry.
    void Failed(const QString &why);
    /// Something the journal did on its own that the programs show: it is back after a
    /// failure, started anew, or keeps rows past its limit. One sentence.
    void Notice(const QString &line);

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
    struct SEvent
    {
        QString kind;
        QByteArray detail;
        QDateTime at;
        bool installation = false;
        /// Anchors the installation chain right after the event with this key (fingerprint,
        /// secret): the old key anchoring its replacement.
        QString anchorKeyId;
        QByteArray anchorKey;
    };
    using Op = std::variant<SRunInfo, SArrived, SSettled, SWorkbookSave, SEnded, SEvent>;
    /// A hash chain as the writer extends it.
    struct SChain
    {
        qint64 link = 0;
        QByteArray head;
        qint64 anchored = 0; // the last link anchored
    };
    struct SChainState
    {
        SChain run;
        SChain installation;
        QString runId;
        QByteArray runIdUtf8;
        QByteArray collectorUtf8;
        std::chrono::steady_clock::time_point lastRunAnchor;
    };

    void Enqueue(Op op);
    void WriterLoop();
    bool WriteBatch(std::vector<Op> &batch);
    static void SettleInBatch(std::vector<Op> &batch);
    bool Apply(Op &op);
    /// The statement for sql, prepared on first use and kept.
    CSqliteStmt &Prepared(std::unique_ptr<CSqliteStmt> &stmt, const char *sql);
    bool OpenFile();
    /// Moves a damaged journal and its -wal and -shm aside; the new name, or empty.
    QString MoveAside();
    /// Drops the oldest rows past the waiting limit; said once until the journal is back.
    void Bound(std::vector<Op> &waiting);
    /// A journal deleted or replaced while open is made again at its path from the open one.
    bool FollowFile();
    /// Whether the last failure was the disk's being full.
    bool DiskFull() const;
    void ResetStatements();
    /// Logs line and says it on Notice, from any thread.
    void Tell(const QString &line, bool warning);
    bool Prune(bool forSpace);
    bool PruneSteps(bool forSpace);
    /// Records what pruning the rows in temp.doomed takes from each run's chain, as an event.
    bool RecordCuts();
    /// Reads the installation chain's head and says at start what the last end left.
    bool LoadChains();
    std::vector<SEvent> StartEvents();
    bool AppendEvent(bool installation, const QString &kind, const QByteArray &detail,
                     const QDateTime &at);
    bool Anchor(bool installation, const QByteArray &key, const QString &keyId);
    bool AnchorDue() const;
    /// A step of the wall clock against the monotonic one since the last look, in ms; 0 none.
    qint64 ClockStep();
    /// Lets the journal grow past its limit; said once.
    bool PassLimit();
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
    bool m_failed = false; // never opened
    bool m_down = false;   // cannot be written now; tried again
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
    std::unique_ptr<CSqliteStmt> m_insertEvent;
    std::unique_ptr<CSqliteStmt> m_insertAnchor;
    qint64 m_runRowId = 0;
    qint64 m_arrivedPosition = 0;
    qint64 m_lastPosition = 0;
    bool m_limitPassedSaid = false;
    size_t m_dropped = 0;
    bool m_droppedSaid = false;
    SChainState m_chain;
    QString m_lastInstallationEvent; // its kind, as Open found it
    bool m_chainsLoaded = false;
    qint64 m_clockBase = 0; // wall minus monotonic at the last look
    bool m_clockKnown = false;
    dev_t m_fileDevice = 0;
    ino_t m_fileInode = 0;
    ino_t m_walInode = 0; // 0: none seen at open
};
