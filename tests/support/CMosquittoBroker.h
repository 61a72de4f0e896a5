#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <mutex>

struct mosquitto;

/// A private Mosquitto broker for a test: a config of its own in a temporary folder, one
/// listener on 127.0.0.1 and a free port, persistence in the folder so that a subscriber's
/// session outlives a restart.
class CMosquittoBroker
{
public:
    CMosquittoBroker();
    ~CMosquittoBroker();

    /// Before Start: logins need user and password.
    bool RequirePassword(const QString &user, const QString &password);
    /// Before Start: TLS only, with a server certificate for 127.0.0.1 from a test CA of its
    /// own, whose certificate CaFile() names; OtherCaFile() names one of a CA it does not know.
    bool RequireTls();
    QString CaFile() const { return m_dir.path() + QStringLiteral("/ca.crt"); }
    QString OtherCaFile() const { return m_dir.path() + QStringLiteral("/other.crt"); }

    /// Starts the broker and waits until it takes connections; false with Error() otherwise.
    bool Start();
    /// Ends the broker by its process id (SIGTERM, so it keeps its sessions) and waits.
    bool Stop();
    QString Error() const { return m_error; }
    int Port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    bool Run(const QString &program, const QStringList &args);

    QProcess m_process;
    QByteArray m_extra; // configuration lines of the listener
    int m_port = 0;
    QString m_error;
};

/// A subscriber on its own thread (the client library's), collecting every message of topic
/// (wildcards allowed) with QoS 1 in a session kept across broker restarts.
class CMqttSubscriber
{
public:
    struct SMessage
    {
        QByteArray topic;
        QByteArray payload;
        bool retained = false;
        QDateTime received; // when the subscriber had it
    };

    CMqttSubscriber(int port, const QByteArray &topic);
    ~CMqttSubscriber();
    bool IsSubscribed();
    QList<SMessage> Messages();

private:
    mosquitto *m_mosq = nullptr;
    QByteArray m_topic;
    std::mutex m_mutex;
    QList<SMessage> m_messages;
    bool m_subscribed = false;
};
