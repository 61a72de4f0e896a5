#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

/// The installation settings, read only: what belongs to the installation and no file the program
/// writes may hold. An INI file at $PONDERIX_SETTINGS, or /etc/ponderix/ponderix.conf.
class CInstallSettings
{
public:
    /// Reads the file at Path().
    CInstallSettings();
    explicit CInstallSettings(const QString &path);

    static QString Path();
    /// The file these settings were read from.
    QString FilePath() const;

    QVariant Value(const QString &key, const QVariant &fallback = {}) const;
    /// The whole number at key when it is from low to high; nothing when it is missing, not a
    /// whole number or out of range. A number too large for an int is never narrowed to one.
    std::optional<qint64> WholeNumber(const QString &key, qint64 low, qint64 high) const;
    /// True when the value at key is true, yes, on or 1; anything else, or none, is false.
    bool Switch(const QString &key) const;

    /// The support e-mail address; empty when none is configured.
    QString SupportEmail() const;
    /// True when a passcode hash is configured; without one the service reset never opens.
    bool HasPasscode() const;
    /// Checks a typed passcode against the configured hash.
    bool CheckPasscode(const QString &typed) const;

    static constexpr char kPasscodeKey[] = "Service/PasscodeHash";
    static constexpr char kSupportEmailKey[] = "Support/Email";

    // The journal and the outputs that forward it.
    static constexpr char kCollectorIdKey[] = "Collector/Id";
    static constexpr char kSharedDataFolderKey[] = "Collector/SharedDataFolder";
    static constexpr char kJournalEnabledKey[] = "Journal/Enabled";
    static constexpr char kJournalKeepDaysKey[] = "Journal/KeepDays";
    static constexpr char kJournalMaxMegabytesKey[] = "Journal/MaxMegabytes";
    static constexpr char kPostgresConnectionKey[] = "PostgreSQL/Connection";
    static constexpr char kPostgresPasswordFileKey[] = "PostgreSQL/PasswordFile";
    static constexpr char kPostgresTableKey[] = "PostgreSQL/Table";
    static constexpr char kMqttHostKey[] = "MQTT/Host";
    static constexpr char kMqttPortKey[] = "MQTT/Port";
    static constexpr char kMqttClientIdKey[] = "MQTT/ClientId";
    static constexpr char kMqttUserKey[] = "MQTT/User";
    static constexpr char kMqttPasswordFileKey[] = "MQTT/PasswordFile";
    static constexpr char kMqttCaFileKey[] = "MQTT/CaFile";
    static constexpr char kMqttTopicPrefixKey[] = "MQTT/TopicPrefix";

private:
    std::unique_ptr<QSettings> m_settings;
};
