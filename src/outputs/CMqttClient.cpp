/*
 * Forwards the journal's rows, placements and anchors to an MQTT broker through libmosquitto,
 * driven by Qt's event loop instead of the library's own. Connect sets the client up and
 * WatchSocket ties its socket to notifiers, whose results go to Service. Pump reads the journal
 * after each stream's sent position and publishes; Acknowledged moves position forward, and
 * Housekeep saves it. A failure ends in Drop, which goes back to the acknowledged positions and
 * starts the retry timer, so unacknowledged messages are sent again. Drop frees the client and
 * must not run inside a library callback, hence DropLater.
 */
#include "outputs/CMqttClient.h"

#include "outputs/CMqttOutput.h"
#include "outputs/CloseOnExec.h"
#include "outputs/OutputFault.h"
#include "outputs/OutputRow.h"

#include <QFile>
#include <QSocketNotifier>

#include <cstring>

#include <mosquitto.h>
#include <openssl/ssl.h>

namespace {

// Also the interval at which positions are saved: after a crash, rows acknowledged since the last
// tick are sent once more.
constexpr auto kHousekeepingPeriod = std::chrono::milliseconds(100);
constexpr int kKeepAliveSeconds = 30;

void InitLibrary()
{
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    (void)done;
}

// For MOSQ_ERR_ERRNO the reason is in errno, so call this before anything else can overwrite it.
QString ErrorText(int rc)
{
    return rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(strerror(errno))
                                : QString::fromUtf8(mosquitto_strerror(rc));
}

} // namespace

CMqttClient::CMqttClient(SMqttSettings settings, QString prefix, QString collectorId,
                         QString journalPath, std::shared_ptr<COwnerLink<CMqttOutput>> link,
                         std::shared_ptr<std::atomic<bool>> up)
    : m_settings(std::move(settings))
    , m_prefix(std::move(prefix))
    , m_collectorId(std::move(collectorId))
    , m_journalPath(std::move(journalPath))
    , m_link(std::move(link))
    , m_up(std::move(up))
    , m_rows{CMqttOutput::kName}
    , m_places{CMqttOutput::kPlacementsName}
    , m_anchors{CMqttOutput::kAnchorsName}
{
    m_housekeeping.setInterval(kHousekeepingPeriod);
    connect(&m_housekeeping, &QTimer::timeout, this, &CMqttClient::Housekeep);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &CMqttClient::Connect);
}

