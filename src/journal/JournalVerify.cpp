/*
 * Checks a journal by recomputing its hash chains and comparing them with the stored hashes and
 * the keyed anchors. VerifyJournal holds one transaction and first walks the installation log,
 * whose verified events tell which runs started, ended or were pruned. Each chained run is then
 * walked by merging its rows, placements and events by link, and its end is held against those
 * notes, so the installation log has to come first. Anchors kept outside the journal are compared
 * last. The first failure stops the check, and counts and failure gather in one shared
 * SVerifyReport.
 */
#include "journal/JournalVerify.h"

#include "journal/JournalChain.h"
#include "journal/JournalRow.h"
#include "journal/SqliteDb.h"

#include <QUuid>

#include <deque>
#include <set>

namespace {

// One table's entries of a chain in the order they were written (by id), read one ahead so
// that an entry whose link is behind the next one's shows as out of order.
class CCursor
{
public:
    // Selects how Fill reads the columns, so it has to agree with the column order of the SQL
    // given to the constructor.
    enum class Kind { Row, Placement, Event };
    struct SEntry
    {
        qint64 link = 0;
        QByteArray stored;
        SRowRecord row; // rows: all of it but the arrival; placements: sequence and place
        qint64 arrivalMs = 0;
        int arrivalOffset = 0;
        QString kind; // events
        QByteArray detail;
        qint64 atMs = 0;
        int atOffset = 0;
    };

    CCursor(CSqliteDb &db, Kind kind, const char *sql, qint64 run)
        : m_kind(kind)
        , m_stmt(db, sql)
    {
        // Run 0 stands for the installation log, whose SQL has no parameter to bind.
        if (run != 0)
            m_stmt.Bind(1, run);
        Fill();
    }

    bool Has() const { return !m_ahead.empty(); }
    const SEntry &Head() const { return m_ahead.front(); }
    Kind Type() const { return m_kind; }
    // With links 5 and then 4 in id order, the entry 5 is reported while it is still the head.
    // Equal links pass here and are caught by the gap check in Walk.
    bool HeadOutOfOrder() const { return m_ahead.size() > 1 && m_ahead[1].link < Head().link; }
    void Pop()
    {
        m_ahead.pop_front();
        Fill();
    }
    // Tells a read error from a normal end: the entries ran out although the statement did not
    // finish. It says something only once the queue is empty, so Walk asks after its loop.
    bool Failed() const { return !m_stmt.Done() && m_ahead.empty(); }

private:
    void Fill()
    {
        // Two entries are held at most, the head and the one HeadOutOfOrder compares it with.
        // m_end keeps Step from being called again after it returned false, as SQLite would start
        // a finished statement over.
        while (m_ahead.size() < 2 && !m_end) {
            if (!m_stmt.Step()) {
                m_end = true;
                break;
            }
            SEntry e;
            e.link = m_stmt.Int(0);
            e.stored = m_stmt.Blob(1);
            if (m_kind == Kind::Row) {
                SRowRecord &r = e.row;
                r.sequence = quint64(m_stmt.Int(2));
                // The column counts connections from 1 and the record from 0: a stored 3 becomes
                // 2. The hash is made from the record, so a change here would make unchanged rows
                // fail.
                r.connection = int(m_stmt.Int(3)) - 1;
                r.description = m_stmt.Blob(4);
                e.arrivalMs = m_stmt.Int(5);
                e.arrivalOffset = int(m_stmt.Int(6));
                r.received = m_stmt.Blob(7);
                r.values = DecodeValues(m_stmt.Blob(8));
            } else if (m_kind == Kind::Placement) {
                // The sequence is not a column of placements; the query joins it in from the row.
                e.row.sequence = quint64(m_stmt.Int(2));
                e.row.sheetNumber = int(m_stmt.Int(3));
                e.row.sheetName = m_stmt.Text(4);
                e.row.row = int(m_stmt.Int(5));
                e.row.outcome = OutcomeFromCode(m_stmt.Int(6));
            } else {
                e.atMs = m_stmt.Int(2);
                e.atOffset = int(m_stmt.Int(3));
                e.kind = m_stmt.Text(4);
                e.detail = m_stmt.Blob(5);
            }
            m_ahead.push_back(std::move(e));
        }
    }

