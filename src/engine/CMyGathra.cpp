/*
 * Runs the collection of data strings from TCP and serial links into a spreadsheet, on two
 * threads: the engine's and the spreadsheet's. A string passes from its link to TakeDataString,
 * which builds and filters a row, then through m_arrived to m_writer. Settled rows come back as
 * closures given to PostToEngine, which update the counts and let a held-back link be read again.
 * Work on the workbook goes through m_sheet. AllocateConnections comes first, as it drops earlier
 * settings, then the setters, then StartCollection. StopCollection reads the links out and flushes
 * before it releases anything.
 */
#include "engine/CMyGathra.h"

#include "engine/LinkName.h"

#include "config/CModalQuestions.h"
#include "config/DataFolder.h"
#include "config/DiskReserve.h"
#include "config/Windows1252.h"
#include "engine/CConnectionMonitor.h"
#include "engine/EngineLog.h"
#include "engine/LinkLamp.h"
#include "engine/WeighingId.h"
#include "links/CETermSock.h"
#include "links/CMyCommPort.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <future>
#include <malloc.h>
#include <sys/stat.h>

namespace {

constexpr int kSerialBufferSize = 260;

} // namespace

// Each timer runs its own handler; the ids remain for asking about a timer.
const CMyGathra::STimer CMyGathra::kTimers[4] = {
    {kPollTimer, &CMyGathra::m_pollTimer, &CMyGathra::OnPoll},
    {kAutoSaveTimer, &CMyGathra::m_autoSaveTimer, &CMyGathra::OnAutoSave},
    {kPrintBufferTimer, &CMyGathra::m_printBufferTimer, &CMyGathra::OnPrintBuffer},
    {kReconnectTimer, &CMyGathra::m_reconnectTimer, &CMyGathra::OnReconnect},
};

// All connections are made before the writer moves to its thread. Qt's automatic connection
// compares threads at each emit, so signals with this object as receiver arrive queued on the
// engine's thread, and those with the writer as context run on the spreadsheet thread.
CMyGathra::CMyGathra(CSheetLauncher &launcher, CConnectionMonitor &monitor,
                     CModalQuestions &questions, QObject *parent)
    : QObject(parent)
    , m_launcher(launcher)
    , m_monitor(monitor)
    , m_questions(questions)
{
    // The auto-save timer gets no period here; StartTimers gives it one from m_autoSaveInterval.
    m_pollTimer.setInterval(kPollPeriod);
    m_printBufferTimer.setInterval(kPrintBufferPeriod);
    m_reconnectTimer.setInterval(kReconnectPeriod);
    for (const STimer &timer : kTimers)
        connect(&(this->*timer.timer), &QTimer::timeout, this, timer.handler);
    // This timer is not in kTimers, so StopTimers does not touch it: BeginIntake starts it and
    // EndRun stops it, which keeps the retries going while a run winds down.
    m_unwrittenRetry.setInterval(kUnwrittenRetryPeriod);
    connect(&m_unwrittenRetry, &QTimer::timeout, this, [this] {
        m_unwritten.Retry();
        ReportUnwritten();
    });
    connect(&m_writer, &CRowWriter::RowKept, this, &CMyGathra::RowKept);
    connect(&m_writer, &CRowWriter::KeepAttempted, this, &CMyGathra::ReportUnwritten);
    connect(&m_writer, &CRowWriter::RowsAway, this, &CMyGathra::ShowRowsAway);
    // These two run where the writer does: on the spreadsheet thread.
    connect(&m_writer, &CRowWriter::Gone, &m_writer, [this] { Recover(false); });
    // Gone starts a recovery, while Lost only marks the run, so that LostRows has something to
    // give at the stop.
    connect(&m_writer, &CRowWriter::Lost, &m_writer, [this] {
        m_lost = true;
        NoteLost();
    });
    m_writer.SetSettledHandler([this](std::vector<SRowRecord> rows) {
        // One hand-over a batch, not an event a row.
        PostToEngine([this, rows = std::move(rows)] {
            const QDateTime now = QDateTime::currentDateTime();
            for (const SRowRecord &row : rows) {
                // The sink hears of rows only between RunStarted and RunEnded; a batch taken after
                // EndRun passes it by.
                if (m_sink && m_runStarted)
                    m_sink->RowSettled(row);
                // Each settled row leaves the backlog whatever its outcome, or a held-back link
                // would never be read again.
                Settled(row.connection);
                // ReleaseAll clears m_linkStatus before it takes the last batches, so this test
                // also turns away rows that settle that late. The cast makes a negative connection
                // a huge number, which fails the test too.
                if (size_t(row.connection) < m_linkStatus.size()) {
                    SLinkStatus &status = m_linkStatus[size_t(row.connection)];
                    if (row.outcome == RowOutcome::Written) {
                        ++status.written;
                        // The delay runs from arrival to this hand-over, in seconds: 1250 ms count
                        // as 1.25. If the clock was set back meanwhile the difference is negative
                        // and counts as 0.
                        m_delays.Add(std::max<qint64>(0, row.arrival.msecsTo(now)) / 1000.0);
                    } else if (row.outcome == RowOutcome::Kept) {
                        ++status.kept;
                    }
                }
                if (row.outcome == RowOutcome::Written)
                    emit RowWritten(row.connection, row.row);
            }
        });
    });
    m_writer.moveToThread(m_sheet.Thread());
}

CMyGathra::~CMyGathra()
{
    StopCollection();
}

// Leaves work for the engine's thread, in the order it was posted. Only the first item of a batch
// posts an event: three items left before the event loop turns cost one event and run one after
// the other.
void CMyGathra::PostToEngine(std::function<void()> work)
{
    const std::lock_guard lock(m_handBackMutex);
    m_handedBack.push_back(std::move(work));
    if (m_handBackScheduled)
        return;
    m_handBackScheduled = true;
    QMetaObject::invokeMethod(this, &CMyGathra::TakeFromSheetThread, Qt::QueuedConnection);
}

// Runs what the spreadsheet thread left. It is also called directly after m_sheet.Run, so that the
// caller sees the results without going back to the event loop; the event still queued then finds
// an empty list.
void CMyGathra::TakeFromSheetThread()
{
    std::vector<std::function<void()>> work;
    {
        const std::lock_guard lock(m_handBackMutex);
        // The list is swapped out under the lock and run without it, since an item may call
        // PostToEngine itself, which takes the same lock. What such an item posts goes into the
        // next batch, with an event of its own.
        work.swap(m_handedBack);
        m_handBackScheduled = false;
    }
    for (const auto &item : work)
        item();
}

// Only the last suffix is cut: "/opt/tool.v2.bin" gives "tool.v2".
QString CMyGathra::ProgramName()
{
    const QString path = QCoreApplication::applicationFilePath();
    return path.isEmpty() ? QCoreApplication::applicationName()
                          : QFileInfo(path).completeBaseName();
}

