#pragma once

#include "engine/CStatusPublisher.h"
#include "engine/RunStatus.h"
#include "status/CStatusServer.h"

#include <QString>

#include <memory>

class CInstallSettings;
class CMyGathra;

/// Everything a collecting program needs for its status page: the board, the engine's
/// publisher and the server, made as the installation settings ask. Off, it costs nothing.
class CStatusPage
{
public:
    CStatusPage() = default;
    CStatusPage(const CStatusPage &) = delete;
    CStatusPage &operator=(const CStatusPage &) = delete;

    /// Starts the page when [Status] Listen is set. False only when the settings are refused
    /// (the program must not start); a port that is taken is said in Line and the rest goes on.
    bool Start(const CInstallSettings &settings, SCollectorInfo collector,
               const CKeepingStatus *keeping);
    /// For people: where the page is, why it is not there, or empty when it is off.
    QString Line() const { return m_line; }
    /// The address of the page, empty when it does not run.
    QString Url() const { return m_server ? m_server->Url() : QString(); }
    /// The run to show, or nullptr before the engine goes.
    void SetEngine(const CMyGathra *engine);

private:
    CStatusBoard m_board;
    std::unique_ptr<CStatusPublisher> m_publisher;
    std::unique_ptr<CStatusServer> m_server; // last made, first gone: it reads the board
    QString m_line;
};
