/*
 * Makes writes to the unwritten-rows file fail on purpose, by a file size limit or a removed
 * folder, and checks that refused records wait in memory and reach the file later, whole and in
 * order. The cases drive one CUnwrittenRows through Begin, Append, End and Retry, then read the
 * file back from disk. The size limit applies to the whole process, so a guard object restores it
 * even when a failed check leaves the case early.
 */
#include "engine/CUnwrittenRows.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/resource.h>

#include <cstring>

namespace {

const SStamps kStamps{"14:05:09 03/07/2014", "03/07/2014 14:05:09"};

// An unreadable file gives an empty list. The final line feed leaves one empty piece after split,
// which is dropped, so the size is the header plus the records.
QList<QByteArray> Lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// Limits the size of the files this process writes; the old limit comes back when it goes.
class CFileSizeLimit
{
public:
    CFileSizeLimit()
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // The signal would end the process; ignored, a write past the limit fails instead.
        signal(SIGXFSZ, SIG_IGN);
    }
    ~CFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }
    bool Set(rlim_t bytes)
    {
        // Lowers the soft limit alone. Without privileges a lowered hard limit could not be raised
        // again, and Lift() would fail.
        const rlimit limit{bytes, m_old.rlim_max};
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    bool Lift() { return setrlimit(RLIMIT_FSIZE, &m_old) == 0; }

private:
    rlimit m_old = {};
};

} // namespace

