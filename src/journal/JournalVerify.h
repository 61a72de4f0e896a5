#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <vector>

class CSqliteDb;

/// What a check of the journal's chains and anchors found.
struct SVerifyReport
{
    qint64 rows = 0;
    qint64 events = 0;
    qint64 anchors = 0;
    /// Runs from before the chains were kept: not checked.
    qint64 unchainedRuns = 0;
    /// Rows after the last anchor of their chain (a running or crashed run), and the id of the
    /// last anchor that verified.
    qint64 unanchoredRows = 0;
    qint64 lastAnchor = 0;
    /// The first bad record and what is wrong with it; empty when none is.
    QString failure;
    /// The last link an anchor covers in the chain checked last: for one run checked alone.
    qint64 anchoredLink = 0;
    /// Anchors kept elsewhere that matched the journal's, and those of runs pruned since.
    qint64 keptMatched = 0;
    qint64 keptPruned = 0;
    QString keptWhere; // empty when none were given

    /// 0 all verified; 3 verified but for rows not yet anchored; 1 a bad record.
    int ExitCode() const;
    QString Summary() const;
};

/// An anchor as a server outside the machine keeps it; runId empty for the installation log.
struct SKeptAnchor
{
    qint64 id = 0; // the journal's id of it
    QString runId;
    qint64 link = 0;
    QByteArray head;
    QByteArray mac;
};
/// The anchors of one collector kept elsewhere, and where ("PostgreSQL").
struct SKeptAnchors
{
    QString where;
    std::vector<SKeptAnchor> anchors;
};

/// Checks every chain of the journal (or only the run whose id is runId, with the installation
/// chain it is announced in) against the keys given by fingerprint. Reads in one transaction,
/// so a journal being written is checked as it was at one moment. With kept, once the journal
/// verifies on its own, each anchor kept elsewhere must be one of the journal's (same chain,
/// link, head and MAC) and no chain may end before a kept anchor's link: what catches a tail cut
/// with its local anchors, and a chain recomputed with the key. Anchors of runs that pruning
/// took are passed over.
SVerifyReport VerifyJournal(CSqliteDb &db, const std::map<QString, QByteArray> &keys,
                            const QString &runId = {}, const SKeptAnchors *kept = nullptr);
