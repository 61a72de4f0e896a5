/*
 * Reads the PostgreSQL and MQTT outputs' settings from the installation's settings, and a password
 * from its file. Texts are trimmed on the way in, and the table name and the port keep the
 * defaults of their structs unless a usable value is set.
 */
#include "outputs/OutputSettings.h"

#include "config/CInstallSettings.h"

#include <QFile>

namespace {

QString Text(const CInstallSettings &settings, const char *key)
{
    return settings.Value(QLatin1String(key)).toString().trimmed();
}

} // namespace

SPostgresSettings SPostgresSettings::FromSettings(const CInstallSettings &settings)
{
    SPostgresSettings s;
    s.connection = Text(settings, CInstallSettings::kPostgresConnectionKey);
    s.passwordFile = Text(settings, CInstallSettings::kPostgresPasswordFileKey);
    // Assigned only when not empty, since a blank key would otherwise wipe out the default table
    // name.
    if (const QString table = Text(settings, CInstallSettings::kPostgresTableKey); !table.isEmpty())
        s.table = table;
    return s;
}

SMqttSettings SMqttSettings::FromSettings(const CInstallSettings &settings)
{
    SMqttSettings s;
    s.host = Text(settings, CInstallSettings::kMqttHostKey);
    bool ok = false;
    const int port = Text(settings, CInstallSettings::kMqttPortKey).toInt(&ok);
    // A text that is no whole number, or one outside 1 to 65535, leaves the default port.
    if (ok && port > 0 && port < 65536)
        s.port = port;
    s.clientId = Text(settings, CInstallSettings::kMqttClientIdKey);
    s.user = Text(settings, CInstallSettings::kMqttUserKey);
    s.passwordFile = Text(settings, CInstallSettings::kMqttPasswordFileKey);
    s.caFile = Text(settings, CInstallSettings::kMqttCaFileKey);
    s.topicPrefix = Text(settings, CInstallSettings::kMqttTopicPrefixKey);
    return s;
}

SPasswordRead ReadPasswordFile(const QString &path)
{
    // No path counts as success with an empty password, unlike a path that cannot be read.
    if (path.isEmpty())
        return {true, {}, {}};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {false,
                {},
                QStringLiteral("the password file %1 cannot be read (%2)")
                    .arg(path, file.errorString())};
    QByteArray line = file.readLine();
    // Only line ends are cut, so "abc \r\n" keeps its trailing space as part of the password.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return {true, line, {}};
}
