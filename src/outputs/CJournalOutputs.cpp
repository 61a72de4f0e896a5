/*
 * Opens the journal, starts the PostgreSQL and MQTT outputs that forward it, and keeps what is
 * known of their state. Start makes the journal first, because the outputs are given its path and
 * are woken by its Committed signal; they answer with the position they have forwarded and with
 * status lines. Those lines pass through OutputStatus to the log, the signals and the relay's
 * status line. In the other direction the relay sits between the engine and its monitor and hands
 * lamp changes to the MQTT output. JournalStatus and OutputsStatus report from this shared state.
 */
#include "outputs/CJournalOutputs.h"

#include "config/CInstallSettings.h"
#include "journal/CJournal.h"
#include "journal/JournalSettings.h"
#include "outputs/CMqttOutput.h"
#include "outputs/CPostgresOutput.h"
#include "outputs/OutputSettings.h"
#include "outputs/OutputsLog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QStringList>

#include <algorithm>
#include <cstring>

CJournalOutputs::CJournalOutputs(const CInstallSettings &settings, const QString &dataFolder,
                                 QObject *parent)
    : QObject(parent)
    , m_dataFolder(dataFolder)
    , m_postgresSettings(SPostgresSettings::FromSettings(settings))
    , m_mqttSettings(SMqttSettings::FromSettings(settings))
{
    const SJournalSettings journal = SJournalSettings::FromSettings(settings);
    m_enabled = journal.enabled;
    m_keepDays = journal.keepDays;
    m_maxMegabytes = journal.maxMegabytes;
    m_reserveMegabytes = journal.reserveMegabytes;
    m_keyFile = journal.keyFile;
    m_keyOfUser = journal.keyOfUser;
    // A settings file that cannot be opened leaves the hash empty and stops nothing.
    QFile file(settings.FilePath());
    if (file.open(QIODevice::ReadOnly))
        m_settingsSha256 = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    if (m_enabled)
        m_collectorId = ::CollectorId(settings, dataFolder);
}

CJournalOutputs::~CJournalOutputs()
{
    // The outputs read the journal; they stop first.
    m_mqtt.reset();
    m_postgres.reset();
    m_sink = nullptr;
    m_journal.reset();
}

