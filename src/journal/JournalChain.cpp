/*
 * Turns the journal's entries into SHA-256 hashes and keeps the key files whose secrets put a MAC
 * on a chain's head. Each entry function feeds a four-character tag and then its fields, in a
 * fixed order, to a fresh CChainHash. Rows, placements and events also take in the previous
 * entry's hash, so a change to one entry alters the hash of those chained after it. The key
 * functions share one text form, hex digits, and name a key by a fingerprint of its decoded
 * secret. Making a key first moves the old one aside under its fingerprint, where the lookup of
 * all keys finds it again.
 */
#include "journal/JournalChain.h"

#include "config/SettingsCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QtEndian>

#include <openssl/evp.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Applies to new keys only, which come out as 64 hex digits; ReadJournalKey also takes shorter
// secrets, from 16 bytes up.
constexpr int kKeyBytes = 32;

// Frames a field exactly as CChainHash::Field does, but into a QByteArray, since the MAC is
// computed over a whole message rather than through CChainHash.
void AppendField(QByteArray &out, QByteArrayView bytes)
{
    char length[4];
    qToBigEndian(quint32(bytes.size()), length);
    out.append(length, 4);
    out.append(bytes);
}

} // namespace

// The length in front keeps neighbouring fields apart: "ab" then "c" gives 00000002 6162 00000001
// 63, while "a" then "bc" gives 00000001 61 00000002 6263. Without it both would hash the same
// bytes "abc".
CChainHash &CChainHash::Field(QByteArrayView bytes)
{
    char length[4];
    qToBigEndian(quint32(bytes.size()), length);
    m_bytes.append(length, 4);
    m_bytes.append(bytes.data(), bytes.size());
    return *this;
}

// Leaves the gathered bytes in place, so a second call returns the same digest and a field added
// later extends the old input. A new entry therefore starts from a new CChainHash.
QByteArray CChainHash::Result()
{
    // OpenSSL's SHA-256 uses the processor's SHA instructions: about a seventh of the CPU of
    // QCryptographicHash's here, which the journal's writer pays twice a row. The digest is
    // fetched once and a context kept per thread, as each costs more than hashing a row.
    static EVP_MD *const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    struct SContext
    {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        ~SContext() { EVP_MD_CTX_free(ctx); }
    };
    thread_local SContext context;
    // May start uninitialized because it is returned only after EVP_DigestFinal_ex has filled all
    // 32 bytes.
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    // EVP_DigestInit_ex resets the reused context, so nothing of the previous entry carries over.
    // If any step fails, Qt hashes the same bytes with the same algorithm, so the chain does not
    // depend on which of the two ran.
    if (!sha256 || !context.ctx || !EVP_DigestInit_ex(context.ctx, sha256, nullptr) ||
        !EVP_DigestUpdate(context.ctx, m_bytes.constData(), size_t(m_bytes.size())) ||
        !EVP_DigestFinal_ex(context.ctx, reinterpret_cast<unsigned char *>(digest.data()),
                            &length)) {
        return QCryptographicHash::hash(QByteArrayView(m_bytes.constData(), m_bytes.size()),
                                        QCryptographicHash::Sha256);
    }
    return digest;
}

CChainHash &CChainHash::Number(qint64 value)
{
    // The longest qint64, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room. The value 300 becomes length 3 and the bytes "300", whatever the locale.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return Field(QByteArrayView(text, end - text));
}

// Takes no previous hash, since it starts a chain; the run's identity and configuration hash reach
// later entries through it.
QByteArray RunGenesisHash(const QString &collectorId, const QString &runId, qint64 startedMs,
                          int startedOffset, const QByteArray &configSha256)
{
    return CChainHash()
        .Field("PXS1")
        .Field(collectorId.toUtf8())
        .Field(runId.toUtf8())
        .Number(startedMs)
        .Number(startedOffset)
        .Field(configSha256)
        .Result();
}

QByteArray InstallationGenesisHash()
{
    return CChainHash().Field("PXI1").Result();
}

// Covers what is known when a row arrives. Sheet, row number and outcome are left out because they
// are settled later and hashed by PlacementEntryHash, so settling a row does not change its hash.
QByteArray RowEntryHash(const QByteArray &prev, QByteArrayView collectorId, QByteArrayView runId,
                        qint64 link, const SRowRecord &row, qint64 arrivalMs, int arrivalOffset)
{
    CChainHash h;
    // The connection is 0-based in the record but hashed from 1, so connection 0 goes in as "1".
    // The number of values precedes the values themselves; whoever recomputes the hash must keep
    // both.
    h.Field("PXR1")
        .Field(prev)
        .Field(collectorId)
        .Field(runId)
        .Number(link)
        .Number(qint64(row.sequence))
        .Number(row.connection + 1)
        .Field(row.description)
        .Number(arrivalMs)
        .Number(arrivalOffset)
        .Field(row.received)
        .Number(row.values.size());
    for (const QByteArray &value : row.values)
        h.Field(value);
    return h.Result();
}

