#pragma once

#include "journal/CJournalReader.h"
#include "outputs/OutputSettings.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>

class QSocketNotifier;
struct mosquitto;

/// Publishes the journal to an MQTT broker: each row as JSON with QoS 1 on
/// <prefix>/<connection>/row (at least once: after a broker restart a row may come twice), lamp
/// states retained on <prefix>/<connection>/state and the collector's own retained
/// <prefix>/status, "offline" being its last will. Runs on the thread it lives on, through the
/// client's socket and a housekeeping timer; no thread of its own. How far the broker has
/// acknowledged is kept in the journal.
class CMqttOutput : public QObject
{
    Q_OBJECT
public:
    static constexpr char kName[] = "mqtt";
    static constexpr int kWindow = 200; // rows published and not yet acknowledged

    CMqttOutput(SMqttSettings settings, QString collectorId, QString journalPath,
                QObject *parent = nullptr);
    /// Says "offline" and disconnects.
    ~CMqttOutput() override;

    void SetRetryPauses(SRetryPauses pauses) { m_pauses = pauses; }
    void Start();
    /// The journal holds new rows.
    void Wake();
    /// The lamp of connection index i shows state ("disconnected", "connected", "data").
    void PublishState(int i, const QString &state);
    bool IsUp() const { return m_up; }
    QString TopicPrefix() const { return m_prefix; }

signals:
    void StatusChanged(bool up, const QString &line);
    /// The broker has acknowledged every row up to position.
    void Forwarded(qint64 position);

private:
    struct SInFlight
    {
        qint64 position = 0;
        bool acked = false;
    };

    void Connect();
    void Drop(const QString &why);
    void DropLater(const QString &why);
    void Connected(int rc);
    void Acknowledged(int mid);
    void Pump();
    void Housekeep();
    void Service(int result);
    void WatchSocket();
    void Publish(const QByteArray &topic, const QByteArray &payload, bool retain, int *mid);

    SMqttSettings m_settings;
    QString m_collectorId;
    QString m_journalPath;
    QString m_prefix;
    SRetryPauses m_pauses;
    std::chrono::milliseconds m_pause{0};

    mosquitto *m_mosq = nullptr;
    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
    QTimer m_housekeeping;
    QTimer m_retry;
    bool m_up = false;
    quint64 m_generation = 0; // of the client, so a late failure of an old one is ignored
    bool m_saidUp = false;
    bool m_pumpQueued = false;
    QString m_saidDown;

    CJournalReader m_reader;
    bool m_readerOpen = false;
    qint64 m_position = 0; // acknowledged, with nothing missing before it
    qint64 m_savedPosition = 0;
    qint64 m_sent = 0;
    std::deque<SInFlight> m_inFlight;
    std::map<int, size_t> m_mids; // message id -> index from m_inFlightBase
    quint64 m_inFlightBase = 0;   // rows taken off the front of m_inFlight so far
    std::map<int, QString> m_states;
};
