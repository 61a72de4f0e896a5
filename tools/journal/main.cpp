// ponderix-journal: what the journal holds, for support and for scripts.

#include "JournalCsv.h"
#include "ProductVersion.h"
#include "config/CInstallSettings.h"
#include "config/DataFolder.h"
#include "engine/WeighingId.h"
#include "journal/CJournalReader.h"
#include "journal/JournalChain.h"
#include "journal/JournalSettings.h"
#include "outputs/OutputSettings.h"
#include "outputs/PostgresAnchors.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <optional>

#include <cstdio>

namespace {

// Answers one question about a weighing journal per process. The entry point parses the options,
// settles the key path, opens one reader and passes it by reference to the function for the
// command, whose return value becomes the exit status. Making a key is the exception: it runs
// before any journal is opened. A refusal puts one line on standard error and ends with 1, while
// wrong usage shows the help and ends with 2. A run may be named by a prefix, so the functions
// first resolve it through the reader and then work with the run found.
int Fail(const QString &text)
{
    // The text is passed as an argument and not as the format, so a percent sign in a path or an
    // error message is printed as it stands.
    std::fprintf(stderr, "ponderix-journal: %s\n", qPrintable(text));
    // Returning the status lets a caller report and leave in one statement, return Fail(...).
    return 1;
}

void Print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
}

// Tab-separated with a heading line, so that scripts can split it. A run with no end recorded
// shows "-" instead of an empty column.
int ListRuns(CJournalReader &reader)
{
    Print(QStringLiteral("run\tcollector\tstarted\tended\trows\tworkbook"));
    // The first arg() call fills %1 to %4 in one pass, and the next two fill %5 and %6. The
    // workbook goes in last, so a percent sign in its name is not searched for further markers.
    for (const auto &run : reader.Runs())
        Print(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6")
                  .arg(run.runId.toString(QUuid::WithoutBraces), run.collectorId, run.started,
                       run.ended.isEmpty() ? QStringLiteral("-") : run.ended)
                  .arg(run.rows)
                  .arg(run.workbook));
    return 0;
}

// Text that neither format accepts comes back as an invalid QDateTime, which the caller has to
// check. Without an offset in the text Qt takes the moment as local time.
QDateTime ParseMoment(const QString &text)
{
    QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid())
        moment = QDateTime::fromString(text, Qt::ISODate);
    return moment;
}

// A run id takes precedence: when it is given, the two times are not looked at. The rows are all
// fetched before the output is opened, so an unknown run or a malformed time leaves an existing
// file at outPath untouched.
int Export(CJournalReader &reader, QCommandLineParser &parser, const QString &runId,
           const QString &from, const QString &to, const QString &outPath)
{
    std::vector<SJournalRow> rows;
    if (!runId.isEmpty()) {
        const auto run = reader.FindRun(runId);
        if (!run)
            return Fail(QStringLiteral("no run %1 in the journal").arg(runId));
        // Asks by the id of the run that was found, not by the typed text, which may be just a
        // prefix.
        rows = reader.RowsOfRun(run->id);
    } else if (!from.isEmpty() || !to.isEmpty()) {
        // One bound is enough. A missing start becomes the Unix epoch; a missing end becomes a
        // hundred years from now, so rows stamped by a clock running ahead are still included.
        const QDateTime start =
            from.isEmpty() ? QDateTime::fromMSecsSinceEpoch(0) : ParseMoment(from);
        const QDateTime end =
            to.isEmpty() ? QDateTime::currentDateTime().addYears(100) : ParseMoment(to);
        if (!start.isValid() || !end.isValid())
            return Fail(QStringLiteral("a time is not in ISO 8601 form"));
        rows = reader.RowsBetween(start, end);
    } else {
        // showHelp() ends the process with status 2 and does not return, so the code below runs
        // only when one of the branches above has chosen the rows.
        parser.showHelp(2);
    }
    QFile out;
    if (outPath.isEmpty() || outPath == QLatin1String("-")) {
        // Opened without the Text flag, so QFile does not translate the CRLF endings that the CSV
        // lines already carry.
        if (!out.open(stdout, QIODevice::WriteOnly))
            return Fail(QStringLiteral("cannot write standard output"));
    } else {
        out.setFileName(outPath);
        // WriteOnly truncates a file that is already there.
        if (!out.open(QIODevice::WriteOnly))
            return Fail(QStringLiteral("%1: %2").arg(outPath, out.errorString()));
    }
    // Written even when no row matched, so an empty range still gives a CSV with its header.
    out.write(JournalCsvHeader());
    for (const SJournalRow &row : rows)
        out.write(JournalCsvLine(row));
    // QFile may still hold the last bytes in its buffer. Flushing here, before the status is
    // decided, lets a failure to write them out end in 1 and not go unnoticed in the destructor.
    return out.flush() ? 0 : Fail(QStringLiteral("the export could not be written"));
}

