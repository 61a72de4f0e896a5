// ponderix-collect: one collection run without windows, for servers that run unattended.

#include "CConsoleMonitor.h"
#include "CConsoleQuestions.h"
#include "CServiceHooks.h"
#include "ProductVersion.h"
#include "StartCheck.h"
#include "config/CDataFolderLock.h"
#include "config/CInstallSettings.h"
#include "config/ConfigFile.h"
#include "config/DataFolder.h"
#include "config/SlotLimits.h"
#include "engine/CMyGathra.h"
#include "engine/CRunRescue.h"
#include "engine/EngineSetup.h"
#include "engine/spreadsheet/CCalcApplication.h"
#include "engine/spreadsheet/CCalcLauncher.h"
#include "journal/CJournal.h"
#include "outputs/CJournalOutputs.h"
#include "service/ServiceLog.h"
#include "status/CStatusPage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <map>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_stopAsked = 0;

void OnSignal(int)
{
    g_stopAsked = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// The exit statuses (the README's table): a run that ended with every row where it belongs, a
// run that did not or a fault, and a start that was refused.
constexpr int kExitDone = 0;
constexpr int kExitRowsAside = 1;
constexpr int kExitRefused = 2;

int Fail(const QString &text, int status = kExitRefused)
{
    std::fprintf(stderr, "%sponderix-collect: %s\n", ServiceLog::Prefix(QtCriticalMsg),
                 qPrintable(text));
    return status;
}

void Say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Well inside what a timer's milliseconds hold (about 24 days).
constexpr int kMaxSeconds = 2'000'000;

std::optional<std::chrono::milliseconds> ParseSeconds(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value > 0) || value > kMaxSeconds)
        return std::nullopt;
    return std::max(std::chrono::milliseconds(1), std::chrono::round<std::chrono::milliseconds>(
                                                      std::chrono::duration<double>(value)));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ponderix-collect"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PONDERIX_VERSION));
    ServiceLog::Install();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs one collection of the configuration in CONFIG without windows, until SIGINT,\n"
        "SIGTERM or SIGHUP. Lamp changes and rows that could not be written go to standard\n"
        "output, one line each. At the end the workbook is saved (under its name, or under an\n"
        "auto-save name in the data folder) and the path is printed. Installation settings and the "
        "data\n"
        "folder are those of the program."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("CONFIG"), QStringLiteral("Configuration file."));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Run the spreadsheet without a window."));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("Stop by itself after this many seconds."),
                                     QStringLiteral("n"));
    const QCommandLineOption check(
        QStringLiteral("check"),
        QStringLiteral("Only check what the start would refuse, one line each; start nothing.\n"
                       "Exit 0 when the collection would start, 2 when not."));
    parser.addOptions({headless, seconds, check});
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);
    if (parser.isSet(check)) {
        const QString config = parser.positionalArguments().first();
        const QStringList problems = StartProblems(config, CInstallSettings(), GetDataFolder());
        for (const QString &problem : problems)
            std::fprintf(stderr, "%sponderix-collect: %s\n", ServiceLog::Prefix(QtCriticalMsg),
                         qPrintable(problem));
        if (problems.isEmpty())
            Say(QStringLiteral("%1: the collection can start").arg(config));
        return problems.isEmpty() ? kExitDone : kExitRefused;
    }
    std::optional<std::chrono::milliseconds> runFor;
    if (parser.isSet(seconds)) {
        runFor = ParseSeconds(parser.value(seconds));
        if (!runFor) {
            std::fprintf(
                stderr,
                "%sponderix-collect: --seconds takes a positive number of seconds up to %d, "
                "not \"%s\"\n",
                ServiceLog::Prefix(QtCriticalMsg), kMaxSeconds, qPrintable(parser.value(seconds)));
            return kExitRefused;
        }
    }

    const QString path = parser.positionalArguments().first();
    CConnectionList list;
    SConfigSettings settings;
    const SConfigParseResult read = LoadConfigFile(path, list, settings);
    if (!read.ok())
        return Fail(QStringLiteral("%1: %2").arg(path, read.why));
    if (!read.warning.isEmpty())
        std::fprintf(stderr, "%sponderix-collect: %s: %s\n", ServiceLog::Prefix(QtWarningMsg),
                     qPrintable(path), qPrintable(read.warning));
    if (const auto conflict = FindConnectionConflict(list))
        return Fail(QStringLiteral("Two or more connections are the same. %1")
                        .arg(ConflictText(list, *conflict)));
    if (const auto unusable = FindUnusableValue(list))
        return Fail(QStringLiteral("%1: %2").arg(path, UnusableValueMessage(*unusable)));

    // A folder others may write to could hold planted files; refused unless the settings say so.
    if (const Result<void> folder = CheckDataFolder(GetDataFolder(), CInstallSettings()); !folder) {
        std::fprintf(stderr, "%sponderix-collect: %s\n", ServiceLog::Prefix(QtCriticalMsg),
                     qPrintable(folder.Error()));
        return kExitRefused;
    }
    // One instance a data folder: another would take the same save names and the journal.
    CDataFolderLock folderLock;
    if (!folderLock.Take(GetDataFolder())) {
        std::fprintf(stderr, "%sponderix-collect: %s\n", ServiceLog::Prefix(QtCriticalMsg),
                     qPrintable(folderLock.Refusal()));
        return kExitRefused;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return Fail(QStringLiteral("cannot watch for signals"), kExitRowsAside);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // A terminal that closes must not cost the run: its rows are saved as at any stop.
    std::signal(SIGHUP, OnSignal);
    // Past a file-size limit a write fails and its writer says so (the journal goes on without
    // being kept), instead of the signal ending the collection.
    std::signal(SIGXFSZ, SIG_IGN);
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);

    // A stop asked for while the run starts gives the start up instead of waiting for it.
    const auto stopAsked = [] {
        return g_stopAsked != 0;
    };
    SCalcOptions options = SCalcOptions::FromSettings(CInstallSettings());
    if (parser.isSet(headless))
        options.headless = true;
    options.cancelled = stopAsked;
    CCalcLauncher launcher(options);
    CConsoleMonitor console;
    CConsoleQuestions questions;
    // The journal and the outputs outlive the engine, which tells them of the run's end.
    CJournalOutputs keeping(CInstallSettings(), GetDataFolder());
    QObject::connect(&keeping, &CJournalOutputs::Line, [](const QString &line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    });
    CMonitorRelay monitor(console, keeping);
    CServiceHooks service(keeping, monitor);
    // Read-only, from snapshots on a thread of its own: a stalled run is still seen.
    CStatusPage statusPage;
    if (!statusPage.Start(CInstallSettings(),
                          {keeping.CollectorId(), QFileInfo(path).absoluteFilePath(),
                           QLatin1String(PONDERIX_VERSION)},
                          &keeping))
        return Fail(statusPage.Line());
    if (!statusPage.Line().isEmpty())
        Say(statusPage.Line());
    auto engine = std::make_unique<CMyGathra>(launcher, service.Monitor(), questions);
    statusPage.SetEngine(engine.get());
    engine->SetRowSink(keeping.Start(&questions));
    service.OutputsStarted();
    // Unattended, a spreadsheet that is lost is started again and given its rows back from the
    // journal; without the journal its rows go to the unwritten-rows file.
    if (keeping.Sink() && keeping.Journal())
        engine->SetRowArchive(keeping.Journal());
    QObject::connect(engine.get(), &CMyGathra::RecoveryStep, Say);
    bool anyWritten = false;
    QObject::connect(engine.get(), &CMyGathra::RowWritten, [&anyWritten] { anyWritten = true; });
    const QString journalPath = keeping.Journal() ? keeping.Journal()->Options().path : QString();
    // A crash of the collector alone leaves its LibreOffice running with the run's workbook:
    // saved here before this run would join it.
    if (const auto orphan = CRunRescue::SaveOrphanedDocuments(launcher, GetDataFolder()))
        Say(orphan->Line());
    // A run that a crash ended before its save left rows in no workbook: they are given one
    // before this run may take the names and the spreadsheet.
    if (keeping.Journal() && keeping.Journal()->IsWorking())
        for (const CRunRescue::SRecovered &run :
             CRunRescue::RecoverUnended(journalPath, GetDataFolder(), launcher))
            Say(run.Line());
    // A connection's first kept row is told at once, the others counted and told at the end:
    // a column the spreadsheet refuses would otherwise be a line for every row.
    std::map<int, std::pair<int, QString>> kept;
    QObject::connect(
        engine.get(), &CMyGathra::RowKept, [&kept, &engine](int i, const QString &csv) {
            auto &[count, file] = kept[i];
            if (count++ == 0) {
                std::printf("row of %s kept in %s\n", qPrintable(engine->Name(i)), qPrintable(csv));
                std::fflush(stdout);
            }
            file = csv;
        });

    if (!HandOverSlots(*engine, list, settings))
        return Fail(QStringLiteral("no connection of %1 has a link").arg(path));
    engine->SetStartCancel(stopAsked);
    // The terminals go on sending while a large workbook loads.
    engine->SetReadWhileStarting(true);
    if (!engine->StartCollection()) {
        if (engine->StartWasCancelled()) {
            std::printf("stopped before the collection started\n");
            return kExitDone;
        }
        return Fail(QStringLiteral("the collection could not start"));
    }
    std::printf("collecting from %d connections\n", engine->TcpCount() + engine->SerialCount());
    std::fflush(stdout);
    service.Started(*engine);

    // The stop takes what is left of kFinishBound from the moment it was asked for.
    std::optional<std::chrono::steady_clock::time_point> stopAsk;
    auto stop = [&] {
        if (!stopAsk)
            stopAsk = std::chrono::steady_clock::now();
        app.quit();
    };
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, stop);
    QObject::connect(engine.get(), &CMyGathra::StopRequested, &app, [&] {
        std::fprintf(stderr, "%sponderix-collect: the spreadsheet no longer answers\n",
                     ServiceLog::Prefix(QtCriticalMsg));
        app.exit(1);
    });
    if (runFor)
        QTimer::singleShot(*runFor, &app, stop);

    const int code = app.exec();
    // What reached the machine before the stop belongs in the workbook that is saved.
    engine->EndIntake(stopAsk ? std::optional(*stopAsk + CMyGathra::kFinishBound) : std::nullopt);
    QString saved = engine->SaveWorkbook();
    for (const auto &[i, count] : kept)
        if (count.first > 1)
            std::printf("%d rows of %s kept in %s\n", count.first, qPrintable(engine->Name(i)),
                        qPrintable(count.second));
    // Ending the spreadsheet after a failed save would take the rows it holds with it.
    bool rowsSafe = true;
    const bool saveFailed = saved.isEmpty();
    if (saveFailed) {
        std::printf("the workbook could not be saved\n");
        const CRunRescue::SFinish finish = CRunRescue::AfterFailedSave(
            *engine, journalPath, GetDataFolder(),
            CInstallSettings().Value(QStringLiteral("Journal/FallbackFolder")).toString(),
            anyWritten);
        saved = finish.saved;
        rowsSafe = finish.safe;
        std::printf("%s\n", qPrintable(finish.line));
    }
    if (!saved.isEmpty())
        std::printf("workbook saved as %s\n", qPrintable(saved));
    std::fflush(stdout);
    // A headless spreadsheet this tool started keeps the workbook open where nobody can reach
    // it: once the workbook is saved it has nothing left to do, and one that no longer answers
    // (gone or frozen) would otherwise be left running for good.
    qint64 started = 0;
    if (const auto calc = std::dynamic_pointer_cast<CCalcApplication>(engine->Application());
        calc && options.headless)
        started = calc->ProcessId();
    statusPage.SetEngine(nullptr);
    engine.reset(); // stops the run and lets the spreadsheet go
    if (started > 0 && !rowsSafe)
        std::printf("LibreOffice (process %lld) is left running: it holds rows that are nowhere "
                    "else\n",
                    static_cast<long long>(started));
    if (started > 0 && rowsSafe && ::waitpid(pid_t(started), nullptr, WNOHANG) == 0) {
        ::kill(pid_t(started), SIGTERM);
        ::kill(pid_t(started), SIGCONT); // a stopped process takes its SIGTERM only once resumed
        int tries = 0;
        for (; tries < 100 && ::waitpid(pid_t(started), nullptr, WNOHANG) == 0; ++tries)
            QThread::msleep(100);
        if (tries == 100) {
            ::kill(pid_t(started), SIGKILL);
            ::waitpid(pid_t(started), nullptr, 0);
        }
        // Ended with the workbook open, it leaves the workbook's lock behind, which would keep
        // the next run from opening the file.
        if (!saved.isEmpty()) {
            const QFileInfo file(saved);
            QFile::remove(file.absolutePath() + QStringLiteral("/.~lock.") + file.fileName() +
                          QLatin1Char('#'));
        }
    }
    if (code != kExitDone || saveFailed || !kept.empty() || !rowsSafe)
        return kExitRowsAside;
    return kExitDone;
}