// Drops all earlier connections with their settings and makes new ones. TCP connections are
// numbered first: with 3 TCP and 2 serial, serial port 1 is connection 4. Code that goes from a
// connection to a serial port subtracts m_tcpCount.
bool CMyGathra::AllocateConnections(int tcpCount, int serialCount)
{
    ReleaseAll();
    // Counts out of range are cut down, not refused, and TCP goes first: the serial ports get at
    // most what it leaves of kMaxConnections.
    tcpCount = std::clamp(tcpCount, 0, kMaxConnections);
    serialCount = std::clamp(serialCount, 0, kMaxConnections - tcpCount);
    for (int k = 0; k < serialCount; ++k)
        m_serialLinks.push_back(std::make_unique<CMyCommPort>());
    m_entries.assign(tcpCount + serialCount, SEntry{});
    m_linkStatus.assign(m_entries.size(), SLinkStatus{});
    for (int i = 0; i < tcpCount; ++i) {
        auto *link = new CETermSock(this);
        m_tcpLinks.push_back(link);
        connect(link, &CETermSock::TermData, this, &CMyGathra::OnTermData);
        connect(link, &CETermSock::TermFailed, this, &CMyGathra::OnTermFailed);
        connect(link, &CETermSock::TermConnected, this, &CMyGathra::OnTermConnected);
        connect(link, &CETermSock::TermClosed, this, &CMyGathra::OnTermClosed);
        connect(link, &CETermSock::TermDiscarded, this, &CMyGathra::KeepDiscard);
    }
    for (int k = 0; k < serialCount; ++k)
        m_serialLinks[k]->SetDiscardHandler(
            [this, i = tcpCount + k](qint64 count, const QByteArray &first) {
                KeepDiscard(i, count, first);
            });
    m_tcpCount = tcpCount;
    m_serialCount = serialCount;
    m_state = State::Prepared;
    return true;
}

// Null for a number out of range. The pointer holds only until AllocateConnections or ReleaseAll
// changes m_entries.
CMyGathra::SEntry *CMyGathra::Entry(int i)
{
    return (i >= 0 && i < int(m_entries.size())) ? &m_entries[i] : nullptr;
}

const CMyGathra::SEntry *CMyGathra::Entry(int i) const
{
    return (i >= 0 && i < int(m_entries.size())) ? &m_entries[i] : nullptr;
}

// The address is stored as given, in network byte order, and goes to the socket that way in
// OpenLinks.
bool CMyGathra::SetTcpAddress(int i, quint32 address)
{
    if (i < 0 || i >= m_tcpCount)
        return false;
    m_entries[i].address = address;
    return true;
}

bool CMyGathra::SetTcpPortNumber(int i, int port)
{
    if (i < 0 || i >= m_tcpCount)
        return false;
    m_entries[i].port = quint16(port);
    return true;
}

// Here k counts the serial ports alone, from 0. The result tells whether the port number was
// accepted; baud code and data format are passed on either way.
bool CMyGathra::SetSerialSettings(int k, int port, int baudCode, int dataFormat)
{
    if (k < 0 || k >= m_serialCount)
        return false;
    CMyCommPort &link = *m_serialLinks[k];
    const bool mapped = link.SetPortNumber(quint8(port));
    link.SetBaudCode(quint8(baudCode));
    link.SetDataFormat(quint8(dataFormat));
    return mapped;
}

// A value outside 0 to 3600 leaves the old interval. Zero turns the auto-save off, as StartTimers
// starts that timer only for an interval above zero. A change counts from the next StartTimers.
void CMyGathra::SetAutoSaveSeconds(int seconds)
{
    if (seconds >= 0 && seconds <= 3600)
        m_autoSaveInterval = std::chrono::seconds(seconds);
}

void CMyGathra::SetSlotNumber(int i, int slot)
{
    if (SEntry *e = Entry(i))
        e->slot = slot;
    // The monitor is told for any number below kMaxConnections, even one without an entry.
    if (i >= 0 && i < kMaxConnections)
        m_monitor.SetSlotNumber(i, slot);
}

// Works for any number: without an entry it uses slot 0 and no description, so log lines can call
// it unchecked. The second argument counts connections from 1, as the unwritten rows do.
QString CMyGathra::Name(int i) const
{
    const SEntry *e = Entry(i);
    return LinkName(e ? e->slot : 0, i + 1, e ? e->description : QByteArray());
}

// The description stays in Windows-1252 bytes for the rows and is turned into a QString only for
// the window.
void CMyGathra::SetConnectionDescription(int i, const QByteArray &description)
{
    if (SEntry *e = Entry(i))
        e->description = description;
    if (i >= 0 && i < kMaxConnections)
        m_monitor.SetConnectionText(i, FromWindows1252(description));
}

bool CMyGathra::SetRecordSetting(int i, const SRecordSetting &setting)
{
    SEntry *e = Entry(i);
    if (e)
        e->filter.SetSetting(setting);
    return e != nullptr;
}

// Besides keeping the protocol, sets up the link's framing at once, so it needs the links
// AllocateConnections made.
bool CMyGathra::SetProtocol(int i, const SProtocol &protocol)
{
    SEntry *e = Entry(i);
    if (!e)
        return false;
    e->protocol = protocol;
    const char end = FrameEnd(protocol.profile);
    const bool raw = !CleansFrame(protocol.profile);
    // A connection is either TCP or serial, and TcpLink is null for a serial one. For a number
    // past both kinds the two lookups give null; Entry has already refused it above.
    if (CETermSock *link = TcpLink(i)) {
        link->SetFrameEnd(end);
        link->SetRawMode(raw);
    } else if (CMyCommPort *link = SerialLink(i - m_tcpCount)) {
        link->SetFrameEnd(end);
        link->SetRawMode(raw);
    }
    return true;
}

bool CMyGathra::SetUserFieldColumn(int i, int k, int column)
{
    SEntry *e = Entry(i);
    if (!e || k < 0 || k >= kDataFieldCount)
        return false;
    e->fieldColumn[k] = column;
    return true;
}

bool CMyGathra::SetUserFieldRange(int i, int k, int start, int end)
{
    SEntry *e = Entry(i);
    if (!e || k < 0 || k >= kDataFieldCount)
        return false;
    e->ranges[k] = {start, end};
    return true;
}

// During a run the writer's count is the live one. The entry holds only the row the run was to
// start at, which StartCollection takes over from the setup.
int CMyGathra::NextRow(int i) const
{
    if (m_writer.IsActive())
        return m_writer.NextRow(i);
    const SEntry *e = Entry(i);
    return e ? e->nextRow : 0;
}

int CMyGathra::SheetNumber(int i) const
{
    const SEntry *e = Entry(i);
    return e ? e->sheetNumber : 0;
}

// Null for a serial connection as well as for a number out of range; callers use this to tell the
// two kinds apart.
CETermSock *CMyGathra::TcpLink(int i) const
{
    return (i >= 0 && i < int(m_tcpLinks.size())) ? m_tcpLinks[i] : nullptr;
}

// Takes a port number, not a connection. Callers pass i - m_tcpCount, which is negative for a TCP
// connection and so gives null.
CMyCommPort *CMyGathra::SerialLink(int k) const
{
    return (k >= 0 && k < int(m_serialLinks.size())) ? m_serialLinks[k].get() : nullptr;
}

// ---- Start and stop ----