CRowSink *CJournalOutputs::Start(CModalQuestions *questions)
{
    if (!m_enabled) {
        const QString off = QStringLiteral("the journal is off ([Journal] Enabled=false)");
        emit Line(off);
        if (m_postgresSettings.IsSet())
            emit Line(
                QStringLiteral("PostgreSQL output off: it forwards the journal, and %1").arg(off));
        if (m_mqttSettings.IsSet())
            emit Line(QStringLiteral("MQTT output off: it forwards the journal, and %1").arg(off));
        return nullptr;
    }
    CJournal::SOptions options;
    options.path = m_dataFolder + QLatin1String(kJournalFileName);
    options.collectorId = m_collectorId;
    options.keepDays = m_keepDays;
    options.maxMegabytes = m_maxMegabytes;
    options.reserveMegabytes = m_reserveMegabytes;
    options.settingsSha256 = m_settingsSha256;
    // A desktop without the system's key gets one of its own, kept with the user's settings.
    const bool make = m_keyOfUser && !QFileInfo::exists(m_keyFile);
    const auto key = make ? MakeJournalKey(m_keyFile) : ReadJournalKey(m_keyFile);
    // An unusable key does not end Start here: its error travels to the journal in keyRefused, and
    // key and keptKeys stay unset.
    if (key) {
        options.key = key.Value();
        options.keptKeys = JournalKeysAt(m_keyFile);
        if (make)
            options.keyMade = QStringLiteral("kept in %1, beside the installation settings: its "
                                             "protection is this user's own")
                                  .arg(m_keyFile);
    } else {
        options.keyRefused = key.Error();
    }
    m_journal = std::make_unique<CJournal>(options);
    m_journal->SetQuestions(questions);
    // Connected before Open, so that anything Open emits is passed on as well.
    connect(m_journal.get(), &CJournal::Failed, this, &CJournalOutputs::Line);
    // Back after a failure, moved aside when damaged, past its size limit: lines for people.
    connect(m_journal.get(), &CJournal::Notice, this, &CJournalOutputs::Line);
    // On failure the journal object is kept, so JournalStatus can still ask it for its state, but
    // m_sink stays null and no output is started.
    if (!m_journal->Open())
        return nullptr;
    m_sink = m_journal.get();
    connect(m_journal.get(), &CJournal::Committed, this,
            [this](qint64 position) { m_committed = position; });
    // Makes the slot that records how far the named output has got; OutputsStatus compares it with
    // m_committed.
    const auto forwarded = [this](const char *name) {
        return [this, name](qint64 position) {
            m_outputStates[QLatin1String(name)].forwarded = position;
        };
    };

    if (m_postgresSettings.IsSet()) {
        m_postgres =
            std::make_unique<CPostgresOutput>(m_postgresSettings, options.path, m_collectorId);
        connect(m_journal.get(), &CJournal::Committed, m_postgres.get(), &CPostgresOutput::Wake);
        connect(m_postgres.get(), &CPostgresOutput::StatusChanged, this,
                [this](bool up, const QString &line) {
                    OutputStatus(QLatin1String(CPostgresOutput::kName), up, line);
                });
        connect(m_postgres.get(), &CPostgresOutput::Forwarded, this,
                forwarded(CPostgresOutput::kName));
        connect(m_postgres.get(), &CPostgresOutput::RowRefused, this,
                [this](qint64, const QString &line) {
                    qCWarning(lcOutputs, "%s", qPrintable(line));
                    emit Line(line);
                });
        // Set before Start, so an output that has never come up counts as down since this moment:
        // OutputStatus leaves since alone while up stays false.
        m_outputStates[QLatin1String(CPostgresOutput::kName)].since = QDateTime::currentDateTime();
        m_postgres->Start();
    }
    // Refused settings make no CMqttOutput, so OutputNames leaves it out, while OutputStatus gives
    // it an entry that OutputsStatus lists as down.
    if (m_mqttSettings.IsSet() && !m_mqttSettings.refused.isEmpty()) {
        OutputStatus(QLatin1String(CMqttOutput::kName), false,
                     QStringLiteral("MQTT output off: %1").arg(m_mqttSettings.refused));
    } else if (m_mqttSettings.IsSet()) {
        m_mqtt = std::make_unique<CMqttOutput>(m_mqttSettings, m_collectorId, options.path);
        connect(m_journal.get(), &CJournal::Committed, m_mqtt.get(), &CMqttOutput::Wake);
        connect(m_mqtt.get(), &CMqttOutput::Forwarded, this, forwarded(CMqttOutput::kName));
        connect(m_mqtt.get(), &CMqttOutput::StatusChanged, this,
                [this](bool up, const QString &line) {
                    OutputStatus(QLatin1String(CMqttOutput::kName), up, line);
                });
        m_outputStates[QLatin1String(CMqttOutput::kName)].since = QDateTime::currentDateTime();
        m_mqtt->Start();
    }
    return m_journal.get();
}

QStringList CJournalOutputs::OutputNames() const
{
    QStringList names;
    if (m_postgres)
        names << QLatin1String(CPostgresOutput::kName);
    if (m_mqtt)
        names << QLatin1String(CMqttOutput::kName);
    return names;
}

CConnectionMonitor &CJournalOutputs::Relay(CConnectionMonitor &inner)
{
    // A second call destroys the relay of the first, so the reference returned earlier must no
    // longer be in use.
    m_relay = std::make_unique<CMonitorRelay>(inner, *this);
    return *m_relay;
}

// Both outputs report here. since marks the last change of up, so a second down line with another
// reason replaces the text but not the time.
void CJournalOutputs::OutputStatus(const QString &name, bool up, const QString &line)
{
    if (up)
        qCInfo(lcOutputs, "%s", qPrintable(line));
    else
        qCWarning(lcOutputs, "%s", qPrintable(line));
    emit Line(line);
    SOutputState &state = m_outputStates[name];
    if (state.up != up || !state.since.isValid())
        state.since = QDateTime::currentDateTime();
    state.up = up;
    emit OutputChanged(name, up);
    if (up)
        m_down.erase(name);
    else
        m_down[name] = line;
    // One line is built from all outputs that are down, in the order of their names; when the last
    // is back it is empty and ShowStatus leaves it out.
    if (m_relay) {
        QStringList lines;
        for (const auto &[output, down] : m_down)
            lines << down;
        m_relay->SetOutputsLine(lines.join(QStringLiteral("; ")));
    }
}

