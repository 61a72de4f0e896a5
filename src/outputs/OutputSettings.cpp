/*
 * Reads the PostgreSQL and MQTT settings into plain structs, and works out the password and topic
 * prefix from them. Texts are trimmed on the way in, so a value of blanks counts as unset.
 * Failures come back as data: a bad port in refused, an unreadable password file in the returned
 * struct, a bad prefix as a message that is empty when all is well.
 */
#include "outputs/OutputSettings.h"

#include "config/CInstallSettings.h"
#include "config/SettingsCheck.h"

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
    // An empty setting leaves the struct's default table name in place.
    if (const QString table = Text(settings, CInstallSettings::kPostgresTableKey); !table.isEmpty())
        s.table = table;
    return s;
}

SMqttSettings SMqttSettings::FromSettings(const CInstallSettings &settings)
{
    SMqttSettings s;
    s.host = Text(settings, CInstallSettings::kMqttHostKey);
    const Result<qint64> port =
        SettingsCheck::WholeNumber(settings, CInstallSettings::kMqttPortKey, 1, 65535, s.port);
    // On a bad port the default stays in s.port, so refused is what tells that the setting was not
    // taken. The remaining settings are still read.
    if (port)
        s.port = int(port.Value());
    else
        s.refused = port.Error();
    s.clientId = Text(settings, CInstallSettings::kMqttClientIdKey);
    s.user = Text(settings, CInstallSettings::kMqttUserKey);
    s.passwordFile = Text(settings, CInstallSettings::kMqttPasswordFileKey);
    s.caFile = Text(settings, CInstallSettings::kMqttCaFileKey);
    s.topicPrefix = Text(settings, CInstallSettings::kMqttTopicPrefixKey);
    return s;
}

SPasswordRead ReadPasswordFile(const QString &path)
{
    // No file configured counts as success with an empty password.
    if (path.isEmpty())
        return {true, {}, {}};
    const Result<QByteArray> read =
        SettingsCheck::ReadSecretFile(path, QStringLiteral("the password file"));
    if (!read)
        return {false, {}, read.Error()};
    QByteArray line = read.Value();
    // Only the first line counts, and its line ending is cut in either style: "abc \r\nnote" gives
    // "abc ". Blanks stay, unlike in the other settings, since they may belong to the password.
    line.truncate(line.indexOf('\n') < 0 ? line.size() : line.indexOf('\n'));
    while (line.endsWith('\r'))
        line.chop(1);
    return {true, line, {}};
}

QString MqttTopicPrefix(const SMqttSettings &settings, const QString &collectorId)
{
    QString prefix = settings.topicPrefix.isEmpty() ? QStringLiteral("ponderix/") + collectorId
                                                    : settings.topicPrefix;
    // Strips every trailing slash, so "plant/a//" becomes "plant/a" and adding a slash and a level
    // leaves no empty level between.
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    return prefix;
}

QString MqttPrefixFault(const SMqttSettings &settings, const QString &collectorId)
{
    const QString prefix = MqttTopicPrefix(settings, collectorId);
    // Plus and hash are wildcards in MQTT subscriptions. The first match in this order is the one
    // reported, so "a#+" names the plus.
    for (const QChar c : {QChar(u'+'), QChar(u'#'), QChar(0)}) {
        if (!prefix.contains(c))
            continue;
        // A NUL is spelled out because it would not show in the message.
        const QString what = c.isNull() ? QStringLiteral("a NUL") : QStringLiteral("\"%1\"").arg(c);
        // Names the setting to change: with no prefix configured, the character can only have come
        // from the collector id.
        const QString where =
            settings.topicPrefix.isEmpty()
                ? QStringLiteral("the collector id \"%1\" ([Collector] Id), which the topic"
                                 " prefix %2 is made of,")
                      .arg(collectorId, prefix)
                : QStringLiteral("the topic prefix \"%1\" ([MQTT] TopicPrefix)").arg(prefix);
        return QStringLiteral("MQTT output off: %1 holds %2, which no topic a message is"
                              " published to may hold")
            .arg(where, what);
    }
    return {};
}
