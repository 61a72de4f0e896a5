/*
 * Checks which sheet of a workbook each connection writes to, and that repeated runs keep to that
 * choice. The first test calls ChooseSheets() directly with sheet names and requested numbers. The
 * second drives the whole engine three times against an in-memory spreadsheet and looks at the
 * sheets and cells after each run. Environment variables set before each case point the engine's
 * data and settings into a fresh temporary directory.
 */
#include "CMemorySpreadsheet.h"
#include "CRecordingMonitor.h"
#include "CScriptedQuestions.h"
#include "engine/CMyGathra.h"
#include "engine/SheetChoice.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Shared by all connections; the rows are handed in through WriteDataRow(), so no port has to
// deliver them.
constexpr int kUnmappedComPort = 200;
const QString kBookPath = QStringLiteral("/plant/Book.xls");

} // namespace

class TestSheetChoice : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each data row, not just once per slot, so the variables are in
    // place before the test body creates an engine.
    void init();
    void cleanup();
    void choice_data();
    void choice();
    void runsInARow_data();
    void runsInARow();

private:
    // Outlives cleanup(): the directory is removed when the next init() replaces it or when the
    // test object is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSheetChoice::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("PONDERIX_DATA_DIR", m_dir->filePath(QStringLiteral("data")).toLocal8Bit());
    // The directory is new and nothing here creates this file, so the path names a settings file
    // that does not exist.
    qputenv("PONDERIX_SETTINGS", m_dir->filePath(QStringLiteral("none.conf")).toLocal8Bit());
}

void TestSheetChoice::cleanup()
{
    qunsetenv("PONDERIX_DATA_DIR");
    qunsetenv("PONDERIX_SETTINGS");
}

void TestSheetChoice::choice_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("requested");
    QTest::addColumn<QStringList>("added");
    // 1-based positions in the workbook after the additions, in the order of the requests.
    QTest::addColumn<QList<int>>("positions");

    // A first run into a workbook without added sheets keeps the position rule.
    QTest::newRow("1 sheet, 1 and 3") << QStringList{"Sheet1"} << QList<int>{1, 3}
                                      << QStringList{"Newsheet2", "Newsheet3"} << QList<int>{3, 1};
    // Sheets are added up to the highest number asked for, each in front of the others. Here that
    // gives Newsheet5, Newsheet4, Sheet1, Sheet2, Sheet3, so request 2 means Sheet2, now at
    // position 4, and request 5 is at position 1.
    QTest::newRow("3 sheets, 2 and 5")
        << QStringList{"Sheet1", "Sheet2", "Sheet3"} << QList<int>{2, 5}
        << QStringList{"Newsheet4", "Newsheet5"} << QList<int>{4, 1};
    // The numbers in between are created too, and the positions follow the order of the requests
    // rather than their size.
    QTest::newRow("1 sheet, 5 and 3")
        << QStringList{"Sheet1"} << QList<int>{5, 3}
        << QStringList{"Newsheet2", "Newsheet3", "Newsheet4", "Newsheet5"} << QList<int>{1, 3};
    QTest::newRow("enough sheets")
        << QStringList{"A", "B", "C"} << QList<int>{3, 1} << QStringList{} << QList<int>{3, 1};
    QTest::newRow("operator's 2 sheets, 1, 2 and 4")
        << QStringList{"Plant A", "Plant B"} << QList<int>{1, 2, 4}
        << QStringList{"Newsheet3", "Newsheet4"} << QList<int>{3, 4, 1};

    // Later runs find the sheets by name and add nothing.
    QTest::newRow("second run, 1 and 3") << QStringList{"Newsheet3", "Newsheet2", "Sheet1"}
                                         << QList<int>{1, 3} << QStringList{} << QList<int>{3, 1};
    // Requests 1 and 2 count among the sheets without a "Newsheet" number, which gives Plant A at
    // 3 and Plant B at 4. Request 4 is found by its name.
    QTest::newRow("second run, 1, 2 and 4")
        << QStringList{"Newsheet4", "Newsheet3", "Plant A", "Plant B"} << QList<int>{1, 2, 4}
        << QStringList{} << QList<int>{3, 4, 1};
    QTest::newRow("second run asks for an added sheet of the first")
        << QStringList{"Newsheet3", "Newsheet2", "Sheet1"} << QList<int>{2} << QStringList{}
        << QList<int>{2};
    // Numbering goes on from the sheets already there, so the new ones are 4 and 5. With both put
    // in front, Newsheet3 moves from position 1 to 3.
    QTest::newRow("second run asks for more")
        << QStringList{"Newsheet3", "Newsheet2", "Sheet1"} << QList<int>{3, 5}
        << QStringList{"Newsheet4", "Newsheet5"} << QList<int>{3, 1};
    QTest::newRow("sheets moved by the operator")
        << QStringList{"Sheet1", "Newsheet2", "Newsheet3"} << QList<int>{1, 2, 3} << QStringList{}
        << QList<int>{1, 2, 3};

    // Neither a name nor a plain sheet: the position among the sheets there are.
    QTest::newRow("position rule")
        << QStringList{"Newsheet7", "Sheet1"} << QList<int>{2} << QStringList{} << QList<int>{2};
    // A name counts as an added sheet when "Newsheet" is followed by a number and nothing else.
    // Both of these are plain sheets, and the second one answers request 2.
    QTest::newRow("not a number") << QStringList{"Newsheet", "Newsheet2x"} << QList<int>{2}
                                  << QStringList{} << QList<int>{2};
    // Request 0 is passed through as 0, which is no valid 1-based position, and adds no sheet.
    QTest::newRow("no sheet 0") << QStringList{"Sheet1"} << QList<int>{0} << QStringList{}
                                << QList<int>{0};
}

