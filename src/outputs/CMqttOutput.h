#pragma once

#include "outputs/OutputSettings.h"
#include "outputs/OwnerLink.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

class CMqttClient;
class QThread;

/// Publishes the journal to an MQTT broker: each row as JSON with QoS 1 on
/// <prefix>/<connection>/row when it is journaled and its place, once it settles, on
/// <prefix>/<connection>/placement (at least once: after a broker restart a message may come
/// twice), each anchor of the journal retained on <prefix>/anchor, lamp states retained on
/// <prefix>/<connection>/state and the collector's own retained <prefix>/status, "offline" being
/// its last will. The client runs on a thread of its own, so the broker's name, the journal's locks
/// and its counts never hold up the caller's event loop. How far the broker has acknowledged is
/// kept in the journal.
class CMqttOutput : public QObject
{
    Q_OBJECT
public:
    static constexpr char kName[] = "mqtt";
    static constexpr char kPlacementsName[] = "mqtt.placements";
    static constexpr char kAnchorsName[] = "mqtt.anchors";
    static constexpr int kWindow = 200; // messages of a kind published and not yet acknowledged
    /// How long the end waits for the client's thread before it leaves it behind.
    static constexpr std::chrono::milliseconds kStopWait{3000};

    CMqttOutput(SMqttSettings settings, QString collectorId, QString journalPath,
                QObject *parent = nullptr);
    /// Says "offline" and disconnects, waiting for the client at most kStopWait.
    ~CMqttOutput() override;

    void SetRetryPauses(SRetryPauses pauses);
    /// Starts the client; a topic prefix MQTT cannot publish to (with +, # or NUL) is refused
    /// here, said by StatusChanged, and nothing starts.
    void Start();
    /// The journal holds new rows.
    void Wake();
    /// The lamp of connection index i shows state ("disconnected", "connected", "data").
    void PublishState(int i, const QString &state);
    /// Connected, and StatusChanged has said so.
    bool IsUp() const { return m_said && *m_up; }
    QString TopicPrefix() const { return m_prefix; }

signals:
    void StatusChanged(bool up, const QString &line);
    /// The broker has acknowledged every row up to position.
    void Forwarded(qint64 position);
    /// The broker has acknowledged the place of every row settled up to position.
    void PlacementsForwarded(qint64 position);
    /// The broker has acknowledged every anchor up to id.
    void AnchorsForwarded(qint64 id);

private:
    friend class CMqttClient;
    /// On this thread, what the client said: connected or not, and its line.
    void Said(bool connected, bool up, const QString &line);

    QString m_collectorId;
    QString m_prefix;
    QString m_prefixFault; // why nothing can be published under m_prefix
    std::shared_ptr<COwnerLink<CMqttOutput>> m_link;
    std::shared_ptr<std::atomic<bool>> m_up;
    QThread *m_thread = nullptr;
    CMqttClient *m_client = nullptr; // lives on m_thread, deletes itself there
    bool m_started = false;
    bool m_said = false; // the last line came from a connected client
};
