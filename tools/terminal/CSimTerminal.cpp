/*
 * Connects the simulated scale to peers over TCP and a pseudo-terminal, and takes control commands
 * from standard input. The timer and the send command both run OnTick(), which steps the scale,
 * takes a line and either broadcasts it or holds it. Bytes from a peer pass through Answer() to
 * the scale, and the reply goes back to that peer alone. Events and command results are reported
 * on standard output by Say(). The peers share one scale, so units or a zero changed by one show
 * for the others too.
 */
#include "CSimTerminal.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

CSimTerminal::CSimTerminal(CSimScale &scale, std::chrono::milliseconds interval)
    : m_scale(scale)
{
    connect(&m_timer, &QTimer::timeout, this, &CSimTerminal::OnTick);
    // Without a positive interval the timer stays off, and lines come from the send command until
    // an interval is set.
    if (interval.count() > 0)
        m_timer.start(interval);
}

CSimTerminal::~CSimTerminal()
{
    // The notifier has to go before its descriptor is closed, or it would still be watching a
    // closed descriptor.
    m_ptyNotifier.reset();
    if (m_ptyMaster >= 0)
        ::close(m_ptyMaster);
    if (m_ptySlave >= 0)
        ::close(m_ptySlave);
}

void CSimTerminal::Say(const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fputc('\n', stdout);
    // Flushed line by line, since output to a pipe is otherwise held back and a waiting script
    // would not see the event.
    std::fflush(stdout);
}

bool CSimTerminal::ListenTcp(const QHostAddress &address, quint16 port)
{
    // The server is made and connected once, so listening again after a refusal does not handle
    // each new connection twice.
    if (!m_server) {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied.
            while (QTcpSocket *client = m_server->nextPendingConnection()) {
                m_clients.append(client);
                connect(client, &QTcpSocket::readyRead, this,
                        [this, client] { OnClientData(client); });
                connect(client, &QTcpSocket::disconnected, this, [this, client] {
                    m_clients.removeOne(client);
                    client->deleteLater();
                });
            }
        });
    }
    if (!m_server->listen(address, port)) {
        Say("error " + m_server->errorString().toLocal8Bit());
        return false;
    }
    m_address = address;
    // Asks the server for the port, since port 0 lets the system choose one. The accept command
    // listens on this number again, so peers find the terminal where it was.
    m_port = m_server->serverPort();
    Say("tcp " + m_address.toString().toLatin1() + ':' + QByteArray::number(m_port));
    return true;
}

bool CSimTerminal::OpenPty()
{
    char name[256] = {};
    if (openpty(&m_ptyMaster, &m_ptySlave, name, nullptr, nullptr) != 0) {
        Say("error openpty failed");
        return false;
    }
    // The slave stays open here, so the master never sees a hang-up between the link's opens,
    // and it starts raw, so nothing written before the link opens is echoed back.
    termios tio = {};
    tcgetattr(m_ptySlave, &tio);
    cfmakeraw(&tio);
    tcsetattr(m_ptySlave, TCSANOW, &tio);
    // Non-blocking, so a write to a full pty fails at once instead of stopping the event loop. The
    // close-on-exec flags keep child processes from inheriting either end.
    fcntl(m_ptyMaster, F_SETFL, fcntl(m_ptyMaster, F_GETFL) | O_NONBLOCK);
    fcntl(m_ptyMaster, F_SETFD, FD_CLOEXEC);
    fcntl(m_ptySlave, F_SETFD, FD_CLOEXEC);
    m_ptyNotifier = std::make_unique<QSocketNotifier>(m_ptyMaster, QSocketNotifier::Read);
    connect(m_ptyNotifier.get(), &QSocketNotifier::activated, this, &CSimTerminal::OnPtyData);
    Say(QByteArray("pty ") + name);
    return true;
}

void CSimTerminal::WatchInput()
{
    m_inputNotifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(m_inputNotifier.get(), &QSocketNotifier::activated, this, [this] {
        char chunk[512];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            // No more commands; keep running for the peers.
            m_inputNotifier->setEnabled(false);
            return;
        }
        m_input.append(chunk, n);
        // A read may bring part of a line or several lines. Complete ones are taken out and run in
        // order, and a partial one waits in m_input for the rest.
        for (qsizetype end = m_input.indexOf('\n'); end >= 0; end = m_input.indexOf('\n')) {
            const QByteArray line = m_input.left(end).trimmed();
            m_input.remove(0, end + 1);
            OnControl(line);
        }
    });
}

void CSimTerminal::Broadcast(const QByteArray &bytes)
{
    for (QTcpSocket *client : std::as_const(m_clients))
        client->write(bytes);
    // A full pty just loses lines, as a terminal with nobody listening would.
    if (m_ptyMaster >= 0) [[maybe_unused]]
        const ssize_t n = ::write(m_ptyMaster, bytes.constData(), bytes.size());
}