void CJournalOutputs::LampChanged(int i, const QString &state)
{
    if (m_mqtt)
        m_mqtt->PublishState(i, state);
}

void CMonitorRelay::SetConnectionCount(int n)
{
    // Forgets the lamp states, so the first mark of a link is reported again. With n = 150 there
    // are 100 entries: Note ignores links from index 100 on, while the inner monitor still gets
    // their calls.
    m_states.assign(size_t(std::clamp(n, 0, 100)), nullptr);
    m_inner.SetConnectionCount(n);
}

bool CMonitorRelay::MarkDisconnected(int i)
{
    Note(i, "disconnected");
    return m_inner.MarkDisconnected(i);
}

bool CMonitorRelay::MarkConnected(int i)
{
    Note(i, "connected");
    return m_inner.MarkConnected(i);
}

void CMonitorRelay::NoteDataReceived(int i)
{
    // Data do not lift a known disconnection, as on the monitor's lamp (LinkLamp::AtTick);
    // only the engine's word that the link is connected again does.
    const bool down = i >= 0 && size_t(i) < m_states.size() && m_states[size_t(i)] &&
                      std::strcmp(m_states[size_t(i)], "disconnected") == 0;
    if (!down)
        Note(i, "data");
    m_inner.NoteDataReceived(i);
}

QString CMonitorRelay::LampState(int i) const
{
    return i >= 0 && size_t(i) < m_states.size() && m_states[size_t(i)]
               ? QString::fromLatin1(m_states[size_t(i)])
               : QString();
}

void CMonitorRelay::SetStatusLine(const QString &text)
{
    m_engineLine = text;
    ShowStatus();
}

void CMonitorRelay::SetOutputsLine(const QString &text)
{
    m_outputsLine = text;
    ShowStatus();
}

// Either text can change alone, so both are kept and the line is built anew; an empty part leaves
// no stray separator.
void CMonitorRelay::ShowStatus()
{
    QStringList parts;
    for (const QString &part : {m_engineLine, m_outputsLine})
        if (!part.isEmpty())
            parts << part;
    m_inner.SetStatusLine(parts.join(QStringLiteral("; ")));
}

// Tells the outputs of changes only. The comparison is of pointers, not text: each state has its
// literal in one call, so a repeat carries the same address, which a second literal of the same
// text need not do. m_states keeps the pointer, so it must outlive the relay, as a literal does.
void CMonitorRelay::Note(int i, const char *state)
{
    if (i < 0 || size_t(i) >= m_states.size() || m_states[size_t(i)] == state)
        return;
    m_states[size_t(i)] = state;
    m_outputs.LampChanged(i, QString::fromLatin1(state));
}

SJournalStatus CJournalOutputs::JournalStatus() const
{
    SJournalStatus status;
    status.enabled = m_enabled;
    // Off, or not started yet: the other fields keep their defaults.
    if (!m_journal)
        return status;
    status.writable = m_journal->IsWorking();
    status.waitingRows = m_journal->Waiting();
    const QString path = m_journal->Options().path;
    // Recent commits may still be in the write-ahead file, so it counts as well; a file that is
    // not there adds 0.
    for (const char *suffix : {"", "-wal"})
        status.bytes += QFileInfo(path + QLatin1String(suffix)).size();
    const QStorageInfo storage(m_dataFolder);
    if (storage.isValid())
        status.freeBytes = storage.bytesAvailable();
    return status;
}

std::vector<SOutputStatus> CJournalOutputs::OutputsStatus() const
{
    std::vector<SOutputStatus> outputs;
    for (const auto &[name, state] : m_outputStates) {
        SOutputStatus output;
        output.name = name;
        output.up = state.up;
        output.since = state.since;
        // Both positions start at -1, not known yet, and rowsBehind then keeps its default.
        // Committed 120 and forwarded 100 give 20; an output ahead of m_committed gives 0.
        if (state.forwarded >= 0 && m_committed >= 0)
            output.rowsBehind = std::max<qint64>(0, m_committed - state.forwarded);
        outputs.push_back(output);
    }
    return outputs;
}
