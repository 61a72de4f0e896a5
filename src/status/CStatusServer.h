#pragma once

#include "status/StatusSettings.h"

#include <QObject>
#include <QString>

#include <memory>

class CStatusBoard;
class QThread;

/// The read-only status page over HTTP: answers GET and HEAD from the board's latest snapshot,
/// on a thread of its own, so that a busy or stalled engine never delays an answer.
class CStatusServer : public QObject
{
    Q_OBJECT
public:
    CStatusServer(SStatusSettings settings, const CStatusBoard &board, QObject *parent = nullptr);
    /// Closes every connection and ends the thread.
    ~CStatusServer() override;

    /// Listens; false with the reason in Error() when the address cannot be had (a port taken).
    bool Start();
    QString Error() const { return m_error; }
    /// Where it listens, as "http://127.0.0.1:8470/"; the port it got when it asked for 0.
    QString Url() const;
    quint16 Port() const { return m_port; }

    class CListener;

private:
    SStatusSettings m_settings;
    const CStatusBoard &m_board;
    std::unique_ptr<QThread> m_thread;
    CListener *m_listener = nullptr; // lives on m_thread
    QString m_error;
    quint16 m_port = 0;
};

/// The page's line for people: where it is, or why it is not there; empty when it is off.
/// Starts the server when settings ask for one and it can listen.
struct SStatusStart
{
    std::unique_ptr<CStatusServer> server;
    QString line;
    bool refused = false; // the settings are refused: the program must not start
};
class CInstallSettings;
SStatusStart StartStatusServer(const CInstallSettings &settings, const CStatusBoard &board);