// The notifiers go first, since mosquitto_destroy closes the socket they watch. Close does more:
// it says offline and saves the positions.
CMqttClient::~CMqttClient()
{
    m_read.reset();
    m_write.reset();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

void CMqttClient::Close()
{
    m_housekeeping.stop();
    m_retry.stop();
    // Ten rounds of at most 50 ms bound the wait to about half a second when the broker is silent.
    if (m_mosq && m_connected) {
        // Acknowledgements on their way are waited for a moment, so rows the broker has are
        // not sent again at the next start.
        for (int i = 0; i < 10 &&
                        !(m_rows.inFlight.empty() && m_places.inFlight.empty() &&
                          m_anchors.inFlight.empty()) &&
                        m_connected;
             ++i)
            if (mosquitto_loop(m_mosq, 50, 1) != MOSQ_ERR_SUCCESS)
                break;
        // A will is only sent for a connection lost; an orderly end says offline itself.
        Publish((m_prefix + QStringLiteral("/status")).toUtf8(), "offline", true, nullptr);
        mosquitto_disconnect(m_mosq);
        // The offline message and the disconnect may still be queued, so up to 20 writes push them
        // out before the client is destroyed.
        for (int i = 0; i < 20 && mosquitto_want_write(m_mosq); ++i)
            if (mosquitto_loop_write(m_mosq, 1) != MOSQ_ERR_SUCCESS)
                break;
    }
    m_read.reset();
    m_write.reset();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
    m_connected = false;
    *m_up = false;
    SavePositions();
}

void CMqttClient::Status(bool up, const QString &line)
{
    m_link->Post(
        [connected = m_connected, up, line](CMqttOutput &o) { o.Said(connected, up, line); });
}

void CMqttClient::Start()
{
    InitLibrary();
    m_pause = m_pauses.first;
    m_housekeeping.start();
    Connect();
}

void CMqttClient::Wake()
{
    // Rows that come while disconnected stay in the journal, and Connected queues a Pump for them.
    if (m_connected)
        Pump();
}

// Runs at the start and at each retry, and expects m_mosq to be null, as Drop leaves it. Each
// early return has called Drop, which sets the time of the next try.
void CMqttClient::Connect()
{
    if (!m_readerOpen) {
        m_readerOpen = m_reader.Open(m_journalPath) && m_placements.Open(m_journalPath);
        if (!m_readerOpen) {
            const QString error =
                m_reader.Error().isEmpty() ? m_placements.Error() : m_reader.Error();
            Drop(QStringLiteral("the journal cannot be read (%1)").arg(error));
            return;
        }
        // Done once, when the readers open: later tries keep the positions in memory, which may be
        // ahead of the saved ones.
        for (SStream *stream : {&m_rows, &m_places, &m_anchors})
            stream->position = stream->saved = stream->sent = stream->told =
                m_reader.OutputPosition(QLatin1String(stream->name));
    }
    // Read at each try, so a corrected password file is taken up without a restart.
    const SPasswordRead password = ReadPasswordFile(m_settings.passwordFile);
    if (!password.ok) {
        Drop(password.why);
        return;
    }
    const QByteArray clientId = m_settings.clientId.toUtf8();
    // Without an id the library makes one up, which it allows only with a clean session. The
    // broker then keeps nothing for this client between connections; what is unacknowledged comes
    // from the journal again.
    m_mosq = mosquitto_new(clientId.isEmpty() ? nullptr : clientId.constData(), true, this);
    if (!m_mosq) {
        Drop(QStringLiteral("the MQTT client cannot be made"));
        return;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m_mosq, [](mosquitto *, void *self, int rc) {
        static_cast<CMqttClient *>(self)->Connected(rc);
    });
    mosquitto_publish_callback_set(m_mosq, [](mosquitto *, void *self, int mid) {
        static_cast<CMqttClient *>(self)->Acknowledged(mid);
    });
    if (!m_settings.user.isEmpty())
        mosquitto_username_pw_set(m_mosq, m_settings.user.toUtf8().constData(),
                                  password.password.isEmpty() ? nullptr
                                                              : password.password.constData());
    if (!m_settings.caFile.isEmpty()) {
        const int rc = mosquitto_tls_set(m_mosq, QFile::encodeName(m_settings.caFile).constData(),
                                         nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            Drop(QStringLiteral("the CA file %1 cannot be used (%2)")
                     .arg(m_settings.caFile, QString::fromUtf8(mosquitto_strerror(rc))));
            return;
        }
    }
    // The will travels in the packet that opens the session, so it must be set before connecting.
    // 7 is the length of "offline".
    const QByteArray willTopic = (m_prefix + QStringLiteral("/status")).toUtf8();
    mosquitto_will_set(m_mosq, willTopic.constData(), 7, "offline", 1, true);
    // Resolves the broker's name, which may take a while: this is not the engine's thread.
    const int rc = mosquitto_connect_async(m_mosq, m_settings.host.toUtf8().constData(),
                                           m_settings.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        Drop(ErrorText(rc));
        return;
    }
    WatchSocket();
}

void CMqttClient::WatchSocket()
{
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0)
        return;
    CloseOnExec(fd);
    m_read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_read.get(), &QSocketNotifier::activated, this, [this] {
        int rc = mosquitto_loop_read(m_mosq, 1);
        // Bytes TLS has already taken from the socket no longer wake the notifier.
        for (int i = 0; rc == MOSQ_ERR_SUCCESS && i < 1000; ++i) {
            // Null without TLS, which ends the loop at once. The limit of 1000 rounds hands
            // control back to the event loop under a steady stream.
            auto *ssl = static_cast<SSL *>(mosquitto_ssl_get(m_mosq));
            if (!ssl || SSL_pending(ssl) <= 0)
                break;
            rc = mosquitto_loop_read(m_mosq, 1);
        }
        Service(rc);
    });
    m_write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connect(m_write.get(), &QSocketNotifier::activated, this,
            [this] { Service(mosquitto_loop_write(m_mosq, 1)); });
    // A socket is writable most of the time, so this notifier is on only while bytes wait;
    // otherwise it would keep firing with nothing to send.
    m_write->setEnabled(mosquitto_want_write(m_mosq));
}