bool CMyGathra::StartCollection()
{
    // There are two orders of starting. Normally the spreadsheet starts first and blocks, then the
    // intake begins and the links open. With m_readWhileStarting the intake and links come first
    // and rows gather in m_arrived. False means no connections, a failed start or a cancelled one;
    // m_startWasCancelled marks the last.
    if (m_tcpCount == 0 && m_serialCount == 0)
        return false;
    m_connectWait.fill(0);
    m_startWasCancelled = false;

    // The setup fills in copies, because in an early start the engine's thread goes on using
    // m_entries while the spreadsheet thread works. The results are copied back once it is done.
    std::vector<CWorkbookSetup::SPlace> places;
    places.reserve(m_entries.size());
    for (const SEntry &e : m_entries)
        places.push_back({e.sheetNumber, e.nextRow, e.worksheet});
    // Unattended, the links are read while the spreadsheet starts: a large workbook takes its
    // time to load, and the terminals go on sending.
    const bool early = m_readWhileStarting;
    if (early)
        BeginIntake(m_workbookPath);
    CWorkbookSetup::Outcome outcome = CWorkbookSetup::Outcome::Failed;
    if (early) {
        // A local event loop keeps links and timers served while the spreadsheet starts.
        QEventLoop waiting;
        bool done = false;
        m_sheet.Post([&] {
            outcome = m_setup.Start(m_workbookPath, places, m_startCancel);
            PostToEngine([&] {
                done = true;
                waiting.quit();
            });
        });
        // The posted work refers to locals of this function, so it must not return before that
        // work is done. The loop may end for another reason than quit; then it is entered again
        // until done is set.
        while (!done)
            waiting.exec();
    } else {
        m_sheet.Run([&] { outcome = m_setup.Start(m_workbookPath, places, m_startCancel); });
    }
    m_setup.TellOperator(m_questions);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        m_entries[i].sheetNumber = places[i].sheetNumber;
        m_entries[i].nextRow = places[i].nextRow;
        m_entries[i].worksheet = places[i].worksheet;
    }
    // A failed early start still has an intake to wind up, so GiveUpIntake runs before the state
    // is set; in the normal order nothing has begun yet.
    if (outcome != CWorkbookSetup::Outcome::Ready) {
        if (early)
            GiveUpIntake();
        m_state = State::FailedStart;
        m_startWasCancelled = outcome == CWorkbookSetup::Outcome::Cancelled;
        return false;
    }
    const QString &name = m_setup.WorkbookName();
    // An early run began under m_workbookPath, the only name known then. Snapshot shows the real
    // one from here on.
    m_runWorkbook = name;
    if (!early)
        BeginIntake(name);
    // The writer must be active before HandOverArrived below, which otherwise leaves the rows in
    // m_arrived.
    BeginWriting();
    qCInfo(lcEngine, "run started: %d TCP and %d serial connections into %s", m_tcpCount,
           m_serialCount, qPrintable(name));
    if (!early)
        OpenLinks();
    // What arrived while the spreadsheet started goes first.
    HandOverArrived();
    StartTimers();
    m_monitor.SetConnectionCount(int(m_entries.size()));
    m_monitor.CreateWindow();
    m_monitor.ShowWindow();
    return true;
}

// Clears what the last run left and opens the new one, before the first link is opened:
// OnTermData, OnTermFailed and TakeDataString ignore everything while m_collecting is false.
void CMyGathra::BeginIntake(const QString &workbook)
{
    m_monitor.SetConnectionCount(int(m_entries.size()));
    // Each run starts ready for its first weighing, whatever the last one left.
    for (SEntry &e : m_entries)
        e.filter.Reset();
    m_linkStatus.assign(m_entries.size(), SLinkStatus{});
    m_delays = {};
    m_recoveries = 0;
    m_bringingBack = false;
    m_collecting = true;
    m_state = State::Collecting;
    const QDateTime started = QDateTime::currentDateTime();
    // The store for unwritten rows opens before any data can come, since a link may report a
    // discard or a start may fail before the spreadsheet is there.
    m_unwritten.Begin(GetDataFolder(), started);
    m_unwrittenStopAsked = false;
    m_rowsAway = CRowWriter::Away::None;
    m_toldAway.clear();
    m_monitor.SetStatusLine({});
    m_unwrittenRetry.start();
    BeginRun(started, workbook);
    if (m_readWhileStarting) {
        OpenLinks();
        // The links' own ticks; saves and the print-buffer check wait for the spreadsheet.
        m_pollTimer.start();
        m_reconnectTimer.start();
    }
}

// Ends the run for the sink and the unwritten rows. GiveUpIntake and later ReleaseAll may both
// come here; m_runStarted keeps the sink from hearing the end twice.
void CMyGathra::EndRun()
{
    m_unwrittenRetry.stop();
    if (m_unwritten.End() > 0)
        ReportUnwritten();
    if (m_runStarted && m_sink)
        m_sink->RunEnded();
    m_runStarted = false;
}

// TCP links only begin to connect here, so their lamps start as disconnected and change through
// OnTermConnected and OnPoll. A serial port opens or fails on the spot, and its lamp is set at
// once.
void CMyGathra::OpenLinks()
{
    for (int i = 0; i < m_tcpCount; ++i) {
        CETermSock *link = m_tcpLinks[i];
        link->SetIndex(i);
        link->SetOwner(this);
        link->SetKeepAlive(m_keepAlive);
        link->Connect(m_entries[i].address, m_entries[i].port);
        m_monitor.MarkDisconnected(i);
    }
    m_serialDown.fill(false);
    for (int k = 0; k < m_serialCount; ++k) {
        if (m_serialLinks[k]->OpenPort()) {
            LinkUp(m_tcpCount + k);
            m_monitor.MarkConnected(m_tcpCount + k);
        } else {
            LinkDown(m_tcpCount + k,
                     QStringLiteral("%1 cannot be opened").arg(m_serialLinks[k]->DevicePath()));
            m_monitor.MarkDisconnected(m_tcpCount + k);
            // Remembered for ResetConnection, which must know whether a port that opens was down
            // before.
            m_serialDown[size_t(k)] = true;
        }
    }
}

void CMyGathra::GiveUpIntake()
{
    // The spreadsheet never came: what arrived meanwhile is kept, as rows that could not be
    // written are.
    ReadEveryLink();
    m_collecting = false;
    StopTimers();
    for (int i = 0; i < m_tcpCount; ++i)
        m_tcpLinks[i]->CloseLink();
    // The exchange leaves m_arrived empty, so the later HandOverArrived in ReleaseAll does not
    // find these rows a second time.
    for (const SRowRecord &row : std::exchange(m_arrived, {}))
        m_unwritten.Append(row.connection + 1, row.description, row.stamps, row.cleaned, row.values,
                           row.slot);
    ReportUnwritten();
    EndRun();
}

// Gives the writer one lane for each connection, in the order of m_entries, so a row's connection
// number is also its lane. The settings are copied on the engine's thread, and the sheets' names
// are asked for on the spreadsheet thread.
void CMyGathra::BeginWriting()
{
    std::vector<SRowLane> lanes;
    lanes.reserve(m_entries.size());
    for (const SEntry &e : m_entries) {
        SRowLane lane;
        lane.worksheet = e.worksheet;
        lane.sheetNumber = e.sheetNumber;
        lane.nextRow = e.nextRow;
        lane.advanceRows = e.advanceRows;
        lane.advancedMode = e.advancedMode;
        lane.description = e.description;
        lane.slot = e.slot;
        lanes.push_back(std::move(lane));
    }
    m_sheet.Run([this, &lanes] {
        // Only consumers need the names; without one the start makes no extra call.
        for (SRowLane &lane : lanes) {
            if ((m_sink || m_archive) && lane.worksheet) {
                const auto sheetName = lane.worksheet->Name();
                lane.sheetName = sheetName.Ok() ? sheetName.value : QString();
            }
        }
        m_writer.Begin(std::move(lanes), nullptr);
        // Rows are held for a recovery only when it is wanted and there is an archive to learn the
        // missing rows from. Otherwise the loss is not recovered by itself, and the operator may
        // ask through BringBack.
        m_writer.SetHoldWhenGone(m_archive && m_bringBack);
    });
}

// Resets the state that belongs to one run and tells the sink of it. The lock is needed because
// the spreadsheet thread writes m_lastSave.
void CMyGathra::BeginRun(const QDateTime &started, const QString &workbook)
{
    {
        const std::lock_guard lock(m_saveMutex);
        m_lastSave.reset();
    }
    m_saving = false;
    m_arrived.clear();
    m_backlog.assign(m_entries.size(), {});
    // TakeDataString raises this before use, so the first recorded row of a run is number 1.
    m_sequence = 0;
    m_recovery.SetArchive(m_archive);
    m_recovery.Begin();
    m_lost = false;
    m_lossNoted = false;
    m_runId = QUuid::createUuid();
    m_runStartedAt = started;
    m_runWorkbook = workbook;
    if (m_sink) {
        m_sink->RunStarted({m_runId, started, workbook, m_configSha256});
        m_runStarted = true;
    }
}