    Kind m_kind;
    CSqliteStmt m_stmt;
    std::deque<SEntry> m_ahead;
    bool m_end = false;
};

// One stored anchor: the chain's hash (head) at a link, with a MAC over it made under the key
// keyId.
struct SAnchor
{
    qint64 id = 0;
    qint64 link = 0;
    QByteArray head;
    qint64 atMs = 0;
    QString keyId;
    QByteArray mac;
};

// A pruned range, kept in a map under its first link. to is its last link and head the chain's
// hash there, from which the walk goes on without the entries.
struct SCut
{
    qint64 to = 0;
    QByteArray head;
};

// What the installation chain says about the runs: which started, how each ended, what pruning
// took from them.
struct SRunNotes
{
    std::set<QString> started;
    // By run id: the last link and the chain's hash at it.
    std::map<QString, std::pair<qint64, QByteArray>> ended;
    std::map<QString, std::map<qint64, SCut>> cuts; // by the first link cut
    // Runs that pruning removed whole, so their absence from the journal is no failure.
    std::set<QString> gone;
};

// Holds the database, keys and report by reference, so they must outlive it. Installation fills
// m_notes, and Run reads them: called first, Run would find no start for its run and fail.
class CVerifier
{
public:
    CVerifier(CSqliteDb &db, const std::map<QString, QByteArray> &keys, SVerifyReport &report)
        : m_db(db)
        , m_keys(keys)
        , m_report(report)
    {}

    bool Installation();
    bool Run(qint64 rowId, const QString &runId, const QString &collectorId, qint64 startedMs,
             int startedOffset, const QByteArray &configSha, const QByteArray &runHash,
             bool endedInRuns);
    const SRunNotes &Notes() const { return m_notes; }
    // Returns false in every case, so that a check can record its failure and leave in one
    // statement.
    bool Fail(const QString &what, const QString &why)
    {
        m_report.failure = QStringLiteral("%1: %2").arg(what, why);
        return false;
    }

private:
    std::vector<SAnchor> Anchors(qint64 run);
    /// Walks one chain from genesis; cuts (may be null) say where pruning took entries.
    bool Walk(const QString &chainName, qint64 run, const QString &runId,
              const QString &collectorId, QByteArray head, const std::map<qint64, SCut> *cuts,
              std::vector<CCursor *> cursors, qint64 &lastLink, QByteArray &lastHead);
    // head is the chain's hash at the anchor's link, or null where the entry there was pruned and
    // only the MAC can be checked.
    bool CheckAnchor(const QString &chainName, const QString &collectorId, const QString &runId,
                     const SAnchor &anchor, const QByteArray *head);

