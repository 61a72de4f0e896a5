#include "outputs/CMqttOutput.h"

#include "outputs/CMqttClient.h"
#include "outputs/OutputsLog.h"

#include <QThread>

CMqttOutput::CMqttOutput(SMqttSettings settings, QString collectorId, QString journalPath,
                         QObject *parent)
    : QObject(parent)
    , m_collectorId(std::move(collectorId))
    , m_link(std::make_shared<COwnerLink<CMqttOutput>>(this))
    , m_up(std::make_shared<std::atomic<bool>>(false))
    , m_thread(new QThread)
{
    m_prefix = MqttTopicPrefix(settings, m_collectorId);
    m_prefixFault = MqttPrefixFault(settings, m_collectorId);
    m_thread->setObjectName(QStringLiteral("mqtt output"));
    m_client = new CMqttClient(std::move(settings), m_prefix, m_collectorId, std::move(journalPath),
                               m_link, m_up);
    m_client->moveToThread(m_thread);
}

CMqttOutput::~CMqttOutput()
{
    m_link->Forget();
    if (!m_started) {
        delete m_client;
        delete m_thread;
        return;
    }
    QMetaObject::invokeMethod(
        m_client,
        [client = m_client] {
            client->Close();
            client->deleteLater(); // when the thread ends, on it
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    if (m_thread->wait(QDeadlineTimer(kStopWait))) {
        delete m_thread;
        return;
    }
    // Stuck in a call without a bound of its own (the broker's name, the journal locked by
    // another program): it ends by itself; the thread's object goes with the thread.
    qCWarning(lcOutputs, "the MQTT output did not stop within %lld s; left to end by itself",
              qint64(std::chrono::duration_cast<std::chrono::seconds>(kStopWait).count()));
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
}

void CMqttOutput::SetRetryPauses(SRetryPauses pauses)
{
    if (!m_started)
        m_client->SetRetryPauses(pauses);
}

void CMqttOutput::Said(bool connected, bool up, const QString &line)
{
    m_said = connected;
    emit StatusChanged(up, line);
}

void CMqttOutput::Start()
{
    if (m_started)
        return;
    if (!m_prefixFault.isEmpty()) {
        emit StatusChanged(false, m_prefixFault);
        return;
    }
    m_started = true;
    m_thread->start();
    QMetaObject::invokeMethod(m_client, &CMqttClient::Start, Qt::QueuedConnection);
}

void CMqttOutput::Wake()
{
    if (m_started)
        QMetaObject::invokeMethod(m_client, &CMqttClient::Wake, Qt::QueuedConnection);
}

void CMqttOutput::PublishState(int i, const QString &state)
{
    // Kept before the start too: they are published once the broker takes them.
    QMetaObject::invokeMethod(
        m_client, [client = m_client, i, state] { client->PublishState(i, state); },
        Qt::QueuedConnection);
}
