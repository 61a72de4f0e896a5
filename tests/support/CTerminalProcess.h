#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

/// The terminal simulator ponderix-terminal as a test starts it: on loopback TCP or on a pty of
/// its own, spoken to on its standard input, ended by its process id when the fixture goes.
class CTerminalProcess
{
public:
    static constexpr std::chrono::milliseconds kWait{10000};

    CTerminalProcess() = default;
    /// Starts it at once with args (see Start).
    explicit CTerminalProcess(const QStringList &args) { Start(args); }
    ~CTerminalProcess();
    CTerminalProcess(const CTerminalProcess &) = delete;
    CTerminalProcess &operator=(const CTerminalProcess &) = delete;

    /// The program of this build.
    static QString Program();
    /// Starts it with args and reads its first line, which says where it listens ("tcp
    /// 127.0.0.1:PORT" or "pty /dev/pts/N"); false when it did not say so.
    bool Start(const QStringList &args);
    QByteArray First() const { return m_first; }
    quint16 Port() const { return m_port; }
    QString PtyPath() const { return m_ptyPath; }
    QProcess &Process() { return *m_process; }

    /// A command on its standard input, such as "send 3".
    void Command(const QByteArray &line);
    /// Sends a control command and waits until the terminal has carried it out; true when it
    /// said "ok".
    bool Control(const QByteArray &command);
    /// The next line it prints, trimmed; empty when none comes within kWait.
    QByteArray ReadLine();

private:
    std::unique_ptr<QProcess> m_process = std::make_unique<QProcess>();
    QByteArray m_first;
    quint16 m_port = 0;
    QString m_ptyPath;
};
