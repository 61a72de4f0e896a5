#pragma once

#include "engine/CRecordFilter.h"
#include "engine/CRecovery.h"
#include "engine/CRowWriter.h"
#include "engine/CSheetThread.h"
#include "engine/CUnwrittenRows.h"
#include "engine/CWorkbookSetup.h"
#include "engine/DataString.h"
#include "engine/RowBuilder.h"
#include "engine/RowRecord.h"
#include "engine/RunStatus.h"
#include "engine/spreadsheet/CSheetModel.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class CConnectionMonitor;
class CETermSock;
class CModalQuestions;
class CMyCommPort;

/// The collection engine: one run from start to stop. Its existence is the run: the main window
/// creates it, hands over every connection's settings and starts it; destroying it stops the run.
/// The links' notifications and the four timers reach it one at a time on the thread it lives on;
/// every call into the spreadsheet during the run is made on a spreadsheet thread of its own
/// (CSheetThread), so reading the links never waits for the spreadsheet.
///
/// Connections are numbered by their connection index: the TCP connections first, in slot
/// order, then the serial ones.
class CMyGathra : public QObject
{
    Q_OBJECT
public:
    enum TimerId {
        kAutoSaveTimer = 1033,
        kPollTimer = 1034,
        kPrintBufferTimer = 1038,
        kReconnectTimer = 1040,
    };
    static constexpr auto kPollPeriod = std::chrono::milliseconds(100);
    static constexpr auto kPrintBufferPeriod = std::chrono::milliseconds(10000);
    static constexpr auto kReconnectPeriod = std::chrono::milliseconds(15000);
    static constexpr int kMaxConnections = 100;
    static constexpr int kConnectedAfterPolls = 20;
    static constexpr int kAdvancedModeAttempts = CRowWriter::kAdvancedModeAttempts;
    static constexpr int kMaxRow = CRowWriter::kMaxRow;
    static constexpr int kMaxColumn = 257;
    /// How long a stop may spend writing what was queued before the rest is kept.
    static constexpr auto kFinishBound = std::chrono::seconds(5);
    static constexpr auto kUnwrittenRetryPeriod = std::chrono::seconds(1);
    /// Rows of one connection waiting for the spreadsheet past which its link is not read (a
    /// serial link's data strings become one discarded-bytes record instead) until half of them
    /// are written: a terminal that floods neither fills memory nor keeps the others waiting.
    static constexpr int kMaxWaitingRows = 10000;
    /// How long a recovery waits for the engine's thread to pass on the rows settled before.
    static constexpr auto kHandOverWait = std::chrono::seconds(2);

    enum class State { Idle, Prepared, Collecting, FailedStart };

    CMyGathra(CSheetLauncher &launcher, CConnectionMonitor &monitor, CModalQuestions &questions,
              QObject *parent = nullptr);
    ~CMyGathra() override;

    /// Releases an earlier run's allocations and makes the connection table and the links.
    bool AllocateConnections(int tcpCount, int serialCount);
    /// i counts among the TCP connections; address in network byte order.
    bool SetTcpAddress(int i, quint32 address);
    bool SetTcpPortNumber(int i, int port);
    /// k counts among the serial connections; port is the COM number, baud the baud code.
    bool SetSerialSettings(int k, int port, int baudCode, int dataFormat);
    /// From 0 to 3600 s; any other value keeps the interval.
    void SetAutoSaveSeconds(int seconds);
    /// The workbook to use; empty: the first open one, or a new one.
    void SetWorkbookPath(const QString &path) { m_workbookPath = path; }
    void SetLinkKeepAlive(bool on) { m_keepAlive = on; }
    void SetPrintBufferMode(bool on) { m_printBufferMode = on; }
    /// The connection's description, for its lamp and for kept rows.
    void SetConnectionDescription(int i, const QByteArray &description);
    /// Link i's slot: its position in the slot list as the operator sees it, from 1. Rows,
    /// messages and the monitor carry it beside the connection number.
    void SetSlotNumber(int i, int slot);
    /// How messages name link i: its slot and description ("slot 3 (Silo east)").
    QString Name(int i) const;