// Takes the result of a library call. After a failure the client stays until the queued Drop; the
// disabled read notifier is the sign by which Housekeep leaves it alone and Publish does not turn
// the write notifier on again.
void CMqttClient::Service(int result)
{
    if (!m_mosq)
        return;
    if (result != MOSQ_ERR_SUCCESS) {
        DropLater(ErrorText(result));
        // The client has closed its socket: nothing may watch it or publish until it goes.
        m_connected = false;
        *m_up = false;
        if (m_read)
            m_read->setEnabled(false);
        if (m_write)
            m_write->setEnabled(false);
        return;
    }
    if (m_write)
        m_write->setEnabled(mosquitto_want_write(m_mosq));
}

void CMqttClient::SavePositions()
{
    if (!m_readerOpen)
        return;
    // saved moves only when the write succeeded, so a failed one is tried again at the next tick.
    for (SStream *stream : {&m_rows, &m_places, &m_anchors})
        if (stream->position > stream->saved &&
            m_reader.SetOutputPosition(QLatin1String(stream->name), stream->position))
            stream->saved = stream->position;
}

// At each housekeeping tick, not at each acknowledgement: a call to the output's thread costs
// more than the acknowledgement itself.
void CMqttClient::TellPositions()
{
    for (SStream *stream : {&m_rows, &m_places, &m_anchors}) {
        if (stream->position == stream->told)
            continue;
        stream->told = stream->position;
        const int kind = stream == &m_rows ? 0 : stream == &m_places ? 1 : 2;
        m_link->Post([kind, p = stream->position](CMqttOutput &o) {
            if (kind == 0)
                emit o.Forwarded(p);
            else if (kind == 1)
                emit o.PlacementsForwarded(p);
            else
                emit o.AnchorsForwarded(p);
        });
    }
}

void CMqttClient::Housekeep()
{
    // mosquitto_loop_misc sends the keep-alive pings and notices a broker that has stopped
    // answering, so it needs regular calls even when no rows flow.
    if (m_mosq && m_read && m_read->isEnabled())
        Service(mosquitto_loop_misc(m_mosq));
    SavePositions();
    TellPositions();
    if (m_connected)
        Pump();
}

// Two failures of generation 4 queue two calls; the first Drop makes m_generation 5, so the second
// does nothing and cannot take down the next connection.
void CMqttClient::DropLater(const QString &why)
{
    // Out of the client's call stack before it goes; only the first reason of a connection.
    QMetaObject::invokeMethod(
        this,
        [this, why, generation = m_generation] {
            if (generation == m_generation && m_mosq)
                Drop(why);
        },
        Qt::QueuedConnection);
}

QString CMqttClient::Behind()
{
    return QString::number(m_readerOpen ? m_reader.CountAfter(m_rows.position) : 0);
}

