/*
 * Drives a spreadsheet application through the engine's own interface to produce a big test file.
 * MakeLargeWorkbook launches the application, lets Fill write and save the workbook, then ends the
 * process and clears up after it. A failure in Fill is carried as text past the clean-up, so the
 * process is ended either way.
 */
#include "LargeWorkbook.h"

#include "engine/spreadsheet/CCalcApplication.h"
#include "engine/spreadsheet/CCalcLauncher.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <sys/wait.h>

namespace {

constexpr int kBlockRows = 100;

QString Fill(CSheetApplication &app, const QString &path, int sheets, int rows)
{
    const auto book = app.Workbooks().value->Add();
    if (!book.Ok())
        return book.status.message;
    const auto list = book.value->Sheets().value;
    SCellBlock block;
    block.column = 1;
    block.columns = 5;
    for (int s = 1; s <= sheets; ++s) {
        // The new workbook's own first sheet serves as sheet 1; further ones are added.
        const auto sheet = s == 1 ? list->Item(1) : list->Add();
        if (!sheet.Ok())
            return sheet.status.message;
        // Named, so that the connections' sheet numbers do not pick them by name.
        sheet.value->SetName(QStringLiteral("Data%1").arg(s));
        // With 250 rows the blocks start at 1, 101 and 201, and the last holds 50 rows, so 250
        // texts at five a row.
        for (int first = 1; first <= rows; first += kBlockRows) {
            block.row = first;
            block.texts.clear();
            for (int r = first; r < first + kBlockRows && r <= rows; ++r)
                block.texts.insert(block.texts.end(),
                                   {QString::number(r * 0.25, 'f', 2), QStringLiteral("kg"),
                                    QStringLiteral("GR"), QStringLiteral("14:05:09 03/07/2014"),
                                    QStringLiteral("03/07/2014 14:05:09")});
            if (const auto written = sheet.value->SetValues(block); !written.Ok())
                return written.message;
        }
    }
    const auto saved = book.value->SaveAs(path);
    return saved.Ok() ? QString() : saved.message;
}

} // namespace

QString MakeLargeWorkbook(const QString &path, int sheets, int rows, const QString &profile)
{
    SCalcOptions options;
    options.headless = true;
    options.profile = profile;
    options.progressTimeout = std::chrono::minutes(10);
    auto app = CCalcLauncher(options).Create();
    if (!app.Ok())
        return app.status.message;
    const QString why = Fill(*app.value, path, sheets, rows);
    // Read before the reset below, which destroys the object that knows the process id.
    const qint64 pid = static_cast<CCalcApplication &>(*app.value).ProcessId();
    app.value.reset();
    if (pid > 0) {
        ::kill(pid_t(pid), SIGTERM);
        // waitpid gives 0 while the child still runs, so this waits up to about 10 s and reaps the
        // child once it exits.
        for (int i = 0; i < 100 && ::waitpid(pid_t(pid), nullptr, WNOHANG) == 0; ++i)
            QThread::msleep(100);
        // If the loop has already reaped the child, this returns -1 and SIGKILL is not sent to an
        // id that is no longer ours.
        if (::waitpid(pid_t(pid), nullptr, WNOHANG) == 0) {
            ::kill(pid_t(pid), SIGKILL);
            ::waitpid(pid_t(pid), nullptr, 0);
        }
    }
    // Ended with the workbook open, it leaves the workbook's lock, which keeps the next office
    // from loading it.
    const QFileInfo file(path);
    // For /tmp/big.ods the lock is /tmp/.~lock.big.ods#.
    QFile::remove(file.absolutePath() + QStringLiteral("/.~lock.") + file.fileName() +
                  QLatin1Char('#'));
    return why;
}