    // Settings of table entry i; they store nothing unless i is a connection index.
    bool SetDelimiterChar(int i, char v) { return SetEntry(i, &SEntry::delimiter, v); }
    bool SetSheetNumber(int i, int v) { return SetEntry(i, &SEntry::sheetNumber, v); }
    bool SetNextRow(int i, int v) { return SetEntry(i, &SEntry::nextRow, v); }
    bool SetColumns(int i, const SColumnFields &v) { return SetEntry(i, &SEntry::columns, v); }
    bool SetColumn(int i, qint32 SColumnFields::*column, qint32 v)
    {
        SEntry *e = Entry(i);
        if (e)
            e->columns.*column = v;
        return e != nullptr;
    }
    bool SetAdvanceRows(int i, bool v) { return SetEntry(i, &SEntry::advanceRows, v); }
    bool SetAdvancedMode(int i, bool v) { return SetEntry(i, &SEntry::advancedMode, v); }
    /// Which of the connection's data strings become rows; every one unless set.
    bool SetRecordSetting(int i, const SRecordSetting &setting);
    /// How the connection's frames are read, where its link cuts them and what the print-buffer
    /// poll sends it; generic unless set.
    bool SetProtocol(int i, const SProtocol &protocol);
    bool SetUserFieldColumn(int i, int k, int column);
    bool SetUserFieldRange(int i, int k, int start, int end);

    /// Starts the spreadsheet, chooses the workbook and sheets, opens every link and starts the
    /// timers. False, after telling the operator why, when the run could not start.
    bool StartCollection();
    /// Asked between the steps of a start and between sheet additions; true gives the start up
    /// without a message (a stop was asked for meanwhile).
    void SetStartCancel(std::function<bool()> cancelled) { m_startCancel = std::move(cancelled); }
    /// On: the links are opened and read while the spreadsheet starts (rows wait until it is
    /// ready), for a collector whose terminals go on sending during a long start. The start
    /// then handles events of this thread while it waits; for programs without windows.
    void SetReadWhileStarting(bool on) { m_readWhileStarting = on; }
    /// The last start was given up through the start cancel.
    bool StartWasCancelled() const { return m_startWasCancelled; }
    /// Ends the run; the workbook stays open under the operator's control. Safe to repeat.
    void StopCollection();
    /// Stops taking data: reads what every link already holds, writes every queued row (what
    /// cannot be written by deadline, kFinishBound from now unless given, is kept) and takes
    /// nothing more. StopCollection does it first; alone, it lets the run's rows be saved
    /// before the run ends.
    void EndIntake(std::optional<std::chrono::steady_clock::time_point> deadline = {});
    /// Saves the workbook now, under its name or else under an auto-save name in the data
    /// folder, and waits for it; the path saved to, or empty text when the save failed. With a
    /// folder, under a new auto-save name there, whatever name the workbook has.
    QString SaveWorkbook(const QString &folder = {});
    /// Closes and reopens connection i's link.
    void ResetConnection(int i);
    void ReleaseAll();