// Ends the intake but keeps links and workbook, so the caller can still save. A second call
// returns at once, which lets StopCollection follow an earlier EndIntake.
void CMyGathra::EndIntake(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    if (!m_collecting)
        return;
    // Reads while m_collecting is still true; after the next line the last data strings would be
    // refused.
    ReadEveryLink();
    m_collecting = false;
    // The tally of a held-back port is otherwise written only when the port is read again, which
    // will not happen now.
    for (int i = 0; i < int(m_backlog.size()); ++i)
        TellThrownAway(i);
    HandOverArrived();
    const auto until = deadline.value_or(std::chrono::steady_clock::now() + kFinishBound);
    // Behind a save or a recovery the flush waits its turn; what it cannot write by then is kept.
    m_sheet.Run([this, until] { m_writer.Flush(until); });
    // The flush hands its settled rows back as closures. Running them here brings the counts and
    // the sink up to date before the caller goes on.
    TakeFromSheetThread();
}

// m_collecting is tested at each turn, so that if the run ends while one link is read the
// remaining ones are left alone.
void CMyGathra::ReadEveryLink()
{
    for (int i = 0; i < m_tcpCount && m_collecting; ++i)
        m_tcpLinks[i]->ReadAvailable();
    for (int k = 0; k < m_serialCount && m_collecting; ++k)
        TakeSerialData(k);
}

// The last data is read and flushed before timers and links go. The destructor calls this as well,
// also when no run was started; EndIntake then returns at once.
void CMyGathra::StopCollection()
{
    EndIntake();
    m_monitor.DestroyWindow();
    m_collecting = false;
    StopTimers();
    for (int i = 0; i < m_tcpCount; ++i) {
        m_tcpLinks[i]->CloseLink();
        // Zero keeps OnPoll from counting on towards a green lamp for a link that is closed.
        m_connectWait[i] = 0;
    }
    ReleaseAll();
    qCInfo(lcEngine, "run stopped");
}

// Frees links, writer and workbook and leaves the engine idle. AllocateConnections begins with it,
// so it must also work with nothing allocated.
void CMyGathra::ReleaseAll()
{
    for (auto &link : m_serialLinks)
        link->ClosePort();
    m_serialLinks.clear();
    m_entries.clear();
    // The links have this object as parent, yet are deleted here: otherwise those of each
    // allocation would stay until the engine itself goes.
    for (CETermSock *link : m_tcpLinks)
        delete link;
    m_tcpLinks.clear();
    m_linkStatus.clear();

    // Rows still in m_arrived must reach the writer before it ends below.
    HandOverArrived();
    m_sheet.Run([this] {
        // The writer's lanes hold worksheets of the workbook, so it ends before the setup lets go.
        m_writer.End();
        m_setup.Release();
    });
    TakeFromSheetThread();
    // Comes after the closures were taken: the rows that End settled must reach the sink before
    // RunEnded, and m_runStarted must still be set for that.
    EndRun();
    m_tcpCount = 0;
    m_serialCount = 0;
    m_collecting = false;
    m_state = State::Idle;
}

// A TCP link reconnects and reports back through its signals. A serial port is opened here and its
// lamp corrected on the spot.
void CMyGathra::ResetConnection(int i)
{
    qCInfo(lcEngine, "%s: reset by the operator", qPrintable(Name(i)));
    if (i >= 0 && i < m_tcpCount)
        m_tcpLinks[i]->Reconnect();
    else if (CMyCommPort *link = SerialLink(i - m_tcpCount)) {
        // Its lamp must not keep saying red once the port opens again, nor stay green when it
        // does not: data alone no longer lifts a known disconnection.
        bool &down = m_serialDown[size_t(i - m_tcpCount)];
        const bool open = link->OpenPort();
        if (!open) {
            LinkDown(i, QStringLiteral("%1 cannot be opened").arg(link->DevicePath()));
            m_monitor.MarkDisconnected(i);
        } else if (down) {
            LinkUp(i);
            m_monitor.MarkConnected(i);
        }
        down = !open;
    }
}

// ---- Rows ----

void CMyGathra::OnTermConnected(int i)
{
    if (i >= 0 && i < m_tcpCount) {
        // Starts the count in OnPoll. The status says up at once, but the lamp turns only after
        // the link has lasted some polls.
        m_connectWait[i] = 1;
        LinkUp(i);
    }
}

// The first connection is no reconnect: up, down, up gives a count of 1. The new upSince makes
// Snapshot disregard data from before the break.
void CMyGathra::LinkUp(int i)
{
    if (size_t(i) >= m_linkStatus.size())
        return;
    SLinkStatus &status = m_linkStatus[size_t(i)];
    if (status.everUp)
        ++status.reconnects;
    status.up = status.everUp = true;
    status.upSince = std::chrono::steady_clock::now();
}

void CMyGathra::LinkDown(int i, const QString &why)
{
    if (size_t(i) >= m_linkStatus.size())
        return;
    SLinkStatus &status = m_linkStatus[size_t(i)];
    status.up = false;
    // LinkUp does not clear this, so a link that is up again still shows why it last failed.
    status.lastError = why;
}

// A link closed by its terminal reconnects at once; one that failed waits in OnTermFailed for the
// reconnect timer.
void CMyGathra::OnTermClosed(int i)
{
    qCInfo(lcEngine, "%s: closed by its terminal; reconnecting", qPrintable(Name(i)));
    LinkDown(i, QStringLiteral("closed by the terminal"));
    m_monitor.MarkDisconnected(i);
    if (CETermSock *link = TcpLink(i))
        link->Reconnect();
}

void CMyGathra::OnTermFailed(int i)
{
    if (!m_collecting || !TcpLink(i))
        return;
    qCInfo(lcEngine, "%s: link failed; reconnecting within %d ms", qPrintable(Name(i)),
           m_reconnectTimer.interval());
    // Stops the count towards a green lamp; the next OnTermConnected starts it anew.
    m_connectWait[i] = 0;
    // A connection is listed once, so several failures before the next tick bring one reconnect.
    if (std::find(m_reconnectList.begin(), m_reconnectList.end(), i) == m_reconnectList.end())
        m_reconnectList.push_back(i);
    const QString why = TcpLink(i)->LastError();
    LinkDown(i, why.isEmpty() ? QStringLiteral("the link failed") : why);
    m_monitor.MarkDisconnected(i);
}

void CMyGathra::OnTermData(int i)
{
    if (!m_collecting)
        return;
    CETermSock *link = TcpLink(i);
    if (!link)
        return;
    // Stopped while data is taken and started again below, so that the print-buffer timer fires
    // only after a full period without TCP data.
    StopPrintBufferTimer();
    const qint32 n = link->GetPendingLength();
    if (n > 0) {
        QByteArray buffer(n, Qt::Uninitialized);
        link->TakePending(buffer.data(), n);
        TakeDataString(buffer, i);
    }
    StartPrintBufferTimer();
}

std::optional<QString> CMyGathra::MakeCellRef(int column, int row)
{
    return CRowWriter::CellReference(column, row);
}

