#include "CMemorySpreadsheet.h"
#include "CRecordingMonitor.h"
#include "CScriptedQuestions.h"
#include "SmallDisk.h"
#include "config/DiskReserve.h"
#include "engine/CMyGathra.h"
#include "engine/CUnwrittenRows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestUnwritten : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void formulasStayText_data();
    void formulasStayText();
    void symbolicLinkRefused();
    void autoSaveRefusesLink();
    void fullDiskTakesTheReserve();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    const QDateTime m_start{QDate(2026, 12, 18), QTime(15, 34, 56)};
};

void TestUnwritten::init()
{
    // Called by QTest before every test function and every data row. Replacing the pointer deletes
    // the previous folder, so the same file name starts from nothing each time.
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestUnwritten::formulasStayText_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("field"); // as the file holds it
    // A field that starts with =, +, -, @ or an apostrophe gets an apostrophe in front, unless the
    // whole value is a number.
    QTest::newRow("formula") << QByteArray("=cmd|' /C calc'!A0")
                             << QByteArray("\"'=cmd|' /C calc'!A0\"");
    QTest::newRow("hyperlink") << QByteArray("=HYPERLINK(\"x\")")
                               << QByteArray("\"'=HYPERLINK(\"\"x\"\")\"");
    QTest::newRow("plus") << QByteArray("+1+2") << QByteArray("\"'+1+2\"");
    QTest::newRow("minus") << QByteArray("-2+3") << QByteArray("\"'-2+3\"");
    QTest::newRow("at") << QByteArray("@SUM(A1)") << QByteArray("\"'@SUM(A1)\"");
    // A leading apostrophe gets a second one; otherwise a reader could not tell an added
    // apostrophe from one that was in the data.
    QTest::newRow("apostrophe") << QByteArray("'quoted") << QByteArray("\"''quoted\"");
    // Signed numbers stay as they are, so a negative weight is still a number to a spreadsheet.
    QTest::newRow("negative weight") << QByteArray("-12.5") << QByteArray("\"-12.5\"");
    QTest::newRow("signed with blanks after") << QByteArray("+7 ") << QByteArray("\"+7 \"");
    QTest::newRow("exponent") << QByteArray("-1e3") << QByteArray("\"-1e3\"");
    // Just the first character counts: a blank before the equals sign means no apostrophe.
    QTest::newRow("blank first") << QByteArray("  =1") << QByteArray("\"  =1\"");
    QTest::newRow("plain text") << QByteArray("kg") << QByteArray("\"kg\"");
    // Control bytes are escaped first, so a tab or CR never starts a field of the file as is.
    QTest::newRow("tab") << QByteArray("\t=1") << QByteArray("\"\\t=1\"");
}

void TestUnwritten::formulasStayText()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, field);
    CUnwrittenRows rows;
    rows.Begin(m_dir->path() + QLatin1Char('/'), m_start);
    QVERIFY(rows.Append(1, "=Scale", SStamps{"15:34:56", "15:34:56 12/18/2026"}, value, {value}));
    rows.End();
    QFile file(rows.Path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArrayList lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[1].startsWith("1,\"'=Scale\","));
    // The slot, not given here, is the empty last column.
    QVERIFY2(lines[1].endsWith(',' + field + ',' + field + ','), lines[1].constData());

    // Reversible: one apostrophe less gives the text back.
    QString text = QString::fromUtf8(field.mid(1, field.size() - 2)).replace("\"\"", "\"");
    if (text != CUnwrittenRows::Escaped(value))
        QCOMPARE(text.mid(1), CUnwrittenRows::Escaped(value));
}