    // What the links report.
    /// Connection i's link holds a data string.
    void OnTermData(int i);
    /// Connection i's link failed; it is reconnected at the next reconnect tick.
    void OnTermFailed(int i);
    void OnTermClosed(int i);
    void OnTermConnected(int i);
    /// One data string of connection i becomes one row of its sheet, written before this
    /// returns together with every row still queued.
    void WriteDataRow(const char *data, qsizetype length, int i);
    /// One data string of connection i is queued as a row; its write follows from the event
    /// loop.
    void TakeDataString(QByteArrayView data, int i);
    /// Consumers of the run's rows (the journal, outputs); not owned, set before the start.
    void SetRowSink(CRowSink *sink) { m_sink = sink; }
    /// SHA-256 of the configuration the next runs collect with, told to the row sink.
    void SetConfigurationDigest(const QByteArray &sha256) { m_configSha256 = sha256; }
    /// Where the run's rows can be read again (the journal); not owned, set before the start.
    /// With one, a spreadsheet that is gone is ended and started again, the last saved workbook
    /// (or the run's own file, or a new one) opened and given back the rows it lacks, and the
    /// run goes on; rows that arrive meanwhile wait. Each step is said by RecoveryStep.
    void SetRowArchive(CRowArchive *archive) { m_archive = archive; }
    /// False: a gone spreadsheet is not brought back during the run (its rows go to the
    /// unwritten-rows file), and LostRows tells at the end what no saved workbook holds.
    void SetBringBack(bool on) { m_bringBack = on; }
    /// The operator's Bring back, in a run that keeps the rows of a lost spreadsheet (bring back
    /// off, an archive set): as a run that brings it back itself, starts the spreadsheet when it
    /// is gone, opens the workbook last saved in the run (else the run's own file, else a new
    /// one), writes the rows it lacks from the archive at their own rows, the kept ones too,
    /// and goes on. Returns at once; the steps show in the monitor's status line, which clears
    /// when the spreadsheet is back; the monitor offers it again when it could not be had.
    /// False, doing nothing, when there is nothing to bring back.
    bool BringBack();
    /// Whether BringBack would do anything now: the run kept the rows of a lost spreadsheet.
    bool CanBringBack() const;
    /// After a run in which the spreadsheet was lost: the rows of the run that no saved
    /// workbook holds, read from the archive; nothing when none were lost or it cannot tell.
    std::optional<std::vector<SRowRecord>> LostRows() const;
    /// The rows of the run that no saved workbook holds, read from the archive and placed as
    /// LostRows places them, whether or not the spreadsheet was lost; nothing when it cannot
    /// tell.
    std::optional<std::vector<SRowRecord>> UnsavedRows() const;
    /// Kept rows that did not move on share a row: they go after the written rows of their
    /// sheet, in order.
    static void PlaceKeptRows(std::vector<SRowRecord> &rows);
    /// Writes rows into a new workbook of a new application, on sheets of their names, at their
    /// rows, and leaves it open for the operator; false when the spreadsheet cannot be had.
    bool WriteToNewWorkbook(const std::vector<SRowRecord> &rows);
    /// The same in a new workbook of application; the workbook, or nullptr when it failed.
    static std::shared_ptr<CWorkbook> WriteToNewWorkbook(CSheetApplication &application,
                                                         const std::vector<SRowRecord> &rows);
    /// path, or the first of path's stem with "-2", "-3", ... before its extension that names
    /// nothing (a link planted there neither).
    static QString FreePath(const QString &stem, const QString &extension);
    /// The run as it is now, for a status page: its connections and the spreadsheet; the
    /// collector, the journal and the outputs are the caller's to fill in.
    SRunSnapshot Snapshot() const;
    /// The run's identity, as the journal knows it.
    QUuid RunId() const { return m_runId; }
    static constexpr int kMaxRecoveries = CRecovery::kMaxRecoveries;
    /// Does what the timer id does when it runs out and waits for what it handed the
    /// spreadsheet thread (for tests; the timers call their handlers and wait for nothing).
    void OnTimer(int id);

    /// "A" to "IW" and the row, or nothing outside columns 1 to 257 and rows 1 to 65,536.
    static std::optional<QString> MakeCellRef(int column, int row);
    /// The program's name, the caption of its messages.
    static QString ProgramName();

