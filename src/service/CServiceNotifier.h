#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

/// What the status line of a running collection says.
struct SServiceStatus
{
    struct SOutput
    {
        QString name;
        bool known = false; // it has said whether it is up
        bool up = false;
        QDateTime since; // when it last changed
    };

    int connections = 0;
    int up = 0;
    int rowsWaiting = 0;
    std::vector<SOutput> outputs;

    /// One line: "48 of 50 connections up; 0 rows waiting; PostgreSQL up; MQTT down since
    /// 14:02".
    QString Line() const;
};

/// What the service manager is told through sd_notify, when it listens (NOTIFY_SOCKET set):
/// READY=1 once the collection runs, STATUS= kept current, WATCHDOG=1 at half the period the
/// manager asks for (WATCHDOG_USEC), and STOPPING=1 when the stop begins. Without NOTIFY_SOCKET
/// it does nothing. The pings come from a timer of the thread that makes this object, so they
/// stop when that thread's event loop is stuck, and only then.
class CServiceNotifier : public QObject
{
    Q_OBJECT
public:
    /// How often the status is looked at; a change is told at once from there.
    static constexpr std::chrono::milliseconds kStatusPeriod{1000};

    explicit CServiceNotifier(QObject *parent = nullptr);
    ~CServiceNotifier() override;

    /// True when a service manager listens.
    bool IsActive() const { return m_active; }
    /// Zero when no watchdog is asked for.
    std::chrono::milliseconds WatchdogPeriod() const { return m_watchdogPeriod; }

    /// Where the connections and the rows waiting come from, asked every kStatusPeriod from
    /// Ready() to Stopping().
    void SetStatusSource(std::function<void(SServiceStatus &)> source);
    /// Output name is started and has not said yet whether it is up.
    void AddOutput(const QString &name);
    /// Output name said it is up or down.
    void OutputChanged(const QString &name, bool up);
    /// The collection has started; the status is told with it.
    void Ready();
    /// The stop begins: no more status, told once.
    void Stopping();

private:
    void Notify(const QByteArray &state);
    void TellStatus();

    bool m_active = false;
    bool m_stopping = false;
    std::chrono::milliseconds m_watchdogPeriod{0};
    QTimer m_watchdog;
    QTimer m_status;
    std::function<void(SServiceStatus &)> m_source;
    std::vector<SServiceStatus::SOutput> m_outputs;
    QString m_told;
};
