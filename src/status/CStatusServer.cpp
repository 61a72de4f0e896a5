/*
 * Serves the status pages over HTTP from a thread of its own. CStatusServer starts that thread and
 * moves a CListener to it, where the sockets and their timers then work. Pump cuts each client's
 * bytes into requests, Answer chooses the reply from the embedded files or the board, and Send
 * queues it on the socket. Each client has one timer, restarted by Wait, that aborts the
 * connection when it runs out. StartStatusServer turns the settings into a running server or a
 * line that says why there is none.
 */
#include "status/CStatusServer.h"

#include "config/CInstallSettings.h"
#include "engine/RunStatus.h"
#include "status/HttpRequest.h"
#include "status/StatusPages.h"

#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <openssl/crypto.h>

namespace {

bool SameToken(const QByteArray &given, const QByteArray &token)
{
    // Constant time over the token's length; a length that differs is told apart at once,
    // which says nothing of the token itself.
    return given.size() == token.size() &&
           CRYPTO_memcmp(given.constData(), token.constData(), size_t(token.size())) == 0;
}

// Read once, when the listener is made, so that requests open no files. A resource that cannot be
// opened gives an empty body.
QByteArray Resource(const char *name)
{
    QFile file(QStringLiteral(":/ponderix/status/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

/// Lives on the server's thread: the listening socket, its clients and what they are sent.
class CStatusServer::CListener : public QTcpServer
{
public:
    CListener(const SStatusSettings &settings, const CStatusBoard &board)
        : m_settings(settings)
        , m_board(board)
        , m_page(Resource("index.html"))
        , m_script(Resource("status.js"))
        , m_style(Resource("status.css"))
    {
        setMaxPendingConnections(64);
        connect(this, &QTcpServer::newConnection, this, &CListener::Accept);
    }

    void Accept()
    {
        // One signal may stand for several connections, so the queue is emptied each time.
        while (QTcpSocket *socket = nextPendingConnection()) {
            // Room is made before the new client is added: with a limit of 2, a third connection
            // displaces one and the count stays at 2.
            if (m_clients.size() >= m_settings.limits.maxClients)
                EvictOne();
            // Qt's own buffer stays small: what the client sends beyond it waits in the kernel,
            // so an endless head or body cannot grow memory.
            socket->setReadBufferSize(kMaxRequestHead);
            SClient &client = m_clients[socket];
            client.timer = new QTimer(socket);
            client.timer->setSingleShot(true);
            // The abort leads to disconnected and so to Drop, which removes the client's record.
            connect(client.timer, &QTimer::timeout, socket, &QTcpSocket::abort);
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Pump(*socket); });
            // Resumes a Pump that stopped at the unsent limit; requests already received might
            // bring no further readyRead.
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { Pump(*socket); });
            Wait(client, EWait::Idle);
        }
    }

private:
    enum class EWait {
        Idle,    // for a request
        Head,    // for the rest of a request's head
        Closing, // for the last answer to be taken
    };
    struct SClient
    {
        // Bytes read but not yet consumed: part of a request, or several sent in a row.
        QByteArray input;
        QTimer *timer = nullptr; // a child of the socket
        EWait wait = EWait::Idle;
        std::chrono::steady_clock::time_point since;
    };

    // Starting the timer again replaces the time that was left. Head and Closing share the head
    // limit.
    void Wait(SClient &client, EWait wait)
    {
        client.wait = wait;
        client.since = std::chrono::steady_clock::now();
        client.timer->start(wait == EWait::Idle ? m_settings.limits.idle : m_settings.limits.head);
    }

    // Picks the client whose present wait began first, whatever it waits for.
    void EvictOne()
    {
        QTcpSocket *oldest = nullptr;
        std::chrono::steady_clock::time_point since = std::chrono::steady_clock::time_point::max();
        for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
            if (it->since < since) {
                since = it->since;
                oldest = it.key();
            }
        if (oldest) {
            // Drop comes first, so the disconnected signal that abort raises finds no record and
            // does nothing more. deleteLater keeps the socket alive for the abort.
            Drop(oldest);
            oldest->abort();
        }
    }

    void Drop(QTcpSocket *socket)
    {
        if (m_clients.remove(socket))
            socket->deleteLater();
    }

    // Runs on new input and on written output. Buffered bytes are parsed before more are read, so
    // requests sent in a row are answered in their order.
    void Pump(QTcpSocket &socket)
    {
        const auto found = m_clients.find(&socket);
        if (found == m_clients.end() || found->wait == EWait::Closing)
            return; // what a closing client still sends is not read
        SClient &client = *found;
        for (;;) {
            // A client that does not take its answers sends no more requests for now; the rest
            // of what it sent stays in the kernel, and the idle limit ends it in the end.
            if (socket.bytesToWrite() > m_settings.limits.unsentBytes)
                return;
            const SHttpParse parse = ParseHttpRequest(client.input);
            if (parse.kind == SHttpParse::Kind::NeedMore) {
                if (socket.bytesAvailable() > 0) {
                    client.input += socket.read(kMaxRequestHead);
                    continue;
                }
                // Only the change to Head starts the limit. Restarting it for each piece would let
                // a client that sends one byte at a time hold its place for ever.
                if (!client.input.isEmpty() && client.wait != EWait::Head)
                    Wait(client, EWait::Head);
                return;
            }
            if (parse.kind == SHttpParse::Kind::Error) {
                // After a malformed head it is not known where the next request begins, so the
                // connection cannot be kept.
                Send(socket, parse.error, "text/plain",
                     parse.error == 431 ? "request head too large\n" : "bad request\n", false,
                     true);
                return Close(socket, client);
            }
            client.input.remove(0, parse.consumed);
            // A body is not read: the connection ends after the answer instead.
            const bool close = parse.request.close || parse.request.hasBody;
            Answer(socket, parse.request, close);
            if (close)
                return Close(socket, client);
            // Bytes left over belong to the next request, whose head limit starts now.
            Wait(client, client.input.isEmpty() ? EWait::Idle : EWait::Head);
        }
    }

    // disconnectFromHost sends what is still queued before it closes, and the timer ends a client
    // that does not take it. It must stay the last step: it may raise disconnected at once, and
    // Drop then removes the record that client refers to.
    void Close(QTcpSocket &socket, SClient &client)
    {
        client.input.clear();
        Wait(client, EWait::Closing);
        socket.disconnectFromHost();
    }

    // The checks run in a fixed order: host, token, method, path. A request without the needed
    // token therefore gets 401 even for a path that does not exist.
    void Answer(QTcpSocket &socket, const SHttpRequest &request, bool close)
    {
        const bool head = request.method == "HEAD";
        if (!m_settings.HostAllowed(request.host))
            return Send(socket, 421, "text/plain", "this server does not answer for that host\n",
                        head, close);
        if (!m_settings.token.isEmpty()) {
            const QByteArray &auth = request.authorization;
            // The scheme's name is case-insensitive; the token itself is not.
            if (auth.size() < 7 || auth.left(7).toLower() != "bearer " ||
                !SameToken(auth.mid(7).trimmed(), m_settings.token))
                return Send(socket, 401, "text/plain", "a bearer token is needed\n", head, close,
                            "WWW-Authenticate: Bearer\r\n");
        }
        if (request.method != "GET" && !head)
            return Send(socket, 405, "text/plain", "only GET and HEAD\n", false, close,
                        "Allow: GET, HEAD\r\n");
        // For /history?since=5 the question mark is at 8, which gives the path /history and the
        // query since=5.
        const qsizetype question = request.target.indexOf('?');
        const QByteArray path = question < 0 ? request.target : request.target.left(question);
        const QByteArray query = question < 0 ? QByteArray() : request.target.mid(question + 1);
        // One snapshot serves the whole answer, even if a newer one is published meanwhile; it is
        // null until the first.
        const auto snapshot = m_board.Latest();
        const auto now = std::chrono::steady_clock::now();
        if (path == "/")
            return Send(socket, 200, "text/html; charset=utf-8", m_page, head, close);
        if (path == "/status.js")
            return Send(socket, 200, "text/javascript; charset=utf-8", m_script, head, close);
        if (path == "/status.css")
            return Send(socket, 200, "text/css; charset=utf-8", m_style, head, close);
        if (path == "/status.json") {
            if (!snapshot)
                return Send(socket, 503, "text/plain", "no status yet\n", head, close);
            // The text is built once per snapshot, however many clients ask. Comparing pointers is
            // enough because m_jsonOf keeps the old snapshot alive, so a new one cannot get its
            // address.
            if (snapshot != m_jsonOf) {
                m_json = StatusJson(*snapshot);
                m_jsonOf = snapshot;
            }
            return Send(socket, 200, "application/json", m_json, head, close);
        }
        if (path == "/history") {
            const QString since =
                QUrlQuery(QString::fromLatin1(query)).queryItemValue(QStringLiteral("since"));
            bool ok = true;
            // A missing or empty since counts as 0; one such as abc clears ok and gets 400.
            const qint64 sinceMs = since.isEmpty() ? 0 : since.toLongLong(&ok);
            if (!ok)
                return Send(socket, 400, "text/plain", "since must be ms since the epoch\n", head,
                            close);
            return Send(
                socket, 200, "application/json",
                HistoryJson(m_board.TrendSince(sinceMs), QDateTime::currentMSecsSinceEpoch()), head,
                close);
        }
        if (path == "/metrics") {
            if (!snapshot)
                return Send(socket, 503, "text/plain", "no status yet\n", head, close);
            return Send(socket, 200, "text/plain; version=0.0.4; charset=utf-8",
                        MetricsText(*snapshot, now), head, close);
        }
        if (path == "/healthz") {
            // A null snapshot is passed on here, so Health also decides the answer before the
            // first one exists.
            const SHealth health = Health(snapshot.get(), now);
            return Send(socket, health.ok ? 200 : 503, "text/plain", health.line + '\n', head,
                        close);
        }
        Send(socket, 404, "text/plain", "not found\n", head, close);
    }

    // 503 takes the default; any other new code needs a case of its own, or it goes out under that
    // text.
    static const char *Reason(int code)
    {
        switch (code) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 421:
            return "Misdirected Request";
        case 431:
            return "Request Header Fields Too Large";
        default:
            return "Service Unavailable";
        }
    }