    CSqliteDb &m_db;
    const std::map<QString, QByteArray> &m_keys;
    SVerifyReport &m_report;
    SRunNotes m_notes;
};

std::vector<SAnchor> CVerifier::Anchors(qint64 run)
{
    // Two statements are needed because in SQL "run = NULL" matches nothing. The order by link
    // lets Walk check the anchors in a single pass beside the entries.
    CSqliteStmt stmt(m_db, run == 0 ? "SELECT id, link, head, at_ms, key_id, mac FROM anchors"
                                      " WHERE run IS NULL ORDER BY link, id"
                                    : "SELECT id, link, head, at_ms, key_id, mac FROM anchors"
                                      " WHERE run = ?1 ORDER BY link, id");
    if (run != 0)
        stmt.Bind(1, run);
    std::vector<SAnchor> anchors;
    while (stmt.Step())
        anchors.push_back(
            {stmt.Int(0), stmt.Int(1), stmt.Blob(2), stmt.Int(3), stmt.Text(4), stmt.Blob(5)});
    return anchors;
}

bool CVerifier::CheckAnchor(const QString &chainName, const QString &collectorId,
                            const QString &runId, const SAnchor &anchor, const QByteArray *head)
{
    const QString what =
        QStringLiteral("%1, anchor %2 (link %3)").arg(chainName).arg(anchor.id).arg(anchor.link);
    // An anchor whose key was not passed in fails the check rather than being skipped.
    const auto key = m_keys.find(anchor.keyId);
    if (key == m_keys.end())
        return Fail(what, QStringLiteral("anchor does not match: it was made with key %1, which "
                                         "is not at hand")
                              .arg(anchor.keyId));
    // The MAC covers the anchor's own stored head, link and time, so this shows that the anchor is
    // unchanged but nothing yet about the entries.
    if (AnchorMac(key->second, collectorId, runId, anchor.link, anchor.head, anchor.atMs) !=
        anchor.mac)
        return Fail(what, QStringLiteral("anchor does not match: its MAC under key %1 is wrong")
                              .arg(anchor.keyId));
    // Ties the anchor to the entries. Someone without the key can recompute a whole chain so that
    // its hashes agree, but the head then differs from the one under the MAC.
    if (head && *head != anchor.head)
        return Fail(what, QStringLiteral("anchor does not match: the chain's head there differs "
                                         "(entries changed or the chain recomputed)"));
    // Counted only after passing. The maximum is taken because ids run over the whole journal
    // while chains are walked one after another, so a later chain may hold lower ids.
    ++m_report.anchors;
    m_report.lastAnchor = std::max(m_report.lastAnchor, anchor.id);
    return true;
}

bool CVerifier::Walk(const QString &chainName, qint64 run, const QString &runId,
                     const QString &collectorId, QByteArray head,
                     const std::map<qint64, SCut> *cuts, std::vector<CCursor *> cursors,
                     qint64 &lastLink, QByteArray &lastHead)
{
    // The merge below takes the lowest link of the cursors, requires links to run 1, 2, 3 without
    // a hole, and hashes each entry together with the hash before it. A change therefore shows at
    // the first entry it touches.
    const std::vector<SAnchor> anchors = Anchors(run);
    size_t nextAnchor = 0;
    qint64 anchoredLink = 0;
    qint64 rowsAfterAnchor = 0;
    quint64 lastSequence = 0;
    qint64 link = 0;
    const QByteArray collectorUtf8 = collectorId.toUtf8();
    const QByteArray runUtf8 = runId.toUtf8();
    const auto describe = [&](const CCursor &c) {
        const CCursor::SEntry &e = c.Head();
        switch (c.Type()) {
        case CCursor::Kind::Row:
            return QStringLiteral("%1, row %2 (link %3)")
                .arg(chainName)
                .arg(e.row.sequence)
                .arg(e.link);
        case CCursor::Kind::Placement:
            return QStringLiteral("%1, placement of row %2 (link %3)")
                .arg(chainName)
                .arg(e.row.sequence)
                .arg(e.link);
        case CCursor::Kind::Event:
            break;
        }
        return QStringLiteral("%1, event \"%2\" (link %3)").arg(chainName, e.kind).arg(e.link);
    };
    // Anchors at or below link are checked once the chain's hash there is known.
    const auto anchorsUpTo = [&](qint64 upTo, const QByteArray *atHead) {
        for (; nextAnchor < anchors.size() && anchors[nextAnchor].link <= upTo; ++nextAnchor) {
            const SAnchor &a = anchors[nextAnchor];
            // Only an anchor exactly at upTo has a known hash to compare with. With links 5 to 9
            // pruned and anchors at 7 and 9, the call with upTo 9 checks 7 by its MAC alone and 9
            // against the cut's head as well.
            if (!CheckAnchor(chainName, collectorId, runId, a, a.link == upTo ? atHead : nullptr))
                return false;
            anchoredLink = std::max(anchoredLink, a.link);
            // Rows up to this link are now covered; what is counted from here on is the unanchored
            // tail.
            rowsAfterAnchor = 0;
        }
        return true;
    };
    for (;;) {
        CCursor *next = nullptr;
        // On equal links the first cursor wins, and the other entry then fails below because its
        // link is not above the last one.
        for (CCursor *c : cursors)
            if (c->Has() && (!next || c->Head().link < next->Head().link))
                next = c;
        // Asked of all cursors before an entry is used, as a swapped pair would otherwise be
        // reported as a gap.
        for (CCursor *c : cursors)
            if (c->Has() && c->HeadOutOfOrder())
                return Fail(describe(*c), QStringLiteral("out of order"));
        if (!next)
            break;
        const CCursor::SEntry &e = next->Head();
        if (e.link != link + 1) {
            // A gap is what pruning recorded, range by range, or entries are missing.
            qint64 at = link + 1;
            const SCut *cut = nullptr;
            // Adjacent cuts are followed one after another. After link 4, with the next entry at
            // 10 and cuts 5 to 7 and 8 to 9, at goes 5, 8, 10 and the gap is explained.
            while (cuts && at < e.link) {
                const auto found = cuts->find(at);
                if (found == cuts->end())
                    break;
                cut = &found->second;
                at = cut->to + 1;
            }
            // A link seen before or one that goes back; no cut can explain that.
            if (e.link <= link)
                return Fail(describe(*next), QStringLiteral("out of order"));
            // Also fails when a cut reaches past the entry that follows, since at must land
            // exactly on its link.
            if (at != e.link)
                return Fail(describe(*next),
                            QStringLiteral("missing: the chain lacks link %1 before it").arg(at));
            // cut is set here: the gap means at started off e.link, and it can have reached it
            // only through a cut. The last cut's head stands in for the hash of the entry before
            // this one.
            head = cut->head;
            // Anchors inside the pruned range are checked now, while head is still the hash at its
            // end.
            if (!anchorsUpTo(e.link - 1, &head))
                return false;
        }
        QByteArray hash;
        switch (next->Type()) {
        case CCursor::Kind::Row:
            // Sequences must rise strictly but may jump, as pruned rows leave holes. Starting from
            // 0, a row numbered 0 is refused too.
            if (e.row.sequence <= lastSequence)
                return Fail(describe(*next), QStringLiteral("out of order"));
            lastSequence = e.row.sequence;
            hash = RowEntryHash(head, collectorUtf8, runUtf8, e.link, e.row, e.arrivalMs,
                                e.arrivalOffset);
            ++m_report.rows;
            ++rowsAfterAnchor;
            break;
        case CCursor::Kind::Placement:
            // The outcome is turned back into its code, the form it is hashed in.
            hash = PlacementEntryHash(head, e.link, e.row.sequence, e.row.sheetNumber,
                                      e.row.sheetName, e.row.row, OutcomeCode(e.row.outcome));
            break;
        case CCursor::Kind::Event:
            hash = EventEntryHash(head, runId, e.link, e.atMs, e.atOffset, e.kind, e.detail);
            ++m_report.events;
            break;
        }
        // The stored hash is compared with one made from the verified head and the entry's
        // content, so a change to either the content or the hash stops the walk here.
        if (hash != e.stored)
            return Fail(describe(*next), QStringLiteral("changed"));
        // Reached only after the hash matched, so an altered line cannot bring in a cut or a run's
        // end that Run would then rely on.
        if (run == 0 && next->Type() == CCursor::Kind::Event) {
            // What the installation chain says about runs, read from the lines it verified.
            for (const QByteArray &line : e.detail.split('\n')) {
                // Words are split at single spaces and read by position. "cut R 5 9 <hex>" gives
                // cuts[R][5] = {9, head}; for a run's end, word 3 is the last link and word 5 the
                // head. Lines of other shapes are passed over.
                const QList<QByteArray> w = line.split(' ');
                if (e.kind == QLatin1String("run started") && w.size() >= 2 && w[0] == "run")
                    m_notes.started.insert(QString::fromLatin1(w[1]));
                else if (e.kind == QLatin1String("run ended") && w.size() >= 6 && w[0] == "run")
                    m_notes.ended[QString::fromLatin1(w[1])] = {w[3].toLongLong(),
                                                                QByteArray::fromHex(w[5])};
                else if (e.kind == QLatin1String("rows pruned") && w.size() >= 5 && w[0] == "cut")
                    m_notes.cuts[QString::fromLatin1(w[1])][w[2].toLongLong()] = {
                        w[3].toLongLong(), QByteArray::fromHex(w[4])};
                else if (e.kind == QLatin1String("rows pruned") && w.size() >= 2 && w[0] == "gone")
                    m_notes.gone.insert(QString::fromLatin1(w[1]));
            }
        }
        head = hash;
        // Taken before Pop, which drops the entry that e refers to.
        link = e.link;
        next->Pop();
        // Called after each entry, so an anchor at this link meets exactly the hash it was made
        // for.
        if (!anchorsUpTo(link, &head))
            return false;
    }
    // A cursor that broke off on a read error looks like one at its end, so without this a partly
    // read chain would pass.
    for (CCursor *c : cursors)
        if (c->Failed())
            return Fail(chainName, QStringLiteral("cannot be read (%1)").arg(m_db.Error()));
    // Anchors left over lie past the last entry: one at link 120 with a chain ending at 100 shows
    // that the tail is gone, even though what remains is consistent.
    if (nextAnchor < anchors.size())
        return Fail(QStringLiteral("%1, anchor %2").arg(chainName).arg(anchors[nextAnchor].id),
                    QStringLiteral("missing: it records link %1, the chain ends at link %2")
                        .arg(anchors[nextAnchor].link)
                        .arg(link));
    // The rows add up over the chains walked, while anchoredLink is that of the latest chain only.
    m_report.unanchoredRows += rowsAfterAnchor;
    m_report.anchoredLink = anchoredLink;
    lastLink = link;
    lastHead = head;
    return true;
}

bool CVerifier::Installation()
{
    CCursor events(m_db, CCursor::Kind::Event,
                   "SELECT link, hash, at_ms, at_offset, kind, detail FROM events"
                   " WHERE run IS NULL ORDER BY id",
                   0);
    qint64 lastLink = 0;
    QByteArray lastHead;
    // The installation log belongs to no run, so its anchors are checked with empty collector and
    // run ids. No cuts are passed: a hole in this log is a failure.
    return Walk(QStringLiteral("installation log"), 0, QString(), QString(),
                InstallationGenesisHash(), nullptr, {&events}, lastLink, lastHead);
}

bool CVerifier::Run(qint64 rowId, const QString &runId, const QString &collectorId,
                    qint64 startedMs, int startedOffset, const QByteArray &configSha,
                    const QByteArray &runHash, bool endedInRuns)
{
    const QString name = QStringLiteral("run %1").arg(runId);
    // The run's own record is hashed into the start of its chain. Checking it first lets Walk
    // begin from runHash, and a changed start time or configuration hash is reported as the
    // record's.
    if (RunGenesisHash(collectorId, runId, startedMs, startedOffset, configSha) != runHash)
        return Fail(name + QStringLiteral(", its record"), QStringLiteral("changed"));
    // The start must stand in the verified installation log, so a run added to the runs table
    // alone does not pass.
    if (!m_notes.started.contains(runId))
        return Fail(name, QStringLiteral("out of place: the installation log has no start of it"));
    CCursor rows(m_db, CCursor::Kind::Row,
                 "SELECT link, row_hash, sequence, connection, description, arrival_ms,"
                 " arrival_offset, received, vals FROM rows WHERE run = ?1 ORDER BY id",
                 rowId);
    // A placement whose row was pruned went with it: the cut that took the row covers it.
    CCursor placements(m_db, CCursor::Kind::Placement,
                       "SELECT p.link, p.hash, r.sequence, p.placed_sheet_number,"
                       " p.placed_sheet_name, p.placed_row, p.placed_outcome FROM placements p"
                       " JOIN rows r ON r.id = p.row"
                       " WHERE r.run = ?1 AND p.link IS NOT NULL ORDER BY p.id",
                       rowId);
    CCursor events(m_db, CCursor::Kind::Event,
                   "SELECT link, hash, at_ms, at_offset, kind, detail FROM events"
                   " WHERE run = ?1 ORDER BY id",
                   rowId);
    // Without recorded cuts Walk gets null and treats each gap as missing entries.
    const auto cuts = m_notes.cuts.find(runId);
    qint64 lastLink = 0;
    QByteArray lastHead;
    if (!Walk(name, rowId, runId, collectorId, runHash,
              cuts == m_notes.cuts.end() ? nullptr : &cuts->second, {&rows, &placements, &events},
              lastLink, lastHead))
        return false;
    // A row's place as export and show give it is its last placement's, which the chain holds.
    CSqliteStmt moved(m_db,
                      "SELECT r.sequence, p.link FROM rows r JOIN placements p ON p.id ="
                      " (SELECT max(id) FROM placements WHERE row = r.id AND link IS NOT"
                      " NULL) WHERE r.run = ?1 AND (r.sheet_number IS NOT p.placed_sheet_number"
                      " OR r.sheet_name IS NOT p.placed_sheet_name OR r.row IS NOT"
                      " p.placed_row OR r.outcome IS NOT p.placed_outcome)"
                      " ORDER BY r.id LIMIT 1");
    // Runs after Walk has proved the placements, which makes them the measure for the copy in
    // rows. IS NOT compares NULL like a value; with <> a place set on one side only would go
    // unnoticed.
    moved.Bind(1, rowId);
    if (moved.Step())
        return Fail(QStringLiteral("%1, placement of row %2 (link %3)")
                        .arg(name)
                        .arg(moved.Int(0))
                        .arg(moved.Int(1)),
                    QStringLiteral("changed: the row's place is not its last placement's"));
    // The tail: what the installation log recorded at the run's end.
    const auto ended = m_notes.ended.find(runId);
    // The walk alone cannot notice entries cut from the end, as a shorter chain is still
    // consistent. A recorded end at 120 with a journal up to 100 is missing entries; more links,
    // or another hash at 120, is a change.
    if (ended != m_notes.ended.end()) {
        if (lastLink < ended->second.first)
            return Fail(name, QStringLiteral("missing: the run ended at link %1 (installation "
                                             "log), the journal holds it to link %2")
                                  .arg(ended->second.first)
                                  .arg(lastLink));
        if (lastLink > ended->second.first || lastHead != ended->second.second)
            return Fail(name, QStringLiteral("changed: its end differs from what the "
                                             "installation log recorded"));
    } else if (endedInRuns) {
        // A run neither marked ended nor ended in the log counts as still open and passes without
        // a check of its tail.
        return Fail(name, QStringLiteral("missing: it is marked ended, but the installation log "
                                         "has no end of it"));
    }
    return true;
}

// The journal's last link of a chain (run 0: the installation log), pruned entries included.
qint64 ChainEnd(CSqliteDb &db, qint64 run)
{
    if (run == 0)
        return db.Scalar("SELECT coalesce(max(link), 0) FROM events WHERE run IS NULL", 0);
    // Each part has its coalesce because SQLite's max with several arguments gives NULL if one of
    // them is NULL, as for a run without placements.
    CSqliteStmt stmt(db, "SELECT max(coalesce((SELECT max(link) FROM rows WHERE run = ?1), 0),"
                         " coalesce((SELECT max(p.link) FROM placements p JOIN rows r"
                         " ON r.id = p.row WHERE r.run = ?1), 0),"
                         " coalesce((SELECT max(link) FROM events WHERE run = ?1), 0))");
    stmt.Bind(1, run);
    return stmt.Step() ? stmt.Int(0) : 0;
}

bool CheckKept(CSqliteDb &db, const SKeptAnchors &kept, const QString &runFilter,
               const SRunNotes &notes, CVerifier &verifier, SVerifyReport &report)
{
    // Set before any check, so that Summary speaks of the kept anchors even if there turn out to
    // be none.
    report.keptWhere = kept.where;
    struct SChain
    {
        qint64 run = -1; // runs.id; 0 the installation log, -1 not in the journal
        // -1 means not looked up yet. The lookup sets 0 or more, also for an unknown run, so each
        // run is asked for once however many anchors it has.
        qint64 end = -1;
    };
    std::map<QString, SChain> chains;
    // The journal's anchors by MAC, read once: a kept anchor is found without a scan.
    struct SLocal
    {
        qint64 run = 0;
        qint64 link = 0;
        QByteArray head;
    };
    std::map<QByteArray, SLocal> locals;
    {
        // The installation log's NULL run becomes 0, the number SChain uses for it, so both
        // compare as equal.
        CSqliteStmt local(db, "SELECT coalesce(run, 0), link, head, mac FROM anchors");
        while (local.Step())
            locals[local.Blob(3)] = {local.Int(0), local.Int(1), local.Blob(2)};
        if (!local.Done())
            return verifier.Fail(QStringLiteral("the journal's anchors"),
                                 QStringLiteral("cannot be read (%1)").arg(db.Error()));
    }
    for (const SKeptAnchor &k : kept.anchors) {
        // A filter on one run still lets the installation log's anchors through.
        if (!runFilter.isEmpty() && !k.runId.isEmpty() && k.runId != runFilter)
            continue;
        const QString chainName = k.runId.isEmpty() ? QStringLiteral("installation log")
                                                    : QStringLiteral("run %1").arg(k.runId);
        const QString what = QStringLiteral("%1, anchor %2 (link %3) kept in %4")
                                 .arg(chainName)
                                 .arg(k.id)
                                 .arg(k.link)
                                 .arg(kept.where);
        // Comes before the lookup, as a run pruned whole has no row in runs and would be taken for
        // missing.
        if (notes.gone.contains(k.runId)) {
            ++report.keptPruned;
            continue;
        }
        SChain &chain = chains[k.runId];
        if (chain.end < 0) {
            if (k.runId.isEmpty()) {
                chain.run = 0;
            } else {
                CSqliteStmt run(db, "SELECT id FROM runs WHERE run_id = ?");
                run.BindText(1, k.runId);
                chain.run = run.Step() ? run.Int(0) : -1;
            }
            chain.end = chain.run < 0 ? 0 : ChainEnd(db, chain.run);
        }
        // Not among the pruned runs and not in the journal either: the kept anchor is the proof
        // that the run was there.
        if (chain.run < 0)
            return verifier.Fail(what, QStringLiteral("missing: the journal holds nothing of the "
                                                      "run and no pruning of it"));
        // Finding the MAC is not enough: run, link and head must agree too. The MAC is not
        // recomputed here, as the local anchor it equals was checked when its chain was walked.
        const auto found = locals.find(k.mac);
        if (found != locals.end() && found->second.run == chain.run &&
            found->second.link == k.link && found->second.head == k.head) {
            ++report.keptMatched;
            continue;
        }
        // Only chooses the message, as the anchor has failed by now. Kept at link 120, a chain
        // ending at 100 has lost its tail; one reaching 150 has the entries but not this anchor.
        if (chain.end < k.link)
            return verifier.Fail(what, QStringLiteral("missing: the journal's chain ends at link "
                                                      "%1 (entries cut off with their anchors)")
                                           .arg(chain.end));
        return verifier.Fail(what, QStringLiteral("anchor does not match: the journal has no "
                                                  "such anchor (the chain or its anchors were "
                                                  "made again)"));
    }
    return true;
}

} // namespace

