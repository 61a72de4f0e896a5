/*
 * Answers questions about the installation's INI file through one QSettings object made at
 * construction. The typed getters go through Value and turn missing or unusable text into a plain
 * "no": nothing, false or empty text.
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
    // A variable that is set but empty counts as unset.
    const QString path = qEnvironmentVariable("PONDERIX_SETTINGS");
    return path.isEmpty() ? QStringLiteral("/etc/ponderix/ponderix.conf") : path;
}

QVariant CInstallSettings::Value(const QString &key, const QVariant &fallback) const
{
    return m_settings->value(key, fallback);
}

std::optional<qint64> CInstallSettings::WholeNumber(const QString &key, qint64 low,
                                                    qint64 high) const
{
    // QVariant's toInt reads the text as a 64-bit number and then cuts it to 32 bits:
    // 4294967297 would be taken as 1.
    bool ok = false;
    // Going through text makes a missing key fail here too: it reads as empty text, which is no
    // number. Both bounds are themselves accepted.
    const qint64 number = Value(key).toString().toLongLong(&ok);
    if (!ok || number < low || number > high)
        return std::nullopt;
    return number;
}

bool CInstallSettings::Switch(const QString &key) const
{
    // Blanks around the word and its case do not matter: " Yes " is on.
    const QString text = Value(key).toString().trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("yes") ||
           text == QLatin1String("on") || text == QLatin1String("1");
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
    // The check for a configured hash comes first, so a blank setting never reaches the
    // comparison.
    return HasPasscode() && Passcode::Matches(typed, Value(QLatin1String(kPasscodeKey)).toString());
}
