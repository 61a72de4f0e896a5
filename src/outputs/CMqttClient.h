#pragma once

#include "journal/CJournalReader.h"
#include "outputs/OutputSettings.h"
#include "outputs/OwnerLink.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <deque>
#include <map>
#include <memory>

class CMqttOutput;
class QSocketNotifier;
struct mosquitto;

/// The MQTT output's client: the broker's socket, its housekeeping timer and the journal's
/// handles, all on the thread the client lives on, which is not the engine's. It reaches its
/// output only through the link, so it may outlive it.
class CMqttClient : public QObject
{
public:
    CMqttClient(SMqttSettings settings, QString prefix, QString collectorId, QString journalPath,
                std::shared_ptr<COwnerLink<CMqttOutput>> link,
                std::shared_ptr<std::atomic<bool>> up);
    ~CMqttClient() override;

    void SetRetryPauses(SRetryPauses pauses) { m_pauses = pauses; }
    void Start();
    void Wake();
    void PublishState(int i, const QString &state);
    /// Waits a moment for acknowledgements on their way, says offline, disconnects and keeps
    /// how far the broker got.
    void Close();

private:
    struct SInFlight
    {
        qint64 position = 0;
        bool acked = false;
    };
    /// Rows, places or anchors: what was published and what the broker has acknowledged.
    struct SStream
    {
        const char *name;
        qint64 position = 0; // acknowledged, with nothing missing before it
        qint64 saved = 0;
        qint64 sent = 0;
        std::deque<SInFlight> inFlight;
        quint64 base = 0;  // entries taken off the front of inFlight so far
        bool full = false; // the last pump found more than the window took
        qint64 told = 0;   // the position the output was last told of
    };

    void Status(bool up, const QString &line);
    void Connect();
    void Drop(const QString &why);
    void DropLater(const QString &why);
    void Connected(int rc);
    void Acknowledged(int mid);
    void Pump();
    QString Fault();
    void SayUp();
    void Housekeep();
    void SavePositions();
    void TellPositions();
    void Service(int result);
    void WatchSocket();
    bool Publish(const QByteArray &topic, const QByteArray &payload, bool retain, int *mid);
    void Track(SStream &stream, int mid, qint64 position);
    QString Behind();

    SMqttSettings m_settings;
    QString m_prefix;
    QString m_collectorId;
    QString m_journalPath;
    std::shared_ptr<COwnerLink<CMqttOutput>> m_link;
    std::shared_ptr<std::atomic<bool>> m_up;
    SRetryPauses m_pauses;
    std::chrono::milliseconds m_pause{0};

    mosquitto *m_mosq = nullptr;
    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
    QTimer m_housekeeping{this};
    QTimer m_retry{this};
    bool m_connected = false;
    quint64 m_generation = 0; // of the client, so a late failure of an old one is ignored
    bool m_saidUp = false;
    bool m_pumpQueued = false;
    QString m_saidDown;
    QString m_saidFault;

    CJournalReader m_reader;
    CJournalReader m_placements; // a handle of its own, for the places
    bool m_readerOpen = false;
    SStream m_rows;
    SStream m_places;
    SStream m_anchors;
    std::map<int, std::pair<SStream *, quint64>> m_mids; // message id -> stream, entry
    std::map<int, QString> m_states;
};
