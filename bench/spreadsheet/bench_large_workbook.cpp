// The large workbook of a long collection in a headless LibreOffice: how long making it, loading
// and saving it as .xls and .ods take, the longest pause in LibreOffice's work during each (the
// progress bound, SaveSeconds, must lie well above it), and a start that joins a LibreOffice
// holding it and writes the first row of every sheet, as a run does.
//
//   bench_large_workbook [--sheets N] [--rows N] [--keep FOLDER] [--benchmark_filter REGEX]
//
// It takes a few minutes. Like the other benchmarks it runs only when the filter matches its
// name, LargeWorkbook.

#include "LargeWorkbook.h"

#include "engine/spreadsheet/CCalcApplication.h"
#include "engine/spreadsheet/CCalcLauncher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

namespace {

double Seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Opens path, saves it in place and prints one line with both times and both pauses. It ends by
// closing the documents, so the next file loads into an office that holds none; a failed close
// counts as failure too.
bool LoadAndSave(CBenchOffice &office, const QString &path)
{
    const auto workbooks = office.Application()->Workbooks();
    // Declared outside the lambda because LongestPauseWhile takes work without a result; the
    // lambda leaves its outcome here for the check below.
    SSheetResult<std::shared_ptr<CWorkbook>> loaded;
    QElapsedTimer timer;
    timer.start();
    const double loadPause =
        LongestPauseWhile(office.ProcessId(), [&] { loaded = workbooks.value->Open(path); });
    // Includes the watcher's last sleep and join, a few milliseconds on top of the load itself.
    const double loadSeconds = Seconds(timer);
    if (!loaded.Ok()) {
        std::fprintf(stderr, "loading %s: %s\n", qPrintable(path),
                     qPrintable(loaded.status.message));
        return false;
    }
    SSheetStatus saved;
    timer.restart();
    const double savePause =
        LongestPauseWhile(office.ProcessId(), [&] { saved = loaded.value->Save(); });
    const double saveSeconds = Seconds(timer);
    if (!saved.Ok()) {
        std::fprintf(stderr, "saving %s: %s\n", qPrintable(path), qPrintable(saved.message));
        return false;
    }
    // The part after the last dot labels the line: large.xls prints as xls.
    std::printf("%-5s load %7.2f s (longest pause %.2f s)   save %7.2f s (longest pause %.2f s)\n",
                qPrintable(path.section(u'.', -1)), loadSeconds, loadPause, saveSeconds, savePause);
    return static_cast<CCalcApplication &>(*office.Application()).CloseDocuments().Ok();
}

// What a run's start does in a LibreOffice that holds the workbook: join it, find every sheet's
// next row, and write one row there.
bool JoinAndWrite(const QString &profile)
{
    QElapsedTimer timer;
    timer.start();
    SCalcOptions options;
    options.headless = true;
    // The same profile as the running office is what makes this a join: LibreOffice runs one
    // instance per profile.
    options.profile = profile;
    const auto joined = CCalcLauncher(options).Create();
    if (!joined.Ok()) {
        std::fprintf(stderr, "joining: %s\n", qPrintable(joined.status.message));
        return false;
    }
    const double joinSeconds = Seconds(timer);
    const auto workbooks = joined.value->Workbooks();
    // Each step runs only if the one before succeeded and otherwise hands that status on. A single
    // check of count at the end therefore reports the first call that failed, and no value of a
    // failed result is used.
    const auto workbook = workbooks.Ok()
                              ? workbooks.value->Item(1)
                              : SSheetResult<std::shared_ptr<CWorkbook>>(workbooks.status);
    const auto sheets = workbook.Ok() ? workbook.value->Sheets()
                                      : SSheetResult<std::shared_ptr<CSheetList>>(workbook.status);
    const auto count = sheets.Ok() ? sheets.value->Count() : SSheetResult<int>(sheets.status);
    if (!count.Ok()) {
        std::fprintf(stderr, "the joined workbook: %s\n", qPrintable(count.status.message));
        return false;
    }
    for (int s = 1; s <= count.value; ++s) {
        const auto sheet = sheets.value->Item(s);
        // The same chain for one sheet: a failure of Item, UsedRange or RowCount ends up in
        // written.
        const auto used = sheet.Ok() ? sheet.value->UsedRange()
                                     : SSheetResult<std::shared_ptr<CSheetRange>>(sheet.status);
        const auto rows = used.Ok() ? used.value->RowCount() : SSheetResult<int>(used.status);
        SCellBlock block;
        block.column = 3;
        // The row count gives the next free row because MakeLargeWorkbook fills sheets from row 1
        // without gaps: after 60000 rows this is 60001. When the count failed the block is built
        // but not sent.
        block.row = rows.value + 1;
        block.columns = 5;
        block.texts = {"   12.50 ", "kg", "Stable", "14:05:09 03/07/2014", "03/07/2014 14:05:09"};
        const SSheetStatus written =
            rows.Ok() ? sheet.value->SetValues(block) : SSheetStatus(rows.status);
        if (!written.Ok()) {
            std::fprintf(stderr, "sheet %d of the joined workbook: %s\n", s,
                         qPrintable(written.message));
            return false;
        }
    }
    // The timer was not restarted after joining, so the second figure contains the first. The time
    // for the writes alone is the difference.
    std::printf("join  %7.2f s to connect, %.2f s with a row written to each of %d sheets\n",
                joinSeconds, Seconds(timer), count.value);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication qt(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption sheetsOption(QStringLiteral("sheets"), QStringLiteral("Sheets."),
                                          QStringLiteral("n"), QStringLiteral("20"));
    const QCommandLineOption rowsOption(QStringLiteral("rows"), QStringLiteral("Rows a sheet."),
                                        QStringLiteral("n"), QStringLiteral("60000"));
    const QCommandLineOption keepOption(QStringLiteral("keep"),
                                        QStringLiteral("Leave the workbooks in this folder."),
                                        QStringLiteral("folder"));
    const QCommandLineOption filterOption(QStringLiteral("benchmark_filter"),
                                          QStringLiteral("Runs only when this matches its name."),
                                          QStringLiteral("regex"), QStringLiteral("."));
    parser.addOptions({sheetsOption, rowsOption, keepOption, filterOption});
    // Prints the help or an error and exits by itself on --help or an unknown option, so the code
    // below sees parsed options.
    parser.process(qt);
    // The pattern is not anchored, so Large matches as well, and the default of a single dot
    // matches too. Without a match the program ends with 0 before any LibreOffice is started.
    if (!QRegularExpression(parser.value(filterOption))
             .match(QStringLiteral("LargeWorkbook"))
             .hasMatch())
        return 0;

    // Both folders are declared before office and so destroyed after it: LibreOffice has ended by
    // the time its profile is removed.
    QTemporaryDir profile;
    QTemporaryDir files;
    // With --keep the workbooks go to a folder no QTemporaryDir owns, which is why they stay after
    // the program ends.
    const QString folder = parser.isSet(keepOption) ? parser.value(keepOption) : files.path();
    SLargeWorkbookSize size;
    // Text that is not a number becomes 0. Zero rows still gives named, empty sheets; blockRows
    // keeps its default of 100.
    size.sheets = parser.value(sheetsOption).toInt();
    size.rows = parser.value(rowsOption).toInt();

    CBenchOffice office(profile.path());
    if (!office.Application()) {
        std::fprintf(stderr, "LibreOffice: %s\n", qPrintable(office.Error()));
        return 1;
    }
    const SLargeWorkbook made =
        MakeLargeWorkbook(*office.Application(), folder, size, [](const QString &step) {
            std::fprintf(stderr, "%s\n", qPrintable(step));
        });
    if (!made.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(made.error));
        return 1;
    }
    std::printf("%d sheets x %d rows in %d-row blocks: written in %.1f s, saved as .xls in %.1f s "
                "and as .ods in %.1f s\n",
                size.sheets, size.rows, size.blockRows, made.writeSeconds, made.xlsSaveSeconds,
                made.odsSaveSeconds);
    auto &calc = static_cast<CCalcApplication &>(*office.Application());
    // The order matters: the workbook just made is closed first, so that the loads read the saved
    // files rather than meet a document still open. The checks stop at the first failure, whose
    // message, for a load or a save, LoadAndSave has already printed.
    if (!calc.CloseDocuments().Ok() || !LoadAndSave(office, made.xls) ||
        !LoadAndSave(office, made.ods))
        return 1;

    // The operator's LibreOffice holds the workbook when the next run starts.
    const auto held = office.Application()->Workbooks().value->Open(made.ods);
    if (!held.Ok()) {
        std::fprintf(stderr, "loading %s: %s\n", qPrintable(made.ods),
                     qPrintable(held.status.message));
        return 1;
    }
    // The rows written here stay in the open document; nothing saves them, so files left by --keep
    // do not contain them.
    return JoinAndWrite(profile.path()) ? 0 : 1;
}
