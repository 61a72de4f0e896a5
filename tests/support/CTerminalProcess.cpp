/*
 * Drives a child process through its pipes. Start launches it and learns the port or pty path from
 * its first line; after that Command only writes, while Control also reads lines up to the reply.
 */
#include "CTerminalProcess.h"

#include <QDeadlineTimer>

CTerminalProcess::~CTerminalProcess()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    // Asked to quit, it gets a tenth of kWait, one second, before it is killed; the last wait lets
    // a killed process end.
    m_process->write("quit\n");
    if (!m_process->waitForFinished(int(kWait.count() / 10)))
        m_process->kill();
    m_process->waitForFinished(int(kWait.count()));
}

QString CTerminalProcess::Program()
{
    return QStringLiteral(PONDERIX_TERMINAL);
}

bool CTerminalProcess::Start(const QStringList &args)
{
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(Program(), args);
    if (!m_process->waitForStarted(int(kWait.count())))
        return false;
    m_first = ReadLine();
    if (m_first.startsWith("tcp ")) {
        m_port = quint16(m_first.mid(m_first.lastIndexOf(':') + 1).toUInt());
        return m_port != 0;
    }
    if (m_first.startsWith("pty ")) {
        m_ptyPath = QString::fromLocal8Bit(m_first.mid(4));
        return true;
    }
    return false;
}

void CTerminalProcess::Command(const QByteArray &line)
{
    m_process->write(line + '\n');
    m_process->waitForBytesWritten(int(kWait.count()));
}

bool CTerminalProcess::Control(const QByteArray &command)
{
    Command(command);
    // Lines before the reply are dropped. An empty line, also ReadLine's timeout result, gives
    // false.
    for (QByteArray line = ReadLine(); !line.isEmpty(); line = ReadLine()) {
        // "send 3" succeeds on "ok send".
        if (line.startsWith("ok ") || line.startsWith("error "))
            return line == "ok " + command.split(' ').first();
    }
    return false;
}

QByteArray CTerminalProcess::ReadLine()
{
    QDeadlineTimer deadline(kWait);
    while (!m_process->canReadLine() && !deadline.hasExpired() &&
           m_process->state() == QProcess::Running)
        m_process->waitForReadyRead(100);
    return m_process->readLine().trimmed();
}
