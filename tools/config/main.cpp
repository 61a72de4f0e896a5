// ponderix-config: reads and writes configuration files for support staff.

#include "ConfigJson.h"
#include "ProductVersion.h"
#include "config/CConnectionList.h"
#include "config/CInstallSettings.h"
#include "config/ConfigFile.h"
#include "config/Passcode.h"
#include "config/SlotLimits.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

namespace {

// Shown by the first parser. The texts are raw strings, so their line breaks reach the help output
// as typed.
const char kDescription[] = R"(Reads and writes Ponderix configuration files.

Commands:
  dump FILE      print the configuration in FILE as JSON
  write FILE     write FILE in the current layout from JSON on standard input
  passcode       print the installation settings line for a service passcode
                 read from standard input

Run "ponderix-config COMMAND --help" for more about a command.)";

const char kDumpDescription[] =
    R"(Reads FILE (any layout from version 1.0 on) with the program's own reader and prints it as
JSON: the header (version, keepAlive, workbookFile, specifyFileToLoad, printBufferMode,
autoSaveChoice) and "slots", one object per connection slot, each with its recording settings
(record: every, stable, weighing or change; minimumWeight, changeThreshold, rearmOn: zero or
motion, weightField, and weightFieldByName: true while the field named Weight, Gross or Net
is used because none was chosen), its protocol (protocol: generic, standard, twoLine, level01 or continuous;
motionPosition and motionLetter for continuous), lineFormat (8N1, 8E1, 7E1, 7O1, 7N1 or 7N2),
statusColumn (0 is NA), weighingIdColumn (left out while none is chosen: the column that gets
the short id "ponderix-journal show" finds the row by) and "extension": keys of the file's extension block that this release does
not know (the top-level "extension" holds the configuration's own). Texts are decoded from
Windows-1252. A damaged extension block is reported on standard error and left out. Exits 1
with the reason on standard error when the file is refused.)";

// The 100 repeats kDefaultSlots in ConfigJson.cpp; change both together.
const char kWriteDescription[] =
    R"(Reads a configuration as JSON (the form "dump" prints) from standard input and writes FILE in
the current layout (version 2.53). Missing keys take the defaults of a new configuration; with
no "slots" key, 100 default slots are written. "extension" objects are written back unchanged.
A bad value is refused with a message naming its key, and nothing is written. FILE is replaced
only once the new file is complete.)";

// The group is named here because MakePasscode prints the bare line without its group header.
const char kPasscodeDescription[] =
    R"(Reads a service passcode (four digits, a blank and nine capital letters) from the first line
of standard input and prints the line that holds its salted hash. Put that line in the
[Service] group of the installation settings (/etc/ponderix/ponderix.conf or the file named
by PONDERIX_SETTINGS). The passcode itself is stored nowhere.)";

// Returns the exit code, so that a command can end with "return Fail(...)". Callers that only want
// the message on standard error ignore the result.
int Fail(const QString &message)
{
    std::fprintf(stderr, "ponderix-config: %s\n", qPrintable(message));
    return 1;
}

// Usage errors exit 2, as QCommandLineParser's own do; help asked for goes to standard output.
int PrintHelp(const QCommandLineParser &parser, bool asked)
{
    const QByteArray text = parser.helpText().toLocal8Bit();
    std::fputs(text.constData(), asked ? stdout : stderr);
    return asked ? 0 : 2;
}

// Without QCommandLineParser::process, --help-all is only a name; it asks for help too.
bool HelpAsked(const QCommandLineParser &parser)
{
    return parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"));
}

// The 1 from Fail is dropped on purpose: the exit code is the 2 that PrintHelp gives for help
// nobody asked for.
int UsageError(const QCommandLineParser &parser, const QString &why)
{
    Fail(why);
    return PrintHelp(parser, false);
}

// Only the JSON goes to standard output and all messages go to standard error, so the output can
// be redirected to a file or piped into "write".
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
    // A warning does not end the command: the configuration is still printed and the exit code
    // stays 0.
    if (!result.warning.isEmpty())
        Fail(QStringLiteral("%1: %2").arg(path, result.warning));
    const QByteArray json =
        QJsonDocument(ConfigToJson(result.version, list, settings)).toJson(QJsonDocument::Indented);
    // Written by length and not as a format, so percent signs in the texts come out unchanged.
    std::fwrite(json.constData(), 1, json.size(), stdout);
    return 0;
}