// Names its row by sequence and has no run id of its own: the run is bound in through prev.
QByteArray PlacementEntryHash(const QByteArray &prev, qint64 link, quint64 sequence,
                              int sheetNumber, const QString &sheetName, int row, int outcome)
{
    return CChainHash()
        .Field("PXP1")
        .Field(prev)
        .Number(link)
        .Number(qint64(sequence))
        .Number(sheetNumber)
        .Field(sheetName.toUtf8())
        .Number(row)
        .Number(outcome)
        .Result();
}

// An empty runId still adds a field of length zero, so the layout is the same in both kinds of
// chain.
QByteArray EventEntryHash(const QByteArray &prev, const QString &runId, qint64 link, qint64 atMs,
                          int atOffset, const QString &kind, const QByteArray &detail)
{
    return CChainHash()
        .Field("PXE1")
        .Field(prev)
        .Field(runId.toUtf8())
        .Number(link)
        .Number(atMs)
        .Number(atOffset)
        .Field(kind.toUtf8())
        .Field(detail)
        .Result();
}

QByteArray AnchorMac(const QByteArray &key, const QString &collectorId, const QString &runId,
                     qint64 link, const QByteArray &head, qint64 atMs)
{
    QByteArray message;
    AppendField(message, "PXA1");
    AppendField(message, collectorId.toUtf8());
    AppendField(message, runId.toUtf8());
    AppendField(message, QByteArray::number(link));
    AppendField(message, head);
    AppendField(message, QByteArray::number(atMs));
    // Message first, key second: both are byte arrays, so swapping them would compile and give a
    // different MAC.
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

// Taken over the decoded bytes, so the case of the hex digits or a trailing newline in the file
// does not change it.
QString KeyFingerprint(const QByteArray &secret)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(secret, QCryptographicHash::Sha256).left(8).toHex());
}

Result<SJournalKey> ReadJournalKey(const QString &path)
{
    // The system's key is root's, readable by the collectors' group only.
    const auto contents =
        SettingsCheck::ReadSecretFile(path, QStringLiteral("the journal key"), 64 * 1024,
                                      SettingsCheck::SecretReaders::RootsGroup);
    if (!contents)
        return Result<SJournalKey>::Failure(contents.Error());
    const QByteArray text = contents.Value().trimmed();
    const QByteArray secret = QByteArray::fromHex(text);
    // QByteArray::fromHex skips characters that are not hex digits, so the secret is turned back
    // into hex and compared. "12 34" decodes to two bytes that read back as "1234", which differs
    // from the text and is refused.
    if (secret.size() < 16 || secret.toHex() != text.toLower())
        return Result<SJournalKey>::Failure(
            QStringLiteral("the journal key %1 is refused: it must hold 32 to 128 hex digits "
                           "(ponderix-journal keygen makes one)")
                .arg(path));
    return SJournalKey{secret, KeyFingerprint(secret)};
}

Result<SJournalKey> MakeJournalKey(const QString &path)
{
    const auto fail = [&](const QString &why) {
        return Result<SJournalKey>::Failure(
            QStringLiteral("the journal key %1 cannot be made (%2)").arg(path, why));
    };
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (QFileInfo::exists(path)) {
        // An existing file that does not read as a key stops the whole call here, before anything
        // has been moved or removed.
        const auto old = ReadJournalKey(path);
        if (!old)
            return Result<SJournalKey>::Failure(old.Error());
        const QString kept = path + QLatin1Char('.') + old.Value().fingerprint;
        if (!QFileInfo::exists(kept) && !QFile::rename(path, kept))
            return fail(QStringLiteral("the old key cannot be kept as %1").arg(kept));
        // After the rename there is nothing left to remove. It matters when a file with that
        // fingerprint was already kept, because O_EXCL below would fail on the one still at path.
        QFile::remove(path);
    }
    QByteArray secret(kKeyBytes, Qt::Uninitialized);
    // Uses the operating system's random source, not a generator that starts from a seed.
    QRandomGenerator::system()->generate(secret.begin(), secret.end());
    const QByteArray text = secret.toHex() + '\n';
    const QByteArray name = QFile::encodeName(path);
    // The mode is given at creation, so the file is never readable by others in between, and
    // O_EXCL refuses a file or link that appeared at path meanwhile.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // Success is reported only after all 65 bytes (64 digits and the newline) are written and
    // synced, before anchors can be made with the key.
    const bool written =
        ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    // A partly written file is removed, since the next call could refuse it as an unreadable old
    // key.
    if (!written) {
        ::unlink(name.constData());
        return fail(QStringLiteral("it cannot be written"));
    }
    return SJournalKey{secret, KeyFingerprint(secret)};
}

std::map<QString, QByteArray> JournalKeysAt(const QString &path)
{
    std::map<QString, QByteArray> keys;
    const QFileInfo info(path);
    const QStringList kept =
        info.dir().entryList({info.fileName() + QStringLiteral(".*")}, QDir::Files | QDir::System);
    for (const QString &name : kept + QStringList{info.fileName()}) {
        const auto key = ReadJournalKey(info.dir().filePath(name));
        // Filed under the fingerprint computed from the contents, not the one in the file name, so
        // a kept file is found by what it holds.
        if (key)
            keys.emplace(key.Value().fingerprint, key.Value().secret);
    }
    return keys;
}
