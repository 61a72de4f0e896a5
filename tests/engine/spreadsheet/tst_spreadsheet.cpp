/*
 * Tests the spreadsheet layer against a live LibreOffice and, at the end, the scripted double in
 * memory. Most tests share one headless instance that initTestCase starts on a temporary profile,
 * with a scratch workbook that stays the first open one; tests that kill, stop or start a process
 * in a special way use an instance of their own. SCalcInstance ends its process by id, and Take
 * unwraps a result or aborts the run. What a cell really holds is read from a file saved as flat
 * OpenDocument, since Value gives only text.
 */
#include "CMemorySpreadsheet.h"
#include "ProcessState.h"
#include "TestMain.h"
#include "engine/spreadsheet/CCalcApplication.h"
#include "engine/spreadsheet/CCalcLauncher.h"
#include "engine/spreadsheet/CellInput.h"
#include "engine/spreadsheet/calc/PipeGuard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

using namespace std::chrono_literals;

namespace {

// Generous, so that a loaded machine running many tests at once never looks like a hang; the
// tests of the bound itself start an instance with the real one.
constexpr auto kRelaxedTimeout = 30000ms;

// A headless LibreOffice on a fresh profile, stopped by its process id at the end.
struct SCalcInstance
{
    // Used when no other profile path is passed. As a member it is removed after the destructor's
    // body has run, so the process that writes in it has been stopped by then.
    QTemporaryDir profile;
    std::shared_ptr<CSheetApplication> app;
    // 0 means there is no process to end, as after a failed start or when the launcher joined a
    // running instance.
    qint64 pid = 0;
    QString error;

    // A failed start leaves app null and the reason in error, so a test checks app before anything
    // else.
    explicit SCalcInstance(std::chrono::milliseconds callTimeout, const QString &profilePath = {},
                           const QString &dataFolder = {},
                           std::chrono::milliseconds progressTimeout = kRelaxedTimeout)
    {
        SCalcOptions options;
        options.headless = true;
        options.profile = profilePath.isEmpty() ? profile.path() : profilePath;
        options.dataFolder = dataFolder;
        options.callTimeout = callTimeout;
        options.progressTimeout = progressTimeout;
        options.startTimeout = 120s;
        auto made = CCalcLauncher(options).Create();
        if (!made.Ok()) {
            error = made.status.message;
            return;
        }
        app = made.value;
        pid = static_cast<CCalcApplication &>(*app).ProcessId();
    }

    ~SCalcInstance()
    {
        // The session closes first, since the layer may end and reap the process itself; Stop then
        // deals with whatever is left.
        app.reset();
        Stop();
    }

    // Ends the process in rising steps: SIGTERM, up to 10 seconds of polling, then SIGKILL.
    // Afterwards pid is 0, so a second call does nothing.
    void Stop()
    {
        if (pid <= 0)
            return;
        // Only a child not yet reaped is still ours to signal.
        if (waitpid(pid_t(pid), nullptr, WNOHANG) != 0) {
            // Either waitpid has just reaped the process or it is no child any more. In both cases
            // the number may soon belong to another process, so it is forgotten.
            pid = 0;
            return;
        }
        // A stopped process does not act on SIGTERM until it runs again, so one that a test left
        // stopped is continued first.
        kill(pid_t(pid), SIGCONT);
        kill(pid_t(pid), SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_t(pid), nullptr, WNOHANG) != 0) {
                pid = 0;
                return;
            }
            QThread::msleep(100);
        }
        // SIGKILL cannot be caught or ignored, so the blocking waitpid that follows comes back.
        kill(pid_t(pid), SIGKILL);
        waitpid(pid_t(pid), nullptr, 0);
        pid = 0;
    }
};

// True once pid is no process at all: ended and reaped, not a zombie left to its parent.
bool Reaped(qint64 pid)
{
    // Signal 0 sends nothing and only asks whether the process exists. A zombie still exists, and
    // a process of another user gives EPERM, so ESRCH alone means that the number is free.
    return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// The child of this process that runs LibreOffice on profile (also while still the shell that
// becomes it); 0 when there is none.
pid_t OfficeChildOn(const QString &profile)
{
    // The absolute profile path is looked for in the command lines. As each test has its own
    // temporary folder, it tells this start from other instances running at the same time.
    const QByteArray marker = QFile::encodeName(QFileInfo(profile).absoluteFilePath());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // Entries of /proc that are not numbers, such as self, turn into 0 here and are skipped
        // below.
        const pid_t pid = pid_t(entry.toInt());
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // A process can end between the listing and this line; opening its files then fails and
        // the search goes on.
        if (pid <= 0 || !stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The program name stands in parentheses and may itself hold blanks or parentheses, so the
        // split starts behind the last closing one. From there field 0 is the state and field 1
        // the id of the parent.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == getpid() &&
            cmdline.readAll().contains(marker))
            return pid;
    }
    return 0;
}

// For calls that a test takes for granted, not for failures under test. qFatal ends the whole
// program; QVERIFY cannot be used here, as it leaves a function with a plain return and this one
// has to return a value.
template <typename T> T Take(SSheetResult<T> result, const char *what)
{
    if (!result.Ok())
        qFatal("%s failed (%s): %s", what, SheetErrorName(result.Error()),
               qPrintable(result.status.message));
    return result.value;
}

// Gives a test an empty sheet of its own in the shared workbook. Add puts it in front, so after a
// save it is also the first sheet of the file, the one that FirstColumnOfFirstSheet reads.
std::shared_ptr<CWorksheet> NewSheet(CWorkbook &workbook)
{
    auto sheets = Take(workbook.Sheets(), "Sheets");
    return Take(sheets->Add(), "Sheets Add");
}

QString ValueAt(CWorksheet &sheet, const QString &reference)
{
    auto range = Take(sheet.Range(reference), "Range");
    return Take(range->Value(), "Value");
}

// One cell of each row of the first sheet of a flat OpenDocument file: its value type, whether
// it holds a formula, and its text.
struct SStoredCell
{
    QString type;
    bool formula = false;
    QString text;
};

// Reads the XML as a stream and adds one entry for each row element that reaches the 0-based
// column. A row that ends before the column adds nothing, and a repeated row counts once, so an
// index in the list equals the row only where the rows above are filled and distinct. A file that
// cannot be opened gives an empty list.
QList<SStoredCell> ColumnOfFirstSheet(const QString &path, int column)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&file);
    QList<SStoredCell> cells;
    bool inTable = false;
    int nextColumn = -1; // of the next cell element in the current row; -1 outside rows
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.qualifiedName() == u"table:table") {
            inTable = true;
        } else if (xml.isEndElement() && xml.qualifiedName() == u"table:table") {
            // Leaves at the end of the first table, so later sheets do not mix in.
            break;
        } else if (inTable && xml.isStartElement() && xml.qualifiedName() == u"table:table-row") {
            nextColumn = 0;
        } else if (inTable && xml.isEndElement() && xml.qualifiedName() == u"table:table-row") {
            nextColumn = -1;
        } else if (inTable && nextColumn >= 0 && xml.isStartElement() &&
                   xml.qualifiedName() == u"table:table-cell") {
            // Empty neighbours are written once with a repeat count.
            const auto attributes = xml.attributes();
            // Without the attribute toInt gives 0, which max turns into the one cell that the
            // element stands for.
            const int repeated = std::max(
                1, attributes.value(QLatin1String("table:number-columns-repeated")).toInt());
            // An empty cell repeated 5 times covers columns 0 to 4, so the next element starts at
            // 5, which is column F.
            const int first = nextColumn;
            nextColumn += repeated;
            if (column < first || column >= nextColumn)
                continue;
            SStoredCell cell;
            cell.type = attributes.value(QLatin1String("office:value-type")).toString();
            cell.formula = attributes.hasAttribute(QLatin1String("table:formula"));
            // The text sits in paragraphs inside the cell, so the child elements have to be
            // included. Reading also moves on to the closing tag of the cell, and trimmed drops
            // the layout of the file around the text.
            cell.text = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            cells.append(cell);
            nextColumn = -1; // the rest of the row does not matter
        }
    }
    return cells;
}

