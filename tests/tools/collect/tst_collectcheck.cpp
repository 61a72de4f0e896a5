/*
 * Runs the real collector program with --check against a folder prepared for each case, and
 * compares its exit code, standard error and standard output. Check builds the data folder,
 * configuration and settings file, points the child at them through environment variables, and
 * returns what it said. The table in problems_data feeds problems, where each row expects exit
 * code 2 and exactly the listed lines; soundStartsNothing covers the passing case and looks for
 * traces left on disk.
 */
#include "config/CConnectionList.h"
#include "config/CDataFolderLock.h"
#include "config/ConfigFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// ponderix-collect --check: the start's own refusals, said one a line, with nothing started.
class TestCollectCheck : public QObject
{
    Q_OBJECT
private slots:
    void problems_data();
    void problems();
    void soundStartsNothing();

private:
    // What Check writes as Config.bin. The table carries these values as int and problems casts
    // them back, which spares registering the private enums as metatypes.
    enum class EConfig { Sound, Missing, NoLink, PortZero, SameTwice };
    enum class EFolder { Private, GroupWritable, Busy };
    // A run that could not be prepared, timed out or crashed keeps code -1, which matches neither
    // expected exit code, so the test fails instead of passing on empty output.
    struct SRun
    {
        int code = -1;
        QStringList errors;
        QByteArray output;
    };
    SRun Check(const QTemporaryDir &dir, EConfig config, EFolder folder, const QString &settings);
};

namespace {

// False also on a short write. An empty mode leaves the permissions the file was created with.
bool WriteFile(const QString &path, const QByteArray &bytes, QFile::Permissions mode = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    return mode == QFile::Permissions() || file.setPermissions(mode);
}

// One connection for each port, all with the same link type and address, so {4001, 4001} makes two
// slots for the same terminal. Each Set call relies on the Append before it having made the new
// entry the current one.
QByteArray ConfigBytes(int linkType, std::initializer_list<qint32> ports)
{
    CConnectionList list;
    for (const qint32 port : ports) {
        list.Append();
        list.SetLinkType(linkType);
        list.SetIpAddress(0x7F000001);
        list.SetTcpPort(port);
    }
    return ConfigFileBytes(list, SConfigSettings());
}

constexpr auto kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

} // namespace

// Prepares dir for one case and runs the check in it. The settings text is appended to the file
// written here, and dir must outlive the call because the tests look into it afterwards.
TestCollectCheck::SRun TestCollectCheck::Check(const QTemporaryDir &dir, EConfig config,
                                               EFolder folder, const QString &settings)
{
    const QString data = dir.filePath(QStringLiteral("data"));
    QDir().mkpath(data);
    // Set explicitly because the mode mkpath leaves depends on the umask: 0700, or 0770 for
    // GroupWritable. Without this the private cases could fail on a machine with a lax umask.
    QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                    (folder == EFolder::GroupWritable
                                         ? QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                         : QFile::Permissions()));
    const QString configPath = dir.filePath(QStringLiteral("Config.bin"));
    switch (config) {
    case EConfig::Sound:
        WriteFile(configPath, ConfigBytes(LINK_TCP, {4001}));
        break;
    case EConfig::Missing:
        break;
    case EConfig::NoLink:
        WriteFile(configPath, ConfigBytes(LINK_NONE, {4001}));
        break;
    case EConfig::PortZero:
        WriteFile(configPath, ConfigBytes(LINK_TCP, {0}));
        break;
    case EConfig::SameTwice:
        WriteFile(configPath, ConfigBytes(LINK_TCP, {4001, 4001}));
        break;
    }
    const QString settingsPath = dir.filePath(QStringLiteral("ponderix.conf"));
    // The extra settings follow directly on the [Spreadsheet] keys, so a bare "SaveSeconds=soon"
    // belongs to that section, while text starting with "[Journal]" opens its own.
    WriteFile(settingsPath, QStringLiteral("[Spreadsheet]\nHeadless=true\nProfile=%1\n%2")
                                .arg(dir.filePath(QStringLiteral("profile")), settings)
                                .toUtf8());
    // Another collector on the same folder, as the lock's flock sees it.
    std::unique_ptr<CDataFolderLock> other;
    // The lock is held by this process until Check returns, so it is still taken for the whole of
    // the child's run.
    if (folder == EFolder::Busy) {
        other = std::make_unique<CDataFolderLock>();
        if (!other->Take(data + QLatin1Char('/')))
            return {};
    }

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PONDERIX_DATA_DIR"), data);
    environment.insert(QStringLiteral("PONDERIX_SETTINGS"), settingsPath);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PONDERIX_COLLECT), {QStringLiteral("--check"), configPath});
    // A child still running after 20 s is killed when the QProcess is destroyed, and the caller
    // gets code -1.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    SRun run;
    run.code = process.exitCode();
    run.output = process.readAllStandardOutput();
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    // Empty parts are dropped, so the newline ending the last message does not count as one more
    // problem.
    run.errors = errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