// Every check comes before FILE is opened, so refused input leaves an existing file as it was.
int Write(const QString &path)
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return Fail(QStringLiteral("cannot read standard input"));
    QJsonParseError error;
    // The raw bytes are kept beside the parsed document because the search for repeated keys needs
    // them.
    const QByteArray bytes = input.readAll();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return Fail(QStringLiteral("standard input is not JSON: %1 at offset %2")
                        .arg(error.errorString())
                        .arg(error.offset));
    // An array such as [] is valid JSON too, but it has no keys to read.
    if (!doc.isObject())
        return Fail(QStringLiteral("standard input must hold one JSON object"));

    // Has to follow the parse, as the scan relies on valid text, and to precede the reading, which
    // would silently use just one of the two values.
    if (const QString key = FindDuplicateKey(bytes); !key.isEmpty())
        return Fail(QStringLiteral("the key %1 appears twice").arg(key));

    CConnectionList list;
    SConfigSettings settings;
    QStringList notes;
    if (const auto read = ConfigFromJson(doc.object(), list, settings, &notes); !read.Ok())
        return Fail(QStringLiteral("bad value for ") + read.Error());
    // Printed only once the input has been read successfully, so a refusal is not mixed with notes
    // about values that were never used.
    for (const QString &note : std::as_const(notes))
        std::fprintf(stderr, "ponderix-config: note: %s\n", qPrintable(note));
    // A second check over the finished list, for values that have the right JSON type and still
    // cannot be used. A negative slot means a key of the configuration itself; otherwise slot 2
    // and tcpPort give "slots[2].tcpPort".
    if (const auto unusable = FindUnusableValue(list)) {
        const QString key =
            unusable->slot < 0
                ? unusable->key
                : QStringLiteral("slots[%1].%2").arg(unusable->slot).arg(unusable->key);
        return Fail(
            QStringLiteral("bad value for %1: %2").arg(key, UnusableValueMessage(*unusable)));
    }

    const QByteArray fileBytes = ConfigFileBytes(list, settings);
    // QSaveFile writes to a temporary file and puts it in place of FILE on commit. Without a
    // commit the temporary file is discarded.
    QSaveFile file(path);
    // The order matters: commit is reached only if the file opened and every byte was taken, so a
    // short write never replaces FILE.
    if (!file.open(QIODevice::WriteOnly) || file.write(fileBytes) != fileBytes.size() ||
        !file.commit())
        return Fail(QStringLiteral("%1: cannot write: %2").arg(path, file.errorString()));
    return 0;
}

// Reads one line and ignores the rest of the input. The form is checked before hashing, because a
// mistyped passcode could not be recognised in the hash.
int MakePasscode()
{
    QTextStream in(stdin);
    const QString passcode = in.readLine();
    if (!Passcode::HasPasscodeForm(passcode))
        return Fail(QStringLiteral(
            "a passcode is four digits, a blank and nine capital letters, such as 1234 ABCDEFGHI"));
    // The constant has the form group/key and must contain a slash: the part behind the last one
    // is the name as it stands within its group in the settings file.
    std::printf("%s=%s\n", strrchr(CInstallSettings::kPasscodeKey, '/') + 1,
                qPrintable(Passcode::MakeHash(passcode)));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ponderix-config"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PONDERIX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("dump, write or passcode"),
                                 QStringLiteral("COMMAND [ARGS]"));
    parser.addHelpOption();
    parser.addVersionOption();
    // Whatever follows the command is the command's own.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    if (!parser.parse(app.arguments()))
        return UsageError(parser, parser.errorText());
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return PrintHelp(parser, HelpAsked(parser));
    const QString command = args.takeFirst();
    if (command == QLatin1String("help"))
        return PrintHelp(parser, true);

    const char *description = command == QLatin1String("dump")       ? kDumpDescription
                              : command == QLatin1String("write")    ? kWriteDescription
                              : command == QLatin1String("passcode") ? kPasscodeDescription
                                                                     : nullptr;
    if (!description)
        return UsageError(parser, QStringLiteral("unknown command \"%1\"").arg(command));

    QCommandLineParser sub;
    sub.setApplicationDescription(QString::fromUtf8(description));
    sub.addHelpOption();
    const bool takesFile = command != QLatin1String("passcode");
    if (takesFile)
        sub.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("the configuration file"),
                                  command + QStringLiteral(" FILE"));
    else
        sub.addPositionalArgument(command,
                                  QStringLiteral("reads the passcode from standard input"));
    if (!sub.parse(QStringList{app.arguments().first()} + args))
        return UsageError(sub, sub.errorText());
    if (HelpAsked(sub))
        return PrintHelp(sub, true);
    const QStringList operands = sub.positionalArguments();
    if (operands.size() != (takesFile ? 1 : 0))
        return PrintHelp(sub, false);
    if (command == QLatin1String("dump"))
        return Dump(operands[0]);
    if (command == QLatin1String("write"))
        return Write(operands[0]);
    return MakePasscode();
}