// The widths of the first columns of the first sheet of a flat OpenDocument file, in the unit
// the file gives them in (the same for every column of one file).
QList<double> ColumnWidthsOfFirstSheet(const QString &path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&file);
    // The styles stand before the sheets in the file, so their widths are gathered by name first
    // and looked up when the columns come.
    QMap<QString, double> styleWidths;
    QString style;
    QList<double> widths;
    while (!xml.atEnd() && widths.size() < count) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto attributes = xml.attributes();
        if (xml.qualifiedName() == u"style:style") {
            // The width stands in a child element that has no name of its own, so the name of the
            // style around it is remembered here.
            style = attributes.value(QLatin1String("style:name")).toString();
        } else if (xml.qualifiedName() == u"style:table-column-properties") {
            QString width = attributes.value(QLatin1String("style:column-width")).toString();
            // Cuts the unit off, so 2.25cm becomes 2.25. The tests only compare widths of one file
            // with each other, where the unit does not matter.
            width.remove(QRegularExpression(QStringLiteral("[a-z]+$")));
            styleWidths[style] = width.toDouble();
        } else if (xml.qualifiedName() == u"table:table-column") {
            const double width =
                styleWidths.value(attributes.value(QLatin1String("table:style-name")).toString());
            const int repeated = std::max(
                1, attributes.value(QLatin1String("table:number-columns-repeated")).toInt());
            // One element can describe several columns in a row: with a repeat of 5 its width is
            // added five times, or fewer once count is reached.
            for (int i = 0; i < repeated && widths.size() < count; ++i)
                widths.append(width);
        }
    }
    return widths;
}

QList<SStoredCell> FirstColumnOfFirstSheet(const QString &path)
{
    return ColumnOfFirstSheet(path, 0);
}

// Makes names that differ from run to run. The length varies, as leading zeros are not written.
QString RandomHex()
{
    return QString::number(QRandomGenerator::global()->generate64(), 16);
}

// Replaces what the file held before, and counts a partial write as a failure.
bool WriteFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// Returns a listening socket that the caller has to close, or -1. The path must be shorter than
// sun_path, into which it is copied whole. Binding fails when something already stands at the
// path.
int ListenAt(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // Without SOCK_CLOEXEC a LibreOffice started later could inherit the socket and keep it
    // listening after the test has closed it.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// A socket listening at path in a child process that runs as another user; ended by its id and
// the socket removed when this goes.
struct SForeignListener
{
    pid_t pid = 0;
    QString path;
    bool ok = false;

    SForeignListener(const QString &socketPath, uid_t uid, gid_t gid)
        : path(socketPath)
    {
        // Through this pipe the child reports one byte once it listens. If it exits before that,
        // the read gets the end of the pipe instead and ok stays false.
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            // The order matters: once setuid has given up root, the groups could no longer be
            // changed. _exit leaves the child without running the exit handlers it copied from the
            // test program.
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                _exit(2);
            const int fd = ListenAt(socketPath);
            if (fd < 0)
                _exit(3);
            if (write(ready[1], "x", 1) != 1)
                _exit(4);
            for (;;) {
                // Takes each client and hangs up at once, so a connection to the socket succeeds
                // but gets no answer. The loop has no end of its own; the destructor kills the
                // process.
                const int client = accept(fd, nullptr, nullptr);
                if (client >= 0)
                    close(client);
            }
        }
        // The parent has to close its writing end before it reads. Otherwise a child that failed
        // would leave the read waiting for ever, as one writer would still be open.
        close(ready[1]);
        char c = 0;
        ok = pid > 0 && read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }

    ~SForeignListener()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // The file of a socket outlives the process that listened on it, so it is removed by hand.
        unlink(QFile::encodeName(path).constData());
    }
};

QString LegacyPipeSocket(const QString &profile)
{
    // The name releases before the kept one used: anyone could work it out.
    return PipeSocketPath(
        QStringLiteral("ponderix-") +
        QString::fromLatin1(QCryptographicHash::hash(QFileInfo(profile).absoluteFilePath().toUtf8(),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(24)));
}

} // namespace

// Qt Test runs the private slots in the order they stand here and feeds a test from the slot of
// the same name with _data added. The shared instance has to survive each test, or those after it
// would fail with it.
class tst_spreadsheet : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SCalcInstance> m_calc;
    std::shared_ptr<CWorkbooks> m_workbooks;
    std::shared_ptr<CWorkbook> m_workbook; // shared scratch workbook
    // One folder for the files of several tests, so their names have to differ from test to test.
    QTemporaryDir m_files;