void CMqttClient::Drop(const QString &why)
{
    ++m_generation;
    m_read.reset();
    m_write.reset();
    if (m_mosq) {
        mosquitto_destroy(m_mosq); // with it goes what it had queued: sent again from position
        m_mosq = nullptr;
    }
    m_connected = false;
    *m_up = false;
    m_mids.clear();
    // Back to what the broker has acknowledged: with position 40 and sent 55, rows 41 to 55 are
    // read and published again.
    for (SStream *stream : {&m_rows, &m_places, &m_anchors}) {
        stream->inFlight.clear();
        stream->sent = stream->position;
    }
    // Said when the output had been up or the reason is new; repeated tries with the same reason
    // stay silent.
    if (m_saidUp || m_saidDown != why) {
        Status(false, QStringLiteral("MQTT output down: %1; %2 rows wait in the journal; trying"
                                     " again in %3 s")
                          .arg(why, Behind())
                          .arg(double(m_pause.count()) / 1000.0));
        m_saidUp = false;
        m_saidDown = why;
        m_saidFault.clear();
    }
    // The pause doubles up to m_pauses.last: starting from 1 s, the waits are 1, 2, 4 and so on.
    // Connected sets it back once the broker has accepted.
    m_retry.start(m_pause);
    m_pause = std::min(m_pause * 2, m_pauses.last);
}

void CMqttClient::Connected(int rc)
{
    if (rc != 0) {
        DropLater(QString::fromUtf8(mosquitto_connack_string(rc)));
        return;
    }
    m_connected = true;
    *m_up = true;
    m_pause = m_pauses.first;
    m_saidUp = true;
    m_saidDown.clear();
    Publish((m_prefix + QStringLiteral("/status")).toUtf8(), "online", true, nullptr);
    // Lamp changes while disconnected were only stored in m_states, so the known states are
    // published afresh. Topics count from 1: index 0 goes to /1/state.
    for (const auto &[i, state] : m_states)
        Publish((m_prefix + QStringLiteral("/%1/state").arg(i + 1)).toUtf8(), state.toUtf8(), true,
                nullptr);
    SayUp();
    QMetaObject::invokeMethod(this, &CMqttClient::Pump, Qt::QueuedConnection);
}

