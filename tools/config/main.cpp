// ponderix-config: reads and writes configuration files for support staff.

#include "CConnectionList.h"
#include "CInstallSettings.h"
#include "ConfigFile.h"
#include "ConfigJson.h"
#include "Passcode.h"
#include "SlotLimits.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

namespace {

const char kUsage[] = R"(Usage: ponderix-config COMMAND [ARGS]

Reads and writes Ponderix configuration files.

Commands:
  dump FILE      print the configuration in FILE as JSON
  write FILE     write FILE in the current layout from JSON on standard input
  passcode       print the installation settings line for a service passcode
                 read from standard input

Run "ponderix-config COMMAND --help" for more about a command.
)";

const char kDumpUsage[] = R"(Usage: ponderix-config dump FILE

Reads FILE (any layout from version 1.0 on) with the program's own reader and prints it as
JSON: the header (version, keepAlive, workbookFile, specifyFileToLoad, printBufferMode,
autoSaveChoice) and "slots", one object per connection slot, each with its recording settings
(record: every, stable, weighing or change; minimumWeight, changeThreshold, rearmOn: zero or
motion, weightField) and "extension": keys of the file's extension block that this release does
not know (the top-level "extension" holds the configuration's own). Texts are decoded from
Windows-1252. A damaged extension block is reported on standard error and left out. Exits 1 with the reason on standard error when the file is refused.
)";

const char kWriteUsage[] = R"(Usage: ponderix-config write FILE < config.json

Reads a configuration as JSON (the form "dump" prints) from standard input and writes FILE in
the current layout (version 2.53). Missing keys take the defaults of a new configuration; with
no "slots" key, 100 default slots are written. "extension" objects are written back unchanged. A bad value is refused with a message naming its
key, and nothing is written. FILE is replaced only once the new file is complete.
)";

const char kPasscodeUsage[] = R"(Usage: ponderix-config passcode < passcode.txt

Reads a service passcode (four digits, a blank and nine capital letters) from the first line
of standard input and prints the line that holds its salted hash. Put that line in the
[Service] group of the installation settings (/etc/ponderix/ponderix.conf or the file named
by PONDERIX_SETTINGS). The passcode itself is stored nowhere.
)";

int Fail(const QString &message)
{
    std::fprintf(stderr, "ponderix-config: %s\n", qPrintable(message));
    return 1;
}

bool WantsHelp(const QStringList &args)
{
    return args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"));
}

int Print(const char *text, FILE *to = stdout)
{
    std::fputs(text, to);
    return to == stdout ? 0 : 2;
}

int Dump(const QString &path)
{
    CConnectionList list;
    SConfigSettings settings;
    const SConfigParseResult result = LoadConfigFile(path, list, settings);
    if (!result.ok())
        return Fail(QStringLiteral("%1: %2").arg(
            path, result.status == SConfigParseResult::Status::CannotOpen
                      ? QStringLiteral("cannot open: ") + result.why
                      : result.why));
    if (!result.warning.isEmpty())
        Fail(QStringLiteral("%1: %2").arg(path, result.warning));
    const QByteArray json =
        QJsonDocument(ConfigToJson(result.version, list, settings)).toJson(QJsonDocument::Indented);
    std::fwrite(json.constData(), 1, json.size(), stdout);
    return 0;
}

int Write(const QString &path)
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return Fail(QStringLiteral("cannot read standard input"));
    QJsonParseError error;
    const QByteArray bytes = input.readAll();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return Fail(QStringLiteral("standard input is not JSON: %1 at offset %2")
                        .arg(error.errorString())
                        .arg(error.offset));
    if (!doc.isObject())
        return Fail(QStringLiteral("standard input must hold one JSON object"));

    if (const QString key = FindDuplicateKey(bytes); !key.isEmpty())
        return Fail(QStringLiteral("the key %1 appears twice").arg(key));

    CConnectionList list;
    SConfigSettings settings;
    QStringList notes;
    if (const QString why = ConfigFromJson(doc.object(), list, settings, &notes); !why.isEmpty())
        return Fail(QStringLiteral("bad value for ") + why);
    for (const QString &note : std::as_const(notes))
        std::fprintf(stderr, "ponderix-config: note: %s\n", qPrintable(note));
    if (const auto unusable = FindUnusableValue(list)) {
        const QString key =
            unusable->slot < 0
                ? unusable->key
                : QStringLiteral("slots[%1].%2").arg(unusable->slot).arg(unusable->key);
        return Fail(
            QStringLiteral("bad value for %1: %2").arg(key, UnusableValueMessage(*unusable)));
    }

    const QByteArray fileBytes = ConfigFileBytes(list, settings);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(fileBytes) != fileBytes.size() ||
        !file.commit())
        return Fail(QStringLiteral("%1: cannot write: %2").arg(path, file.errorString()));
    return 0;
}

int MakePasscode()
{
    QTextStream in(stdin);
    const QString passcode = in.readLine();
    if (!Passcode::HasPasscodeForm(passcode))
        return Fail(QStringLiteral(
            "a passcode is four digits, a blank and nine capital letters, such as 1234 ABCDEFGHI"));
    std::printf("%s=%s\n", strrchr(CInstallSettings::kPasscodeKey, '/') + 1,
                qPrintable(Passcode::MakeHash(passcode)));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return Print(kUsage, stderr);
    const QString command = args.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help"))
        return Print(kUsage);

    if (command == QLatin1String("dump") || command == QLatin1String("write")) {
        const bool dump = command == QLatin1String("dump");
        if (WantsHelp(args))
            return Print(dump ? kDumpUsage : kWriteUsage);
        if (args.size() != 1)
            return Print(dump ? kDumpUsage : kWriteUsage, stderr);
        return dump ? Dump(args[0]) : Write(args[0]);
    }
    if (command == QLatin1String("passcode")) {
        if (WantsHelp(args))
            return Print(kPasscodeUsage);
        if (!args.isEmpty())
            return Print(kPasscodeUsage, stderr);
        return MakePasscode();
    }
    Fail(QStringLiteral("unknown command \"%1\"").arg(command));
    return Print(kUsage, stderr);
}
