#pragma once

#include "config/Result.h"

#include <QByteArray>
#include <QString>

class CInstallSettings;

/// Checks of what the installation settings name, made once at start so that a bad value or a
/// secret file others can read is refused with one line instead of being used or replaced.
namespace SettingsCheck {

/// The whole number at key ("MQTT/Port"), or fallback when the key is missing or empty. A value
/// that is not a whole number from low to high is refused: the error names key, value and
/// range, as "[MQTT] Port=abc is refused: it must be a whole number from 1 to 65535".
Result<qint64> WholeNumber(const CInstallSettings &settings, const char *key, qint64 low,
                           qint64 high, qint64 fallback);

/// Who besides the owner may read a secret file.
enum class SecretReaders {
    OwnerOnly,
    /// Also the file's group, when root owns the file and its group is one of this process's
    /// (any group, for root itself): a key that root keeps for a service's group.
    RootsGroup,
};

/// The contents of the secret file at path (what, e.g. "the password file", names it in the
/// error). Opened without following a link, it must be a regular file of at most maxBytes,
/// owned by this user or root, that others cannot read, nor its group unless readers allows;
/// the error says which of these fails, with the file's mode when that is the fault.
Result<QByteArray> ReadSecretFile(const QString &path, const QString &what,
                                  qint64 maxBytes = 64 * 1024,
                                  SecretReaders readers = SecretReaders::OwnerOnly);

} // namespace SettingsCheck