// Turns one data string into a row, on the engine's thread. The order matters: the monitor and
// link status hear of every string, then the filter decides whether it is recorded, and only a
// recorded one counts in the backlog, gets a number and goes to the sink and the writer.
void CMyGathra::TakeDataString(QByteArrayView data, int i)
{
    if (!m_collecting || !Entry(i))
        return;
    // The moment of arrival is the row's stamp, however long its write waits.
    SEntry &e = m_entries[i];
    SRowRecord record = BuildRow(e, i, data, LocalNow());
    // A data string that is not recorded still shows the terminal is alive; it goes nowhere,
    // not even to the unwritten rows, which are for rows that should have been written.
    m_monitor.NoteDataReceived(i);
    SLinkStatus &status = m_linkStatus[size_t(i)];
    status.lastData = std::chrono::steady_clock::now();
    status.lastValues = record.values;
    status.lastReceived = record.received;
    if (!e.filter.OfferRow(record)) {
        ++status.notRecorded;
        return;
    }
    // Copied into the row now, so a later change of description or slot does not alter rows
    // already taken.
    record.description = e.description;
    record.slot = e.slot;
    // Only serial data is thrown away. A held-back TCP link has been told to stop reading, and
    // what it still hands over is recorded as usual.
    SBacklog &backlog = m_backlog[size_t(i)];
    if (backlog.heldBack && i >= m_tcpCount) {
        // A serial port must go on being read; what it brings meanwhile is counted, not kept.
        if (backlog.thrownAway == 0)
            backlog.firstThrownAway = record.received.left(64);
        backlog.thrownAway += record.received.size();
        return;
    }
    // Rows beyond the limit come here again each time, but HoldBack acts only on the first.
    if (++backlog.waiting > kMaxWaitingRows)
        HoldBack(i);
    // Its one record, before it waits for a sheet: a kill from now on loses at most the
    // journal's commit period.
    record.sequence = ++m_sequence;
    if (e.columns.weighingId != 0)
        PutCell(record, e.columns.weighingId, ShortWeighingId(m_runId, record.sequence).toLatin1());
    if (m_sink)
        m_sink->RowArrived(record);
    m_arrived.push_back(std::move(record));
    // One queued call serves all rows that come before the event loop turns, so a burst reaches
    // the writer as one batch.
    if (!m_handOverScheduled) {
        m_handOverScheduled = true;
        QMetaObject::invokeMethod(this, &CMyGathra::HandOverArrived, Qt::QueuedConnection);
    }
}

// Marks the connection as held back. For TCP the reading stops; a serial port goes on being read,
// and TakeDataString throws its rows away from here on.
void CMyGathra::HoldBack(int i)
{
    SBacklog &backlog = m_backlog[size_t(i)];
    if (backlog.heldBack)
        return;
    backlog.heldBack = true;
    qCWarning(lcEngine,
              "%s: %d rows wait for the spreadsheet; its link is not read until half of them "
              "are written",
              qPrintable(Name(i)), backlog.waiting);
    if (CETermSock *link = TcpLink(i))
        link->SetReading(false);
}

// Takes one row off the backlog. Reading resumes only at half the limit, so that a link does not
// switch on and off with each row: were kMaxWaitingRows 1000, it would stop at 1001 waiting rows
// and resume at 500.
void CMyGathra::Settled(int i)
{
    if (i < 0 || size_t(i) >= m_backlog.size())
        return;
    SBacklog &backlog = m_backlog[size_t(i)];
    --backlog.waiting;
    if (!backlog.heldBack || backlog.waiting > kMaxWaitingRows / 2)
        return;
    backlog.heldBack = false;
    qCInfo(lcEngine, "%s: its link is read again", qPrintable(Name(i)));
    // Written before reading resumes, so the notice covers just the time the connection was held
    // back.
    TellThrownAway(i);
    if (CETermSock *link = TcpLink(i))
        link->SetReading(true);
    // What the burst took is given back to the system, not kept for the next one.
    if (std::none_of(m_backlog.begin(), m_backlog.end(),
                     [](const SBacklog &b) { return b.heldBack; }))
        ::malloc_trim(0);
}

// Puts one notice with the number of bytes and the first sample among the unwritten rows, then
// clears the tally so that the next hold-back starts from zero.
void CMyGathra::TellThrownAway(int i)
{
    SBacklog &backlog = m_backlog[size_t(i)];
    if (backlog.thrownAway == 0)
        return;
    if (const SEntry *entry = Entry(i))
        m_unwritten.AppendDiscard(i + 1, entry->description, MakeStamps(), backlog.thrownAway,
                                  backlog.firstThrownAway,
                                  QStringLiteral("of data strings that came while %1 rows waited "
                                                 "for the spreadsheet")
                                      .arg(kMaxWaitingRows));
    ReportUnwritten();
    backlog.thrownAway = 0;
    backlog.firstThrownAway.clear();
}

void CMyGathra::HandOverArrived()
{
    // Cleared first, so a row that comes later schedules a new call. When this was called
    // directly, the queued call still to come finds m_arrived empty and does nothing.
    m_handOverScheduled = false;
    // Until the spreadsheet is ready, what arrives waits here.
    if (!m_arrived.empty() && m_writer.IsActive())
        m_writer.Queue(std::exchange(m_arrived, {}));
}

// Delivers the calls queued for this object and then the closures from the spreadsheet thread, for
// callers that must return with everything taken in and cannot wait for the event loop.
void CMyGathra::CatchUp()
{
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    TakeFromSheetThread();
}

// Shows where rows go while they cannot be written. The same reason again changes nothing, so the
// status line is set only when the reason changes.
void CMyGathra::ShowRowsAway(int why)
{
    const auto away = CRowWriter::Away(why);
    if (away == m_rowsAway)
        return;
    m_rowsAway = away;
    // Must follow the assignment above, as CanBringBack looks at m_rowsAway.
    OfferBringBack(away == CRowWriter::Away::NotAnswering);
    if (away == CRowWriter::Away::None) {
        m_monitor.SetStatusLine({});
        return;
    }
    const QString reason = away == CRowWriter::Away::SheetFull ? QStringLiteral("the sheet is full")
                           : away == CRowWriter::Away::Refused
                               ? QStringLiteral("the spreadsheet refuses their cells")
                               : QStringLiteral("the spreadsheet does not answer");
    const QString path = m_unwritten.Path();
    const QString file = QFileInfo(path).fileName();
    // A lost spreadsheet is what an operator must not miss: said first, in plain words.
    m_monitor.SetStatusLine(
        away == CRowWriter::Away::NotAnswering
            ? QStringLiteral("The spreadsheet is lost: rows are kept in %1.").arg(file)
            : QStringLiteral("Rows go to %1: %2.").arg(file, reason));
    // The log gets each reason once a run, even if it comes and goes; BeginIntake empties the set.
    if (!m_toldAway.contains(why)) {
        m_toldAway.insert(why);
        qCWarning(lcEngine, "Rows go to %s: %s.", qPrintable(path), qPrintable(reason));
    }
}

// Called when a link discards bytes in which no line feed came. They never became a row, so only
// their number and a sample are kept.
void CMyGathra::KeepDiscard(int i, qint64 count, const QByteArray &first)
{
    if (const SEntry *entry = Entry(i))
        m_unwritten.AppendDiscard(i + 1, entry->description, MakeStamps(), count, first,
                                  QStringLiteral("without a line feed"), entry->slot);
    ReportUnwritten();
}

void CMyGathra::ReportUnwritten()
{
    if (const QString notice = m_unwritten.TakeNotice(); !notice.isEmpty())
        qCWarning(lcEngine, "%s", qPrintable(notice));
    // The stop is asked for once a run, and as a queued call: this function is also reached from
    // the middle of taking a row, and the run must not end under its caller.
    if (m_collecting && m_unwritten.StopNeeded() && !m_unwrittenStopAsked) {
        m_unwrittenStopAsked = true;
        qCWarning(lcEngine, "%s", qPrintable(m_unwritten.StopReason()));
        QMetaObject::invokeMethod(this, &CMyGathra::StopRequested, Qt::QueuedConnection);
    }
}