void TestCollectCheck::problems_data()
{
    QTest::addColumn<int>("config");
    QTest::addColumn<int>("folder");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("secret");   // a password file's text, written mode 0644
    QTest::addColumn<QStringList>("said"); // what each line says, in order

    // The secret comes last with an empty default, since few rows need a file of their own. In the
    // settings, "@secret" stands for that file's path, which is not known until the test has its
    // temporary folder.
    const auto row = [](const char *name, EConfig config, EFolder folder, const char *settings,
                        QStringList said, const char *secret = "") {
        QTest::newRow(name) << int(config) << int(folder) << QString::fromUtf8(settings)
                            << QString::fromUtf8(secret) << said;
    };
    row("missing configuration", EConfig::Missing, EFolder::Private, "", {"Config.bin: "});
    row("no link", EConfig::NoLink, EFolder::Private, "", {"no connection of"});
    row("port 0", EConfig::PortZero, EFolder::Private, "",
        {"Connection slot 1: the TCP port is 0"});
    row("same terminal twice", EConfig::SameTwice, EFolder::Private, "", {"are the same"});
    // The configuration is sound here, so the folder's mode is the only thing left to refuse. The
    // other rows likewise keep everything but their own subject acceptable, because an extra line
    // would break the count.
    row("group may write the data folder", EConfig::Sound, EFolder::GroupWritable, "",
        {"can be written by its group"});
    row("data folder in use", EConfig::Sound, EFolder::Busy, "", {"is in use by another"});
    row("no spreadsheet program", EConfig::Sound, EFolder::Private,
        "Program=/nonexistent/soffice\n",
        {"the spreadsheet program /nonexistent/soffice cannot be run"});
    row("save bound not a number", EConfig::Sound, EFolder::Private, "SaveSeconds=soon\n",
        {"[Spreadsheet] SaveSeconds=soon is refused"});
    row("journal size out of range", EConfig::Sound, EFolder::Private,
        "[Journal]\nMaxMegabytes=0\n", {"[Journal] MaxMegabytes=0 is refused"});
    row("output without the journal", EConfig::Sound, EFolder::Private,
        "[Journal]\nEnabled=false\n[PostgreSQL]\nConnection=host=127.0.0.1\n",
        {"PostgreSQL output off: it forwards the journal"});
    row("MQTT port", EConfig::Sound, EFolder::Private, "[MQTT]\nHost=127.0.0.1\nPort=abc\n",
        {"MQTT output off: [MQTT] Port=abc is refused"});
    row("password file others may read", EConfig::Sound, EFolder::Private,
        "[MQTT]\nHost=127.0.0.1\nPasswordFile=@secret\n", {"MQTT output off: the password file"},
        "hunter2\n");
    row("topic prefix MQTT cannot publish to", EConfig::Sound, EFolder::Private,
        "[MQTT]\nHost=127.0.0.1\nTopicPrefix=plant/#\n", {"holds \"#\""});
    row("journal key others may read", EConfig::Sound, EFolder::Private,
        "[Journal]\nKeyFile=@secret\n", {"the journal key"},
        "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n");
    row("status page off loopback without a token", EConfig::Sound, EFolder::Private,
        "[Status]\nListen=127.0.0.2:8470\n", {"[Status] Listen=127.0.0.2:8470 is refused"});
    // Three faults at once show that the check goes on after the first, and fix the order:
    // configuration, data folder, spreadsheet program.
    row("every problem a line", EConfig::NoLink, EFolder::GroupWritable,
        "Program=/nonexistent/soffice\n",
        {"no connection of", "can be written by its group", "/nonexistent/soffice"});
}

void TestCollectCheck::problems()
{
    QFETCH(int, config);
    QFETCH(int, folder);
    QFETCH(QString, settings);
    QFETCH(QString, secret);
    QFETCH(QStringList, said);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString secretPath = dir.filePath(QStringLiteral("secret"));
    // An empty text means the row needs no file. The mode is 0644, readable by group and others,
    // which is what the two rows with a secret expect to be refused.
    if (!secret.isEmpty())
        QVERIFY(WriteFile(secretPath, secret.toUtf8(),
                          kOwnerOnly | QFile::ReadGroup | QFile::ReadOther));
    settings.replace(QStringLiteral("@secret"), secretPath);

    const SRun run = Check(dir, EConfig(config), EFolder(folder), settings);
    QCOMPARE(run.code, 2);
    // Must come before the loop: it catches extra lines as well as missing ones, and keeps
    // errors[k] within range.
    QCOMPARE(run.errors.size(), said.size());
    for (qsizetype k = 0; k < said.size(); ++k) {
        QVERIFY2(run.errors[k].startsWith(QStringLiteral("ponderix-collect: ")),
                 qPrintable(run.errors[k]));
        QVERIFY2(run.errors[k].contains(said[k]), qPrintable(run.errors[k]));
    }
    // Problems belong on standard error alone.
    QVERIFY(run.output.isEmpty());
}

// A check that passes leaves the machine as a start would find it: no LibreOffice started on
// the profile, no journal made, and the data folder's lock free for the collector.
void TestCollectCheck::soundStartsNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString secretPath = dir.filePath(QStringLiteral("secret"));
    // The same kind of password file as in the refused row, but readable by its owner only, so
    // here it must raise no problem.
    QVERIFY(WriteFile(secretPath, "hunter2\n", kOwnerOnly));
    const SRun run = Check(dir, EConfig::Sound, EFolder::Private,
                           QStringLiteral("[Journal]\nEnabled=true\n[MQTT]\nHost=127.0.0.1\n"
                                          "PasswordFile=%1\n")
                               .arg(secretPath));
    // Compared before the exit code, so that a failure shows the lines the program printed and not
    // just a number.
    QCOMPARE(run.errors, QStringList());
    QCOMPARE(run.code, 0);
    QVERIFY(run.output.contains("the collection can start"));
    // The journal and MQTT are both switched on in this run, so these absences show that the check
    // itself held back, not that the features were off.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("profile"))));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("data/Journal.sqlite"))));
    // Taken only after the child has ended; a lock still held by some process it left behind would
    // make Take fail, and Refusal then says why.
    CDataFolderLock lock;
    QVERIFY2(lock.Take(dir.filePath(QStringLiteral("data/"))), qPrintable(lock.Refusal()));
}

QTEST_GUILESS_MAIN(TestCollectCheck)
#include "tst_collectcheck.moc"