int SVerifyReport::ExitCode() const
{
    // A failure outranks unanchored rows: 1 is not verified, 3 is verified but with rows after the
    // last anchor, 0 is verified with none left over.
    if (!failure.isEmpty())
        return 1;
    return unanchoredRows > 0 ? 3 : 0;
}

QString SVerifyReport::Summary() const
{
    if (!failure.isEmpty())
        return QStringLiteral("not verified: %1").arg(failure);
    QString line;
    if (unanchoredRows > 0) {
        line = QStringLiteral("verified to anchor %1; %2 rows not yet anchored")
                   .arg(lastAnchor)
                   .arg(unanchoredRows);
    } else {
        line = QStringLiteral("verified: %1 rows, %2 events, %3 anchors")
                   .arg(rows)
                   .arg(events)
                   .arg(anchors);
        if (unchainedRuns > 0)
            line +=
                QStringLiteral(" (%1 runs from before the chain not checked)").arg(unchainedRuns);
    }
    // A failed comparison has returned above, so here the kept anchors either matched or belonged
    // to pruned runs.
    if (!keptWhere.isEmpty()) {
        line += QStringLiteral("; %1 anchors kept in %2 match").arg(keptMatched).arg(keptWhere);
        if (keptPruned > 0)
            line += QStringLiteral(" (%1 of pruned runs passed over)").arg(keptPruned);
    }
    return line;
}

