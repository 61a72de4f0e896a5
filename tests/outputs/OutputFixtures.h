#pragma once

#include "journal/CJournal.h"

#include <QTemporaryDir>

#include <memory>

/// A journal in a temporary data folder, fed with rows the way the engine feeds it.
class CJournalFixture
{
public:
    CJournalFixture();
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
    /// A file in the folder holding text.
    QString WriteFile(const QString &name, const QByteArray &text);

    static SRowRecord MakeRow(int sequence);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<CJournal> m_journal;
    SRunInfo m_run;
};