// Adds the configured outputs the reader does not know yet to those it does, then prints one line
// for each. An empty list is not an error and returns 0.
int ListOutputs(CJournalReader &reader)
{
    // An output configured but not yet started has received nothing.
    const CInstallSettings settings;
    auto outputs = reader.Outputs();
    // Captures the list by reference, so it also sees the entries appended in the loop below.
    const auto known = [&](const QString &name) {
        return std::any_of(outputs.begin(), outputs.end(),
                           [&](const auto &o) { return o.name == name; });
    };
    // These names are compared with the reader's own output names; a spelling that differed would
    // list the same output twice.
    const std::pair<const char *, const char *> configured[] = {
        {"postgresql", CInstallSettings::kPostgresConnectionKey},
        {"mqtt", CInstallSettings::kMqttHostKey}};
    // A setting of nothing but spaces counts as not configured. The added entry starts at position
    // 0 with the count of rows after 0, so with 12 rows journaled a new mqtt output reads "mqtt:
    // 12 rows not yet received, 0 refused".
    for (const auto &[name, key] : configured)
        if (!known(QLatin1String(name)) &&
            !settings.Value(QLatin1String(key)).toString().trimmed().isEmpty())
            outputs.push_back({QLatin1String(name), 0, reader.CountAfter(0), 0, {}});

    if (outputs.empty())
        Print(QStringLiteral("no outputs"));
    // Stays 1 once an output has a fault, but the loop goes on so that the remaining outputs are
    // still shown.
    int code = 0;
    for (const auto &output : outputs) {
        // Nothing behind would be a lie: say the fault, and fail for scripts.
        if (!output.fault.isEmpty()) {
            Print(QStringLiteral("%1: fault: %2").arg(output.name, output.fault));
            code = 1;
            continue;
        }
        const bool anchors = output.name.endsWith(QLatin1String(".anchors"));
        QString line = QStringLiteral("%1: %2 %3 not yet received, %4 refused")
                           .arg(output.name)
                           .arg(output.behind)
                           .arg(anchors ? QLatin1String("anchors") : QLatin1String("rows"))
                           .arg(output.refused);
        // The position of an anchors output counts anchors, so it must not be used to look up a
        // row.
        if (output.behind > 0 && !anchors) {
            const auto next = reader.RowsAfter(output.position, 1);
            if (!next.empty())
                line += QStringLiteral("; the first is row %1 of run %2, arrived %3")
                            .arg(next.front().record.sequence)
                            .arg(next.front().runId.toString(QUuid::WithoutBraces),
                                 IsoMoment(next.front().record.arrival));
        }
        Print(line);
    }
    return code;
}

// Resolves the run, gathers the keys and, if asked, the anchors kept in PostgreSQL, then leaves
// the judgement and the exit status to the reader's report. An empty runId is passed on empty, for
// a check not limited to one run.
int Verify(CJournalReader &reader, const QString &keyFile, const QString &runId,
           bool againstPostgres)
{
    QString id = runId;
    if (!runId.isEmpty()) {
        const auto run = reader.FindRun(runId);
        if (!run)
            return Fail(QStringLiteral("no run %1 in the journal").arg(runId));
        // From here on the full id stands in for a typed prefix.
        id = run->runId.toString(QUuid::WithoutBraces);
    }
    const auto keys = JournalKeysAt(keyFile);
    // Without the key every anchor fails: say which key was looked for.
    if (keys.empty())
        std::fprintf(stderr, "ponderix-journal: no readable journal key at %s (%s)\n",
                     qPrintable(keyFile), qPrintable(ReadJournalKey(keyFile).Error()));
    // Declared outside the branch because Verify() gets a pointer into it; it stays empty, and the
    // pointer null, when PostgreSQL was not asked for.
    std::optional<SKeptAnchors> kept;
    if (againstPostgres) {
        const CInstallSettings settings;
        const SPostgresSettings postgres = SPostgresSettings::FromSettings(settings);
        // Ends here instead of going on without the kept anchors, so that a result never passes
        // for the comparison the user asked for.
        if (!postgres.IsSet())
            return Fail(QStringLiteral("no PostgreSQL output in the installation settings"
                                       " ([PostgreSQL] Connection is empty)"));
        auto read = ReadPostgresAnchors(postgres, CollectorId(settings, GetDataFolder()));
        if (!read)
            return Fail(QStringLiteral("the anchors kept in PostgreSQL cannot be read: %1")
                            .arg(read.Error()));
        kept = std::move(read).Value();
    }
    const SVerifyReport report = reader.Verify(keys, id, kept ? &*kept : nullptr);
    Print(report.Summary());
    return report.ExitCode();
}

