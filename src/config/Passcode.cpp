/*
 * Makes and checks the stored form of a passcode. MakeHash joins scheme, iteration count, salt and
 * derived key with dollar signs; Matches takes such a text apart and derives a key from the typed
 * passcode with the same salt and count. Because both numbers travel with the hash, the default
 * iteration count can change without making stored hashes useless.
 */
#include "config/Passcode.h"

#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace Passcode {

namespace {

constexpr int kHashLength = 32;
constexpr int kSaltLength = 16;
// Bounds the time Matches can spend on a damaged setting. A hash made with more iterations than
// this never matches.
constexpr int kMaxIterations = 10'000'000;
const QString kScheme = QStringLiteral("pbkdf2-sha256");

// Collects the differences of all bytes instead of stopping at the first, so the time taken does
// not tell how many leading bytes agree.
bool ConstantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

bool HasPasscodeForm(const QString &text)
{
    if (text.size() != 14)
        return false;
    // Compares with the plain digits, so digits of other scripts are refused.
    for (int i = 0; i < 4; ++i)
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return false;
    if (text[4] != QLatin1Char(' '))
        return false;
    for (int i = 5; i < 14; ++i)
        if (text[i] < QLatin1Char('A') || text[i] > QLatin1Char('Z'))
            return false;
    return true;
}

QByteArray Pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations,
                        int length)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt,
                                              iterations, quint64(length));
}

QString MakeHash(const QString &passcode, const QByteArray &salt, int iterations)
{
    const QByteArray hash = Pbkdf2Sha256(passcode.toUtf8(), salt, iterations, kHashLength);
    return QStringList{kScheme, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(hash.toBase64())}
        .join(QLatin1Char('$'));
}

QString MakeHash(const QString &passcode, int iterations)
{
    QByteArray salt(kSaltLength, '\0');
    // Fills four 32-bit words; kSaltLength must stay a multiple of 4.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()),
                                          kSaltLength / 4);
    return MakeHash(passcode, salt, iterations);
}

bool Matches(const QString &typed, const QString &storedHash)
{
    if (!HasPasscodeForm(typed))
        return false;
    // Base64 never contains a dollar sign, so a well-formed text gives exactly four parts.
    const QStringList parts = storedHash.trimmed().split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != kScheme)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1 || iterations > kMaxIterations)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    // Decoding skips invalid characters instead of failing, so a damaged hash shows here by its
    // length.
    if (salt.isEmpty() || expected.size() != kHashLength)
        return false;
    return ConstantTimeEqual(Pbkdf2Sha256(typed.toUtf8(), salt, iterations, kHashLength), expected);
}

} // namespace Passcode
