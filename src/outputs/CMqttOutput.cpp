/*
 * Forwards journal rows to an MQTT broker with libmosquitto, driven by the Qt event loop instead
 * of the library's own thread. Connect opens the journal reader and starts a client, WatchSocket
 * ties its socket to notifiers, and the broker's answer arrives in Connected, which queues Pump.
 * Pump publishes rows after m_sent, Acknowledged moves m_position over rows confirmed without a
 * gap, and Housekeep saves that position. A lost connection ends in Drop, which discards the
 * client, goes back to m_position and starts the retry timer.
 */
#include "outputs/CMqttOutput.h"

#include "outputs/OutputRow.h"

#include <QFile>
#include <QSocketNotifier>

#include <cstring>

#include <mosquitto.h>
#include <openssl/ssl.h>

namespace {

constexpr auto kHousekeepingPeriod = std::chrono::milliseconds(100);
constexpr int kKeepAliveSeconds = 30;

void InitLibrary()
{
    // A local static is initialised once per process, so several outputs share one library
    // initialisation.
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    (void)done;
}

} // namespace

CMqttOutput::CMqttOutput(SMqttSettings settings, QString collectorId, QString journalPath,
                         QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_collectorId(std::move(collectorId))
    , m_journalPath(std::move(journalPath))
{
    m_prefix = m_settings.topicPrefix.isEmpty() ? QStringLiteral("ponderix/") + m_collectorId
                                                : m_settings.topicPrefix;
    // Each topic adds its own slash; a prefix of "plant/" would otherwise give "plant//status",
    // which is a different topic.
    while (m_prefix.endsWith(QLatin1Char('/')))
        m_prefix.chop(1);
    m_housekeeping.setInterval(kHousekeepingPeriod);
    connect(&m_housekeeping, &QTimer::timeout, this, &CMqttOutput::Housekeep);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &CMqttOutput::Connect);
}

CMqttOutput::~CMqttOutput()
{
    if (m_mosq && m_up) {
        // Acknowledgements on their way are waited for a moment, so rows the broker has are
        // not sent again at the next start.
        for (int i = 0; i < 10 && !m_inFlight.empty() && m_up; ++i)
            if (mosquitto_loop(m_mosq, 50, 1) != MOSQ_ERR_SUCCESS)
                break;
        // A will is only sent for a connection lost; an orderly end says offline itself.
        Publish((m_prefix + QStringLiteral("/status")).toUtf8(), "offline", true, nullptr);
        mosquitto_disconnect(m_mosq);
        // The disconnect may still be waiting to be written; the number of tries is limited so
        // that a stuck socket cannot hold up the end of the program.
        for (int i = 0; i < 20 && mosquitto_want_write(m_mosq); ++i)
            if (mosquitto_loop_write(m_mosq, 1) != MOSQ_ERR_SUCCESS)
                break;
    }
    // The notifiers go first, because destroying the client closes the socket they watch.
    m_read.reset();
    m_write.reset();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
    // Acknowledgements since the last housekeeping tick are not saved yet; without this their rows
    // would be sent again.
    if (m_readerOpen && m_position > m_savedPosition)
        m_reader.SetOutputPosition(QLatin1String(kName), m_position);
}

void CMqttOutput::Start()
{
    InitLibrary();
    m_pause = m_pauses.first;
    m_housekeeping.start();
    Connect();
}

void CMqttOutput::Wake()
{
    // While the connection is down nothing is lost by returning: Connected queues a Pump that
    // reads on from m_sent.
    if (m_up)
        Pump();
}