// Finds one weighing, prints it and then checks its whole run. A malformed id, an unknown run, a
// collector that does not match and a missing sequence all get the same answer.
int Show(CJournalReader &reader, const QString &keyFile, const QString &weighing)
{
    const std::optional<SWeighingRef> ref = ParseWeighingId(weighing);
    if (ref && ref->collectorId.isEmpty()) {
        // A short id names the run by a few digits, which two runs of one journal may share.
        QStringList sharing;
        // For a short id with sequence 17, each run whose id starts with the given digits adds
        // collector/run/17 to the list, ready to be typed back as a whole id.
        for (const CJournalReader::SRun &run : reader.Runs()) {
            const QString id = run.runId.toString(QUuid::WithoutBraces);
            if (id.startsWith(ref->run))
                sharing << run.collectorId + QLatin1Char('/') + id + QLatin1Char('/') +
                               QString::number(ref->sequence);
        }
        if (sharing.size() > 1)
            return Fail(QStringLiteral("weighing %1 may be any of %2; name it whole")
                            .arg(weighing, sharing.join(QStringLiteral(", "))));
    }
    const auto run = ref ? reader.FindRun(ref->run) : std::nullopt;
    // An id that could not be parsed leaves run empty, so the first test ends the condition before
    // ref is dereferenced.
    if (!run || (!ref->collectorId.isEmpty() && run->collectorId != ref->collectorId))
        return Fail(QStringLiteral("no weighing %1 in the journal").arg(weighing));
    const quint64 sequence = ref->sequence;
    const auto found = reader.RowOfRun(run->id, sequence);
    if (!found)
        return Fail(QStringLiteral("no weighing %1 in the journal").arg(weighing));
    const SRowRecord &r = found->row.record;
    const QString runId = run->runId.toString(QUuid::WithoutBraces);
    Print(QStringLiteral("weighing:   %1/%2/%3").arg(run->collectorId, runId).arg(r.sequence));
    Print(QStringLiteral("arrived:    %1").arg(IsoMoment(r.arrival)));
    // Connections are stored from 0 and shown from 1, as in the CSV export.
    Print(
        QStringLiteral("connection: %1 %2").arg(r.connection + 1).arg(EscapedText(r.description)));
    Print(QStringLiteral("received:   %1").arg(EscapedText(r.received)));
    QStringList values;
    for (const QByteArray &value : r.values)
        values << EscapedText(value);
    Print(QStringLiteral("values:     %1").arg(values.join(QStringLiteral(" | "))));
    Print(QStringLiteral("placement:  sheet %1 \"%2\", row %3, %4")
              .arg(r.sheetNumber)
              .arg(r.sheetName)
              .arg(r.row)
              .arg(OutcomeName(r.outcome)));
    Print(QStringLiteral("row_hash:   %1")
              .arg(found->hash.isEmpty() ? QStringLiteral("none (journaled before the chain)")
                                         : QString::fromLatin1(found->hash.toHex())));
    // Covers the run, not just this row: a bad record elsewhere in it also makes the verdict "no".
    const SVerifyReport report = reader.Verify(JournalKeysAt(keyFile), runId);
    QString verdict;
    // Failure is tested first, since coverage means nothing in a broken chain. With anchoredLink
    // at 40, a row at link 40 is anchored and one at 41 is not yet.
    if (!report.failure.isEmpty())
        verdict = QStringLiteral("no: the run's first bad record is %1").arg(report.failure);
    else if (found->link > report.anchoredLink)
        verdict = QStringLiteral("its chain verifies, but no anchor covers it yet");
    else
        verdict = QStringLiteral("yes, chained and anchored");
    Print(QStringLiteral("verifies:   %1").arg(verdict));
    // A row still waiting for its anchor returns 0 here, unlike the verify command, whose help
    // gives 3 for that.
    return report.failure.isEmpty() ? 0 : 1;
}