    // Content-Length gives the body's size even when headOnly leaves the body out, as HEAD
    // requires. Each header line in extra must bring its own CR LF. The write only queues the
    // bytes, and Pump watches how many are unsent.
    void Send(QTcpSocket &socket, int code, const char *type, const QByteArray &body, bool headOnly,
              bool close, const char *extra = "")
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(code) + ' ' + Reason(code) + "\r\n";
        out += "Content-Type: ";
        out += type;
        out += "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        out += "Cache-Control: no-store\r\n"
               "X-Frame-Options: DENY\r\n"
               "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'; "
               "base-uri 'none'; form-action 'none'\r\n"
               "X-Content-Type-Options: nosniff\r\n"
               "Referrer-Policy: no-referrer\r\n";
        out += extra;
        if (close)
            out += "Connection: close\r\n";
        out += "\r\n";
        if (!headOnly)
            out += body;
        socket.write(out);
    }

    // Both are references, so the settings and the board must outlive the listener. Start fills in
    // the real port after listening, and the host check then sees it.
    const SStatusSettings &m_settings;
    const CStatusBoard &m_board;
    const QByteArray m_page;
    const QByteArray m_script;
    const QByteArray m_style;
    QHash<QTcpSocket *, SClient> m_clients;
    std::shared_ptr<const SRunSnapshot> m_jsonOf;
    QByteArray m_json;
};