private slots:
    void initTestCase()
    {
        // Points the locations of QStandardPaths to Qt's test folders, so the run does not touch
        // the user's own files there.
        QStandardPaths::setTestModeEnabled(true);
        // Writing to a connection whose other end has closed raises SIGPIPE, which by default ends
        // the program. The tests that kill LibreOffice need an error from the call instead.
        IgnoreBrokenPipes();
        QVERIFY(m_files.isValid());
        m_calc = std::make_unique<SCalcInstance>(kRelaxedTimeout);
        // When initTestCase fails Qt Test runs none of the tests, so the launcher's message is
        // shown here as the reason.
        QVERIFY2(m_calc->app, qPrintable(m_calc->error));
        // A joined instance would give 0; the tests below signal this process and need a real id.
        QVERIFY(m_calc->pid > 0);
        m_workbooks = Take(m_calc->app->Workbooks(), "Workbooks");
        // Added before any other workbook, so it is Item 1 for the whole run, which later tests
        // compare against.
        m_workbook = Take(m_workbooks->Add(), "Workbooks Add");
    }

    void cleanupTestCase()
    {
        // The handles are released before the instance, so that none of them outlives the process
        // it talks to.
        m_workbook.reset();
        m_workbooks.reset();
        m_calc.reset();
    }

    void cellTextClassification_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        // Compared for rows of the kind number alone; the 0.0 in the other rows is a filler.
        QTest::addColumn<double>("number");
        const int text = int(SCellInput::Kind::Text);
        const int number = int(SCellInput::Kind::Number);
        const int stamp = int(SCellInput::Kind::DateTime);
        QTest::newRow("integer") << "42" << number << 42.0;
        QTest::newRow("blanks around") << "   12.50 \r\n" << number << 12.5;
        QTest::newRow("minus") << "-3.25" << number << -3.25;
        QTest::newRow("plus") << "+7" << number << 7.0;
        QTest::newRow("leading point") << ".5" << number << 0.5;
        QTest::newRow("trailing point") << "5." << number << 5.0;
        // A number has digits with at most one point and a sign directly before them. The rows
        // from here to the units each break that form in one place and have to stay text.
        QTest::newRow("two points") << "1.2.3" << text << 0.0;
        QTest::newRow("blank inside") << "1 000" << text << 0.0;
        QTest::newRow("sign apart") << "- 5" << text << 0.0;
        QTest::newRow("sign alone") << "-" << text << 0.0;
        QTest::newRow("exponent") << "1e5" << text << 0.0;
        QTest::newRow("units") << "12.5 lb" << text << 0.0;
        QTest::newRow("empty") << "" << text << 0.0;
        // A leading =, +, - or @ can start a formula in a spreadsheet. Such input counts as text
        // unless all of it is a number, so +7 is a number and +A1 is not.
        QTest::newRow("formula") << "=1+1" << text << 0.0;
        QTest::newRow("plus reference") << "+A1" << text << 0.0;
        QTest::newRow("minus call") << "-SUM(A1:A2)" << text << 0.0;
        QTest::newRow("at function") << "@SUM(A1)" << text << 0.0;
        // Two orders are known, time first and date first, both with the month before the day.
        QTest::newRow("time stamp") << "14:05:09 03/07/2014" << stamp << 0.0;
        QTest::newRow("date stamp") << "03/07/2014 14:05:09" << stamp << 0.0;
        // One field out of range makes the whole input text. 13/07 would be a date with the day
        // first, but the fields are not swapped to make it fit.
        QTest::newRow("month 13") << "14:05:09 13/07/2014" << text << 0.0;
        QTest::newRow("hour 24") << "03/07/2014 24:00:00" << text << 0.0;
        QTest::newRow("february 30") << "02/30/2014 10:00:00" << text << 0.0;
        // Numbers may have blanks around them, stamps may not: a single leading blank makes this
        // one text.
        QTest::newRow("stamp with blank") << " 03/07/2014 14:05:09" << text << 0.0;
    }

    void cellTextClassification()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(double, number);
        const SCellInput input = ClassifyCellText(text);
        QCOMPARE(int(input.kind), kind);
        if (input.kind == SCellInput::Kind::Number)
            QCOMPARE(input.number, number);
    }

    // The whole part of a serial is the day and the fraction is the time. 14:05:09 is 50709
    // seconds, which divided by 86400 gives about 0.5869.
    void stampSerial()
    {
        const SCellInput input = ClassifyCellText(QStringLiteral("14:05:09 03/07/2014"));
        QCOMPARE(input.format, QStringLiteral("HH:MM:SS MM/DD/YYYY"));
        // 41705 is 7 March 2014 counted from 30 December 1899.
        QCOMPARE(SpreadsheetSerial(input.moment, QDate(1899, 12, 30)),
                 41705.0 + (14 * 3600 + 5 * 60 + 9) / 86400.0);
    }

    void newWorkbook()
    {
        auto workbook = Take(m_workbooks->Add(), "Add");
        const QString name = Take(workbook->FullName(), "FullName");
        // A point would suggest a file name, and a workbook that was not saved has just a title.
        QVERIFY2(!name.isEmpty() && !name.contains(u'.'), qPrintable(name));
        auto sheets = Take(workbook->Sheets(), "Sheets");
        QCOMPARE(Take(sheets->Count(), "Count"), 1);
        // Compares pointers: one workbook gives the same list object on each call.
        QCOMPARE(Take(workbook->Sheets(), "Sheets again"), sheets);
        // The newest workbook is the last one, and the order holds.
        const int count = Take(m_workbooks->Count(), "Workbooks Count");
        // At least the scratch workbook and the one just added are open.
        QVERIFY(count >= 2);
        auto last = Take(m_workbooks->Item(count), "Item");
        QCOMPARE(Take(last->FullName(), "FullName of last"), name);
        auto first = Take(m_workbooks->Item(1), "Item 1");
        QCOMPARE(Take(first->FullName(), "FullName of first"),
                 Take(m_workbook->FullName(), "FullName of scratch"));
    }

    void sheetsAddRenameAndIdentity()
    {
        auto workbook = Take(m_workbooks->Add(), "Add");
        auto sheets = Take(workbook->Sheets(), "Sheets");
        auto original = Take(sheets->Item(1), "Item 1");
        const QString originalName = Take(original->Name(), "Name");

        auto added = Take(sheets->Add(), "Sheets Add");
        QCOMPARE(Take(sheets->Count(), "Count"), 2);
        QCOMPARE(added->SetName(QStringLiteral("Newsheet2")).error, SheetError::None);
        auto second = Take(sheets->Add(), "Sheets Add");
        QCOMPARE(second->SetName(QStringLiteral("Newsheet3")).error, SheetError::None);

        // Newest first, old sheets behind, and the same sheet is the same object.
        QCOMPARE(Take(sheets->Item(1), "Item 1"), second);
        QCOMPARE(Take(sheets->Item(2), "Item 2"), added);
        QCOMPARE(Take(sheets->Item(3), "Item 3"), original);
        QCOMPARE(Take(Take(sheets->Item(2), "Item 2")->Name(), "Name"),
                 QStringLiteral("Newsheet2"));
        QCOMPARE(Take(original->Name(), "Name"), originalName);
        // Two different sheets must also compare as different; otherwise the comparisons above
        // would hold for any pair and prove nothing.
        QVERIFY(Take(sheets->Item(1), "Item 1") != Take(sheets->Item(3), "Item 3"));

        // A clashing or forbidden name is refused and the sheet keeps its own.
        QCOMPARE(second->SetName(QStringLiteral("Newsheet2")).error, SheetError::Reported);
        QCOMPARE(second->SetName(QStringLiteral("bad[name]")).error, SheetError::Reported);
        QCOMPARE(Take(second->Name(), "Name"), QStringLiteral("Newsheet3"));
        // The sheet's own name is not a clash with itself.
        QCOMPARE(second->SetName(QStringLiteral("Newsheet3")).error, SheetError::None);
    }

    void usedRange_data()
    {
        QTest::addColumn<QStringList>("filled");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("firstValue");
        // An empty sheet still has a used area of one empty cell, so both counts are 1 and not 0.
        QTest::newRow("empty sheet") << QStringList() << 1 << 1 << QString();
        QTest::newRow("one value") << QStringList{"B3"} << 1 << 1 << "B3";
        QStringList ten;
        for (int row = 1; row <= 10; ++row)
            ten << QStringLiteral("A%1").arg(row);
        QTest::newRow("ten rows") << ten << 10 << 1 << "A1";
        // C2 and E11 are opposite corners: rows 2 to 11 and columns C to E give 10 by 3, although
        // only two cells are filled.
        QTest::newRow("block") << QStringList{"C2", "E11"} << 10 << 3 << "C2";
    }

    void usedRange()
    {
        QFETCH(QStringList, filled);
        QFETCH(int, rows);
        QFETCH(int, columns);
        QFETCH(QString, firstValue);
        auto sheet = NewSheet(*m_workbook);
        for (const QString &reference : filled) {
            auto cell = Take(sheet->Range(reference), "Range");
            // Each cell gets its own reference as text, so the value read from the used area names
            // the cell at which the area starts.
            QCOMPARE(cell->SetValue(reference).error, SheetError::None);
        }
        auto used = Take(sheet->UsedRange(), "UsedRange");
        QCOMPARE(Take(used->RowCount(), "RowCount"), rows);
        QCOMPARE(Take(used->ColumnCount(), "ColumnCount"), columns);
        QCOMPARE(Take(used->Value(), "Value"), firstValue);
    }

    void values_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored"); // the value type in the saved file
        QTest::newRow("text") << "Stable"
                              << "Stable"
                              << "string";
        // The cell holds a number, not the text that was set, so the blanks and the last zero are
        // gone when it is read back.
        QTest::newRow("number with blanks") << "   12.50 "
                                            << "12.5"
                                            << "float";
        QTest::newRow("negative") << "-0.75"
                                  << "-0.75"
                                  << "float";
        QTest::newRow("plus sign") << "+3"
                                   << "3"
                                   << "float";
        QTest::newRow("time stamp") << "14:05:09 03/07/2014"
                                    << "14:05:09 03/07/2014"
                                    << "date";
        QTest::newRow("date stamp") << "12/31/2025 23:59:59"
                                    << "12/31/2025 23:59:59"
                                    << "date";
        // Has to arrive as the four characters, not as a calculation that shows 2. The same goes
        // for the rows with +, - and @ below.
        QTest::newRow("formula") << "=1+1"
                                 << "=1+1"
                                 << "string";
        QTest::newRow("plus formula") << "+A1*2"
                                      << "+A1*2"
                                      << "string";
        QTest::newRow("minus formula") << "-A1"
                                       << "-A1"
                                       << "string";
        QTest::newRow("at formula") << "@SUM(A1:A3)"
                                    << "@SUM(A1:A3)"
                                    << "string";
        // Typed into a cell by hand this could turn into a date. Here only the two full stamp
        // forms do, so it has to stay a string.
        QTest::newRow("text looking like a date") << "3/7/14"
                                                  << "3/7/14"
                                                  << "string";
        // For typed input the apostrophe marks text and disappears; here it is part of the value
        // and has to be kept.
        QTest::newRow("apostrophe") << "'5"
                                    << "'5"
                                    << "string";
    }

    void values()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        auto sheet = NewSheet(*m_workbook);
        auto cell = Take(sheet->Range(QStringLiteral("A1")), "Range");
        const SSheetStatus set = cell->SetValue(text);
        QVERIFY2(set.Ok(), qPrintable(set.message));
        QCOMPARE(Take(cell->Value(), "Value"), shown);

        // The file tells what the cell really holds.
        const QString path = m_files.filePath(
            QStringLiteral("values-%1.fods")
                .arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
        // The shared workbook takes each of these paths as its name, so later tests ask for its
        // current FullName instead of expecting a fixed title.
        const SSheetStatus saved = m_workbook->SaveAs(path);
        QVERIFY2(saved.Ok(), qPrintable(saved.message));
        // The sheet under test was added in front, so it is the first of the file, and the first
        // entry is its cell A1.
        const auto cells = FirstColumnOfFirstSheet(path);
        QVERIFY(!cells.isEmpty());
        QCOMPARE(cells.first().type, stored);
        QVERIFY(!cells.first().formula);
        QCOMPARE(cells.first().text, shown);
    }

    void stampsAndNumbersShareAColumn()
    {
        // Stamps get their format ahead of the rows; whatever else lands there keeps its own.
        auto sheet = NewSheet(*m_workbook);
        // Stamps of both orders, numbers and a text follow one another, so a format set ahead for
        // one stamp meets a cell of another kind in the next rows.
        const QStringList texts{"14:05:09 03/07/2014", "5",  "14:05:10 03/07/2014",
                                "03/07/2014 14:05:11", "kg", "-2.5",
                                "14:05:12 03/07/2014"};
        const QStringList shown{"14:05:09 03/07/2014", "5",  "14:05:10 03/07/2014",
                                "03/07/2014 14:05:11", "kg", "-2.5",
                                "14:05:12 03/07/2014"};
        for (int i = 0; i < texts.size(); ++i) {
            auto cell = Take(sheet->Range(QStringLiteral("F%1").arg(i + 1)), "Range");
            QCOMPARE(cell->SetValue(texts[i]).error, SheetError::None);
        }
        for (int i = 0; i < shown.size(); ++i)
            QCOMPARE(ValueAt(*sheet, QStringLiteral("F%1").arg(i + 1)), shown[i]);
        // A number in a cell below the last stamp, where the format went ahead.
        auto below = Take(sheet->Range(QStringLiteral("F20")), "Range");
        // In the format of a stamp the number 7 would show as a date and time instead of 7.
        QCOMPARE(below->SetValue(QStringLiteral("7")).error, SheetError::None);
        QCOMPARE(Take(below->Value(), "Value"), QStringLiteral("7"));
        // Formatted empty cells are not part of the used area.
        auto used = Take(sheet->UsedRange(), "UsedRange");
        // Rows 1 to 7 and row 20 are filled, so the area ends at 20; formatted rows further down
        // would make it longer.
        QCOMPARE(Take(used->RowCount(), "RowCount"), 20);
    }

    void saveAsAndLoadAgain_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::newRow("Excel 97-2003") << "xls";
        QTest::newRow("Office Open XML") << "xlsx";
        QTest::newRow("OpenDocument") << "ods";
    }

    void saveAsAndLoadAgain()
    {
        QFETCH(QString, extension);
        const QStringList texts{"Weight", "  12.50 ", "14:05:09 03/07/2014", "03/07/2014 14:05:09",
                                "=1+1"};
        const QStringList shown{"Weight", "12.5", "14:05:09 03/07/2014", "03/07/2014 14:05:09",
                                "=1+1"};
        auto workbook = Take(m_workbooks->Add(), "Add");
        auto sheet = Take(Take(workbook->Sheets(), "Sheets")->Item(1), "Item");
        QCOMPARE(sheet->SetName(QStringLiteral("Scale 1")).error, SheetError::None);
        for (int i = 0; i < texts.size(); ++i) {
            auto cell = Take(sheet->Range(QStringLiteral("B%1").arg(i + 1)), "Range");
            QCOMPARE(cell->SetValue(texts[i]).error, SheetError::None);
        }
        const QString path = m_files.filePath(QStringLiteral("saved.") + extension);
        const SSheetStatus saved = workbook->SaveAs(path);
        QVERIFY2(saved.Ok(), qPrintable(saved.message));
        QCOMPARE(Take(workbook->FullName(), "FullName"), path);
        // Works now that SaveAs has given the workbook a path; reportedFailures covers the refusal
        // for one without.
        QCOMPARE(workbook->Save().error, SheetError::None);

        const QString copy = m_files.filePath(QStringLiteral("copy.") + extension);
        // QFile::copy does not overwrite, so a copy left by an earlier test has to go first.
        QFile::remove(copy);
        QVERIFY(QFile::copy(path, copy));
        // The original path still belongs to an open workbook. Opening the copy makes sure that
        // the cells come out of the file and not from that workbook.
        auto loaded = Take(m_workbooks->Open(copy), "Open");
        QCOMPARE(Take(loaded->FullName(), "FullName"), copy);
        auto again = Take(Take(loaded->Sheets(), "Sheets")->Item(1), "Item");
        QCOMPARE(Take(again->Name(), "Name"), QStringLiteral("Scale 1"));
        for (int i = 0; i < shown.size(); ++i)
            QCOMPARE(ValueAt(*again, QStringLiteral("B%1").arg(i + 1)), shown[i]);
        auto used = Take(again->UsedRange(), "UsedRange");
        // The texts stand in B1 to B5, so nothing beyond the five rows may have been added by the
        // round trip.
        QCOMPARE(Take(used->RowCount(), "RowCount"), int(texts.size()));
    }

    // Takes over the three file formats, so one added there is tested here as well.
    void stampColumnsKeepTheirFormAfterSaveAs_data() { saveAsAndLoadAgain_data(); }

    void stampColumnsKeepTheirFormAfterSaveAs()
    {
        // As a collection writes them: time stamps in F, date stamps in G, one row per reading,
        // for more rows than one format block covers. Days past the 12th and minutes other than
        // the month show any swap of the fields.
        QFETCH(QString, extension);
        constexpr int kRows = 300;
        // UTC has no change to summer time, which in some zones would fall into the days covered
        // and shift or skip an hour.
        const QDateTime start(QDate(2014, 3, 7), QTime(14, 5, 9), Qt::UTC);
        QStringList timeStamps;
        QStringList dateStamps;
        for (int i = 0; i < kRows; ++i) {
            // 3671 seconds are 1 hour, 1 minute and 11 seconds, so each of these fields moves with
            // every row. The last row lies 299 * 3671 seconds on, a little under 13 days, and so
            // reaches 20 March.
            const QDateTime moment = start.addSecs(qint64(i) * 3671);
            // In Qt's patterns MM is the month and mm the minute; mixing them up would give wrong
            // expected texts.
            timeStamps << moment.toString(QStringLiteral("HH:mm:ss MM/dd/yyyy"));
            dateStamps << moment.toString(QStringLiteral("MM/dd/yyyy HH:mm:ss"));
        }
        auto workbook = Take(m_workbooks->Add(), "Add");
        auto sheet = Take(Take(workbook->Sheets(), "Sheets")->Item(1), "Item");
        for (int i = 0; i < kRows; ++i) {
            auto time = Take(sheet->Range(QStringLiteral("F%1").arg(i + 1)), "Range");
            QCOMPARE(time->SetValue(timeStamps[i]).error, SheetError::None);
            auto date = Take(sheet->Range(QStringLiteral("G%1").arg(i + 1)), "Range");
            QCOMPARE(date->SetValue(dateStamps[i]).error, SheetError::None);
        }
        const QString path = m_files.filePath(QStringLiteral("stamps.") + extension);
        const SSheetStatus saved = workbook->SaveAs(path);
        QVERIFY2(saved.Ok(), qPrintable(saved.message));

        const QString copy = m_files.filePath(QStringLiteral("stamps-copy.") + extension);
        QFile::remove(copy);
        QVERIFY(QFile::copy(path, copy));
        auto loaded = Take(m_workbooks->Open(copy), "Open");
        auto again = Take(Take(loaded->Sheets(), "Sheets")->Item(1), "Item");
        for (int i = 0; i < kRows; ++i) {
            QCOMPARE(ValueAt(*again, QStringLiteral("F%1").arg(i + 1)), timeStamps[i]);
            QCOMPARE(ValueAt(*again, QStringLiteral("G%1").arg(i + 1)), dateStamps[i]);
        }

        // Still moments, not texts that merely look like them.
        const QString flat = m_files.filePath(QStringLiteral("stamps-%1.fods").arg(extension));
        // Saved from the loaded workbook, not from the first one, so the check covers what came
        // back from the format under test.
        const SSheetStatus stored = loaded->SaveAs(flat);
        QVERIFY2(stored.Ok(), qPrintable(stored.message));
        // Columns are 0-based here, so F is 5 and G is 6.
        const struct
        {
            int column;
            const QStringList &texts;
        } columns[] = {{5, timeStamps}, {6, dateStamps}};
        for (const auto &[column, texts] : columns) {
            const auto cells = ColumnOfFirstSheet(flat, column);
            // At least 300 and not exactly: a formatted empty row below the last reading can add
            // an entry.
            QVERIFY(cells.size() >= kRows);
            for (int i = 0; i < kRows; ++i) {
                QCOMPARE(cells[i].type, QStringLiteral("date"));
                QCOMPARE(cells[i].text, texts[i]);
            }
        }
        // Wide enough to show the moments rather than "###".
        const QList<double> widths = ColumnWidthsOfFirstSheet(flat, 7);
        // Seven columns reach from A to G. Nothing was written to A, so it has the standard width
        // that F and G must exceed.
        QCOMPARE(widths.size(), 7);
        QVERIFY2(
            widths[5] > widths[0] && widths[6] > widths[0],
            qPrintable(QStringLiteral("%1 %2 %3").arg(widths[0]).arg(widths[5]).arg(widths[6])));
    }

    void reportedFailures()
    {
        auto workbook = Take(m_workbooks->Add(), "Add");
        auto sheets = Take(workbook->Sheets(), "Sheets");
        auto sheet = Take(sheets->Item(1), "Item");

        QCOMPARE(m_workbooks->Open(m_files.filePath(QStringLiteral("missing.xls"))).Error(),
                 SheetError::Reported);
        QCOMPARE(workbook->Save().error, SheetError::Reported);
        // A file LibreOffice opens as something else than a spreadsheet.
        const QString notes = m_files.filePath(QStringLiteral("notes.txt"));
        {
            // The inner scope closes the file, which writes out its buffer, before LibreOffice is
            // asked to open it.
            QFile file(notes);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("hello\n");
        }
        // Counted before and after, since a refused document must not stay behind as an open one.
        const int before = Take(m_workbooks->Count(), "Count");
        QCOMPARE(m_workbooks->Open(notes).Error(), SheetError::Reported);
        QCOMPARE(Take(m_workbooks->Count(), "Count"), before);
        // A folder that cannot be made, since a file has its name.
        const QString notFolder = m_files.filePath(QStringLiteral("plain-file"));
        {
            QFile file(notFolder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(workbook->SaveAs(notFolder + QStringLiteral("/x.xls")).error,
                 SheetError::Reported);
        QCOMPARE(workbook->SaveAs(m_files.filePath(QStringLiteral("x.nosuchformat"))).error,
                 SheetError::Reported);
        // The two failed calls to SaveAs must not have renamed the workbook, so it still has its
        // title without a point.
        QVERIFY(!Take(workbook->FullName(), "FullName").contains(u'.'));
        QCOMPARE(m_workbooks->Item(0).Error(), SheetError::Reported);
        QCOMPARE(m_workbooks->Item(10000).Error(), SheetError::Reported);
        QCOMPARE(sheets->Item(0).Error(), SheetError::Reported);
        // The workbook has one sheet, so 2 is the first index past the end. 40000 is more than a
        // signed 16-bit index can hold and must not come out as some other sheet.
        QCOMPARE(sheets->Item(2).Error(), SheetError::Reported);
        QCOMPARE(sheets->Item(40000).Error(), SheetError::Reported);
        // The last two are one step outside the sheet, whose last column is XFD and last row
        // 1048576. The others break the form of a single cell reference, such as row 0, an area or
        // a blank inside.
        for (const char *bad :
             {"", "A0", "1A", "A1:B2", "ABCD1", "A1B", "$", "A 1", "XFE1", "A1048577"})
            QVERIFY2(sheet->Range(QString::fromLatin1(bad)).Error() == SheetError::Reported, bad);

        // None of it harmed the application.
        QCOMPARE(Take(sheet->Visible(), "Visible"), true);
        QCOMPARE(m_calc->app->SetUserControl(true).error, SheetError::None);
    }

    void missingProgramIsReported()
    {
        SCalcOptions options;
        options.program = m_files.filePath(QStringLiteral("no-such-soffice"));
        options.headless = true;
        options.profile = m_files.filePath(QStringLiteral("unused-profile"));
        const auto made = CCalcLauncher(options).Create();
        // Reported and not Gone, since no application was running that could have been lost.
        QCOMPARE(made.Error(), SheetError::Reported);
        QVERIFY2(made.status.message.contains(options.program), qPrintable(made.status.message));
    }

    void secondLaunchJoinsTheRunningInstance()
    {
        SCalcOptions options;
        options.headless = true;
        // The profile is what leads the second launch to the running instance; with another one it
        // would start its own.
        options.profile = m_calc->profile.path();
        options.callTimeout = kRelaxedTimeout;
        auto joined = CCalcLauncher(options).Create();
        QVERIFY2(joined.Ok(), qPrintable(joined.status.message));
        // An id of 0 says that this application object did not start the process.
        QCOMPARE(static_cast<CCalcApplication &>(*joined.value).ProcessId(), 0);
        auto workbooks = Take(joined.value->Workbooks(), "Workbooks");
        // Equal counts and, below, the same first workbook show that both sessions look at one
        // instance.
        QCOMPARE(Take(workbooks->Count(), "Count"), Take(m_workbooks->Count(), "Count"));
        auto first = Take(workbooks->Item(1), "Item");
        QCOMPARE(Take(first->FullName(), "FullName"), Take(m_workbook->FullName(), "FullName"));
        // Not ours to end.
        QCOMPARE(joined.value->Quit().error, SheetError::None);
        joined.value.reset();
        // Signal 0 only asks whether the process exists. A zombie would pass as well, so the next
        // line makes the instance answer a call.
        QCOMPARE(kill(pid_t(m_calc->pid), 0), 0);
        QVERIFY(Take(m_workbooks->Count(), "Count") >= 1);
    }

    void quitLeavesOpenDocuments()
    {
        // Documents are open in the shared instance: Quit must leave it running.
        QCOMPARE(m_calc->app->Quit().error, SheetError::None);
        // An answered call shows that the instance still works, which the existence of the process
        // alone would not.
        QVERIFY(Take(m_workbooks->Count(), "Count") >= 1);
        QCOMPARE(kill(pid_t(m_calc->pid), 0), 0);
    }

    void quitEndsAnEmptyInstance()
    {
        SCalcInstance calc(kRelaxedTimeout);
        QVERIFY2(calc.app, qPrintable(calc.error));
        // Kept in a variable of its own, because calc.pid is set to 0 at the end of the test.
        const pid_t pid = pid_t(calc.pid);
        QCOMPARE(calc.app->Quit().error, SheetError::None);
        calc.app.reset();
        // Reaped by the layer, or ended and left to reap here.
        bool ended = false;
        for (int i = 0; i < 300 && !ended; ++i) {
            // 0 means still running. The id means reaped just now, and -1 that the layer has
            // reaped it already; both count as ended. 300 rounds of 100 ms allow 30 seconds.
            ended = waitpid(pid, nullptr, WNOHANG) != 0;
            if (!ended)
                QThread::msleep(100);
        }
        QVERIFY(ended);
        // Keeps the destructor from signalling a number that may belong to another process by now.
        calc.pid = 0;
    }

    void killedProcessIsGone()
    {
        SCalcInstance calc(kRelaxedTimeout);
        QVERIFY2(calc.app, qPrintable(calc.error));
        auto workbooks = Take(calc.app->Workbooks(), "Workbooks");
        auto workbook = Take(workbooks->Add(), "Add");
        auto sheet = Take(Take(workbook->Sheets(), "Sheets")->Item(1), "Item");
        auto cell = Take(sheet->Range(QStringLiteral("A1")), "Range");

        // Every handle was fetched before this line, so the calls below meet the loss on objects
        // that worked until then.
        QCOMPARE(kill(pid_t(calc.pid), SIGKILL), 0);
        QElapsedTimer timer;
        timer.start();
        const SSheetStatus status = cell->SetValue(QStringLiteral("1"));
        QCOMPARE(status.error, SheetError::Gone);
        // Seen from the closed pipe, not from the call timeout.
        QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
        // The range has met the loss; the sheet and the list of workbooks talk to the same process
        // and have to report it too.
        QCOMPARE(sheet->Visible().Error(), SheetError::Gone);
        QCOMPARE(sheet->Range(QStringLiteral("B2")).Error(), SheetError::Gone);
        QCOMPARE(workbooks->Count().Error(), SheetError::Gone);
    }

    void stoppedProcessIsGoneAfterTheBound_data()
    {
        QTest::addColumn<bool>("save");
        // The two bounds differ widely in each row, so the time measured tells which of them has
        // ended the wait.
        QTest::addColumn<int>("callMs");
        QTest::addColumn<int>("progressMs");
        QTest::addColumn<int>("bound"); // the one that applies
        // A cell call has the per-call bound; a save the bound on time without progress, which
        // here is the shorter one, so that it cannot pass by the per-call bound.
        QTest::newRow("a call") << false << 5000 << 30000 << 5000;
        QTest::newRow("a save") << true << 30000 << 2000 << 2000;
    }

    void stoppedProcessIsGoneAfterTheBound()
    {
        QFETCH(bool, save);
        QFETCH(int, callMs);
        QFETCH(int, progressMs);
        QFETCH(int, bound);
        QTemporaryDir files;
        SCalcInstance calc(std::chrono::milliseconds(callMs), {}, {},
                           std::chrono::milliseconds(progressMs));
        QVERIFY2(calc.app, qPrintable(calc.error));
        const qint64 pid = calc.pid;
        auto workbooks = Take(calc.app->Workbooks(), "Workbooks");
        auto workbook = Take(workbooks->Add(), "Add");
        auto sheet = Take(Take(workbook->Sheets(), "Sheets")->Item(1), "Item");

        // Stopping leaves the process and its connection in place, so no closed pipe gives it away
        // and only a time limit can end the call.
        QCOMPARE(kill(pid_t(pid), SIGSTOP), 0);
        // The signal is taken asynchronously: a thread still running may answer one more call.
        QTRY_VERIFY(ProcessState(pid) == 'T');
        QElapsedTimer timer;
        timer.start();
        const SheetError error =
            save ? workbook->SaveAs(files.filePath(QStringLiteral("x.ods"))).error
                 : sheet->Visible().Error();
        QCOMPARE(error, SheetError::Gone);
        const qint64 waited = timer.elapsed();
        qInfo("gone after %lld ms", waited);
        // The window is 4500 to 10000 ms for the call and 1800 to 7000 ms for the save. The lower
        // end catches a failure that came for another reason than the bound, the upper end a wait
        // for the wrong bound.
        QVERIFY2(waited >= bound * 9 / 10 && waited < bound + 5000,
                 qPrintable(QString::number(waited)));
        // Gone stays gone, without waiting again.
        timer.restart();
        auto cell = sheet->Range(QStringLiteral("A1"));
        QCOMPARE(cell.Error(), SheetError::Gone);
        QCOMPARE(workbook->Save().error, SheetError::Gone);
        // One second for both calls is less than either bound, so a second full wait would show.
        QVERIFY(timer.elapsed() < 1000);

        // A headless LibreOffice that stopped answering serves nobody: it ends with the
        // session, stopped or not, and is reaped.
        cell = {};
        // The handles are let go from the cell upwards, so that nothing still uses the session
        // when the application is released.
        sheet.reset();
        workbook.reset();
        workbooks.reset();
        calc.app.reset();
        // Checked while calc still exists, as Stop in its destructor would end a process left
        // behind and hide the failure. The id was copied beforehand for the same check.
        QVERIFY(Reaped(pid));
    }

    void failedStartLeavesNoLibreOffice_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("given up") << false;
        QTest::newRow("given up while stopped") << true;
    }

    void failedStartLeavesNoLibreOffice()
    {
        QFETCH(bool, stop);
        QTemporaryDir profile;
        pid_t started = 0;
        SCalcOptions options;
        options.headless = true;
        options.profile = profile.path();
        // Far longer than the child needs to appear, so the start is given up through cancelled
        // and not because its time ran out.
        options.startTimeout = 120s;
        // Asked while the start waits for the LibreOffice it started.
        options.cancelled = [&] {
            // Answers false until the child shows up and true from then on, which makes Create
            // give up with a process already running. A stopped child does not react to SIGTERM,
            // so that row asks more of the clean-up.
            started = OfficeChildOn(profile.path());
            if (started > 0 && stop)
                kill(started, SIGSTOP);
            return started > 0;
        };
        // Runs on each way out of the test, also after a failed check, so a failing run leaves no
        // LibreOffice behind. When the layer has reaped the child there is nothing to do.
        const auto cleanUp = qScopeGuard([&] {
            if (started > 0 && !Reaped(started)) {
                kill(started, SIGKILL);
                waitpid(started, nullptr, 0);
            }
        });
        const auto made = CCalcLauncher(options).Create();
        QCOMPARE(made.Error(), SheetError::Reported);
        // Shows that a process had been started; without one the check that it is gone would mean
        // nothing.
        QVERIFY(started > 0);
        QVERIFY(Reaped(started));
    }

    void headlessPipeIsPrivateUnderAnOpenUmask()
    {
        // With a umask of 0 no permission bit is masked out, so the modes found below are those
        // the creating side asked for.
        const mode_t previous = umask(0);
        SCalcInstance calc(kRelaxedTimeout);
        // Put back before the first check, because a failed one leaves the test at once and later
        // files would be made with the open mask.
        umask(previous);
        QVERIFY2(calc.app, qPrintable(calc.error));
        const QString socketPath = static_cast<CCalcApplication &>(*calc.app).PipeSocket();
        struct stat info = {};
        // lstat does not follow links, so a link that leads to a socket would fail the next line.
        QCOMPARE(lstat(QFile::encodeName(socketPath).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_uid, geteuid());
        // 077 covers the rights of group and others: a mode of 0700 passes, while 0755 leaves 055
        // and fails.
        QVERIFY2((info.st_mode & 077) == 0, qPrintable(QString::number(info.st_mode, 8)));
        // The kept name and its folder are private too, and the name is not the old guessable
        // one.
        QCOMPARE(stat(QFile::encodeName(calc.profile.path()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 077, 0u);
        QCOMPARE(stat(QFile::encodeName(calc.profile.filePath("ponderix-pipe")).constData(), &info),
                 0);
        QCOMPARE(info.st_mode & 077, 0u);
        QVERIFY(socketPath != LegacyPipeSocket(calc.profile.path()));
    }

    void foreignPipeIsRefused_data()
    {
        // kind chooses how the decoy is built in the test; why is the part of the start notice
        // that tells one ground of refusal from another.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("another user's socket and listener") << "foreign"
                                                            << "belongs to user";
        QTest::newRow("this user's socket, another's listener") << "chowned"
                                                                << "listened on by";
        QTest::newRow("another user's socket, this user's listener") << "given"
                                                                     << "belongs to";
        QTest::newRow("a link to this user's socket") << "link"
                                                      << "is not a socket";
    }

    void foreignPipeIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        const passwd *nobody = getpwnam("nobody");
        if (geteuid() != 0 || !nobody)
            QSKIP("needs root and the user nobody to make sockets of another user");
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        QTemporaryDir profile;
        // A decoy where the kept name points, and one where the old guessable name does.
        const QString decoyName = QStringLiteral("decoy-") + RandomHex();
        // The file holds the bare name of the pipe; PipeSocketPath turns it into the path of the
        // socket.
        QVERIFY(WriteFile(profile.filePath("ponderix-pipe"), decoyName.toLatin1() + '\n'));
        const QString decoy = PipeSocketPath(decoyName);
        SForeignListener legacy(LegacyPipeSocket(profile.path()), uid, gid);
        // ok is set only after the child has reported that it listens, so the old name is occupied
        // before LibreOffice starts.
        QVERIFY(legacy.ok);
        std::unique_ptr<SForeignListener> foreign;
        int ownListener = -1;
        const QString target = decoy + QStringLiteral("-target");
        if (kind == u"foreign" || kind == u"chowned") {
            foreign = std::make_unique<SForeignListener>(decoy, uid, gid);
            QVERIFY(foreign->ok);
            // Only the owner of the file changes. The process behind it still runs as nobody, so
            // the file looks right and the listener alone gives it away.
            if (kind == u"chowned")
                QCOMPARE(chown(QFile::encodeName(decoy).constData(), geteuid(), getegid()), 0);
        } else if (kind == u"given") {
            // The reverse case: this process listens, but the file is handed to nobody, so looking
            // at the listener alone would find nothing wrong.
            ownListener = ListenAt(decoy);
            QVERIFY(ownListener >= 0);
            QCOMPARE(chown(QFile::encodeName(decoy).constData(), uid, gid), 0);
        } else {
            // Socket and listener both belong to this user and stand at another path, so the link
            // itself is the only ground for refusal.
            ownListener = ListenAt(target);
            QVERIFY(ownListener >= 0);
            QCOMPARE(symlink(QFile::encodeName(target).constData(),
                             QFile::encodeName(decoy).constData()),
                     0);
        }
        // For foreign and chowned the SForeignListener removes the decoy itself. In the rows
        // without a target the last unlink finds nothing and has no effect.
        const auto cleanUp = qScopeGuard([&] {
            if (ownListener >= 0)
                close(ownListener);
            if (kind != u"foreign" && kind != u"chowned")
                unlink(QFile::encodeName(decoy).constData());
            unlink(QFile::encodeName(target).constData());
        });

        QElapsedTimer timer;
        timer.start();
        SCalcInstance calc(kRelaxedTimeout, profile.path());
        QVERIFY2(calc.app, qPrintable(calc.error));
        qInfo("started in %lld ms", timer.elapsed());
        auto &app = static_cast<CCalcApplication &>(*calc.app);
        // An id above 0 shows that a new process was started instead of a decoy being joined.
        QVERIFY(calc.pid > 0);
        const QString notices = app.StartNotices().join(u'\n');
        QVERIFY2(notices.contains(decoy) && notices.contains(why), qPrintable(notices));
        QVERIFY(app.PipeSocket() != decoy);
        QVERIFY(app.PipeSocket() != legacy.path);
        // A fresh instance has no workbooks, and the answer itself shows that a working
        // LibreOffice is behind the new pipe.
        QCOMPARE(Take(Take(calc.app->Workbooks(), "Workbooks")->Count(), "Count"), 0);
        // The new name is kept, so the next run of this user joins this instance.
        QFile kept(profile.filePath("ponderix-pipe"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The file may end in a line break, which has to go before the name is turned into a path.
        QCOMPARE(PipeSocketPath(QString::fromLatin1(kept.readAll().trimmed())), app.PipeSocket());
    }

    void leftoversOfACrashedInstanceAreRemoved()
    {
        QTemporaryDir profile;
        QTemporaryDir data;
        // LibreOffice names the lock of an open document after the document, between .~lock. and
        // #.
        const QString lock = data.filePath(".~lock.Crashed.ods#");
        qint64 crashed = 0;
        {
            SCalcInstance calc(kRelaxedTimeout, profile.path(), data.path());
            QVERIFY2(calc.app, qPrintable(calc.error));
            auto workbook = Take(Take(calc.app->Workbooks(), "Workbooks")->Add(), "Add");
            QVERIFY(workbook->SaveAs(data.filePath("Crashed.ods")).Ok());
            // Checked while the instance lives, so the test cannot pass merely because no lock was
            // ever made.
            QVERIFY(QFile::exists(lock));
            crashed = calc.pid;
            // SIGKILL leaves no time to tidy up, which is what makes the leftovers. The process is
            // then reaped here and calc.pid set to 0, so the destructor does not signal a number
            // already given back.
            QCOMPARE(kill(pid_t(calc.pid), SIGKILL), 0);
            waitpid(pid_t(calc.pid), nullptr, 0);
            calc.pid = 0;
        }
        QVERIFY(QFile::exists(lock));
        // What a save cut short leaves, and what another instance's would look like.
        const QString temporary = data.filePath(QStringLiteral("lu%1k3x9.tmp").arg(crashed));
        QVERIFY(WriteFile(temporary, "half a workbook"));
        // Differs from the first name in the process id, so a clean-up that goes by the rest of
        // the name would remove it and fail below.
        const QString otherTemporary =
            data.filePath(QStringLiteral("lu%1k3x9.tmp").arg(crashed + 1));
        QVERIFY(WriteFile(otherTemporary, "another's"));
        const QString otherLock = data.filePath(".~lock.Other.ods#");
        // Names another user and another host than the lock left by the crash, so it must not be
        // taken for a leftover of this profile.
        QVERIFY(WriteFile(otherLock, ",someone,elsewhere,01.01.2026 10:00,file:///x;"));
        // A socket of an earlier pipe that nobody listens on any more.
        const QString stale = PipeSocketPath(QStringLiteral("ponderix-") + RandomHex());
        const int listener = ListenAt(stale);
        QVERIFY(listener >= 0);
        // Closing ends the listening but leaves the file, so a later connection to this path is
        // refused.
        close(listener);
        // Sets the access and the change time one minute back. A socket file made just now could
        // belong to a program that has bound it but does not listen yet.
        const timespec old[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
        QCOMPARE(
            utimensat(AT_FDCWD, QFile::encodeName(stale).constData(), old, AT_SYMLINK_NOFOLLOW), 0);
        // Needed when the start fails to remove the socket or a check ends the test early;
        // otherwise the file is gone already.
        const auto cleanUp = qScopeGuard([&] { unlink(QFile::encodeName(stale).constData()); });

        // The same profile and data folder as before: the clean-up belongs to this second start,
        // and its notices have to name the lock.
        SCalcInstance calc(kRelaxedTimeout, profile.path(), data.path());
        QVERIFY2(calc.app, qPrintable(calc.error));
        const QString notices =
            static_cast<CCalcApplication &>(*calc.app).StartNotices().join(u'\n');
        QVERIFY2(!QFile::exists(lock) && notices.contains(lock), qPrintable(notices));
        QVERIFY(!QFile::exists(temporary));
        QVERIFY(!QFile::exists(stale));
        QVERIFY(QFile::exists(otherLock));
        QVERIFY(QFile::exists(otherTemporary));
    }

    void loadAndSaveGoOnWhileLibreOfficeWorks()
    {
        // A workbook whose load and save take several times the bounds below, written as a run
        // writes rows; the shared instance has time enough for that.
        constexpr int kRows = 40000;
        // 40 blocks of 1000 rows with 8 columns make 320000 cells, written with 40 calls instead
        // of one for each cell.
        constexpr int kBlockRows = 1000;
        const QString path = m_files.filePath(QStringLiteral("long.ods"));
        {
            auto workbook = Take(m_workbooks->Add(), "Add");
            auto sheet = Take(Take(workbook->Sheets(), "Sheets")->Item(1), "Item");
            SCellBlock block;
            block.column = 1;
            block.columns = 8;
            // The texts are built once and serve for all the blocks, since only the starting row
            // changes.
            for (int r = 0; r < kBlockRows; ++r)
                block.texts.insert(block.texts.end(),
                                   {QStringLiteral("  12.%1 ").arg(r % 100), "kg", "Stable",
                                    "14:05:09 03/07/2014", "03/07/2014 14:05:09",
                                    QString::number(r), QStringLiteral("G%1").arg(r), "1.5"});
            // block.row itself is the loop variable: 1, 1001 and so on to 39001; 40001 ends the
            // loop.
            for (block.row = 1; block.row <= kRows; block.row += kBlockRows)
                QVERIFY(sheet->SetValues(block).Ok());
            QVERIFY(workbook->SaveAs(path).Ok());
        }
        // The same LibreOffice, joined, so that its process is known only from the pipe, with
        // bounds far below what its load and save take. The bound on time without progress
        // leaves room for a pause in LibreOffice's work (up to a fifth of a second in the
        // large-workbook benchmark) on a busy machine.
        constexpr auto kBound = 200ms;
        constexpr auto kProgressBound = 400ms;
        SCalcOptions options;
        options.headless = true;
        options.profile = m_calc->profile.path();
        options.callTimeout = kBound;
        options.progressTimeout = kProgressBound;
        auto joined = CCalcLauncher(options).Create();
        QVERIFY2(joined.Ok(), qPrintable(joined.status.message));
        auto workbooks = Take(joined.value->Workbooks(), "Workbooks");
        QElapsedTimer timer;
        timer.start();
        // Has to succeed although it takes longer than both bounds, as checked below. This shows
        // that the wait goes on while LibreOffice is working.
        auto loaded = workbooks->Open(path);
        const qint64 loading = timer.elapsed();
        QVERIFY2(loaded.Ok(), qPrintable(loaded.status.message));
        timer.restart();
        const SSheetStatus saved =
            loaded.value->SaveAs(m_files.filePath(QStringLiteral("long-copy.ods")));
        const qint64 saving = timer.elapsed();
        QVERIFY2(saved.Ok(), qPrintable(saved.message));
        qInfo("loaded in %lld ms, saved in %lld ms", loading, saving);
        // Otherwise the fixture shows nothing.
        QVERIFY(std::min(loading, saving) > kProgressBound.count());
        // C40000 is in the last row written, so a load that was cut short would be noticed here.
        QCOMPARE(ValueAt(*Take(Take(loaded.value->Sheets(), "Sheets")->Item(1), "Item"),
                         QStringLiteral("C%1").arg(kRows)),
                 QStringLiteral("Stable"));
    }

    void stampColumnsAreFittedOnlyWhenNew()
    {
        // Fitting reads the whole column: one that already holds rows keeps its width, so a run
        // that joins a large workbook does not read every row of it again.
        auto workbook = Take(m_workbooks->Add(), "Add");
        auto sheet = Take(Take(workbook->Sheets(), "Sheets")->Item(1), "Item");
        // Puts text into B before any stamp comes, so that B counts as a column in use while A is
        // still empty.
        auto wide = Take(sheet->Range(QStringLiteral("B1")), "Range");
        QVERIFY(wide->SetValue(QStringLiteral("a text far wider than any stamp of the run")).Ok());
        // A column of the standard width to compare with.
        QVERIFY(Take(sheet->Range(QStringLiteral("C1")), "Range")->SetValue("x").Ok());
        SCellBlock block;
        block.column = 1;
        // Starts below the row already used, so the long text in B1 stays in place.
        block.row = 2;
        block.columns = 2;
        // Row by row: A2, B2, A3, B3.
        block.texts = {"14:05:09 03/07/2014", "14:05:09 03/07/2014", "14:05:10 03/07/2014",
                       "14:05:10 03/07/2014"};
        QVERIFY(sheet->SetValues(block).Ok());
        const QString path = m_files.filePath(QStringLiteral("fitted.fods"));
        QVERIFY(workbook->SaveAs(path).Ok());
        const QList<double> widths = ColumnWidthsOfFirstSheet(path, 3);
        QCOMPARE(widths.size(), 3);
        QVERIFY2(widths[0] > widths[2], "an empty column gets the width of its first stamps");
        // B has to keep the standard width of C, fitted neither to the stamps nor to its own long
        // text.
        QCOMPARE(widths[1], widths[2]);
    }

    void memoryDoubleScriptsFailures()
    {
        CMemorySpreadsheet memory;
        memory.AddOpenWorkbook(QStringLiteral("/data/book.xls"), 2);
        auto app = Take(memory.Create(), "Create");
        auto workbook = Take(Take(app->Workbooks(), "Workbooks")->Item(1), "Item");
        auto sheets = Take(workbook->Sheets(), "Sheets");
        auto sheet = Take(sheets->Item(2), "Item");
        // Two calls give the same object because sheet is still held; the double hands out a
        // worksheet anew only after the last holder has let go.
        QCOMPARE(Take(sheets->Item(2), "Item"), sheet);
        auto cell = Take(sheet->Range(QStringLiteral("C4")), "Range");

        // Traced through the rule: the call with 1 uses up the skip, those with 2 and 3 use up the
        // two failures, and the one with 4 passes.
        memory.FailReportedAfter(1, SheetCall::SetValue, 2);
        QCOMPARE(cell->SetValue(QStringLiteral("1")).error, SheetError::None);
        QCOMPARE(cell->SetValue(QStringLiteral("2")).error, SheetError::Reported);
        QCOMPARE(cell->SetValue(QStringLiteral("3")).error, SheetError::Reported);
        QCOMPARE(cell->SetValue(QStringLiteral(" 4 ")).error, SheetError::None);
        const SMemoryCell *stored =
            CMemorySpreadsheet::Cell(*memory.OpenWorkbooks()[0]->sheets[1], QStringLiteral("C4"));
        QVERIFY(stored);
        // The refused texts 2 and 3 left nothing behind. The double keeps the blanks as they were
        // set, where a real cell would give back the plain number.
        QCOMPARE(stored->text, QStringLiteral(" 4 "));
        QCOMPARE(stored->kind, SCellInput::Kind::Number);
        // All four calls count, the two failed ones too.
        QCOMPARE(memory.Calls(SheetCall::SetValue), 4);

        // The rule waits for the second Visible. The SetValue in between does not match it and
        // passes; after the hit calls of every kind fail.
        memory.FailGoneFrom(2, SheetCall::Visible);
        QCOMPARE(sheet->Visible().Error(), SheetError::None);
        QCOMPARE(cell->SetValue(QStringLiteral("5")).error, SheetError::None);
        QCOMPARE(sheet->Visible().Error(), SheetError::Gone);
        QCOMPARE(cell->SetValue(QStringLiteral("6")).error, SheetError::Gone);
        QCOMPARE(workbook->Save().error, SheetError::Gone);
        QVERIFY(memory.IsGone());
    }
};

// Makes a main function with a QCoreApplication, so no display is needed. The include after it is
// required because a class with Q_OBJECT is defined in a source file instead of a header.
QTEST_GUILESS_MAIN(tst_spreadsheet)
#include "tst_spreadsheet.moc"
