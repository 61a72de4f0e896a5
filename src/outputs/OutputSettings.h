#pragma once

#include <QString>

#include <chrono>

class CInstallSettings;

/// A PostgreSQL output; none when connection is empty.
struct SPostgresSettings
{
    QString connection; // a libpq connection string, without the password
    QString passwordFile;
    QString table = QStringLiteral("weighings");

    bool IsSet() const { return !connection.trimmed().isEmpty(); }
    static SPostgresSettings FromSettings(const CInstallSettings &settings);
};

/// An MQTT output; none when host is empty.
struct SMqttSettings
{
    QString host;
    int port = 1883;
    QString clientId;
    QString user;
    QString passwordFile;
    QString caFile;
    QString topicPrefix; // empty: ponderix/<collector id>
    QString refused;     // why the settings cannot be used; empty when they can

    bool IsSet() const { return !host.trimmed().isEmpty(); }
    static SMqttSettings FromSettings(const CInstallSettings &settings);
};

/// The topic prefix MQTT messages go under: [MQTT] TopicPrefix, or ponderix/ and collectorId,
/// without a trailing separator.
QString MqttTopicPrefix(const SMqttSettings &settings, const QString &collectorId);
/// Why no message can be published under that prefix (it holds +, # or NUL), as the line that
/// says the output is off; empty when it can.
QString MqttPrefixFault(const SMqttSettings &settings, const QString &collectorId);

/// How long an output that is down waits before it tries again: from the first pause, doubled
/// at each failure, up to the last.
struct SRetryPauses
{
    std::chrono::milliseconds first{500};
    std::chrono::milliseconds last{30000};
};

/// The password kept in path: its first line; none when path is empty. Not ok when the file
/// cannot be read or others may read it (see SettingsCheck::ReadSecretFile); why says so
/// without the password.
struct SPasswordRead
{
    bool ok = false;
    QByteArray password;
    QString why;
};
SPasswordRead ReadPasswordFile(const QString &path);