int KeyGen(const QString &keyFile)
{
    const auto key = MakeJournalKey(keyFile);
    if (!key)
        return Fail(key.Error());
    // Shows the fingerprint, not the key itself.
    Print(QStringLiteral("%1: new journal key %2; the collector anchors with it from its next "
                         "start, and the old one, if any, is kept beside it")
              .arg(keyFile, key.Value().fingerprint));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ponderix-journal"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PONDERIX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows what the journal of this installation holds.\n"
        "  runs                       lists the runs\n"
        "  export --run ID            writes a run's rows as CSV\n"
        "  export --from T [--to T]   writes the rows that arrived from T (ISO 8601) to T\n"
        "  outputs                    shows what each output has not yet received\n"
        "  verify [--run ID]          checks the chains and anchors: 0 verified, 3 rows not\n"
        "                             yet anchored, 1 a bad record (which is printed)\n"
        "  verify --against-postgres  also checks them against the anchors the PostgreSQL\n"
        "                             output kept\n"
        "  show ID                    a weighing (collector/run/sequence, or run-prefix-\n"
        "                             sequence), its placement, its hash and its check\n"
        "  keygen                     makes a new journal key, keeping the old one beside it\n"
        "An older journal is brought up to date when it is opened."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("COMMAND"),
                                 QStringLiteral("runs, export, outputs, verify, show or keygen."));
    const QCommandLineOption journalPath(
        QStringLiteral("journal"),
        QStringLiteral("The journal file; by default the one in the data folder."),
        QStringLiteral("path"));
    const QCommandLineOption run(QStringLiteral("run"),
                                 QStringLiteral("The run to export (its id or a prefix)."),
                                 QStringLiteral("id"));
    const QCommandLineOption from(QStringLiteral("from"), QStringLiteral("Start of the range."),
                                  QStringLiteral("time"));
    const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("End of the range."),
                                QStringLiteral("time"));
    const QCommandLineOption output(QStringLiteral("output"),
                                    QStringLiteral("Write the CSV here, not to standard output."),
                                    QStringLiteral("file"));
    const QCommandLineOption keyFile(
        QStringLiteral("key-file"),
        QStringLiteral("The journal key; by default [Journal] KeyFile, then the system's."),
        QStringLiteral("path"));
    const QCommandLineOption againstPostgres(
        QStringLiteral("against-postgres"),
        QStringLiteral("verify: also against the anchors kept in the PostgreSQL output's table."));
    parser.addOptions({journalPath, run, from, to, output, keyFile, againstPostgres});
    // Handles --help, --version and unknown options by ending the process, so the values read
    // below come from a valid command line.
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    const QString command = args.value(0);
    // show needs its ID after the command; the others take nothing more, so "runs abc" gets the
    // help and status 2. A missing command fails here too, as value(0) is then just empty.
    if (args.size() != (command == QLatin1String("show") ? 2 : 1))
        parser.showHelp(2);
    const QString keyPath = parser.isSet(keyFile)
                                ? parser.value(keyFile)
                                : SJournalSettings::FromSettings(CInstallSettings()).keyFile;
    // Has to come before the reader is opened, so that a key can be made where there is no journal
    // yet.
    if (command == QLatin1String("keygen"))
        return KeyGen(keyPath);

    // Joined without a separator, so the folder or the file name has to bring its own.
    const QString path = parser.isSet(journalPath)
                             ? parser.value(journalPath)
                             : GetDataFolder() + QLatin1String(kJournalFileName);
    CJournalReader reader;
    if (!reader.Open(path))
        return Fail(QStringLiteral("%1: %2").arg(path, reader.Error()));

    // value() is empty for an option that was not given, which is how the functions recognise a
    // missing run or time.
    if (command == QLatin1String("verify"))
        return Verify(reader, keyPath, parser.value(run), parser.isSet(againstPostgres));
    if (command == QLatin1String("show"))
        return Show(reader, keyPath, args.value(1));
    if (command == QLatin1String("runs"))
        return ListRuns(reader);
    if (command == QLatin1String("export"))
        return Export(reader, parser, parser.value(run), parser.value(from), parser.value(to),
                      parser.value(output));
    if (command == QLatin1String("outputs"))
        return ListOutputs(reader);
    // Reached by an unknown command; it ends the process, so no return follows.
    parser.showHelp(2);
}