CStatusServer::CStatusServer(SStatusSettings settings, const CStatusBoard &board, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_board(board)
{}

CStatusServer::~CStatusServer()
{
    if (!m_thread)
        return;
    m_thread->quit();
    m_thread->wait();
    // Its thread has ended: nothing runs on it or its clients any more.
    delete m_listener;
}

// A second call starts nothing and reports the first outcome. After a failure the thread still
// runs until the destructor ends it.
bool CStatusServer::Start()
{
    if (m_thread)
        return m_error.isEmpty();
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("status"));
    m_thread->start();
    bool listening = false;
    // Made without a parent, since Qt does not move an object that has one to another thread.
    m_listener = new CListener(m_settings, m_board);
    m_listener->moveToThread(m_thread.get());
    // Listening has to happen on the listener's thread. The blocking call keeps the captured
    // locals alive and has the port and error set before they are read; made from that same
    // thread, it would deadlock.
    QMetaObject::invokeMethod(
        m_listener,
        [&] {
            listening = m_listener->listen(m_settings.address, m_settings.port);
            m_port = m_listener->serverPort();
            m_settings.port = m_port; // port 0 asked for any: the Host header names the one had
            if (!listening)
                m_error = m_listener->errorString();
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

QString CStatusServer::Url() const
{
    SStatusSettings at = m_settings;
    // Before Start, m_port is 0 and the configured port is shown.
    at.port = m_port ? m_port : m_settings.port;
    return QStringLiteral("http://%1/").arg(at.ListenText());
}

SStatusStart StartStatusServer(const CInstallSettings &settings, const CStatusBoard &board)
{
    SStatusStart start;
    const auto read = SStatusSettings::FromSettings(settings);
    // Two levels are told apart: no value at all means the page is off, with an empty line and no
    // refusal, while a value holding an error means the settings are refused.
    if (!read)
        return start;
    if (!*read) {
        start.line = read->Error();
        start.refused = true;
        return start;
    }
    auto server = std::make_unique<CStatusServer>(read->Value(), board);
    // A failed listen is not a refusal: only the line is set, and the server made here is
    // destroyed on return, which ends its thread.
    if (!server->Start()) {
        start.line = QStringLiteral("the status page cannot listen on %1 (%2); collection goes on "
                                    "without it")
                         .arg(read->Value().ListenText(), server->Error());
        return start;
    }
    start.line = QStringLiteral("status page at %1").arg(server->Url());
    start.server = std::move(server);
    return start;
}
