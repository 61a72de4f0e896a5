#pragma once

#include "journal/CJournal.h"

#include <QTemporaryDir>

#include <memory>

/// A journal in a temporary data folder, fed with rows the way the engine feeds it.
class CJournalFixture
{
public:
    CJournalFixture();
    bool Open();
    QString Path() const { return m_journal->Options().path; }
    QString Folder() const { return m_dir.path(); }
    CJournal &Journal() { return *m_journal; }
    /// Rows first to last of the run (sequence numbers), committed when this returns.
    void AddRows(int first, int last);
    const SRunInfo &Run() const { return m_run; }
    /// A file in the folder holding text.
    QString WriteFile(const QString &name, const QByteArray &text);

    static SRowRecord MakeRow(int sequence);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<CJournal> m_journal;
    SRunInfo m_run;
};
