#pragma once

#include <QByteArray>
#include <QString>

/// The service passcode is never stored, only a salted PBKDF2-SHA256 hash of it in the
/// installation settings, in the form "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>".
namespace Passcode {

inline constexpr int kDefaultIterations = 100000;

/// Four digits, a blank and nine capital letters.
bool HasPasscodeForm(const QString &text);

/// A settings value for the passcode, with a fresh random salt.
QString MakeHash(const QString &passcode, int iterations = kDefaultIterations);
/// Same with a given salt, for tests.
QString MakeHash(const QString &passcode, const QByteArray &salt, int iterations);

/// True when typed has the passcode form and matches the stored hash. An empty or malformed
/// hash matches nothing.
bool Matches(const QString &typed, const QString &storedHash);

QByteArray Pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations,
                        int length);

} // namespace Passcode