SVerifyReport VerifyJournal(CSqliteDb &db, const std::map<QString, QByteArray> &keys,
                            const QString &runId, const SKeptAnchors *kept)
{
    SVerifyReport report;
    CVerifier verifier(db, keys, report);
    // One transaction gives the many queries below the same state of the journal; otherwise
    // entries written or pruned meanwhile could look like a broken chain.
    if (!db.Exec("BEGIN")) {
        report.failure = QStringLiteral("the journal cannot be read (%1)").arg(db.Error());
        return report;
    }
    const auto finish = [&] {
        db.Exec("COMMIT");
        return report;
    };
    // Nothing about the runs can be judged without a verified installation log, so a failure here
    // ends the check.
    if (!verifier.Installation())
        return finish();
    CSqliteStmt runs(db, "SELECT id, run_id, collector_id, started_ms, started_offset,"
                         " config_sha256, run_hash, ended IS NOT NULL FROM runs ORDER BY id");
    std::set<QString> present;
    while (runs.Step()) {
        const QString id = runs.Text(1);
        // Noted before the filter and the unchained case skip the run, so that it is not reported
        // as missing below.
        present.insert(id);
        if (!runId.isEmpty() && id != runId)
            continue;
        // Without a run hash there is no start to walk from; the run is counted and neither passes
        // nor fails.
        if (runs.IsNull(6)) {
            ++report.unchainedRuns;
            continue;
        }
        if (!verifier.Run(runs.Int(0), id, runs.Text(2), runs.Int(3), int(runs.Int(4)),
                          runs.Blob(5), runs.Blob(6), runs.Int(7) != 0)) {
            return finish();
        }
    }
    // Finds runs deleted with everything they had, which the loop above cannot see because it
    // starts from the runs table.
    for (const QString &started : verifier.Notes().started)
        if ((runId.isEmpty() || started == runId) && !present.contains(started) &&
            !verifier.Notes().gone.contains(started)) {
            verifier.Fail(QStringLiteral("run %1").arg(started),
                          QStringLiteral("missing: the installation log has its start, the "
                                         "journal none of it and no pruning of it"));
            return finish();
        }
    // The result needs no look here: a failure is already in the report, which finish returns
    // either way.
    if (kept)
        CheckKept(db, *kept, runId, verifier.Notes(), verifier, report);
    return finish();
}
