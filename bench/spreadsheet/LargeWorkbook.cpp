/*
 * Starts a headless LibreOffice on a profile of its own, fills a new workbook in it block by
 * block, saves that in two formats, and measures how long a process stands still during a piece of
 * work. CBenchOffice owns the process, so its object must outlive the calls made through its
 * application. MakeLargeWorkbook works down from workbook to sheet to block and returns at the
 * first failed status, passing its message on as text. LongestPauseWhile depends on neither: it
 * takes a process id and a callable, and samples from a second thread.
 */
#include "LargeWorkbook.h"

#include "engine/spreadsheet/CCalcApplication.h"
#include "engine/spreadsheet/CCalcLauncher.h"
#include "engine/spreadsheet/calc/PipeGuard.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

CBenchOffice::CBenchOffice(const QString &profile)
{
    SCalcOptions options;
    options.headless = true;
    options.profile = profile;
    options.startTimeout = std::chrono::seconds(120);
    auto made = CCalcLauncher(options).Create();
    if (!made.Ok()) {
        m_error = made.status.message;
        return;
    }
    m_app = made.value;
    m_pid = pid_t(static_cast<CCalcApplication &>(*m_app).ProcessId());
}

CBenchOffice::~CBenchOffice()
{
    m_app.reset();
    // Only a child not yet reaped is still ours to signal.
    if (m_pid <= 0 || waitpid(m_pid, nullptr, WNOHANG) != 0)
        return;
    // A stopped process acts on SIGTERM only once it is continued, so SIGCONT goes first.
    kill(m_pid, SIGCONT);
    kill(m_pid, SIGTERM);
    // Up to 100 waits of 100 ms, about 10 s, to end by itself. The waitpid that sees the end also
    // reaps the child.
    for (int i = 0; i < 100 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
        QThread::msleep(100);
    // After the child is reaped, kill with signal 0 normally fails. Should the id already belong
    // to another process, waitpid returns -1 because that is no child of ours, and SIGKILL is not
    // sent.
    if (kill(m_pid, 0) == 0 && waitpid(m_pid, nullptr, WNOHANG) == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

namespace {

double Seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// One block of simple-mode rows from row on, with stamps a second apart, as a terminal sends.
SCellBlock SimpleRows(int row, int rows)
{
    static const QDateTime start(QDate(2014, 3, 7), QTime(6, 0, 0), Qt::UTC);
    static const QString weights[] = {"   12.50 ", "   12.55 ", "  -0.05 ", "  103.70 "};
    SCellBlock block;
    block.column = 3;
    block.row = row;
    block.columns = 5;
    block.texts.reserve(size_t(rows) * 5);
    for (int r = 0; r < rows; ++r) {
        // The sheet row picks both stamp and weight, so blocks join without a seam: row 101 is
        // stamped 06:01:41 and takes weights[1].
        const QDateTime moment = start.addSecs(row + r);
        // Texts lie row after row, so column c of row r is at r * 5 + c. The order has to match
        // columns C to G.
        block.texts.insert(block.texts.end(),
                           {weights[(row + r) % 4], QStringLiteral("kg"), QStringLiteral("Stable"),
                            moment.toString(QStringLiteral("HH:mm:ss MM/dd/yyyy")),
                            moment.toString(QStringLiteral("MM/dd/yyyy HH:mm:ss"))});
    }
    return block;
}

} // namespace

SLargeWorkbook MakeLargeWorkbook(CSheetApplication &app, const QString &folder,
                                 const SLargeWorkbookSize &size,
                                 const std::function<void(const QString &)> &step)
{
    SLargeWorkbook made;
    const auto say = [&](const QString &text) {
        if (step)
            step(text);
    };
    // Returns a copy of made as it stands: times measured before the failure stay in it, while xls
    // and ods are still empty.
    const auto fail = [&](const QString &what, const SSheetStatus &status) {
        made.error = what + QStringLiteral(": ") + status.message;
        return made;
    };
    const auto workbooks = app.Workbooks();
    if (!workbooks.Ok())
        return fail(QStringLiteral("Workbooks"), workbooks.status);
    const auto workbook = workbooks.value->Add();
    if (!workbook.Ok())
        return fail(QStringLiteral("Workbooks Add"), workbook.status);
    workbook.value->SetRowHeightsAdjusted(false); // as during a run
    const auto sheets = workbook.value->Sheets();
    if (!sheets.Ok())
        return fail(QStringLiteral("Sheets"), sheets.status);

    QElapsedTimer timer;
    timer.start();
    for (int s = 1; s <= size.sheets; ++s) {
        say(QStringLiteral("writing sheet %1 of %2").arg(s).arg(size.sheets));
        // The sheet a new workbook already has is used as the first, so Add runs size.sheets - 1
        // times.
        auto sheet = s == 1 ? sheets.value->Item(1) : sheets.value->Add();
        if (!sheet.Ok())
            return fail(QStringLiteral("sheet %1").arg(s), sheet.status);
        const auto named = sheet.value->SetName(QStringLiteral("Newsheet%1").arg(s));
        if (!named.Ok())
            return fail(QStringLiteral("naming sheet %1").arg(s), named);
        // The last block is cut to what is left: 250 rows in blocks of 100 start at 1, 101 and
        // 201, the last with 50 rows. blockRows must be above zero for row to advance.
        for (int row = 1; row <= size.rows; row += size.blockRows) {
            const auto written = sheet.value->SetValues(
                SimpleRows(row, std::min(size.blockRows, size.rows - row + 1)));
            if (!written.Ok())
                return fail(QStringLiteral("rows from %1 of sheet %2").arg(row).arg(s), written);
        }
    }
    made.writeSeconds = Seconds(timer);

    QDir().mkpath(folder);
    const QString xls = QDir(folder).filePath(QStringLiteral("large.xls"));
    const QString ods = QDir(folder).filePath(QStringLiteral("large.ods"));
    say(QStringLiteral("saving %1").arg(xls));
    timer.restart();
    if (const auto saved = workbook.value->SaveAs(xls); !saved.Ok())
        return fail(QStringLiteral("saving ") + xls, saved);
    made.xlsSaveSeconds = Seconds(timer);
    say(QStringLiteral("saving %1").arg(ods));
    timer.restart();
    if (const auto saved = workbook.value->SaveAs(ods); !saved.Ok())
        return fail(QStringLiteral("saving ") + ods, saved);
    made.odsSaveSeconds = Seconds(timer);
    made.xls = xls;
    made.ods = ods;
    return made;
}

double LongestPauseWhile(pid_t pid, const std::function<void()> &work)
{
    std::atomic<bool> done{false};
    double longest = 0;
    std::thread watcher([&] {
        using Clock = std::chrono::steady_clock;
        qint64 ticks = ProcessCpuTicks(pid);
        auto since = Clock::now();
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const qint64 now = ProcessCpuTicks(pid);
            const auto at = Clock::now();
            // Taken before the comparison, so a pause counts up to the sample that ends it, and
            // one still running when work returns counts too. Growth first seen 15 ms after since
            // gives 0.015, which makes the sampling step the finest pause that can be told.
            longest = std::max(longest, std::chrono::duration<double>(at - since).count());
            if (now != ticks) {
                ticks = now;
                since = at;
            }
        }
    });
    // Runs on the caller's thread and has to return normally, because the watcher must be joined
    // before its thread object goes. The join also makes longest, a plain double, readable here.
    work();
    done.store(true);
    watcher.join();
    return longest;
}
