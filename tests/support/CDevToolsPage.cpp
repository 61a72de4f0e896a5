/*
 * Starts a headless browser and exchanges JSON commands and answers with it over two pipes. Start
 * launches it, finds or makes a page and attaches to it; the session id it gets there is what Open
 * and Evaluate need, so Start must succeed before them. Every command goes through Call, which
 * blocks until the answer with its own id arrives and keeps unread bytes in m_input for the next
 * call. Failures leave their reason in m_error.
 */
#include "CDevToolsPage.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The longest wait for one answer, counted from when the command has been written in full.
constexpr int kCallMs = 30000;

} // namespace

CDevToolsPage::~CDevToolsPage()
{
    if (m_toBrowser >= 0)
        ::close(m_toBrowser);
    if (m_fromBrowser >= 0)
        ::close(m_fromBrowser);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
}

bool CDevToolsPage::Start(const QString &profileFolder)
{
    // The browser reads commands from its fd 3 and writes answers to its fd 4.
    int commands[2];
    int answers[2];
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("no pipes");
        return false;
    }
    const int childIn = commands[0];
    const int childOut = answers[1];
    // This runs in the child between fork and exec, so it must keep to plain system calls. dup2
    // clears close-on-exec on its copy, which lets 3 and 4 live through exec, while the copies
    // from 10 up vanish. Without the move, a childIn that is already 3 would make dup2(3, 3) do
    // nothing, and exec would close it.
    m_process.setChildProcessModifier([childIn, childOut] {
        // Above the two targets first, so that neither dup2 overwrites the other's source.
        const int in = ::fcntl(childIn, F_DUPFD_CLOEXEC, 10);
        const int out = ::fcntl(childOut, F_DUPFD_CLOEXEC, 10);
        ::dup2(in, 3);
        ::dup2(out, 4);
    });
    // Its log speaks of D-Bus and the like, not of the page; answers come over the pipe.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("chromium"),
                    {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                     QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                     QStringLiteral("--hide-scrollbars"),
                     QStringLiteral("--user-data-dir=") + profileFolder,
                     QStringLiteral("--remote-debugging-pipe"), QStringLiteral("about:blank")});
    ::close(childIn);
    ::close(childOut);
    // With the child's ends closed in this process, the browser side alone holds the write end of
    // the answers, so its exit makes the read in Call return 0 instead of leaving it to wait for
    // the deadline.
    m_toBrowser = commands[1];
    m_fromBrowser = answers[0];
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    // There is no session until the attach below has answered, so the commands up to there are
    // sent to the browser itself (inSession false).
    const auto targets = Call(QStringLiteral("Target.getTargets"), {}, false);
    if (!targets)
        return false;
    QString page;
    for (const QJsonValue &target : (*targets)[QLatin1String("targetInfos")].toArray())
        if (target[QLatin1String("type")].toString() == QLatin1String("page"))
            page = target[QLatin1String("targetId")].toString();
    if (page.isEmpty()) {
        const auto made = Call(QStringLiteral("Target.createTarget"),
                               {{QLatin1String("url"), QStringLiteral("about:blank")}}, false);
        if (!made)
            return false;
        page = (*made)[QLatin1String("targetId")].toString();
    }
    // With flatten, the page's messages travel over the same pipe as plain messages marked with a
    // sessionId, which is how Call addresses them.
    const auto attached =
        Call(QStringLiteral("Target.attachToTarget"),
             {{QLatin1String("targetId"), page}, {QLatin1String("flatten"), true}}, false);
    if (!attached)
        return false;
    m_session = (*attached)[QLatin1String("sessionId")].toString();
    return true;
}

// The size is set before the navigation, so that the page is laid out at it from the beginning.
// True means that both commands were answered without an error, not that the page has finished
// loading.
bool CDevToolsPage::Open(const QString &url, int width, int height, bool mobile)
{
    return Call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
                {{QLatin1String("width"), width},
                 {QLatin1String("height"), height},
                 {QLatin1String("deviceScaleFactor"), 1},
                 {QLatin1String("mobile"), mobile}}) &&
           Call(QStringLiteral("Page.navigate"), {{QLatin1String("url"), url}});
}

std::optional<QJsonValue> CDevToolsPage::Evaluate(const QString &expression)
{
    const auto result =
        Call(QStringLiteral("Runtime.evaluate"), {{QLatin1String("expression"), expression},
                                                  {QLatin1String("returnByValue"), true},
                                                  {QLatin1String("awaitPromise"), true}});
    if (!result)
        return std::nullopt;
    // A script that throws still gets a normal answer, so the exception has to be looked for in
    // the result; its details become the error text as JSON.
    if (result->contains(QLatin1String("exceptionDetails"))) {
        m_error = QString::fromUtf8(
            QJsonDocument((*result)[QLatin1String("exceptionDetails")].toObject()).toJson());
        return std::nullopt;
    }
    // An expression that yields undefined has no value member: the caller then gets an undefined
    // QJsonValue, not nullopt.
    return (*result)[QLatin1String("result")][QLatin1String("value")];
}

std::optional<QJsonObject> CDevToolsPage::Call(const QString &method, const QJsonObject &params,
                                               bool inSession)
{
    const int id = m_nextId++;
    QJsonObject message{{QLatin1String("id"), id},
                        {QLatin1String("method"), method},
                        {QLatin1String("params"), params}};
    if (inSession)
        message[QLatin1String("sessionId")] = m_session;
    // Each message is one JSON text ended by a NUL, both ways.
    const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\0';
    // A pipe may take only part of a long message, so the rest is written in further rounds.
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n =
            ::write(m_toBrowser, bytes.constData() + sent, size_t(bytes.size() - sent));
        if (n <= 0) {
            m_error = QStringLiteral("the browser does not take commands");
            return std::nullopt;
        }
        sent += n;
    }
    QDeadlineTimer deadline(kCallMs);
    for (;;) {
        // Takes the complete messages out of the buffer and leaves an unfinished one for the next
        // read. While waiting for id 5, an answer with id 4 followed by half of answer 5 drops the
        // first and keeps the half until its NUL arrives.
        for (qsizetype end = m_input.indexOf('\0'); end >= 0; end = m_input.indexOf('\0')) {
            const QJsonObject answer = QJsonDocument::fromJson(m_input.left(end)).object();
            m_input.remove(0, end + 1);
            // Events carry no id and read as 0 here, which matches no command because ids start at
            // 1.
            if (answer[QLatin1String("id")].toInt() != id)
                continue; // an event, or an answer nobody waits for any more
            if (answer.contains(QLatin1String("error"))) {
                m_error = method + QLatin1String(": ") +
                          answer[QLatin1String("error")][QLatin1String("message")].toString();
                return std::nullopt;
            }
            return answer[QLatin1String("result")].toObject();
        }
        pollfd fd{m_fromBrowser, POLLIN, 0};
        // Tested before poll, since a negative timeout would make poll wait without end.
        const int ms = int(deadline.remainingTime());
        if (ms <= 0 || ::poll(&fd, 1, ms) <= 0) {
            m_error = method + QLatin1String(": no answer from the browser");
            return std::nullopt;
        }
        char chunk[65536];
        const ssize_t n = ::read(m_fromBrowser, chunk, sizeof chunk);
        if (n <= 0) {
            m_error = method + QLatin1String(": the browser ended");
            return std::nullopt;
        }
        m_input.append(chunk, n);
    }
}