void TestUnwritten::symbolicLinkRefused()
{
    QFile target(m_dir->filePath(QStringLiteral("target.txt")));
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.write("keep");
    target.close();
    const QString path = m_dir->filePath(CUnwrittenRows::FileName(m_start));
    // The link has to exist under the expected name before Append tries to write there.
    QVERIFY(QFile::link(target.fileName(), path));

    CUnwrittenRows rows;
    rows.Begin(m_dir->path() + QLatin1Char('/'), m_start);
    QVERIFY(!rows.Append(1, "Scale", SStamps{"15:34:56", "15:34:56 12/18/2026"}, "1 kg", {"1"}));
    // The row waits in memory, and the operator is told why.
    QCOMPARE(rows.PendingCount(), 1);
    const QString notice = rows.TakeNotice();
    QVERIFY2(notice.contains(path) && notice.contains(QLatin1String("symbolic link")),
             qPrintable(notice));
    QVERIFY(target.open(QIODevice::ReadOnly));
    // Neither emptied nor added to: the file behind the link is as it was.
    QCOMPARE(target.readAll(), QByteArray("keep"));
}

// A link planted under the name of the next auto-save workbook is not saved through: the save
// takes a name of its own beside it, as it would beside another run's file.
void TestUnwritten::autoSaveRefusesLink()
{
    const QString data = m_dir->filePath(QStringLiteral("data"));
    qputenv("PONDERIX_DATA_DIR", data.toLocal8Bit());
    qputenv("PONDERIX_SETTINGS", m_dir->filePath(QStringLiteral("none.conf")).toLocal8Bit());
    CMemorySpreadsheet spreadsheet;
    CRecordingMonitor monitor;
    CScriptedQuestions questions;
    CMyGathra engine(spreadsheet, monitor, questions);
    engine.AllocateConnections(0, 1);
    engine.SetSerialSettings(0, 200, 4, 0);
    QVERIFY(engine.StartCollection()); // a new, unnamed workbook
    const QString target = m_dir->filePath(QStringLiteral("victim.xls"));
    const QDateTime now = QDateTime::currentDateTime();
    QStringList planted;
    for (int s = 0; s < 5; ++s) {
        planted << data + QStringLiteral("/Veltmark") +
                       now.addSecs(s).toString(QStringLiteral("yyMMddHHmmss")) +
                       QStringLiteral(".xls");
        QVERIFY(QFile::link(target, planted.last()));
    }
    const QString saved = engine.SaveWorkbook();
    QVERIFY(!saved.isEmpty());
    QVERIFY2(!planted.contains(saved) && saved.endsWith(QLatin1String("-2.xls")),
             qPrintable(saved));
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(spreadsheet.Files().contains(saved));
    engine.StopCollection();
    qunsetenv("PONDERIX_DATA_DIR");
    qunsetenv("PONDERIX_SETTINGS");
}

int RunUnwrittenFileTests(int argc, char **argv)
{
    TestUnwritten test;
    return QTest::qExec(&test, argc, argv);
}

void TestUnwritten::fullDiskTakesTheReserve()
{
    // A disk the test fills up to its last block, with the journal's reserve on it: the rows
    // that go to the unwritten-rows file then take the reserve's room instead of waiting.
    const QString disk = m_dir->filePath(QStringLiteral("disk"));
    const auto mounted = SmallDisk(disk, QStringLiteral("size=4m"));
    if (!mounted)
        QSKIP("mounting a small tmpfs is not allowed here");
    const QString reserve = disk + QStringLiteral("/Journal.reserve");
    QVERIFY(DiskReserve::Make(reserve, 1));
    QFile ballast(disk + QStringLiteral("/ballast"));
    QVERIFY(FillDisk(ballast));
    CUnwrittenRows rows;
    rows.Begin(disk + QLatin1Char('/'), m_start);
    for (int n = 1; n <= 100; ++n)
        QVERIFY(rows.Append(1, "Scale", SStamps{"15:34:56", "15:34:56 12/18/2026"},
                            QByteArray::number(n) + " kg", {QByteArray::number(n)}));
    QCOMPARE(rows.Count(), 100);
    QVERIFY(!QFile::exists(reserve));
    QVERIFY(!DiskReserve::Held());
    rows.End();
}

#include "tst_unwrittenfile.moc"