// Takes one data string like a link's and returns only once the writer has flushed it and the
// results are in. It passes the same filter, so it may leave no row.
void CMyGathra::WriteDataRow(const char *data, qsizetype length, int i)
{
    if (!m_collecting || !Entry(i))
        return;
    TakeDataString(QByteArrayView(data, length), i);
    HandOverArrived();
    m_sheet.Run([this] { m_writer.Flush(); });
    CatchUp();
}

// ---- Timers ----

void CMyGathra::SetTimerPeriods(std::chrono::milliseconds poll,
                                std::chrono::milliseconds printBuffer,
                                std::chrono::milliseconds reconnect)
{
    m_pollTimer.setInterval(poll);
    m_printBufferTimer.setInterval(printBuffer);
    m_reconnectTimer.setInterval(reconnect);
}

// Null for an unknown id, so IsTimerRunning answers false and OnTimer runs no handler.
const CMyGathra::STimer *CMyGathra::FindTimer(int id)
{
    const auto found = std::find_if(std::begin(kTimers), std::end(kTimers),
                                    [id](const STimer &timer) { return timer.id == id; });
    return found == std::end(kTimers) ? nullptr : found;
}

bool CMyGathra::IsTimerRunning(int id) const
{
    const STimer *timer = FindTimer(id);
    return timer && (this->*timer->timer).isActive();
}

void CMyGathra::StartTimers()
{
    // An early start has it running already; starting it again would only put off its next tick.
    if (!m_pollTimer.isActive())
        m_pollTimer.start();
    if (m_autoSaveInterval.count() > 0)
        m_autoSaveTimer.start(m_autoSaveInterval);
    StartPrintBufferTimer();
    m_reconnectTimer.start();
}

void CMyGathra::StopTimers()
{
    m_pollTimer.stop();
    m_autoSaveTimer.stop();
    StopPrintBufferTimer();
    m_reconnectTimer.stop();
    // Links still waiting to reconnect are forgotten, or the next run would begin with them on its
    // list.
    m_reconnectList.clear();
}

// Starting a running QTimer begins its period anew, which is how incoming data puts off the next
// check. After the intake has ended it does nothing.
void CMyGathra::StartPrintBufferTimer()
{
    if (m_printBufferMode && m_collecting)
        m_printBufferTimer.start();
}

void CMyGathra::StopPrintBufferTimer()
{
    if (m_printBufferMode)
        m_printBufferTimer.stop();
}

// Runs a timer's handler at once, without its timer, and returns when its work is finished.
void CMyGathra::OnTimer(int id)
{
    if (const STimer *timer = FindTimer(id))
        (this->*timer->handler)();
    // The empty job waits behind whatever the handler posted to the spreadsheet thread; CatchUp
    // then takes the results.
    m_sheet.Run([] {});
    CatchUp();
}

void CMyGathra::Busy(bool on)
{
    if (m_busy)
        m_busy(on);
}

QString CMyGathra::FreePath(const QString &stem, const QString &extension)
{
    // Never another run's file, nor anything planted under the name: two runs that end in the
    // same second get names of their own.
    QString path = stem + extension;
    // With lstat a link counts as taken even when it points nowhere. If "a.xls" and "a-2.xls"
    // exist, the result is "a-3.xls".
    struct stat taken = {};
    for (int n = 2; ::lstat(QFile::encodeName(path).constData(), &taken) == 0; ++n)
        path = stem + QStringLiteral("-%1").arg(n) + extension;
    return path;
}

// An empty folder means the data folder. The slash is added only where it is missing, so "/data"
// and "/data/" give the same path. The time in the name goes down to the second.
QString CMyGathra::AutoSavePath(const QString &folder)
{
    QString in = folder.isEmpty() ? GetDataFolder() : folder;
    if (!in.endsWith(u'/'))
        in += u'/';
    return FreePath(in + QStringLiteral("Veltmark") +
                        QDateTime::currentDateTime().toString(QStringLiteral("yyMMddHHmmss")),
                    QStringLiteral(".xls"));
}

void CMyGathra::OnAutoSave()
{
    // The links go on being read while the spreadsheet saves; one save at a time.
    if (m_saving)
        return;
    m_saving = true;
    m_sheet.Post([this] {
        SaveOnSheetThread();
        PostToEngine([this] { m_saving = false; });
    });
}

// Saves and waits for the result: the path, or an empty string when nothing was saved.
QString CMyGathra::SaveWorkbook(const QString &folder)
{
    // A save that ends a run must find room on a disk that is all but full.
    DiskReserve::ReleaseIfLow(folder.isEmpty() ? GetDataFolder() : folder,
                              QStringLiteral("the workbook"));
    QString saved;
    m_sheet.Run([this, &saved, &folder] { saved = SaveOnSheetThread(folder); });
    // Lets the sink hear of the save before the caller goes on.
    TakeFromSheetThread();
    return saved;
}

QString CMyGathra::SaveOnSheetThread(const QString &folder)
{
    // Numbered before the call: what is written from here on is not in this file.
    const int number = m_writer.IsActive() ? m_writer.NumberNextSave() : 0;
    const QString saved = SaveWorkbookFile(folder);
    qCInfo(lcEngine, "workbook %s%s", saved.isEmpty() ? "not saved" : "saved: ", qPrintable(saved));
    // A save outside a run is returned to the caller but not noted, since m_lastSave tells which
    // rows of this run a file holds.
    if (saved.isEmpty() || !m_writer.IsActive())
        return saved;
    const SWorkbookSave save{saved, QDateTime::currentDateTime(), number};
    {
        const std::lock_guard lock(m_saveMutex);
        m_lastSave = save;
    }
    PostToEngine([this, save] {
        if (m_sink && m_runStarted)
            m_sink->WorkbookSaved(save);
    });
    return saved;
}

// Returns a copy taken under the lock, because a save on the spreadsheet thread may replace the
// value at any moment.
std::optional<SWorkbookSave> CMyGathra::LastSave() const
{
    const std::lock_guard lock(m_saveMutex);
    return m_lastSave;
}

// The operator may ask only when the engine does not recover by itself: with m_bringBack on, the
// writer holds its rows and Recover starts unasked.
bool CMyGathra::CanBringBack() const
{
    return m_collecting && m_archive && !m_bringBack && !m_bringingBack &&
           m_rowsAway == CRowWriter::Away::NotAnswering && m_recovery.CanRecover();
}

// True means that the attempt was posted, not that the spreadsheet is back; the outcome comes
// later through Recover. The flag set first makes a second request fail in CanBringBack.
bool CMyGathra::BringBack()
{
    if (!CanBringBack())
        return false;
    m_bringingBack = true;
    OfferBringBack(false);
    qCInfo(lcEngine, "the operator asked for the spreadsheet back");
    m_sheet.Post([this] {
        // If the writer cannot hold its rows, no recovery starts. The flag is then cleared before
        // the offer is renewed, as CanBringBack would refuse otherwise.
        if (m_writer.HoldToBringBack()) {
            Recover(true);
            return;
        }
        PostToEngine([this] {
            m_bringingBack = false;
            OfferBringBack(true);
        });
    });
    return true;
}

// Withdrawing works at any time; an offer is made only if CanBringBack still agrees.
void CMyGathra::OfferBringBack(bool offered)
{
    m_monitor.OfferBringBack(offered && CanBringBack());
}

void CMyGathra::NoteToSink(const QString &kind, const QByteArray &detail)
{
    // The sink hears everything on the engine's thread, in order with the rows.
    PostToEngine([this, kind, detail] {
        if (m_sink)
            m_sink->Noted(kind, detail);
    });
}

