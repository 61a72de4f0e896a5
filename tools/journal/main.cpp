// ponderix-journal: what the journal holds, for support and for scripts.

#include "JournalCsv.h"
#include "ProductVersion.h"
#include "config/CInstallSettings.h"
#include "config/DataFolder.h"
#include "journal/CJournalReader.h"
#include "journal/JournalSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <algorithm>

#include <cstdio>

namespace {

int Fail(const QString &text)
{
    std::fprintf(stderr, "ponderix-journal: %s\n", qPrintable(text));
    return 1;
}

void Print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
}

int ListRuns(CJournalReader &reader)
{
    Print(QStringLiteral("run\tcollector\tstarted\tended\trows\tworkbook"));
    for (const auto &run : reader.Runs())
        Print(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6")
                  .arg(run.runId.toString(QUuid::WithoutBraces), run.collectorId, run.started,
                       run.ended.isEmpty() ? QStringLiteral("-") : run.ended)
                  .arg(run.rows)
                  .arg(run.workbook));
    return 0;
}

QDateTime ParseMoment(const QString &text)
{
    QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid())
        moment = QDateTime::fromString(text, Qt::ISODate);
    return moment;
}

int Export(CJournalReader &reader, QCommandLineParser &parser, const QString &runId,
           const QString &from, const QString &to, const QString &outPath)
{
    std::vector<SJournalRow> rows;
    if (!runId.isEmpty()) {
        const auto run = reader.FindRun(runId);
        if (!run)
            return Fail(QStringLiteral("no run %1 in the journal").arg(runId));
        rows = reader.RowsOfRun(run->id);
    } else if (!from.isEmpty() || !to.isEmpty()) {
        const QDateTime start =
            from.isEmpty() ? QDateTime::fromMSecsSinceEpoch(0) : ParseMoment(from);
        const QDateTime end =
            to.isEmpty() ? QDateTime::currentDateTime().addYears(100) : ParseMoment(to);
        if (!start.isValid() || !end.isValid())
            return Fail(QStringLiteral("a time is not in ISO 8601 form"));
        rows = reader.RowsBetween(start, end);
    } else {
        parser.showHelp(2);
    }
    QFile out;
    if (outPath.isEmpty() || outPath == QLatin1String("-")) {
        if (!out.open(stdout, QIODevice::WriteOnly))
            return Fail(QStringLiteral("cannot write standard output"));
    } else {
        out.setFileName(outPath);
        if (!out.open(QIODevice::WriteOnly))
            return Fail(QStringLiteral("%1: %2").arg(outPath, out.errorString()));
    }
    out.write(JournalCsvHeader());
    for (const SJournalRow &row : rows)
        out.write(JournalCsvLine(row));
    return out.flush() ? 0 : Fail(QStringLiteral("the export could not be written"));
}

int ListOutputs(CJournalReader &reader)
{
    // An output configured but not yet started has received nothing.
    const CInstallSettings settings;
    auto outputs = reader.Outputs();
    const auto known = [&](const QString &name) {
        return std::any_of(outputs.begin(), outputs.end(),
                           [&](const auto &o) { return o.name == name; });
    };
    const std::pair<const char *, const char *> configured[] = {
        {"postgresql", CInstallSettings::kPostgresConnectionKey},
        {"mqtt", CInstallSettings::kMqttHostKey}};
    for (const auto &[name, key] : configured)
        if (!known(QLatin1String(name)) &&
            !settings.Value(QLatin1String(key)).toString().trimmed().isEmpty())
            outputs.push_back({QLatin1String(name), 0, reader.CountAfter(0), 0, {}});

    if (outputs.empty())
        Print(QStringLiteral("no outputs"));
    int code = 0;
    for (const auto &output : outputs) {
        // Nothing behind would be a lie: say the fault, and fail for scripts.
        if (!output.fault.isEmpty()) {
            Print(QStringLiteral("%1: fault: %2").arg(output.name, output.fault));
            code = 1;
            continue;
        }
        QString line = QStringLiteral("%1: %2 rows not yet received, %3 refused")
                           .arg(output.name)
                           .arg(output.behind)
                           .arg(output.refused);
        if (output.behind > 0) {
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
        "An older journal is brought up to date when it is opened."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("COMMAND"),
                                 QStringLiteral("runs, export or outputs."));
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
    parser.addOptions({journalPath, run, from, to, output});
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    const QString path = parser.isSet(journalPath)
                             ? parser.value(journalPath)
                             : GetDataFolder() + QLatin1String(kJournalFileName);
    CJournalReader reader;
    if (!reader.Open(path))
        return Fail(QStringLiteral("%1: %2").arg(path, reader.Error()));

    const QString command = parser.positionalArguments().first();
    if (command == QLatin1String("runs"))
        return ListRuns(reader);
    if (command == QLatin1String("export"))
        return Export(reader, parser, parser.value(run), parser.value(from), parser.value(to),
                      parser.value(output));
    if (command == QLatin1String("outputs"))
        return ListOutputs(reader);
    parser.showHelp(2);
}
