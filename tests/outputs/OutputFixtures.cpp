/*
 * Builds a journal in a temporary folder and fills it with predictable rows, so that tests can
 * compare what comes out with what went in. Construction only prepares the journal; Open() must
 * succeed before rows are added. MakeRow() derives a row from its sequence number, and both adding
 * and settling go through it, so a settled row matches the one that arrived. Both end in a flush,
 * after which a separate reader can see the rows.
 */
#include "OutputFixtures.h"

#include "journal/CJournalReader.h"
#include "journal/JournalChain.h"

#include <QFile>

CJournalFixture::CJournalFixture(bool keyed)
{
    CJournal::SOptions o;
    o.path = m_dir.path() + QStringLiteral("/Journal.sqlite");
    o.collectorId = QStringLiteral("collector-a");
    if (keyed)
        o.key = Key();
    m_journal = std::make_unique<CJournal>(o);
    m_run = {QUuid::createUuid(), QDateTime::currentDateTime(), QStringLiteral("plant.ods")};
}

SJournalKey CJournalFixture::Key()
{
    // Fixed, so each call gives the same key and fingerprint and a test can check chains made by
    // the fixture.
    const QByteArray secret(32, 'k');
    return {secret, KeyFingerprint(secret)};
}

bool CJournalFixture::Open(bool startRun)
{
    if (!m_dir.isValid() || !m_journal->Open())
        return false;
    if (startRun)
        m_journal->RunStarted(m_run);
    return true;
}

bool CJournalFixture::NextRun()
{
    m_journal->RunEnded();
    // Copied, because the journal that owns the options is destroyed on the next line. It has to
    // be gone before its successor opens the same file.
    const CJournal::SOptions options = m_journal->Options();
    m_journal.reset();
    m_journal = std::make_unique<CJournal>(options);
    m_run = {QUuid::createUuid(), QDateTime::currentDateTime(), QStringLiteral("plant.ods")};
    return Open();
}

// Sequence 5 gives connection 1, slot 3, description number 2, the value " 5.50 " and sheet row 5.
SRowRecord CJournalFixture::MakeRow(int sequence)
{
    SRowRecord r;
    r.sequence = quint64(sequence);
    r.connection = sequence % 4;
    r.slot = 4 - r.connection; // serial slots listed above TCP ones: the numbers differ
    r.description = "Line \xe9 " + QByteArray::number(r.connection + 1);
    // The length is given because the text holds a zero byte, which would otherwise end it; the
    // zero and a non-ASCII letter in the description test that bytes survive unchanged.
    r.received =
        QByteArray("\x02 ") + QByteArray::number(sequence) + QByteArray(".50 kg G\0\r", 10);
    r.arrival = QDateTime::currentDateTime();
    r.stamps = {r.arrival.toString(QStringLiteral("HH:mm:ss MM/dd/yyyy")).toLatin1(),
                r.arrival.toString(QStringLiteral("MM/dd/yyyy HH:mm:ss")).toLatin1()};
    r.values = {" " + QByteArray::number(sequence) + ".50 ", "kg", QByteArray("G\0", 2)};
    r.sheetNumber = 1;
    r.sheetName = QStringLiteral("Sheet1");
    r.row = sequence;
    r.outcome = RowOutcome::Written;
    return r;
}

void CJournalFixture::AddRows(int first, int last, bool pending, const QDateTime &arrival)
{
    for (int s = first; s <= last; ++s) {
        SRowRecord row = MakeRow(s);
        if (arrival.isValid())
            row.arrival = arrival;
        // Undoes the place MakeRow() filled in, leaving the row to be settled later.
        if (pending) {
            row.sheetNumber = 0;
            row.sheetName.clear();
            row.row = 0;
            row.outcome = RowOutcome::Pending;
        }
        m_journal->RowArrived(row);
    }
    m_journal->Flush();
}

void CJournalFixture::SettleRows(int first, int last, int row, const QList<int> &kept)
{
    for (int s = first; s <= last; ++s) {
        SRowRecord settled = MakeRow(s);
        settled.sheetNumber = 2;
        settled.sheetName = QStringLiteral("Sheet2");
        // With row 10, sequence 3 lands on row 13. Kept rows get a place as well; only their
        // outcome differs.
        settled.row = row + s;
        settled.outcome = kept.contains(s) ? RowOutcome::Kept : RowOutcome::Written;
        m_journal->RowSettled(settled);
    }
    m_journal->Flush();
}

qint64 CJournalFixture::OutputPosition(const char *name) const
{
    CJournalReader reader;
    return reader.Open(Path()) ? reader.OutputPosition(QLatin1String(name)) : -1;
}

QString CJournalFixture::WriteFile(const QString &name, const QByteArray &text)
{
    const QString path = m_dir.path() + QLatin1Char('/') + name;
    QFile file(path);
    // Secrets are refused when others may read them.
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

// False when the journal cannot be opened for reading or the position cannot be stored. The rows
// are flushed before the reader opens.
bool PutPositionPastTheEnd(CJournalFixture &journal, const char *name)
{
    journal.AddRows(1, 20);
    CJournalReader reader;
    return reader.Open(journal.Path()) && reader.SetOutputPosition(QLatin1String(name), 1000);
}
