#pragma once

#include "engine/CForwardingMonitor.h"
#include "engine/RunStatus.h"
#include "outputs/OutputSettings.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

class CInstallSettings;
class CJournal;
class CMonitorRelay;
class CModalQuestions;
class CMqttOutput;
class CPostgresOutput;
class CRowSink;

/// The journal and the outputs of this installation, as its settings ask for them: what a
/// collecting program makes before its engine and hands the engine as its row sink.
class CJournalOutputs : public QObject, public CKeepingStatus
{
    Q_OBJECT
public:
    /// Reads the settings; nothing runs until Start.
    CJournalOutputs(const CInstallSettings &settings, const QString &dataFolder,
                    QObject *parent = nullptr);
    ~CJournalOutputs() override;

    /// Opens the journal and starts the outputs. The sink for the engine, or nullptr when the
    /// journal is off or cannot be opened (which has been said through questions).
    CRowSink *Start(CModalQuestions *questions);
    /// What Start returned.
    CRowSink *Sink() const { return m_sink; }
    /// A monitor, kept here, that passes every call on to inner, tells the outputs of lamp
    /// changes, and shows on the status line which outputs are down.
    CConnectionMonitor &Relay(CConnectionMonitor &inner);
    /// The lamp of connection index i changed ("disconnected", "connected", "data").
    void LampChanged(int i, const QString &state);
    CJournal *Journal() const { return m_journal.get(); }
    QString CollectorId() const { return m_collectorId; }
    /// The names of the outputs Start started ("PostgreSQL", "MQTT").
    QStringList OutputNames() const;

    SJournalStatus JournalStatus() const override;
    std::vector<SOutputStatus> OutputsStatus() const override;

signals:
    /// A line for people: an output went down or came back, a row refused, the journal off.
    void Line(const QString &line);
    /// Output name went up or down (said with Line too).
    void OutputChanged(const QString &name, bool up);

private:
    QString m_dataFolder;
    QString m_collectorId;
    bool m_enabled = true;
    int m_keepDays = 90;
    qint64 m_maxMegabytes = 2048;
    qint64 m_reserveMegabytes = 0;
    QString m_keyFile;
    bool m_keyOfUser = false;
    QByteArray m_settingsSha256;
    std::unique_ptr<CJournal> m_journal;
    CRowSink *m_sink = nullptr;
    std::unique_ptr<CMonitorRelay> m_relay;
    std::map<QString, QString> m_down; // the line of each output that is down
    struct SOutputState
    {
        bool up = false;
        QDateTime since;
        qint64 forwarded = -1;
    };
    std::map<QString, SOutputState> m_outputStates;
    qint64 m_committed = -1; // the journal's last durable position
    void OutputStatus(const QString &name, bool up, const QString &line);
    std::unique_ptr<CPostgresOutput> m_postgres;
    std::unique_ptr<CMqttOutput> m_mqtt;
    SPostgresSettings m_postgresSettings;
    SMqttSettings m_mqttSettings;
};

/// A monitor that passes every call on to another and tells the outputs of lamp changes.
class CMonitorRelay : public CForwardingMonitor
{
public:
    CMonitorRelay(CConnectionMonitor &inner, CJournalOutputs &outputs)
        : CForwardingMonitor(inner)
        , m_outputs(outputs)
    {}

    void SetConnectionCount(int n) override;
    bool MarkDisconnected(int i) override;
    bool MarkConnected(int i) override;
    void NoteDataReceived(int i) override;
    void SetStatusLine(const QString &text) override;
    /// What the outputs have to say there, after what the engine has.
    void SetOutputsLine(const QString &text);
    /// What the outputs were last told of link i's lamp ("disconnected", "connected", "data"),
    /// empty before anything.
    QString LampState(int i) const;

private:
    void Note(int i, const char *state);
    void ShowStatus();

    CJournalOutputs &m_outputs;
    std::vector<const char *> m_states;
    QString m_engineLine;
    QString m_outputsLine;
};
