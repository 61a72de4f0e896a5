#pragma once

#include "journal/CJournal.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

/// A journal in a temporary data folder, fed with rows the way the engine feeds it.
class CJournalFixture
{
public:
    /// keyed: the journal anchors its chains with a fixed key (Key()).
    explicit CJournalFixture(bool keyed = false);
    static SJournalKey Key();
    /// Opens the journal and, unless the engine is to do it, starts a run.
    bool Open(bool startRun = true);
    QString Path() const { return m_journal->Options().path; }
    QString Folder() const { return m_dir.path(); }
    CJournal &Journal() { return *m_journal; }
    /// Rows first to last of the run (sequence numbers), committed when this returns; placed
    /// and written, or with pending set, arrived without a place as from the engine; arrived
    /// now unless arrival is given.
    void AddRows(int first, int last, bool pending = false, const QDateTime &arrival = {});
    /// Settles rows first to last, each on row + sequence of sheet 2, committed when this
    /// returns; those in kept are kept instead of written.
    void SettleRows(int first, int last, int row, const QList<int> &kept = {});
    /// Ends the run and the journal, then opens it again (which prunes it) for a new run.
    bool NextRun();
    const SRunInfo &Run() const { return m_run; }
    /// How far output name got, as the journal keeps it; -1 when it cannot be read.
    qint64 OutputPosition(const char *name) const;
    /// A file in the folder holding text that only its owner may read or write.
    QString WriteFile(const QString &name, const QByteArray &text);

    static SRowRecord MakeRow(int sequence);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<CJournal> m_journal;
    SRunInfo m_run;
};

/// Rows 1 to 20 in the journal and output name's position at 1000, past them: a journal
/// replaced, or one that numbered its rows again.
bool PutPositionPastTheEnd(CJournalFixture &journal, const char *name);

/// Starts output (named who in its lines) and checks that it says once, as a fault rather than
/// "0 rows behind", that its position lies past the journal's end.
template <typename Output> void ExpectPositionFault(Output &output, const QString &who)
{
    QSignalSpy status(&output, &Output::StatusChanged);
    output.Start();
    QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), 20000);
    const QString said = status.last().at(1).toString();
    QVERIFY2(said.startsWith(who + QStringLiteral(" output fault: the journal's rows end at 20,"
                                                  " before 1000")),
             qPrintable(said));
    QTest::qWait(700); // looked again, said once
    QCOMPARE(status.size(), 1);
}