void TestSheetChoice::choice()
{
    QFETCH(QStringList, names);
    QFETCH(QList<int>, requested);
    QFETCH(QStringList, added);
    QFETCH(QList<int>, positions);
    const SSheetChoice choice = ChooseSheets(names, requested);
    QCOMPARE(choice.added, added);
    QCOMPARE(choice.positions, positions);
}

void TestSheetChoice::runsInARow_data()
{
    QTest::addColumn<QStringList>("initial");
    QTest::addColumn<QList<int>>("requested");
    QTest::addColumn<bool>("reload");
    QTest::addColumn<QStringList>("names");   // after the first run
    QTest::addColumn<QStringList>("sheetOf"); // each connection's sheet

    // Each case runs with the workbook kept open and with it saved, closed and loaded again, since
    // the choice must depend on nothing but what the workbook itself keeps.
    for (const bool reload : {false, true}) {
        const char *how = reload ? "saved and loaded again" : "same open workbook";
        QTest::addRow("new workbook, 1, 2 and 3, %s", how)
            << QStringList{"Sheet1"} << QList<int>{1, 2, 3} << reload
            << QStringList{"Newsheet3", "Newsheet2", "Sheet1"}
            << QStringList{"Sheet1", "Newsheet2", "Newsheet3"};
        // Newsheet2 is created to fill the gap though no connection writes to it.
        QTest::addRow("new workbook, 1 and 3, %s", how)
            << QStringList{"Sheet1"} << QList<int>{1, 3} << reload
            << QStringList{"Newsheet3", "Newsheet2", "Sheet1"}
            << QStringList{"Sheet1", "Newsheet3"};
        QTest::addRow("operator's two sheets, 1, 2 and 4, %s", how)
            << QStringList{"Plant A", "Plant B"} << QList<int>{1, 2, 4} << reload
            << QStringList{"Newsheet4", "Newsheet3", "Plant A", "Plant B"}
            << QStringList{"Plant A", "Plant B", "Newsheet4"};
    }
}

// Three runs into one workbook, each writing one row per connection: every connection's rows
// stay on the sheet of its first run, one below the other.
void TestSheetChoice::runsInARow()
{
    QFETCH(QStringList, initial);
    QFETCH(QList<int>, requested);
    QFETCH(bool, reload);
    QFETCH(QStringList, names);
    QFETCH(QStringList, sheetOf);

    CMemorySpreadsheet spreadsheet;
    CRecordingMonitor monitor;
    CScriptedQuestions questions;
    auto book = spreadsheet.AddOpenWorkbook(kBookPath, int(initial.size()));
    for (qsizetype s = 0; s < initial.size(); ++s)
        book->sheets[s]->name = initial[s];

    const int n = int(requested.size());
    for (int run = 1; run <= 3; ++run) {
        // A new engine per run carries nothing over, so later runs can find their sheets and the
        // next free row just from the workbook.
        CMyGathra engine(spreadsheet, monitor, questions);
        engine.AllocateConnections(0, n);
        for (int i = 0; i < n; ++i) {
            engine.SetSerialSettings(i, kUnmappedComPort, 4, 0);
            engine.SetSheetNumber(i, requested[i]);
            engine.SetColumn(i, &SColumnFields::weight, 3);
            engine.SetAdvanceRows(i, true);
        }
        engine.SetWorkbookPath(kBookPath);
        QVERIFY(engine.StartCollection());
        for (int i = 0; i < n; ++i) {
            // The number tells run and connection apart: run 2, connection 1 sends "201 kg", whose
            // weight lands in column 3, that is C.
            const QByteArray line = QByteArray::number(run * 100 + i) + " kg\r\n";
            engine.WriteDataRow(line.constData(), line.size(), i);
        }
        // Saving has to come before the workbook is closed below, or the next run would have no
        // file holding this run's rows to load.
        if (reload)
            QVERIFY(!engine.SaveWorkbook().isEmpty());
        engine.StopCollection();

        // Fetched again in each run, because after a reload the earlier pointer refers to the
        // closed workbook.
        book = spreadsheet.OpenWorkbooks().front();
        QStringList now;
        for (const auto &sheet : book->sheets)
            now << sheet->name;
        // The same list is expected after runs 2 and 3, which shows that they add no sheets.
        QCOMPARE(now, names);
        for (int i = 0; i < n; ++i) {
            // Looked up by name, since sheets added in front shift the positions.
            const auto sheet = std::find_if(book->sheets.cbegin(), book->sheets.cend(),
                                            [&](const auto &s) { return s->name == sheetOf[i]; });
            QVERIFY(sheet != book->sheets.cend());
            // Run r must have left its value in row r. After run 3, connection 0 has 100, 200 and
            // 300 in C1 to C3, and the check after this loop wants C4 unused, so nothing is
            // overwritten or written twice.
            for (int r = 1; r <= run; ++r) {
                const SMemoryCell *cell =
                    CMemorySpreadsheet::Cell(**sheet, QStringLiteral("C%1").arg(r));
                QVERIFY2(cell, qPrintable(QStringLiteral("run %1, connection %2").arg(r).arg(i)));
                QCOMPARE(cell->text.trimmed(), QString::number(r * 100 + i));
            }
            QVERIFY(!CMemorySpreadsheet::Cell(**sheet, QStringLiteral("C%1").arg(run + 1)));
        }
        if (reload) {
            spreadsheet.OpenWorkbooks().clear(); // closed; the next run loads the saved file
            QVERIFY(spreadsheet.Files().contains(kBookPath));
        }
    }
    QVERIFY(questions.Exhausted());
}

int RunSheetChoiceTests(int argc, char **argv)
{
    TestSheetChoice test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sheetchoice.moc"
