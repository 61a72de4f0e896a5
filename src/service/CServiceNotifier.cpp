/*
 * Turns the state of a running collection into sd_notify messages. The constructor starts the
 * watchdog timer when one is asked for, and Ready starts the status timer. TellStatus lets the
 * source fill in the counts, adds the outputs and sends the line only if it differs from the last
 * one told. Stopping ends the status but leaves the watchdog timer running, so pings go on while
 * the event loop turns.
 */
#include "service/CServiceNotifier.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <systemd/sd-daemon.h>

QString SServiceStatus::Line() const
{
    QStringList parts;
    parts << QStringLiteral("%1 of %2 connections up").arg(up).arg(connections);
    parts << (rowsWaiting == 1 ? QStringLiteral("1 row waiting")
                               : QStringLiteral("%1 rows waiting").arg(rowsWaiting));
    for (const SOutput &output : outputs) {
        if (!output.known)
            parts << QStringLiteral("%1 starting").arg(output.name);
        else if (output.up)
            parts << QStringLiteral("%1 up").arg(output.name);
        else
            parts << QStringLiteral("%1 down since %2")
                         .arg(output.name, output.since.toString(QStringLiteral("HH:mm")));
    }
    return parts.join(QStringLiteral("; "));
}

CServiceNotifier::CServiceNotifier(QObject *parent)
    : QObject(parent)
{
    const char *socket = std::getenv("NOTIFY_SOCKET");
    m_active = socket && *socket;
    if (!m_active)
        return;
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Dividing microseconds by 2000 gives half the period in milliseconds: 30000000 becomes
        // 15000. Below 2000 the division gives 0, which would make the timer fire without pause,
        // hence the minimum of 1.
        m_watchdogPeriod =
            std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(usec / 2000));
        connect(&m_watchdog, &QTimer::timeout, this, [this] { Notify("WATCHDOG=1"); });
        m_watchdog.start(m_watchdogPeriod);
    }
    connect(&m_status, &QTimer::timeout, this, &CServiceNotifier::TellStatus);
}

CServiceNotifier::~CServiceNotifier() = default;

void CServiceNotifier::SetStatusSource(std::function<void(SServiceStatus &)> source)
{
    m_source = std::move(source);
}

void CServiceNotifier::AddOutput(const QString &name)
{
    if (std::none_of(m_outputs.begin(), m_outputs.end(),
                     [&](const SServiceStatus::SOutput &o) { return o.name == name; }))
        m_outputs.push_back({name});
}

void CServiceNotifier::OutputChanged(const QString &name, bool up)
{
    auto found = std::find_if(m_outputs.begin(), m_outputs.end(),
                              [&](const SServiceStatus::SOutput &o) { return o.name == name; });
    // An output that was never added gets its place here, with known still false, so its first
    // report passes the check below.
    if (found == m_outputs.end())
        found = m_outputs.insert(m_outputs.end(), {name});
    // A repeated report must not move since: an output that fails again at 14:05 still reads as
    // down since 14:02.
    if (found->known && found->up == up)
        return;
    found->known = true;
    found->up = up;
    found->since = QDateTime::currentDateTime();
    if (m_status.isActive())
        TellStatus();
}

void CServiceNotifier::Ready()
{
    if (!m_active || m_stopping)
        return;
    TellStatus();
    Notify("READY=1");
    m_status.start(kStatusPeriod);
}

void CServiceNotifier::Stopping()
{
    if (!m_active || m_stopping)
        return;
    m_stopping = true;
    m_status.stop();
    // Releases whatever the source captured, so nothing it refers to is used after the stop has
    // begun.
    m_source = nullptr;
    Notify("STOPPING=1\nSTATUS=stopping: saving the workbook");
}

void CServiceNotifier::TellStatus()
{
    SServiceStatus status;
    if (m_source)
        m_source(status);
    status.outputs = m_outputs;
    const QString line = status.Line();
    if (line == m_told)
        return;
    m_told = line;
    Notify("STATUS=" + line.toUtf8());
}

void CServiceNotifier::Notify(const QByteArray &state)
{
    if (m_active)
        sd_notify(0, state.constData());
}
