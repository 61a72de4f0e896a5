/*
 * Reads the status page's settings into an address, a port, a token and a list of host names, and
 * decides whether a request's Host header names this server. FromSettings has three outcomes: no
 * value when no address to listen on is set, a failure with its reason, or complete settings.
 * HostAllowed builds on the last of these, comparing the header with the address, the port and the
 * names that FromSettings stored in lower case.
 */
#include "status/StatusSettings.h"

#include "config/CInstallSettings.h"
#include "config/SettingsCheck.h"

namespace {

bool IsLoopbackOnly(const QHostAddress &address)
{
    // 127.0.0.2 and the like stay on this machine too, but only the two usual addresses are
    // taken without a token: anything else is a choice the operator makes with one.
    return address == QHostAddress(QHostAddress::LocalHost) ||
           address == QHostAddress(QHostAddress::LocalHostIPv6);
}

} // namespace

std::optional<Result<SStatusSettings>>
SStatusSettings::FromSettings(const CInstallSettings &settings)
{
    const QString listen = settings.Value(QLatin1String(kListenKey)).toString().trimmed();
    if (listen.isEmpty())
        return std::nullopt;
    const auto refuse = [&](const QString &why) {
        return Result<SStatusSettings>::Failure(
            QStringLiteral("[Status] Listen=%1 is refused: %2").arg(listen, why));
    };
    // The last colon is the one before the port, as an IPv6 address has its own: "[::1]:8470"
    // splits at 5. A colon at 0 means the address is missing.
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return refuse(QStringLiteral("it must be an address and a port, as 127.0.0.1:8470"));
    QString host = listen.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return refuse(QStringLiteral("an IPv6 address goes in brackets, as [::1]:8470"));
    SStatusSettings status;
    if (!status.address.setAddress(host))
        return refuse(QStringLiteral("\"%1\" is not an IP address").arg(host));
    bool ok = false;
    // Read as a wider number than the port's type, so that 65536 is seen and refused; narrowed
    // first, it would become 0 and ask for any free port.
    const uint port = listen.mid(colon + 1).toUInt(&ok);
    // 0 takes any free port, which the program's line then names.
    if (!ok || port > 65535)
        return refuse(QStringLiteral("the port must be a whole number from 0 to 65535"));
    status.port = quint16(port);
    const QString tokenFile = settings.Value(QLatin1String(kTokenFileKey)).toString();
    // A token file that is named must be readable and hold something, on a loopback address too.
    // An empty token in the result therefore means that none was configured.
    if (!tokenFile.isEmpty()) {
        const Result<QByteArray> token =
            SettingsCheck::ReadSecretFile(tokenFile, QStringLiteral("the status token file"));
        if (!token)
            return Result<SStatusSettings>::Failure(
                QStringLiteral("[Status] TokenFile=%1 is refused: %2")
                    .arg(tokenFile, token.Error()));
        // Drops the line end that editors leave after the token, which would otherwise be part of
        // it.
        status.token = token.Value().trimmed();
        if (status.token.isEmpty())
            return Result<SStatusSettings>::Failure(
                QStringLiteral("[Status] TokenFile=%1 is refused: it is empty").arg(tokenFile));
    } else if (!IsLoopbackOnly(status.address)) {
        return refuse(QStringLiteral("an address other than 127.0.0.1 or ::1 needs [Status] "
                                     "TokenFile, a file holding the token every request must "
                                     "give"));
    }
    for (const QString &name : settings.Value(QLatin1String(kHostKey))
                                   .toString()
                                   .split(QLatin1Char(','), Qt::SkipEmptyParts))
        status.hosts.append(name.trimmed().toLower());
    return Result<SStatusSettings>(status);
}

// Brackets an IPv6 address so that its colons stay apart from the port's, the same form
// FromSettings reads.
QString SStatusSettings::ListenText() const
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

bool SStatusSettings::HostAllowed(QByteArrayView header) const
{
    QString host = QString::fromLatin1(header).trimmed().toLower();
    // A name listed with a port (a proxy's on a port of its own) is taken as it is.
    if (host.contains(QLatin1Char(':')) && hosts.contains(host))
        return true;
    // The port, when given, must be ours; a bracketed IPv6 address keeps its colons.
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    // A colon before the closing bracket belongs to the address: "[::1]" has its last colon at 3
    // and the bracket at 4, so no port is given. "[::1]:8470" has them at 5 and 4. A header
    // without a port is judged by its name alone.
    if (colon >= 0 && colon > host.lastIndexOf(QLatin1Char(']'))) {
        bool ok = false;
        if (host.mid(colon + 1).toUInt(&ok) != port || !ok)
            return false;
        host.truncate(colon);
    }
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // ParseHttpRequest leaves the host empty when the header is absent or repeated, and such a
    // request is turned away here.
    if (host.isEmpty())
        return false;
    if (hosts.contains(host))
        return true;
    if (address.isLoopback() && host == QLatin1String("localhost"))
        return true;
    QHostAddress named;
    return named.setAddress(host) && named == address;
}
