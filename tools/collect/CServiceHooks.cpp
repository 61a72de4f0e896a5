/*
 * Passes the state of the outputs, the connections and the engine on to the service notifier. The
 * constructor subscribes to output changes and to the end of the event loop, OutputsStarted
 * registers the outputs by name, and Started supplies the figures and reports readiness.
 */
#include "CServiceHooks.h"

#include "engine/CMyGathra.h"
#include "outputs/CJournalOutputs.h"

#include <QCoreApplication>

namespace {

// A name without a display form is passed on unchanged.
QString Shown(const QString &output)
{
    if (output == QLatin1String("postgresql"))
        return QStringLiteral("PostgreSQL");
    if (output == QLatin1String("mqtt"))
        return QStringLiteral("MQTT");
    return output;
}

} // namespace

CServiceHooks::CServiceHooks(CJournalOutputs &keeping, CConnectionMonitor &inner)
    : m_keeping(keeping)
    , m_monitor(inner)
{
    if (!m_notifier.IsActive())
        return;
    // m_notifier is the receiver, so the connection ends with it and the captured this is not used
    // afterwards.
    QObject::connect(
        &keeping, &CJournalOutputs::OutputChanged, &m_notifier,
        [this](const QString &name, bool up) { m_notifier.OutputChanged(Shown(name), up); });
    // Every stop (a signal, --seconds, a lost spreadsheet) leaves the event loop first.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &m_notifier,
                     [this] { m_notifier.Stopping(); });
}

void CServiceHooks::OutputsStarted()
{
    for (const QString &name : m_keeping.OutputNames())
        m_notifier.AddOutput(Shown(name));
}

void CServiceHooks::Started(const CMyGathra &engine)
{
    // engine is captured by reference and must outlive every status request. With two TCP and one
    // serial connection, the waiting rows of 0 to 2 are added up.
    m_notifier.SetStatusSource([this, &engine](SServiceStatus &status) {
        status.connections = m_monitor.Count();
        status.up = m_monitor.UpCount();
        for (int i = 0; i < engine.TcpCount() + engine.SerialCount(); ++i)
            status.rowsWaiting += engine.WaitingRows(i);
    });
    m_notifier.Ready();
}