void CMqttOutput::Connect()
{
    // The reader stays open across reconnects and the positions are loaded only once. A retry
    // therefore goes on from m_position in memory, which can be ahead of the saved one.
    if (!m_readerOpen) {
        m_readerOpen = m_reader.Open(m_journalPath);
        if (!m_readerOpen) {
            Drop(QStringLiteral("the journal cannot be read (%1)").arg(m_reader.Error()));
            return;
        }
        m_position = m_savedPosition = m_sent = m_reader.OutputPosition(QLatin1String(kName));
    }
    // Read anew for each attempt, so a changed password file takes effect without a restart.
    const SPasswordRead password = ReadPasswordFile(m_settings.passwordFile);
    if (!password.ok) {
        Drop(password.why);
        return;
    }
    const QByteArray clientId = m_settings.clientId.toUtf8();
    // A null id makes the library choose one, which it allows only with a clean session. The clean
    // session also means that the broker remembers nothing of an earlier connection, so
    // unacknowledged rows are published again from here. The last argument is what the callbacks
    // receive as self.
    m_mosq = mosquitto_new(clientId.isEmpty() ? nullptr : clientId.constData(), true, this);
    if (!m_mosq) {
        Drop(QStringLiteral("the MQTT client cannot be made"));
        return;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m_mosq, [](mosquitto *, void *self, int rc) {
        static_cast<CMqttOutput *>(self)->Connected(rc);
    });
    // For QoS 1 this callback runs when the broker has acknowledged the message, not when it has
    // been written.
    mosquitto_publish_callback_set(m_mosq, [](mosquitto *, void *self, int mid) {
        static_cast<CMqttOutput *>(self)->Acknowledged(mid);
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
    const QByteArray willTopic = (m_prefix + QStringLiteral("/status")).toUtf8();
    // The will is part of the connect request, so it must be set before connecting. The 7 is the
    // length of "offline"; it is sent with QoS 1 and retained.
    mosquitto_will_set(m_mosq, willTopic.constData(), 7, "offline", 1, true);
    // Success here only means that the attempt has begun; whether the broker accepts it is known
    // in Connected.
    const int rc = mosquitto_connect_async(m_mosq, m_settings.host.toUtf8().constData(),
                                           m_settings.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        Drop(rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(strerror(errno))
                                  : QString::fromUtf8(mosquitto_strerror(rc)));
        return;
    }
    WatchSocket();
}

void CMqttOutput::WatchSocket()
{
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0)
        return;
    m_read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_read.get(), &QSocketNotifier::activated, this, [this] {
        int rc = mosquitto_loop_read(m_mosq, 1);
        // Bytes TLS has already taken from the socket no longer wake the notifier.
        for (int i = 0; rc == MOSQ_ERR_SUCCESS && i < 1000; ++i) {
            // A connection without TLS has no SSL object and leaves the loop at once. The limit of
            // 1000 rounds lets other events have their turn under a steady flow.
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
    // Enabled only while the client has something to write, since an idle socket is nearly always
    // writable and would fire the notifier without end.
    m_write->setEnabled(mosquitto_want_write(m_mosq));
}

// Takes the result of each read, write and housekeeping call on the client, so that failures and
// the state of the write notifier are handled in one place.
void CMqttOutput::Service(int result)
{
    if (!m_mosq)
        return;
    if (result != MOSQ_ERR_SUCCESS) {
        const QString why = result == MOSQ_ERR_ERRNO
                                ? QString::fromLocal8Bit(strerror(errno))
                                : QString::fromUtf8(mosquitto_strerror(result));
        // Queued, because this may be running inside a signal of the very notifier that Drop
        // deletes.
        DropLater(why);
        // The client has closed its socket: nothing may watch it or publish until it goes.
        m_up = false;
        if (m_read)
            m_read->setEnabled(false);
        if (m_write)
            m_write->setEnabled(false);
        return;
    }
    if (m_write)
        m_write->setEnabled(mosquitto_want_write(m_mosq));
}

void CMqttOutput::Housekeep()
{
    // A disabled read notifier marks a client that has failed and waits for its Drop; it is left
    // alone until then.
    if (m_mosq && m_read && m_read->isEnabled())
        Service(mosquitto_loop_misc(m_mosq));
    // The position is saved at most once per tick instead of once per acknowledgement. If saving
    // fails m_savedPosition stays behind, and the next tick tries again.
    if (m_readerOpen && m_position > m_savedPosition &&
        m_reader.SetOutputPosition(QLatin1String(kName), m_position))
        m_savedPosition = m_position;
    if (m_up)
        Pump();
}

void CMqttOutput::DropLater(const QString &why)
{
    // Out of the client's call stack before it goes; only the first reason of a connection.
    QMetaObject::invokeMethod(
        this,
        [this, why, generation = m_generation] {
            // Drop raises m_generation. If two failures are queued under generation 5, the first
            // makes it 6 and the second finds itself out of date, so it cannot destroy the next
            // client.
            if (generation == m_generation && m_mosq)
                Drop(why);
        },
        Qt::QueuedConnection);
}

void CMqttOutput::Drop(const QString &why)
{
    ++m_generation;
    m_read.reset();
    m_write.reset();
    if (m_mosq) {
        mosquitto_destroy(m_mosq); // with it goes what it had queued: sent again from m_position
        m_mosq = nullptr;
    }
    m_up = false;
    m_inFlight.clear();
    m_mids.clear();
    // Rows published but not acknowledged count as unsent again, and their message ids died with
    // the client.
    m_sent = m_position;
    // A repeated failure for the same reason is reported once; a new reason, or a failure after
    // having been up, is reported again.
    if (m_saidUp || m_saidDown != why) {
        const qint64 behind = m_readerOpen ? m_reader.CountAfter(m_position) : 0;
        emit StatusChanged(false, QStringLiteral("MQTT output down: %1; %2 rows wait in the"
                                                 " journal; trying again in %3 s")
                                      .arg(why)
                                      .arg(behind)
                                      .arg(double(m_pause.count()) / 1000.0));
        m_saidUp = false;
        m_saidDown = why;
    }
    m_retry.start(m_pause);
    // The pause doubles up to the last one: with 1 s first and 60 s last, the waits would be 1, 2,
    // 4, 8, 16, 32 and then 60 s. Connected sets it back.
    m_pause = std::min(m_pause * 2, m_pauses.last);
}

void CMqttOutput::Connected(int rc)
{
    if (rc != 0) {
        DropLater(QString::fromUtf8(mosquitto_connack_string(rc)));
        return;
    }
    m_up = true;
    m_pause = m_pauses.first;
    m_saidUp = true;
    m_saidDown.clear();
    Publish((m_prefix + QStringLiteral("/status")).toUtf8(), "online", true, nullptr);
    // Lamp changes made while the connection was down were only remembered, so the current state
    // of each known connection is published now.
    for (const auto &[i, state] : m_states)
        Publish((m_prefix + QStringLiteral("/%1/state").arg(i + 1)).toUtf8(), state.toUtf8(), true,
                nullptr);
    emit StatusChanged(
        true,
        QStringLiteral("MQTT output up; %1 rows behind").arg(m_reader.CountAfter(m_position)));
    // Queued so that publishing rows starts after the client's connect callback has returned.
    QMetaObject::invokeMethod(this, &CMqttOutput::Pump, Qt::QueuedConnection);
}

void CMqttOutput::Publish(const QByteArray &topic, const QByteArray &payload, bool retain, int *mid)
{
    mosquitto_publish(m_mosq, mid, topic.constData(), int(payload.size()), payload.constData(), 1,
                      retain);
    // Publishing can leave bytes waiting in the client; without enabling the notifier here they
    // would stay until some other event.
    if (m_write && m_read && m_read->isEnabled())
        m_write->setEnabled(mosquitto_want_write(m_mosq));
}

void CMqttOutput::PublishState(int i, const QString &state)
{
    // Stored even when down, for Connected to publish later.
    m_states[i] = state;
    if (m_up)
        Publish((m_prefix + QStringLiteral("/%1/state").arg(i + 1)).toUtf8(), state.toUtf8(), true,
                nullptr);
}

void CMqttOutput::Pump()
{
    if (!m_up || !m_mosq)
        return;
    // With 150 rows unacknowledged the window of 200 has room for 50 more; a full window waits for
    // Acknowledged.
    const int room = kWindow - int(m_inFlight.size());
    if (room <= 0)
        return;
    for (const SJournalRow &row : m_reader.RowsAfter(m_sent, room)) {
        int mid = 0;
        Publish((m_prefix + QStringLiteral("/%1/row").arg(row.record.connection + 1)).toUtf8(),
                RowJson(row), false, &mid);
        // The index counts rows since the start, not places in the queue: with 300 taken off the
        // front and 50 in flight the next row gets 350. It stays valid while the front moves.
        m_mids[mid] = m_inFlightBase + m_inFlight.size();
        m_inFlight.push_back({row.position, false});
        m_sent = row.position;
    }
}

void CMqttOutput::Acknowledged(int mid)
{
    const auto it = m_mids.find(mid);
    if (it == m_mids.end())
        return; // status and lamp states
    const quint64 index = it->second;
    m_mids.erase(it);
    if (index < m_inFlightBase || index - m_inFlightBase >= m_inFlight.size())
        return;
    // Acknowledgements may come out of order. With rows 41, 42 and 43 in flight, one for 42 only
    // marks it; the one for 41 then moves m_position to 42, and 43 stays in the queue.
    m_inFlight[index - m_inFlightBase].acked = true;
    const qint64 before = m_position;
    while (!m_inFlight.empty() && m_inFlight.front().acked) {
        m_position = m_inFlight.front().position;
        m_inFlight.pop_front();
        ++m_inFlightBase;
    }
    if (m_position != before)
        emit Forwarded(m_position);
    // Room in the window: more rows at once, not at the next housekeeping tick.
    if (!m_pumpQueued && m_inFlight.size() <= size_t(kWindow / 2)) {
        // The flag folds a burst of acknowledgements into one queued Pump. Waiting until at most
        // 100 rows are in flight lets it read the journal in larger pieces rather than row by row.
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
