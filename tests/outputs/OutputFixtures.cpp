#include "OutputFixtures.h"

#include <QFile>

CJournalFixture::CJournalFixture()
{
    CJournal::SOptions o;
    o.path = m_dir.path() + QStringLiteral("/Journal.sqlite");
    o.collectorId = QStringLiteral("collector-a");
    m_journal = std::make_unique<CJournal>(o);
    m_run = {QUuid::createUuid(), QDateTime::currentDateTime(), QStringLiteral("plant.ods")};
}

bool CJournalFixture::Open()
{
    if (!m_dir.isValid() || !m_journal->Open())
        return false;
    m_journal->RunStarted(m_run);
    return true;
}

SRowRecord CJournalFixture::MakeRow(int sequence)
{
    SRowRecord r;
    r.sequence = quint64(sequence);
    r.connection = sequence % 4;
    r.description = "Line \xe9 " + QByteArray::number(r.connection + 1);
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

void CJournalFixture::AddRows(int first, int last)
{
    for (int s = first; s <= last; ++s)
        m_journal->RowArrived(MakeRow(s));
    m_journal->Flush();
}

QString CJournalFixture::WriteFile(const QString &name, const QByteArray &text)
{
    const QString path = m_dir.path() + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    return path;
}