// The loss may be noticed both by the Lost signal and by Recover. The exchange lets only the first
// of them through, so a loss is noted once until BeginRun or a successful recovery clears the
// flag.
void CMyGathra::NoteLost()
{
    if (!m_lossNoted.exchange(true))
        NoteToSink(QStringLiteral("spreadsheet lost"), {});
}

// Runs on the spreadsheet thread, for a loss the writer found or, with asked set, at the
// operator's wish. Its changes to the monitor go through PostToEngine, and the steps are shown
// there only when asked.
void CMyGathra::Recover(bool asked)
{
    // The archive must have heard of every row settled here before it is asked what the
    // workbook lacks; an engine that waits for this thread itself lets it go on after a while.
    auto delivered = std::make_shared<std::promise<void>>();
    std::future<void> handedOver = delivered->get_future();
    PostToEngine([this, delivered] {
        Busy(true);
        delivered->set_value();
    });
    handedOver.wait_for(kHandOverWait);
    m_bringingBack = true;
    ++m_recoveries;
    NoteLost();
    // The recovery works on a copy and may change it; the result is stored under the lock below.
    std::optional<SWorkbookSave> lastSave = LastSave();
    const CRecovery::Outcome outcome = m_recovery.Run(
        lastSave,
        [this, asked](const QString &text) {
            emit RecoveryStep(text);
            // The window program shows the steps the operator asked for where the loss showed.
            if (asked)
                PostToEngine([this, text] { m_monitor.SetStatusLine(text); });
        },
        asked);
    // The next loss is a new one and gets its own note.
    if (outcome == CRecovery::Outcome::Back)
        m_lossNoted = false;
    NoteToSink(outcome == CRecovery::Outcome::Back ? QStringLiteral("spreadsheet brought back")
               : outcome == CRecovery::Outcome::GaveUp
                   ? QStringLiteral("spreadsheet not brought back")
                   : QStringLiteral("spreadsheet lost again"),
               {});
    {
        const std::lock_guard lock(m_saveMutex);
        m_lastSave = lastSave;
    }
    // Stays set when another attempt follows, so that Snapshot shows no gap and BringBack is
    // refused between the two.
    m_bringingBack = outcome == CRecovery::Outcome::Again;
    PostToEngine([this] { Busy(false); });
    if (outcome == CRecovery::Outcome::Again) {
        // The next attempt is a job of its own, not a loop, which gives other work for this thread
        // a turn in between.
        m_sheet.Post([this, asked] { Recover(asked); });
        return;
    }
    if (!asked)
        return;
    if (outcome == CRecovery::Outcome::Back)
        m_lost = false; // what it lacked it holds again: nothing to offer at the stop for it
    PostToEngine([this, back = outcome == CRecovery::Outcome::Back] {
        m_bringingBack = false;
        if (back) {
            m_rowsAway = CRowWriter::Away::None;
            m_monitor.SetStatusLine({});
        } else {
            // The rows go on to the unwritten-rows file; the operator may try again.
            OfferBringBack(true);
        }
    });
}

// No value means that nothing was lost or that there is no archive to ask. An empty list is
// different: a loss, but no row missing.
std::optional<std::vector<SRowRecord>> CMyGathra::LostRows() const
{
    if (!m_lost)
        return std::nullopt;
    return UnsavedRows();
}

// The rows the last save does not hold, placed for a new workbook. Without a save LastSave is
// empty, and the archive is asked with that.
std::optional<std::vector<SRowRecord>> CMyGathra::UnsavedRows() const
{
    if (!m_archive)
        return std::nullopt;
    auto rows = m_archive->RowsMissingFrom(LastSave());
    if (rows)
        PlaceKeptRows(*rows);
    return rows;
}

// If rows 5 to 7 of a sheet are written and three kept rows all say 8, they become 8, 9 and 10. On
// a sheet without written rows, the first kept row's own number is the start and the rest follow
// it.
void CMyGathra::PlaceKeptRows(std::vector<SRowRecord> &rows)
{
    // Rows kept while the spreadsheet was gone did not move on, so they share a row; in the new
    // workbook they follow the written ones of their sheet, in order of arrival (the archive's).
    std::map<QString, int> next;
    // The first pass finds the row after the last written one of each sheet, before any kept row
    // is placed. It goes by sheet, not by connection, because connections may share a sheet.
    for (const SRowRecord &row : rows)
        if (row.outcome == RowOutcome::Written)
            next[row.sheetName] = std::max(next[row.sheetName], row.row + 1);
    for (SRowRecord &row : rows) {
        if (row.outcome == RowOutcome::Written)
            continue;
        int &free = next[row.sheetName];
        // Zero is the map's value for a sheet not met before, here one without a written row.
        if (free == 0)
            free = row.row;
        row.row = free++;
    }
}

bool CMyGathra::WriteToNewWorkbook(const std::vector<SRowRecord> &rows)
{
    bool written = false;
    m_sheet.Run([&] { written = WriteToNewWorkbookOnSheetThread(rows); });
    return written;
}

bool CMyGathra::WriteToNewWorkbookOnSheetThread(const std::vector<SRowRecord> &rows)
{
    const auto application = m_launcher.Create();
    return application.Ok() && WriteToNewWorkbook(*application.value, rows);
}

// Fills a new workbook with the rows, one sheet for each sheet name, and returns it, or null when
// a step fails.
std::shared_ptr<CWorkbook> CMyGathra::WriteToNewWorkbook(CSheetApplication &application,
                                                         const std::vector<SRowRecord> &rows)
{
    // A step that fails passes its status on to the next, so testing the last result covers all
    // three.
    const auto workbooks = application.Workbooks();
    const auto book = workbooks.Ok() ? workbooks.value->Add()
                                     : SSheetResult<std::shared_ptr<CWorkbook>>(workbooks.status);
    const auto list =
        book.Ok() ? book.value->Sheets() : SSheetResult<std::shared_ptr<CSheetList>>(book.status);
    if (!list.Ok())
        return nullptr;
    application.SetUserControl(false);
    // The new workbook's own first sheet takes the first name; the others are added.
    std::map<QString, std::shared_ptr<CWorksheet>> byName;
    for (const SRowRecord &row : rows) {
        if (byName.count(row.sheetName))
            continue;
        // Sheets are counted from 1.
        const auto sheet = byName.empty() ? list.value->Item(1) : list.value->Add();
        if (!sheet.Ok() || !sheet.value->SetName(row.sheetName).Ok())
            return nullptr;
        byName.emplace(row.sheetName, sheet.value);
    }
    // A negative result means that the writing failed. Each sheet name was entered above, so the
    // lookup always finds its sheet.
    const bool written = CRowWriter::WriteAt(rows, [&](const SRowRecord &row) {
                             return byName[row.sheetName];
                         }) >= 0;
    application.SetUserControl(true);
    return written ? book.value : nullptr;
}

// A workbook with a name is saved in place, unless a folder is given. Otherwise it gets a new path
// and counts as named from then on, so the first auto-save picks a file and the later ones go to
// that same file.
QString CMyGathra::SaveWorkbookFile(const QString &folder)
{
    const std::shared_ptr<CWorkbook> workbook = m_setup.Workbook();
    if (!workbook)
        return {};
    if (m_setup.WorkbookNamed() && folder.isEmpty()) {
        if (!workbook->Save().Ok())
            return {};
        const auto name = workbook->FullName();
        // The file is saved even if its name cannot be read. Callers take an empty string for a
        // failed save, so some text must be returned.
        return name.Ok() ? name.value : QStringLiteral("its own name");
    }
    const QString path = AutoSavePath(folder);
    // LibreOffice would store through a link planted under the name.
    struct stat planted = {};
    if (::lstat(QFile::encodeName(path).constData(), &planted) == 0 && S_ISLNK(planted.st_mode)) {
        qCWarning(lcEngine, "%s is a symbolic link: the workbook is not saved through it",
                  qPrintable(path));
        return {};
    }
    if (!workbook->SaveAs(path).Ok())
        return {};
    m_setup.SetWorkbookNamed();
    return path;
}

