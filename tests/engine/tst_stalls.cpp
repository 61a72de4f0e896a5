// How long the data of loopback terminals waits unread by ponderix-collect while LibreOffice
// starts with a workbook, is frozen, is killed and saves: one run goes through the four in turn,
// and each case looks at the lines sent during its own part of it (see StallTimeline.h).

#include "LargeWorkbook.h"
#include "StallTimeline.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// The sanitizer build is slow: a link unread for longer than this is a stall.
constexpr qint64 kBound = 1000;

} // namespace

class TestStalls : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startWithAWorkbook();
    void frozenSpreadsheet();
    void killedSpreadsheet();
    void autoSave();

private:
    static bool Within(const char *name, qint64 worst)
    {
        qInfo("%s: worst unread %lld ms", name, worst);
        return worst >= 0 && worst <= kBound;
    }

    QTemporaryDir m_dir;
    SStallFigures m_figures;
};

void TestStalls::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Small for a test; what matters is that the save happens while lines arrive.
    SStallPlan plan;
    plan.folder = m_dir.filePath(QStringLiteral("run"));
    plan.workbook = m_dir.filePath(QStringLiteral("Plant.ods"));
    const QString why =
        MakeLargeWorkbook(plan.workbook, 1, 3000, m_dir.filePath(QStringLiteral("bookoffice")));
    QVERIFY2(why.isEmpty(), qPrintable(why));
    plan.perSecond = 200;
    plan.terminals = 4;
    m_figures = RunStallTimeline(plan);
    QVERIFY2(m_figures.failure.isEmpty(),
             qPrintable(m_figures.failure + QStringLiteral("; it said:\n") + m_figures.output));
    if (!m_figures.note.isEmpty())
        qInfo("%s", qPrintable(m_figures.note));
}

void TestStalls::startWithAWorkbook()
{
    qInfo("start: first line sent to its arrival %lld ms, worst after %lld ms", m_figures.firstLine,
          m_figures.afterFirst);
    QVERIFY(Within("start", m_figures.start));
}

void TestStalls::frozenSpreadsheet()
{
    QVERIFY(Within("frozen for 10 s", m_figures.frozen));
}

void TestStalls::killedSpreadsheet()
{
    qInfo("killed: kill to the first row written into the new one %lld ms", m_figures.killToNewRow);
    QVERIFY2(m_figures.killToNewRow >= 0, "no row was written after the kill");
    QVERIFY(Within("killed", m_figures.killed));
}

void TestStalls::autoSave()
{
    QVERIFY2(m_figures.autoSave >= 0, "no auto-save came");
    QVERIFY(Within("auto-save", m_figures.autoSave));
}

QTEST_GUILESS_MAIN(TestStalls)
#include "tst_stalls.moc"
