#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

/// A private PostgreSQL server for a test: a cluster in a temporary folder owned by the
/// postgres user (initdb and postgres refuse to run as root), on a free loopback port with a
/// socket folder of its own. TCP logins need the password; the socket is for the fixture.
class CPostgresServer
{
public:
    CPostgresServer();
    /// Stops the server if it runs.
    ~CPostgresServer();

    /// Makes the cluster on first use, starts the server and waits until it answers; false
    /// with Error() when any step fails (no PostgreSQL installed, for one).
    bool Start();
    /// Stops the server by its process id and waits until it has gone.
    bool Stop();
    bool IsRunning() const { return m_pid > 0; }
    /// Stops the server and every process of it in its tracks (SIGSTOP), so that it takes
    /// connections and bytes but answers nothing; Resume (or Stop) lets them go on.
    bool Pause();
    void Resume();
    QString Error() const { return m_error; }

    int Port() const { return m_port; }
    static QString User() { return QStringLiteral("ponderix"); }
    static QString Password() { return QStringLiteral("weigh-it"); }
    /// A libpq connection string without the password.
    QString ConnectionString() const;
    /// Runs sql through the socket; the first column of each row, or nothing with Error().
    QStringList Query(const QString &sql);

private:
    bool RunAsPostgres(const QString &program, const QStringList &args);
    void Signal(int signal);

    QTemporaryDir m_dir;
    QString m_data;
    QString m_sockets;
    QString m_bin;
    int m_port = 0;
    qint64 m_pid = 0;
    std::vector<qint64> m_paused; // the server and its children, stopped by Pause
    bool m_made = false;
    QString m_error;
};

/// A loopback TCP port nobody listens on at the moment.
int FreeLoopbackPort();