void CMyGathra::OnPrintBuffer()
{
    m_sheet.Post([this] { CheckSpreadsheet(); });
}

// Asks the first worksheet something small, on the spreadsheet thread; only whether it answers
// counts, not what. No sheet at all counts as gone. The result goes to Poll on the engine's
// thread.
void CMyGathra::CheckSpreadsheet()
{
    // A check asked for while the spreadsheet still starts waits for the next tick.
    if (!m_writer.IsActive())
        return;
    const std::vector<SRowLane> &lanes = m_writer.Lanes();
    const std::shared_ptr<CWorksheet> first = lanes.empty() ? nullptr : lanes.front().worksheet;
    const auto answer = first ? first->Visible() : SSheetResult<bool>(SSheetStatus::Gone({}));
    if (!answer.Ok() && m_archive && m_bringBack && m_recovery.CanRecover()) {
        // Brought back instead, as a write that found it gone would.
        m_writer.HoldNow();
        return;
    }
    PostToEngine(
        [this, answers = answer.Ok(), why = answer.status.message] { Poll(answers, why); });
}

void CMyGathra::Poll(bool spreadsheetAnswers, const QString &why)
{
    // The run may have ended while the answer was on its way.
    if (!m_collecting)
        return;
    if (!spreadsheetAnswers) {
        qCWarning(lcEngine, "the spreadsheet does not answer (%s); the run must stop",
                  qPrintable(why));
        QMetaObject::invokeMethod(this, &CMyGathra::StopRequested, Qt::QueuedConnection);
        return;
    }
    for (int i = 0; i < int(m_entries.size()); ++i) {
        // A continuous stream needs no poll, and some command sets take "D" as display text.
        const QByteArray poll = Commands(m_entries[i].protocol.profile).poll;
        if (poll.isEmpty())
            continue;
        if (CETermSock *link = TcpLink(i))
            link->Send(poll.constData(), qint32(poll.size()));
        else if (CMyCommPort *link = SerialLink(i - m_tcpCount))
            link->WriteBytes(poll.constData(), qint32(poll.size()));
    }
}

void CMyGathra::OnReconnect()
{
    Busy(true);
    while (!m_reconnectList.empty()) {
        const int i = m_reconnectList.front();
        // Taken off the list before the attempt, since OnTermFailed does not add a connection that
        // is still on it.
        m_reconnectList.pop_front();
        qCDebug(lcEngine, "%s: reconnecting", qPrintable(Name(i)));
        if (CETermSock *link = TcpLink(i))
            link->Reconnect();
    }
    Busy(false);
}

// Takes all complete data strings a port has. Serial ports are read here at each poll, and once
// more by ReadEveryLink when the intake ends.
void CMyGathra::TakeSerialData(int k)
{
    char buffer[kSerialBufferSize] = {};
    CMyCommPort &link = *m_serialLinks[k];
    link.ReadPending();
    // One byte less than the buffer is asked for, so the zeroed last byte remains to end the text
    // for strlen.
    while (m_collecting && link.GetDataString(buffer, kSerialBufferSize - 1)) {
        StopPrintBufferTimer();
        // A data string ends at its frame end; a NUL byte inside it is data like any other.
        const char *end =
            static_cast<const char *>(std::memchr(buffer, link.FrameEnd(), sizeof buffer));
        // The frame end belongs to the string: found at index 9, it gives a length of 10. Without
        // one, the text up to the first NUL is taken.
        const qsizetype length = end ? end - buffer + 1 : qsizetype(std::strlen(buffer));
        TakeDataString(QByteArrayView(buffer, length), m_tcpCount + k);
    }
    // This runs at each poll, with or without data. Restarting a running timer here would keep
    // putting off the print-buffer check, so it is started only when stopped.
    if (!m_printBufferTimer.isActive())
        StartPrintBufferTimer();
}

void CMyGathra::OnPoll()
{
    Busy(true);
    for (int k = 0; k < m_serialCount && m_collecting; ++k)
        TakeSerialData(k);
    for (int i = 0; i < m_tcpCount; ++i) {
        int &wait = m_connectWait[i];
        // Zero means not connected, and kConnectedAfterPolls means already marked. Were that 3, a
        // new link would go from 1 to 2 at the first poll and to 3 at the second, which turns the
        // lamp once.
        if (wait >= 1 && wait < kConnectedAfterPolls && ++wait == kConnectedAfterPolls)
            m_monitor.MarkConnected(i);
    }
    Busy(false);
}

// ---- Status ----

SRunSnapshot CMyGathra::Snapshot() const
{
    // Copies the state for display. After ReleaseAll there are no entries, so the list of
    // connections is empty while the data of the last run, such as its id and start, remains.
    SRunSnapshot snapshot;
    snapshot.runId = m_runId.toString(QUuid::WithoutBraces);
    snapshot.collecting = m_collecting;
    snapshot.started = m_runStartedAt;
    const auto now = std::chrono::steady_clock::now();
    snapshot.connections.reserve(m_entries.size());
    for (size_t i = 0; i < m_entries.size() && i < m_linkStatus.size(); ++i) {
        const SEntry &e = m_entries[i];
        const SLinkStatus &status = m_linkStatus[i];
        SConnectionStatus c;
        c.connection = int(i);
        c.slot = e.slot;
        c.description = FromWindows1252(e.description);
        c.serial = int(i) >= m_tcpCount;
        // The address is kept in network byte order, as the socket takes it.
        c.address = c.serial ? m_serialLinks[i - size_t(m_tcpCount)]->DevicePath()
                             : QStringLiteral("%1.%2.%3.%4:%5")
                                   .arg(qFromBigEndian(e.address) >> 24)
                                   .arg((qFromBigEndian(e.address) >> 16) & 0xFF)
                                   .arg((qFromBigEndian(e.address) >> 8) & 0xFF)
                                   .arg(qFromBigEndian(e.address) & 0xFF)
                                   .arg(e.port);
        // What came before the link was lost says nothing of the link it has now.
        const bool fresh = status.lastData && *status.lastData >= status.upSince &&
                           LinkLamp::IsFresh(std::chrono::duration_cast<std::chrono::seconds>(
                               now - *status.lastData));
        c.state = ConnectionState(status.up, fresh);
        c.advancedMode = e.advancedMode;
        c.lastValues = status.lastValues;
        c.lastReceived = status.lastReceived;
        // Without any data yet, the age keeps its default value.
        if (status.lastData)
            c.lastDataAgeMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - *status.lastData)
                    .count();
        c.rowsWritten = status.written;
        c.rowsKept = status.kept;
        c.notRecorded = status.notRecorded;
        c.reconnects = status.reconnects;
        c.lastError = status.lastError;
        snapshot.connections.push_back(std::move(c));
    }
    SSpreadsheetStatus &sheet = snapshot.sheet;
    sheet.lost = m_lost;
    sheet.bringingBack = m_bringingBack;
    // A full sheet or refused cells still count as up, since the spreadsheet answers; only one
    // that does not answer, is lost or is being brought back is down.
    sheet.up = m_collecting && m_writer.IsActive() && !sheet.lost && !sheet.bringingBack &&
               m_rowsAway != CRowWriter::Away::NotAnswering;
    sheet.workbook = m_runWorkbook;
    sheet.recoveries = m_recoveries;
    // Until the first noted save of the run, both fields stay as they were made.
    if (const auto save = LastSave()) {
        sheet.lastSave = save->saved;
        sheet.lastSavePath = save->path;
    }
    snapshot.delays = m_delays;
    return snapshot;
}
