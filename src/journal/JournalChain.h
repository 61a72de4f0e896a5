#pragma once

#include "config/Result.h"
#include "engine/RowRecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QDateTime>
#include <QString>
#include <QVarLengthArray>

#include <map>

// The journal's hash chains. Each run has one: its record first, then its rows, placements and
// events in the order they were written, each entry's hash taken over its own fields and the
// hash before it. Events outside runs have one of their own, the installation chain. Anchors
// record a chain's head under a keyed MAC, so a chain recomputed without the key is told apart.
// The byte layout is in the README ("The chain, byte by byte"); changing it breaks every
// journal already written, so a change takes new tags.

/// SHA-256 over fields, each as a 4-byte big-endian length and its bytes.
class CChainHash
{
public:
    CChainHash &Field(QByteArrayView bytes);
    CChainHash &Number(qint64 value); // as decimal ASCII
    QByteArray Result();

private:
    // Gathered and hashed at once: a row's fields are a few dozen small pieces.
    QVarLengthArray<char, 512> m_bytes;
};

/// The fields of a run's own record, from which its first entry chains.
QByteArray RunGenesisHash(const QString &collectorId, const QString &runId, qint64 startedMs,
                          int startedOffset, const QByteArray &configSha256);
QByteArray InstallationGenesisHash();
/// The arrival as ms since 1970 UTC and its offset, given apart: a local QDateTime takes longer
/// to say them than the hash takes. Ids in UTF-8.
QByteArray RowEntryHash(const QByteArray &prev, QByteArrayView collectorId, QByteArrayView runId,
                        qint64 link, const SRowRecord &row, qint64 arrivalMs, int arrivalOffset);
QByteArray PlacementEntryHash(const QByteArray &prev, qint64 link, quint64 sequence,
                              int sheetNumber, const QString &sheetName, int row, int outcome);
/// runId empty for the installation chain.
QByteArray EventEntryHash(const QByteArray &prev, const QString &runId, qint64 link, qint64 atMs,
                          int atOffset, const QString &kind, const QByteArray &detail);
QByteArray AnchorMac(const QByteArray &key, const QString &collectorId, const QString &runId,
                     qint64 link, const QByteArray &head, qint64 atMs);

/// A journal key: the secret and its fingerprint (16 hex digits of its SHA-256), which anchors
/// carry so that the key they were made with is found again after a replacement.
struct SJournalKey
{
    QByteArray secret;
    QString fingerprint;
};

inline constexpr char kDefaultJournalKeyFile[] = "/etc/ponderix/journal.key";
inline constexpr char kJournalKeyFileKey[] = "Journal/KeyFile";

QString KeyFingerprint(const QByteArray &secret);
/// Reads a key file (64 hex digits) through SettingsCheck::ReadSecretFile: a link, a file of
/// another user or one others may read is refused.
Result<SJournalKey> ReadJournalKey(const QString &path);
/// Makes a new key file at path, mode 0600; one already there is kept beside it as
/// path.FINGERPRINT first, so that anchors made with it still verify.
Result<SJournalKey> MakeJournalKey(const QString &path);
/// The key at path and every kept one beside it, by fingerprint; unreadable ones are left out.
std::map<QString, QByteArray> JournalKeysAt(const QString &path);