    State GetState() const { return m_state; }
    bool IsCollecting() const { return m_collecting; }
    int TcpCount() const { return m_tcpCount; }
    int SerialCount() const { return m_serialCount; }
    int NextRow(int i) const;
    /// Connection i's rows taken from its link and not yet written or kept.
    int WaitingRows(int i) const
    {
        return i >= 0 && size_t(i) < m_backlog.size() ? m_backlog[size_t(i)].waiting : 0;
    }
    int SheetNumber(int i) const;
    bool IsTimerRunning(int id) const;
    std::chrono::milliseconds AutoSaveInterval() const { return m_autoSaveInterval; }
    QList<int> ReconnectList() const { return {m_reconnectList.begin(), m_reconnectList.end()}; }
    int ConnectWait(int i) const { return m_connectWait.at(i); }
    /// Where rows that could not be written go in this run.
    const CUnwrittenRows &UnwrittenRows() const { return m_unwritten; }
    CETermSock *TcpLink(int i) const;
    CMyCommPort *SerialLink(int k) const;
    /// The spreadsheet application of the run, once started.
    std::shared_ptr<CSheetApplication> Application() const { return m_setup.Application(); }
    /// The workbook of the run, once started.
    std::shared_ptr<CWorkbook> Workbook() const { return m_setup.Workbook(); }
    /// Shown while a tick works (the wait cursor in the window program).
    void SetBusyIndicator(std::function<void(bool)> busy) { m_busy = std::move(busy); }
    /// For tests: the periods of the four timers.
    void SetTimerPeriods(std::chrono::milliseconds poll, std::chrono::milliseconds printBuffer,
                         std::chrono::milliseconds reconnect);

signals:
    /// The run must stop (the spreadsheet no longer answers, or too many rows wait for the
    /// unwritten-rows file); delivered queued.
    void StopRequested();
    /// A data string of connection i became row `row` of its sheet, every cell of it; said when
    /// the spreadsheet thread hands the row back.
    void RowWritten(int connectionIndex, int row);
    /// A row could not be written and was kept in the unwritten-rows file instead.
    void RowKept(int connectionIndex, const QString &csvPath);
    /// A step of bringing a gone spreadsheet back, in words for the operator.
    void RecoveryStep(const QString &text);

private:
    struct SEntry : SRowLayout
    {
        std::shared_ptr<CWorksheet> worksheet;
        int sheetNumber = 1;
        int nextRow = 0;
        bool advanceRows = true;
        quint32 address = 0;
        quint16 port = 0;
        QByteArray description;
        int slot = 0;
        CRecordFilter filter;
    };
    /// What the status page tells of a connection; from nothing at each run.
    struct SLinkStatus
    {
        bool up = false;
        bool everUp = false;
        std::chrono::steady_clock::time_point upSince;
        std::optional<std::chrono::steady_clock::time_point> lastData;
        QList<QByteArray> lastValues;
        QByteArray lastReceived;
        quint64 written = 0;
        quint64 kept = 0;
        quint64 notRecorded = 0;
        quint64 reconnects = 0;
        QString lastError;
    };
    std::vector<SLinkStatus> m_linkStatus;
    SDelayHistogram m_delays;
    void LinkUp(int i);
    void LinkDown(int i, const QString &why);

    SEntry *Entry(int i);
    const SEntry *Entry(int i) const;
    template <typename T, typename Of> bool SetEntry(int i, T Of::*field, T value)
    {
        SEntry *e = Entry(i);
        if (e)
            e->*field = value;
        return e != nullptr;
    }
    /// The run begins: its identity, the unwritten-rows file, the sink told; with early reading
    /// the links open too.
    void BeginIntake(const QString &workbook);
    void BeginRun(const QDateTime &started, const QString &workbook);
    /// The row writer gets the connections' places once the spreadsheet is ready.
    void BeginWriting();
    void OpenLinks();
    /// A start that read early and then failed: the links close, what arrived is kept.
    void GiveUpIntake();
    /// The unwritten-rows file closed and the sink told: the run is over.
    void EndRun();
    // On the spreadsheet thread.
    /// asked: the operator's BringBack, rather than a run that brings the spreadsheet back
    /// itself.
    void Recover(bool asked = false);
    void OfferBringBack(bool offered);
    QString SaveOnSheetThread(const QString &folder = {});
    bool WriteToNewWorkbookOnSheetThread(const std::vector<SRowRecord> &rows);
    QString SaveWorkbookFile(const QString &folder);
    void CheckSpreadsheet();
    std::optional<SWorkbookSave> LastSave() const;
    /// Hands work from the spreadsheet thread back to this object's, in order.
    void PostToEngine(std::function<void()> work);
    /// Runs what the spreadsheet thread handed back so far.
    void TakeFromSheetThread();
    void Poll(bool spreadsheetAnswers, const QString &why);
    /// Hands the rows that arrived in this turn of the event loop to the row writer at once.
    void HandOverArrived();
    /// For the calls that wait for the spreadsheet thread: what it said meanwhile, said now.
    void CatchUp();
    void ReadEveryLink();
    void TakeSerialData(int k);
    void KeepDiscard(int i, qint64 count, const QByteArray &first);
    /// Tells once why rows wait for the unwritten-rows file; asks for the stop when too many do.
    void ReportUnwritten();
    /// The monitor's status line while rows go to the unwritten-rows file instead of the sheet.
    void ShowRowsAway(int why);

