/*
 * Reads installation settings from an INI file through QSettings, with the path taken from the
 * environment or a built-in default. The named getters all go through Value, so a missing key
 * reads as empty text.
 */
#include "config/CInstallSettings.h"

#include "config/Passcode.h"

CInstallSettings::CInstallSettings()
    : CInstallSettings(Path())
{}

CInstallSettings::CInstallSettings(const QString &path)
    : m_settings(std::make_unique<QSettings>(path, QSettings::IniFormat))
{}

QString CInstallSettings::FilePath() const
{
    return m_settings->fileName();
}

QString CInstallSettings::Path()
{
    const QString path = qEnvironmentVariable("PONDERIX_SETTINGS");
    // A variable that is set but empty counts as not set.
    return path.isEmpty() ? QStringLiteral("/etc/ponderix/ponderix.conf") : path;
}

QVariant CInstallSettings::Value(const QString &key, const QVariant &fallback) const
{
    return m_settings->value(key, fallback);
}

QString CInstallSettings::SupportEmail() const
{
    return Value(QLatin1String(kSupportEmailKey)).toString().trimmed();
}

bool CInstallSettings::HasPasscode() const
{
    return !Value(QLatin1String(kPasscodeKey)).toString().trimmed().isEmpty();
}

bool CInstallSettings::CheckPasscode(const QString &typed) const
{
    // HasPasscode comes first, so a missing or blank hash refuses whatever was typed without a
    // comparison.
    return HasPasscode() && Passcode::Matches(typed, Value(QLatin1String(kPasscodeKey)).toString());
}