void CSimTerminal::OnTick()
{
    // Asks about the scale's format, not its protocol, although both have a value named
    // Continuous.
    if (m_scale.Continuous()) {
        // The stream begins when someone listens, so that a test sees it from its start.
        if (m_clients.isEmpty() && m_ptyMaster < 0)
            return;
        m_scale.Step();
        if (m_scale.Finished()) {
            m_timer.stop();
            Say("end " + QByteArray::number(m_scale.LinesSent()) + " lines " +
                QByteArray::number(m_scale.StableLinesSent()) + " stable");
            return;
        }
        // Said before the line goes out, so a test knows the expected weight first. It is the load
        // in pounds, without zero, tare or unit change: 42.5 gives "settled 42.50".
        if (const std::optional<double> settled = m_scale.SettledNow())
            Say("settled " + QByteArray::number(*settled, 'f', 2));
    } else {
        m_scale.Step();
    }
    // The line is taken even while holding, so the sequence number moves on for held lines too.
    const QByteArray line = m_scale.PrintLine();
    if (m_scale.Holding())
        m_scale.Hold(line);
    else
        Broadcast(line);
}

QByteArray CSimTerminal::Answer(QByteArrayView bytes)
{
    // Reports the bytes with escapes that the raw command understands: W and a CR are told as
    // "heard W\r".
    if (m_tellPeerBytes) {
        QByteArray text;
        for (const char c : bytes) {
            if (c == '\r')
                text += "\\r";
            else if (c == '\n')
                text += "\\n";
            else if (c == '\\')
                text += "\\\\";
            else if (c < ' ' || c > '~')
                text += "\\x" + QByteArray::number(quint8(c), 16).rightJustified(2, '0');
            else
                text += c;
        }
        Say("heard " + text);
    }
    return m_scale.Command(bytes);
}

void CSimTerminal::OnClientData(QTcpSocket *client)
{
    const QByteArray answer = Answer(client->readAll());
    if (!answer.isEmpty())
        client->write(answer);
}

void CSimTerminal::OnPtyData()
{
    char chunk[4096];
    const ssize_t n = ::read(m_ptyMaster, chunk, sizeof chunk);
    if (n <= 0)
        return;
    const QByteArray answer = Answer(QByteArrayView(chunk, n));
    if (!answer.isEmpty()) [[maybe_unused]]
        const ssize_t written = ::write(m_ptyMaster, answer.constData(), answer.size());
}

void CSimTerminal::DropClients()
{
    // The signals are cut before abort(), which emits disconnected; the handler would otherwise
    // change the client list and schedule the socket's deletion a second time. Iterating over a
    // copy lets the member be emptied first.
    const QList<QTcpSocket *> clients = m_clients;
    m_clients.clear();
    for (QTcpSocket *client : clients) {
        client->disconnect(this);
        client->abort();
        client->deleteLater();
    }
}

// A command is answered with "ok" and its name or with an error line, so a script can wait for the
// reply. Blank lines and quit get none.
void CSimTerminal::OnControl(const QByteArray &line)
{
    const QList<QByteArray> words = line.split(' ');
    const QByteArray &command = words.first();
    const QByteArray argument = words.size() > 1 ? words.at(1) : QByteArray();
    if (command == "send") {
        const int count = argument.isEmpty() ? 1 : argument.toInt();
        // Runs the ticks at once, with the timer on or off.
        for (int i = 0; i < count; ++i)
            OnTick();
    } else if (command == "load") {
        bool ok = false;
        const double pounds = argument.toDouble(&ok);
        if (!ok) {
            Say("error bad load " + argument);
            return;
        }
        m_scale.Load(pounds);
    } else if (command == "raw") {
        // Bytes exactly as given, with \n, \r, \\ and \xHH escapes, to make awkward input.
        QByteArray bytes;
        const QByteArray text = line.mid(4);
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] != '\\' || i + 1 == text.size()) {
                bytes += text[i];
                continue;
            }
            const char next = text[++i];
            // An \x escape needs two characters after it; otherwise the x itself is sent. For \x41
            // both digits are consumed and one byte, A, goes out.
            if (next == 'x' && i + 2 < text.size()) {
                bytes += char(text.mid(i + 1, 2).toInt(nullptr, 16));
                i += 2;
            } else {
                bytes += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
            }
        }
        Broadcast(bytes);
    } else if (command == "drop") {
        DropClients();
    } else if (command == "refuse") {
        // Closing the server turns new connections away, whereas drop leaves it listening so peers
        // can reconnect at once. The pty is not affected by either.
        DropClients();
        if (m_server)
            m_server->close();
    } else if (command == "accept") {
        if (m_server && !m_server->isListening())
            ListenTcp(m_address, m_port);
    } else if (command == "hold") {
        // Turning holding off does not send the held lines; they stay in the buffer until a peer
        // asks for them.
        m_scale.SetHolding(argument != "off");
    } else if (command == "interval") {
        // Zero, a negative number or text that is not a number stops the timer.
        const int ms = argument.toInt();
        if (ms > 0)
            m_timer.start(ms);
        else
            m_timer.stop();
    } else if (command == "quit") {
        QCoreApplication::quit();
        return;
    } else if (!command.isEmpty()) {
        Say("error unknown command " + command);
        return;
    }
    if (!command.isEmpty())
        Say("ok " + command);
}