class tst_unwritten : public QObject
{
    Q_OBJECT

private slots:
    // Keeps standard locations apart from the user's real ones.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void refusedRecordsWaitWholeAndInOrder_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("file size limit") << "limit";
        QTest::newRow("folder gone") << "folder";
    }

    void refusedRecordsWaitWholeAndInOrder()
    {
        QFETCH(QString, fault);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("data/"));
        QVERIFY(QDir().mkpath(folder));
        CFileSizeLimit limit;
        CUnwrittenRows rows;
        rows.Begin(folder, QDateTime(QDate(2026, 12, 18), QTime(17, 0)));

        int appended = 0;
        // The number goes up even when the append is refused, so each record starts with its place
        // in the order and a lost or swapped one shows.
        auto append = [&] {
            ++appended;
            return rows.Append(appended, "Silo east", kStamps,
                               QByteArray("  ") + QByteArray::number(appended) + " kg\r\n",
                               {QByteArray::number(appended), "kg"});
        };
        for (int i = 0; i < 3; ++i)
            QVERIFY(append());
        const QString reason = QString::fromLocal8Bit(strerror(fault == u"limit" ? EFBIG : ENOENT));
        // The next record has 58 bytes before its weight text, so 40 bytes of room cut it in the
        // middle.
        if (fault == u"limit") {
            // Room for a part of the next record only.
            QVERIFY(limit.Set(rlim_t(QFileInfo(rows.Path()).size() + 40)));
        } else {
            // On Linux a file that is still open takes writes after its folder is deleted; ending
            // first makes the next append open by path and meet ENOENT.
            rows.End();
            QVERIFY(QDir(folder).removeRecursively());
        }
        QVERIFY(!append());
        QVERIFY(!append());
        QCOMPARE(rows.Count(), 3);
        QCOMPARE(rows.PendingCount(), 2);
        QVERIFY(!rows.StopNeeded());
        const QString notice = rows.TakeNotice();
        QVERIFY2(notice.contains(rows.Path()) && notice.contains(reason), qPrintable(notice));
        QVERIFY(rows.TakeNotice().isEmpty()); // told once
        if (fault == u"limit") {
            // Cut back to the end of the last whole record.
            const QList<QByteArray> lines = Lines(rows.Path());
            QCOMPARE(lines.size(), 4);
            QVERIFY(lines.last().startsWith("3,"));
            QFile file(rows.Path());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll().endsWith('\n'));
        }
        // The fault still holds, so a retry writes nothing and must keep both rows.
        QCOMPARE(rows.Retry(), 0);

        if (fault == u"limit")
            QVERIFY(limit.Lift());
        else
            QVERIFY(QDir().mkpath(folder));
        QCOMPARE(rows.Retry(), 2);
        QVERIFY(append()); // nothing waits any more
        QCOMPARE(rows.PendingCount(), 0);
        QCOMPARE(rows.End(), 0);
        const QList<QByteArray> lines = Lines(rows.Path());
        QVERIFY(lines.first().startsWith("\"connection\""));
        const int first = fault == u"limit" ? 1 : 4; // the folder took the first file with it
        // Header plus records: six appends give 1 + 6 - 1 + 1 = 7 lines after the limit, and 1 + 6
        // - 4 + 1 = 4 after the folder fault.
        QCOMPARE(lines.size(), 1 + appended - first + 1);
        for (int i = 1; i < lines.size(); ++i)
            QVERIFY2(lines[i].startsWith(QByteArray::number(first + i - 1) + ",\"Silo east\""),
                     lines[i].constData());
    }

    void tooManyWaitingStopsTheRunAndLosesNothing()
    {
        QTemporaryDir dir;
        CFileSizeLimit limit;
        // With a limit of zero not even the header can be written, so every row has to wait.
        QVERIFY(limit.Set(0));
        CUnwrittenRows rows;
        rows.Begin(dir.path() + u'/', QDateTime(QDate(2026, 12, 18), QTime(17, 0)));
        // Stops one short of the maximum, so that the next append is the one that turns
        // StopNeeded() on.
        for (int i = 1; i < CUnwrittenRows::kMaxPending; ++i)
            rows.Append(i, "Silo", kStamps, "1 kg", {"1"});
        QVERIFY(!rows.StopNeeded());
        QVERIFY(!rows.Append(CUnwrittenRows::kMaxPending, "Silo", kStamps, "1 kg", {"1"}));
        QVERIFY(rows.StopNeeded());
        const QString reason = rows.StopReason();
        QVERIFY2(reason.contains(QLatin1String("100000 rows")) && reason.contains(rows.Path()) &&
                     reason.contains(QString::fromLocal8Bit(strerror(EFBIG))),
                 qPrintable(reason));
        // End() returns how many rows still wait and keeps them, so the retry below can write them
        // after the run has ended.
        QCOMPARE(rows.End(), CUnwrittenRows::kMaxPending);
        rows.TakeNotice(); // the first refusal's
        QVERIFY(limit.Lift());
        QCOMPARE(rows.Retry(), CUnwrittenRows::kMaxPending);
        QCOMPARE(rows.Count(), CUnwrittenRows::kMaxPending);
        QCOMPARE(Lines(rows.Path()).size(), 1 + CUnwrittenRows::kMaxPending);
        rows.End();
    }

    void discardIsOneRecord()
    {
        QTemporaryDir dir;
        CUnwrittenRows rows;
        rows.Begin(dir.path() + u'/', QDateTime(QDate(2026, 12, 18), QTime(17, 0)));
        // The 64 sample bytes are 1 control byte, 9 letters, 1 quote and 53 letters. In the file
        // the control byte becomes four characters and the quote is doubled, while 4096 is the
        // separate total named in the text.
        QByteArray first(64, 'A');
        first[0] = '\x02';
        first[10] = '"';
        QVERIFY(rows.AppendDiscard(7, "Line 7", kStamps, 4096, first,
                                   QStringLiteral("without a line feed"), 3));
        rows.End();
        const QList<QByteArray> lines = Lines(rows.Path());
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1], "7,\"Line 7\",\"14:05:09 03/07/2014\",\"03/07/2014 14:05:09\",\"\\x02" +
                               QByteArray(9, 'A') + "\"\"" + QByteArray(53, 'A') +
                               "\",\"discarded 4096 bytes without a line feed\",3");
    }
};

QTEST_GUILESS_MAIN(tst_unwritten)
#include "tst_unwritten.moc"
