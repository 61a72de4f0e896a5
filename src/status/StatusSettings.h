#pragma once

#include "config/Result.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <chrono>

class CInstallSettings;

/// Where the status page listens and who may read it: the [Status] section of the installation
/// settings.
struct SStatusSettings
{
    static constexpr char kListenKey[] = "Status/Listen";
    static constexpr char kTokenFileKey[] = "Status/TokenFile";
    static constexpr char kHostKey[] = "Status/Host";

    QHostAddress address;
    quint16 port = 0;
    /// Every request must carry "Authorization: Bearer <token>" when it is not empty.
    QByteArray token;
    /// The names a request's Host header may give besides the listen address; with our port
    /// or none, or with the port listed beside the name.
    QStringList hosts;

    /// What one client may hold of the server; not settings an operator sets.
    struct SLimits
    {
        /// Open connections; past it, a new one closes the one that has waited longest
        /// without a request, so clients that send nothing cannot keep others out.
        int maxClients = 256;
        /// From a request's first byte to its blank line.
        std::chrono::milliseconds head{10000};
        /// Between requests on one connection.
        std::chrono::milliseconds idle{30000};
        /// Answers not yet taken by the client past which its further requests wait.
        qint64 unsentBytes = 1024 * 1024;
    } limits;

    /// Nothing when [Status] Listen is absent or empty (the page is off); refused with one line
    /// when the address cannot be read, or is not loopback and has no readable token file.
    static std::optional<Result<SStatusSettings>> FromSettings(const CInstallSettings &settings);
    /// "127.0.0.1:8470", "[::1]:8470".
    QString ListenText() const;
    /// Whether a request's Host header names this server: the listen address, a loopback name
    /// for a loopback address, or a name in hosts; with or without the port.
    bool HostAllowed(QByteArrayView host) const;
};