// Publishes with QoS 1, so the broker acknowledges the message; a caller that tracks it passes
// mid. After false Pump must stop, as the connection is marked down and its Drop is queued.
bool CMqttClient::Publish(const QByteArray &topic, const QByteArray &payload, bool retain, int *mid)
{
    const int rc = mosquitto_publish(m_mosq, mid, topic.constData(), int(payload.size()),
                                     payload.constData(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        // Nothing of it was queued: the connection goes and the rows are sent again from
        // where the broker got.
        DropLater(QStringLiteral("publishing to %1 failed (%2)")
                      .arg(QString::fromUtf8(topic), ErrorText(rc)));
        m_connected = false;
        *m_up = false;
        return false;
    }
    if (m_write && m_read && m_read->isEnabled())
        m_write->setEnabled(mosquitto_want_write(m_mosq));
    return true;
}

void CMqttClient::PublishState(int i, const QString &state)
{
    m_states[i] = state;
    if (m_connected)
        Publish((m_prefix + QStringLiteral("/%1/state").arg(i + 1)).toUtf8(), state.toUtf8(), true,
                nullptr);
}

// Numbers a message by base plus its place, which stays valid as the front is removed: with base
// 100 and 3 in flight it gets 103; after two are removed, base is 102 and it is found at 1. Call
// it right after Publish, before the acknowledgement can be read.
void CMqttClient::Track(SStream &stream, int mid, qint64 position)
{
    m_mids[mid] = {&stream, stream.base + stream.inFlight.size()};
    stream.inFlight.push_back({position, false});
    stream.sent = position;
}

void CMqttClient::Pump()
{
    if (!m_connected || !m_mosq)
        return;
    // A journal made again mid-run holds the rows that come from then on.
    m_reader.FollowFile();
    m_placements.FollowFile();
    int room = CMqttOutput::kWindow - int(m_rows.inFlight.size());
    const std::vector<SJournalRow> rows =
        room > 0 ? m_reader.RowsAfter(m_rows.sent, room) : std::vector<SJournalRow>{};
    for (const SJournalRow &row : rows) {
        int mid = 0;
        if (!Publish((m_prefix + QStringLiteral("/%1/row").arg(row.record.connection + 1)).toUtf8(),
                     RowJson(row), false, &mid))
            return;
        Track(m_rows, mid, row.position);
    }
    // As many rows as asked for means more may wait, and so may a window without room;
    // Acknowledged then pumps again. With room 10, 10 rows set full and 7 do not.
    m_rows.full = room <= 0 || rows.size() == size_t(room);
    // A place follows its row's message.
    room = CMqttOutput::kWindow - int(m_places.inFlight.size());
    const std::vector<SJournalPlacement> places =
        room > 0 ? m_placements.PlacementsAfter(m_places.sent, room)
                 : std::vector<SJournalPlacement>{};
    for (const SJournalPlacement &place : places) {
        // A place whose row has not been published waits for a later Pump: rowPosition 58 is held
        // back while m_rows.sent is 55.
        if (place.rowPosition > m_rows.sent)
            break;
        int mid = 0;
        if (!Publish(
                (m_prefix + QStringLiteral("/%1/placement").arg(place.connection + 1)).toUtf8(),
                PlacementJson(place), false, &mid))
            return;
        Track(m_places, mid, place.position);
    }
    m_places.full = room <= 0 || places.size() == size_t(room);
    // Retained, so the newest head is what a subscriber finds first.
    room = CMqttOutput::kWindow - int(m_anchors.inFlight.size());
    const std::vector<SJournalAnchor> anchors =
        room > 0 ? m_reader.AnchorsAfter(m_anchors.sent, room) : std::vector<SJournalAnchor>{};
    for (const SJournalAnchor &anchor : anchors) {
        int mid = 0;
        if (!Publish((m_prefix + QStringLiteral("/anchor")).toUtf8(),
                     AnchorJson(anchor, m_collectorId), true, &mid))
            return;
        Track(m_anchors, mid, anchor.id);
    }
    m_anchors.full = room <= 0 || anchors.size() == size_t(room);
    // Looked at when neither rows nor places came; comparing with m_saidFault reports a fault, or
    // its end, once and not at each tick.
    if (rows.empty() && places.empty() && Fault() != m_saidFault)
        SayUp();
}

QString CMqttClient::Fault()
{
    // The rows come first: a fault in the placements is reported only when the rows have none.
    const QString fault =
        PositionFault(QStringLiteral("MQTT"), "rows", m_rows.sent, m_reader.LastPosition());
    return !fault.isEmpty() ? fault
                            : PositionFault(QStringLiteral("MQTT"), "placements", m_places.sent,
                                            m_placements.LastPlacementPosition());
}

// Up, or the fault that keeps it from forwarding what the journal has.
void CMqttClient::SayUp()
{
    m_saidFault = Fault();
    if (m_saidFault.isEmpty())
        Status(true, QStringLiteral("MQTT output up; %1 rows behind").arg(Behind()));
    else
        Status(false, m_saidFault);
}

void CMqttClient::Acknowledged(int mid)
{
    const auto it = m_mids.find(mid);
    if (it == m_mids.end())
        return; // status and lamp states
    SStream &stream = *it->second.first;
    const quint64 index = it->second.second;
    m_mids.erase(it);
    if (index < stream.base || index - stream.base >= stream.inFlight.size())
        return;
    stream.inFlight[index - stream.base].acked = true;
    // position moves only over an unbroken run from the front: with 41, 42 and 43 in flight, an
    // acknowledgement of 42 changes nothing, and that of 41 then moves it to 42. So a saved
    // position does not pass a row still unacknowledged.
    while (!stream.inFlight.empty() && stream.inFlight.front().acked) {
        stream.position = stream.inFlight.front().position;
        stream.inFlight.pop_front();
        ++stream.base;
    }
    // Room in a window that held the pump back: more at once, not at the next housekeeping
    // tick. Rows as they come are pumped when the journal commits them.
    if (stream.full && !m_pumpQueued &&
        stream.inFlight.size() <= size_t(CMqttOutput::kWindow / 2)) {
        // Queued, since this runs inside a library callback, and the flag folds a burst of
        // acknowledgements into one Pump. Waiting until half the window is free lets a journal
        // read fetch a batch, not a single row.
        m_pumpQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_pumpQueued = false;
                Pump();
            },
            Qt::QueuedConnection);
    }
}
