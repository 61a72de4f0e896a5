#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// What a run looks like from outside, once a second: a value the engine builds on its own
// thread and hands to whoever shows it (a status page), which reads it on a thread of its own.

/// A connection's state as the monitor's lamp and the status page show it.
enum class LinkState { Disconnected, Connected, Data };

/// "disconnected", "connected" or "data": the words the outputs publish and the page shows.
const char *LinkStateName(LinkState state);

/// The lamp rule: a link known to be closed or failed is disconnected at once, whatever data
/// came shortly before; an open link is "data" while its last data string is fresh
/// (LinkLamp::IsFresh).
LinkState ConnectionState(bool linkUp, bool dataFresh);

/// The connection's facts at the moment of the snapshot.
struct SConnectionStatus
{
    int connection = 0; // connection index, 0-based; its number is connection + 1
    int slot = 0;       // the slot's position in the configuration's list, from 1; 0: unknown
    QString description;
    bool serial = false;
    QString address; // "a.b.c.d:port" or the serial port's name
    LinkState state = LinkState::Disconnected;
    bool advancedMode = false;
    /// The last row's values: weight, units and motion, or the user fields in advanced mode.
    QList<QByteArray> lastValues;
    QByteArray lastReceived;             // the last data string as it came
    std::optional<qint64> lastDataAgeMs; // nothing before the first data string of the run
    quint64 rowsWritten = 0;
    quint64 rowsKept = 0;
    quint64 notRecorded = 0; // data strings the Record setting left out
    quint64 reconnects = 0;  // times the link came up again after its first connection
    QString lastError;
};

struct SSpreadsheetStatus
{
    bool up = false;           // rows reach their sheets
    bool bringingBack = false; // a lost spreadsheet is being started again
    bool lost = false;         // lost, and its rows go to the unwritten-rows file
    QString workbook;
    QDateTime lastSave;
    QString lastSavePath;
    int recoveries = 0;
};

struct SJournalStatus
{
    bool enabled = false;
    bool writable = false;
    qint64 bytes = 0;
    qint64 freeBytes = -1; // in the data folder; -1 when it cannot be told
    qint64 waitingRows = 0;
};

struct SOutputStatus
{
    QString name;
    bool up = false;
    QDateTime since;
    qint64 rowsBehind = -1; // -1 when it cannot be told
};

/// How long rows took from their arrival to their sheet: cumulative counts, as Prometheus
/// histograms keep them.
struct SDelayHistogram
{
    static constexpr std::array<double, 12> kBounds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                       0.5,   1,    2.5,   5,    10,  30};
    std::array<quint64, kBounds.size()> below{}; // rows at most kBounds[k] seconds
    quint64 count = 0;
    double sumSeconds = 0;

    void Add(double seconds);
};

/// What the journal and the outputs say of themselves; the engine knows them only so.
class CKeepingStatus
{
public:
    virtual ~CKeepingStatus() = default;
    /// Called on the engine's thread; quick.
    virtual SJournalStatus JournalStatus() const = 0;
    virtual std::vector<SOutputStatus> OutputsStatus() const = 0;
};

/// Who is collecting: shown in the page's header.
struct SCollectorInfo
{
    QString collectorId;
    QString configuration;
    QString version;
};

struct SRunSnapshot
{
    SCollectorInfo collector;
    QString runId;
    QDateTime started;
    bool collecting = false;
    QDateTime taken;
    std::chrono::steady_clock::time_point takenSteady;
    std::vector<SConnectionStatus> connections;
    SSpreadsheetStatus sheet;
    SJournalStatus journal;
    std::vector<SOutputStatus> outputs;
    SDelayHistogram delays;
};

/// One point of a connection's weight trend.
struct STrendPoint
{
    qint64 ms = 0; // since the epoch
    double weight = 0;
};

/// The latest snapshot and the last minutes of each connection's weight, shared between the
/// thread that publishes and those that read. Every call is safe from any thread.
class CStatusBoard
{
public:
    static constexpr auto kTrendSpan = std::chrono::minutes(5);

    void Publish(std::shared_ptr<const SRunSnapshot> snapshot);
    /// The latest snapshot, or nullptr before the first.
    std::shared_ptr<const SRunSnapshot> Latest() const;
    /// Per connection index, the points taken after sinceMs, oldest first.
    std::vector<std::vector<STrendPoint>> TrendSince(qint64 sinceMs) const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const SRunSnapshot> m_latest;
    std::vector<std::deque<STrendPoint>> m_trend;
};

/// The weight of a row's values as a number, when it reads as one.
std::optional<double> WeightOf(const QList<QByteArray> &values);
