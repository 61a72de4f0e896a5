#include "status/CStatusServer.h"

#include "config/CInstallSettings.h"
#include "engine/RunStatus.h"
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

constexpr qsizetype kMaxHead = 16 * 1024;
constexpr int kMaxClients = 256;
constexpr auto kIdleClose = std::chrono::seconds(30);

struct SRequest
{
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QByteArray host;
    QByteArray authorization;
    bool close = false;
    bool hasBody = false;
};

std::optional<SRequest> ParseHead(QByteArrayView head)
{
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3 || !first[2].startsWith("HTTP/1."))
        return std::nullopt;
    SRequest request{first[0], first[1], first[2]};
    request.close = request.version == "HTTP/1.0";
    int hosts = 0;
    for (qsizetype k = 1; k < lines.size(); ++k) {
        const QByteArray &line = lines[k];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "host") {
            request.host = value;
            ++hosts;
        } else if (name == "authorization") {
            request.authorization = value;
        } else if (name == "connection") {
            const QByteArray v = value.toLower();
            if (v.contains("close"))
                request.close = true;
            else if (v.contains("keep-alive"))
                request.close = false;
        } else if (name == "content-length") {
            request.hasBody = request.hasBody || value != "0";
        } else if (name == "transfer-encoding") {
            request.hasBody = true;
        }
    }
    if (hosts != 1)
        request.host.clear(); // none, or two that could disagree: refused
    return request;
}

bool SameToken(const QByteArray &given, const QByteArray &token)
{
    // Constant time over the token's length; a length that differs is told apart at once,
    // which says nothing of the token itself.
    return given.size() == token.size() &&
           CRYPTO_memcmp(given.constData(), token.constData(), size_t(token.size())) == 0;
}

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
        while (QTcpSocket *socket = nextPendingConnection()) {
            if (m_clients >= kMaxClients) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            ++m_clients;
            auto *idle = new QTimer(socket);
            idle->setSingleShot(true);
            idle->start(kIdleClose);
            connect(idle, &QTimer::timeout, socket, &QTcpSocket::abort);
            connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                --m_clients;
                m_buffers.remove(socket);
                socket->deleteLater();
            });
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, idle] {
                idle->start(kIdleClose);
                Read(*socket);
            });
        }
    }

private:
    void Read(QTcpSocket &socket)
    {
        QByteArray &buffer = m_buffers[&socket];
        buffer += socket.readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (buffer.size() > kMaxHead) {
                    Send(socket, 431, "text/plain", "request head too large\n", false, true);
                    m_buffers.remove(&socket);
                }
                return;
            }
            const QByteArray head = buffer.left(end);
            buffer.remove(0, end + 4);
            const std::optional<SRequest> request = ParseHead(head);
            if (!request) {
                Send(socket, 400, "text/plain", "bad request\n", false, true);
                m_buffers.remove(&socket);
                return;
            }
            // A body is not read: the connection ends after the answer instead.
            const bool close = request->close || request->hasBody;
            Answer(socket, *request, close);
            if (close) {
                m_buffers.remove(&socket);
                return;
            }
        }
    }

    void Answer(QTcpSocket &socket, const SRequest &request, bool close)
    {
        const bool head = request.method == "HEAD";
        if (!m_settings.HostAllowed(request.host))
            return Send(socket, 421, "text/plain", "this server does not answer for that host\n",
                        head, close);
        if (!m_settings.token.isEmpty()) {
            const QByteArray &auth = request.authorization;
            if (!auth.startsWith("Bearer ") || !SameToken(auth.mid(7).trimmed(), m_settings.token))
                return Send(socket, 401, "text/plain", "a bearer token is needed\n", head, close,
                            "WWW-Authenticate: Bearer\r\n");
        }
        if (request.method != "GET" && !head)
            return Send(socket, 405, "text/plain", "only GET and HEAD\n", false, close,
                        "Allow: GET, HEAD\r\n");
        const qsizetype question = request.target.indexOf('?');
        const QByteArray path = question < 0 ? request.target : request.target.left(question);
        const QByteArray query = question < 0 ? QByteArray() : request.target.mid(question + 1);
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
            const SHealth health = Health(snapshot.get(), now);
            return Send(socket, health.ok ? 200 : 503, "text/plain", health.line + '\n', head,
                        close);
        }
        Send(socket, 404, "text/plain", "not found\n", head, close);
    }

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
        if (close)
            socket.disconnectFromHost();
    }

    const SStatusSettings &m_settings;
    const CStatusBoard &m_board;
    const QByteArray m_page;
    const QByteArray m_script;
    const QByteArray m_style;
    int m_clients = 0;
    QHash<QTcpSocket *, QByteArray> m_buffers;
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

bool CStatusServer::Start()
{
    if (m_thread)
        return m_error.isEmpty();
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("status"));
    m_thread->start();
    bool listening = false;
    m_listener = new CListener(m_settings, m_board);
    m_listener->moveToThread(m_thread.get());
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
    at.port = m_port ? m_port : m_settings.port;
    return QStringLiteral("http://%1/").arg(at.ListenText());
}

SStatusStart StartStatusServer(const CInstallSettings &settings, const CStatusBoard &board)
{
    SStatusStart start;
    const auto read = SStatusSettings::FromSettings(settings);
    if (!read)
        return start;
    if (!*read) {
        start.line = read->Error();
        start.refused = true;
        return start;
    }
    auto server = std::make_unique<CStatusServer>(read->Value(), board);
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
