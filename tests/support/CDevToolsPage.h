#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>

#include <optional>

/// A headless Chromium driven over its DevTools protocol on a pair of pipes (no port of its
/// own): a page opened at a window size, and script evaluated in it, for tests of how a page
/// lays out and behaves in a real browser.
class CDevToolsPage
{
public:
    CDevToolsPage() = default;
    CDevToolsPage(const CDevToolsPage &) = delete;
    CDevToolsPage &operator=(const CDevToolsPage &) = delete;
    /// Ends the browser it started, by its process id.
    ~CDevToolsPage();

    /// Starts the browser with its profile in profileFolder; false with the reason in Error().
    bool Start(const QString &profileFolder);
    /// Sets the viewport (a phone's when mobile) and opens url in it.
    bool Open(const QString &url, int width, int height, bool mobile = false);
    /// The value of a script expression (awaited when it is a promise), or nothing on an error
    /// or an exception in the page.
    std::optional<QJsonValue> Evaluate(const QString &expression);
    QString Error() const { return m_error; }

private:
    std::optional<QJsonObject> Call(const QString &method, const QJsonObject &params = {},
                                    bool inSession = true);

    QProcess m_process;
    int m_toBrowser = -1;
    int m_fromBrowser = -1;
    QByteArray m_input;
    int m_nextId = 1;
    QString m_session;
    QString m_error;
};
