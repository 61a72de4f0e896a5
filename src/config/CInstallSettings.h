#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

/// Settings of the installation, which no file the program writes may hold: an INI file at
/// $PONDERIX_SETTINGS, or /etc/ponderix/ponderix.conf. The program only reads it.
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

    /// The support e-mail address; empty when none is configured.
    QString SupportEmail() const;
    /// True when a passcode hash is configured; without one the service reset never opens.
    bool HasPasscode() const;
    /// Checks a typed passcode against the configured hash.
    bool CheckPasscode(const QString &typed) const;

    static constexpr char kPasscodeKey[] = "Service/PasscodeHash";
    static constexpr char kSupportEmailKey[] = "Support/Email";

private:
    std::unique_ptr<QSettings> m_settings;
};