    struct STimer
    {
        TimerId id;
        QTimer CMyGathra::*timer;
        void (CMyGathra::*handler)();
    };
    static const STimer kTimers[4];
    static const STimer *FindTimer(int id);

    void StartTimers();
    void StopTimers();
    void StartPrintBufferTimer();
    void StopPrintBufferTimer();
    void OnAutoSave();
    static QString AutoSavePath(const QString &folder);
    void OnPrintBuffer();
    void OnReconnect();
    void OnPoll();
    void Busy(bool on);

    CSheetLauncher &m_launcher;
    CConnectionMonitor &m_monitor;
    CModalQuestions &m_questions;

    State m_state = State::Idle;
    bool m_collecting = false;
    bool m_printBufferMode = false;
    bool m_keepAlive = true;
    int m_tcpCount = 0;
    int m_serialCount = 0;
    QString m_workbookPath;
    std::chrono::milliseconds m_autoSaveInterval{0};

    CWorkbookSetup m_setup{m_launcher}; // used on the spreadsheet thread

    std::vector<SEntry> m_entries;
    QByteArray m_configSha256;
    /// Tells the row sink of an event, from any thread.
    void NoteToSink(const QString &kind, const QByteArray &detail);
    /// Notes the spreadsheet lost once a loss, however it shows: rows held for a recovery, or
    /// rows going to the unwritten-rows file while no recovery is asked for.
    void NoteLost();
    std::atomic<bool> m_lossNoted = false; // since the run began or the spreadsheet came back
    std::vector<CETermSock *> m_tcpLinks;  // children of this object
    std::vector<std::unique_ptr<CMyCommPort>> m_serialLinks;
    std::array<int, kMaxConnections> m_connectWait{};
    /// Serial links whose port did not open at their last try, so that their lamps are red.
    std::array<bool, kMaxConnections> m_serialDown{};
    std::deque<int> m_reconnectList;
    CUnwrittenRows m_unwritten;
    CRowWriter m_writer{m_unwritten}; // lives on m_sheet's thread during a run
    CRecovery m_recovery{m_setup, m_writer};
    CRowSink *m_sink = nullptr;
    CRowArchive *m_archive = nullptr;
    mutable std::mutex m_saveMutex;
    std::optional<SWorkbookSave> m_lastSave; // of this run; written on the spreadsheet thread
    bool m_saving = false;                   // an auto-save is on its way
    quint64 m_sequence = 0;                  // of the run's last row
    bool m_bringBack = true;
    std::atomic<bool> m_lost = false;         // the spreadsheet was lost in this run
    std::atomic<bool> m_bringingBack = false; // a recovery, asked or not, is under way
    std::atomic<int> m_recoveries = 0;        // of this run
    std::vector<SRowRecord> m_arrived;        // in this turn of the event loop
    /// Per connection: its rows not yet settled, whether its link is held back for them, and a
    /// held-back serial link's data strings thrown away meanwhile.
    struct SBacklog
    {
        int waiting = 0;
        bool heldBack = false;
        qint64 thrownAway = 0;
        QByteArray firstThrownAway;
    };
    std::vector<SBacklog> m_backlog;
    void HoldBack(int i);
    void Settled(int i);
    void TellThrownAway(int i);
    bool m_handOverScheduled = false;
    std::mutex m_handBackMutex;
    std::vector<std::function<void()>> m_handedBack;
    bool m_handBackScheduled = false;
    QUuid m_runId;
    QDateTime m_runStartedAt;
    QString m_runWorkbook;
    bool m_runStarted = false; // the sink heard of this run
    QTimer m_unwrittenRetry;
    bool m_unwrittenStopAsked = false;
    CRowWriter::Away m_rowsAway = CRowWriter::Away::None; // the status line says so
    QSet<int> m_toldAway; // why rows went away, said on standard error once a run each

    QTimer m_pollTimer;
    QTimer m_autoSaveTimer;
    QTimer m_printBufferTimer;
    QTimer m_reconnectTimer;
    std::function<void(bool)> m_busy;
    std::function<bool()> m_startCancel;
    bool m_startWasCancelled = false;
    bool m_readWhileStarting = false;
    // Last, so that its thread has ended before anything it works on goes.
    CSheetThread m_sheet;
};
