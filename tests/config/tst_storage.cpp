/*
 * Exercises the life of a configuration on disk: the data folder, the remembered name of the last
 * file, start, load, save and new, and the lock that keeps a second instance out. Each test gets a
 * fresh temporary folder, and an environment variable points the data folder into it. Dialogs are
 * replaced by answers scripted in advance, and the requests made are recorded for checking. A test
 * therefore queues its answers before the command that asks for them, and cleanup fails if one is
 * left over.
 */
#include "CScriptedQuestions.h"
#include "FileBytes.h"
#include "config/CConfiguration.h"
#include "config/CDataFolderLock.h"
#include "config/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

class TestStorage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void dataFolder();
    void firstStart();
    void saveAsThenNextStart();
    void newThenCancel();
    void loadRefusedFileChangesNothing();
    void loadVanishedFileResets();
    void startWithUnreadableLastConfig();
    void writeAsksUntilAFileOpens();
    void failedWriteKeepsPreviousFile();
    void dataFolderIsPrivate();
    void lastConfigNotThroughLinks();
    void dialogsStartInTheConfigurationsFolder();
    void oneInstanceADataFolder();

private:
    // Gives a path inside this test's temporary folder; nothing is created.
    QString Path(const QString &name) const { return m_dir->filePath(name); }
    QByteArray LastConfig() const;

    // Held by pointer so that init can put a new folder in place for each test; the replaced one
    // deletes itself.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Each CConfiguration is built on this object and asks it later, so answers queued after
    // construction still reach it.
    CScriptedQuestions m_questions;
};

QByteArray TestStorage::LastConfig() const
{
    // GetDataFolder ends in a slash, so the name can be appended directly.
    return ReadAll(GetDataFolder() + QLatin1String(kLastConfigFileName));
}

void TestStorage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Only the path is set here. GetDataFolder makes the folder when it is called.
    qputenv("PONDERIX_DATA_DIR", Path(QStringLiteral("data")).toLocal8Bit());
    m_questions = CScriptedQuestions();
}

void TestStorage::cleanup()
{
    // An unused answer means a dialog the test expected never came up, which the other checks
    // could miss.
    QVERIFY2(m_questions.Exhausted(), "a scripted answer was not asked for");
    qunsetenv("PONDERIX_DATA_DIR");
}

void TestStorage::dataFolder()
{
    QCOMPARE(GetDataFolder(), Path(QStringLiteral("data/")));
    QVERIFY(QDir(Path(QStringLiteral("data"))).exists());

    qunsetenv("PONDERIX_DATA_DIR"); // test mode keeps this inside a test location
    const QString folder = GetDataFolder();
    QVERIFY(folder.endsWith(QLatin1String("/Ponderix/")));
    QVERIFY(QDir(folder).exists());
    // This folder lies outside m_dir, so nothing else would remove it.
    QDir(folder).removeRecursively();
}

void TestStorage::firstStart()
{
    CConfiguration config(m_questions);
    config.StartUp();
    QVERIFY(QDir(Path(QStringLiteral("data"))).exists());
    QCOMPARE(config.Slots().GetCount(), 100);
    QCOMPARE(config.Slots().GetCurrentIndex(), 0);
    QVERIFY(config.CurrentFileName().isEmpty());

    // Closing an unnamed configuration asks where to save it.
    m_questions.AnswerFile(QString());
    // An empty name makes WriteConfigFile ask for one. The empty answer stands for Cancel, so it
    // returns false and, as checked at the end, remembers no last file.
    QVERIFY(!config.WriteConfigFile(config.CurrentFileName()));
    QCOMPARE(m_questions.fileRequests.size(), 1);
    const CModalQuestions::SFileRequest &asked = m_questions.fileRequests[0];
    QCOMPARE(asked.title, QStringLiteral("Select File to Save"));
    QCOMPARE(asked.proposedName, QStringLiteral("Config"));
    QCOMPARE(asked.defaultExtension, QStringLiteral("bin"));
    QVERIFY(!asked.forLoading);
    QVERIFY(asked.confirmReplace);
    const QList<CModalQuestions::SFilter> filters{
        {QStringLiteral("BIN Files (*.bin)"), {QStringLiteral("*.bin")}},
        {QStringLiteral("All Files (*.*)"), {QStringLiteral("*")}}};
    QCOMPARE(asked.filters, filters);
    QVERIFY(!QFile::exists(GetDataFolder() + QLatin1String(kLastConfigFileName)));
}

void TestStorage::saveAsThenNextStart()
{
    const QString path = Path(QStringLiteral("plant.bin"));
    {
        // The block destroys this configuration before the next start, so what next shows can only
        // have come from disk.
        CConfiguration config(m_questions);
        config.StartUp();
        // The setters act on the current slot, so MoveTo decides which slot gets the port.
        config.Slots().MoveTo(4);
        config.Slots().SetTcpPort(9999);
        config.Settings().workbookFile = "Book1.xlsx";
        m_questions.AnswerFile(path);
        config.SaveAsCommand();
        QCOMPARE(config.CurrentFileName(), path);
        QCOMPARE(config.Slots().GetCurrentIndex(), 4); // the page goes on with its slot
    }
    QCOMPARE(LastConfig(), QFile::encodeName(path)); // no line end
    // The size of the written file is pinned; startWithUnreadableLastConfig builds its file to the
    // same length.
    QCOMPARE(ReadAll(path).size(), 90275);

    CConfiguration next(m_questions);
    next.StartUp();
    QCOMPARE(next.CurrentFileName(), path);
    QCOMPARE(next.Settings().workbookFile, QByteArray("Book1.xlsx"));
    // Move explicitly: the test does not rely on which slot is current after a start.
    next.Slots().MoveTo(4);
    QCOMPARE(next.Slots().GetTcpPort(), 9999);
}

void TestStorage::newThenCancel()
{
    const QString path = Path(QStringLiteral("old.bin"));
    CConfiguration config(m_questions);
    config.StartUp();
    // A value other than the default, so that the reset by NewCommand can be seen.
    config.Slots().SetLinkType(LINK_TCP);
    QVERIFY(config.WriteConfigFile(path));
    const QByteArray before = ReadAll(path);

    m_questions.AnswerFile(QString());
    // The slots are replaced although the save dialog is cancelled. What stays is on disk: the old
    // file and its name as the last one, so the next start would open it again.
    QCOMPARE(config.NewCommand(), CConfiguration::Outcome::SlotsReplaced);
    QCOMPARE(config.Slots().GetCount(), 100);
    QCOMPARE(config.Slots().GetCurrentIndex(), 0);
    QCOMPARE(config.Slots().GetLinkType(), LINK_NONE);
    QVERIFY(config.CurrentFileName().isEmpty());
    QCOMPARE(ReadAll(path), before);
    QCOMPARE(LastConfig(), QFile::encodeName(path));
}

void TestStorage::loadRefusedFileChangesNothing()
{
    const QString path = Path(QStringLiteral("short.bin"));
    WriteBytes(path, QByteArray(50, '\x01'));
    CConfiguration config(m_questions);
    config.StartUp();
    config.Slots().MoveTo(2);
    config.Slots().SetTcpPort(1234);
    // A made-up name that need not exist; it shows whether a refused load touches the current
    // name.
    config.SetCurrentFileName(QStringLiteral("/somewhere/else.bin"));

    m_questions.AnswerFile(path);
    // A file that exists but is too short is refused without a message, and slots and name stay as
    // they were. A file that is gone is handled differently, see loadVanishedFileResets.
    QCOMPARE(config.LoadCommand(), CConfiguration::Outcome::Unchanged);
    QCOMPARE(m_questions.fileRequests[0].title, QStringLiteral("Select File to Load"));
    QVERIFY(m_questions.messages.isEmpty());
    QCOMPARE(config.CurrentFileName(), QStringLiteral("/somewhere/else.bin"));
    config.Slots().MoveTo(2);
    QCOMPARE(config.Slots().GetTcpPort(), 1234);
}

void TestStorage::loadVanishedFileResets()
{
    CConfiguration config(m_questions);
    config.StartUp();
    config.Slots().SetLinkType(LINK_COM);
    // The reset below builds its slots from this count, so 12 come out and not the 100 of a first
    // start.
    config.SetSlotCountValue(12);
    config.SetCurrentFileName(Path(QStringLiteral("named.bin")));

    m_questions.AnswerFile(Path(QStringLiteral("gone.bin")));
    QCOMPARE(config.LoadCommand(), CConfiguration::Outcome::SlotsReplaced);
    QCOMPARE(config.Slots().GetCount(), 12);
    QVERIFY(config.CurrentFileName().isEmpty());
    QVERIFY(m_questions.messages.isEmpty());
}

void TestStorage::startWithUnreadableLastConfig()
{
    const QString path = Path(QStringLiteral("future.bin"));
    // The file has the full length of a saved one, so its size does not give it away; its first
    // eight bytes hold the double 11.0.
    QByteArray future(90275, '\0');
    const double v = 11.0;
    std::memcpy(future.data(), &v, 8);
    WriteBytes(path, future);
    // GetDataFolder has to run first, as it makes the folder that this file is written into.
    WriteBytes(GetDataFolder() + QLatin1String(kLastConfigFileName), QFile::encodeName(path));

    CConfiguration config(m_questions);
    config.StartUp();
    QCOMPARE(config.Slots().GetCount(), 100);
    QVERIFY(config.CurrentFileName().isEmpty());
    // A failed start keeps the remembered name and, as checked below, the file itself, so nothing
    // is lost by starting once with a file that cannot be read.
    QCOMPARE(LastConfig(), QFile::encodeName(path));

    m_questions.AnswerFile(QString());
    QVERIFY(!config.WriteConfigFile(config.CurrentFileName()));
    QCOMPARE(ReadAll(path), future);
}

void TestStorage::writeAsksUntilAFileOpens()
{
    CConfiguration config(m_questions);
    config.StartUp();
    const QString good = Path(QStringLiteral("good.bin"));
    // Each refusal says why before the dialog comes back.
    m_questions.AnswerMessage(CModalQuestions::Answer::Ok);
    // Answers are used in the order asked. The name passed in is refused first, then this one and
    // the folder after it, which makes three messages and three dialogs before good is accepted.
    m_questions.AnswerFile(Path(QStringLiteral("no/such/folder/a.bin")));
    m_questions.AnswerMessage(CModalQuestions::Answer::Ok);
    m_questions.AnswerFile(Path(QStringLiteral("data"))); // a folder, not a file
    m_questions.AnswerMessage(CModalQuestions::Answer::Ok);
    m_questions.AnswerFile(good);
    QVERIFY(config.WriteConfigFile(Path(QStringLiteral("missing/dir/config.bin"))));
    QCOMPARE(m_questions.fileRequests.size(), 3);
    QCOMPARE(m_questions.messages.size(), 3);
    QCOMPARE(m_questions.messages[0].text,
             QStringLiteral("The settings cannot be saved as %1: the folder %2 does not exist.")
                 .arg(Path(QStringLiteral("missing/dir/config.bin")),
                      Path(QStringLiteral("missing/dir"))));
    QCOMPARE(m_questions.messages[0].icon, CModalQuestions::Icon::Warning);
    QVERIFY(m_questions.messages[1].text.contains(Path(QStringLiteral("no/such/folder"))));
    QVERIFY(m_questions.messages[2].text.endsWith(QStringLiteral("it is a folder.")));
    QCOMPARE(config.CurrentFileName(), good);
    QCOMPARE(LastConfig(), QFile::encodeName(good));
    // No attempt may leave a stray or temporary file beside the good one; the data folder is not
    // listed because only files are.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("good.bin")});
}

void TestStorage::failedWriteKeepsPreviousFile()
{
    const QString path = Path(QStringLiteral("keep.bin"));
    CConfiguration config(m_questions);
    config.StartUp();
    QVERIFY(config.WriteConfigFile(path));
    const QByteArray before = ReadAll(path);
    // The name now differs from the saved path, so a failed write that took over the new name
    // would show.
    config.SetCurrentFileName(QStringLiteral("/earlier/name.bin"));
    config.Slots().SetTcpPort(4242);

    // A file size limit makes the write fail part way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // 4096 bytes are far below the 90275 of a whole file, so the write must break off. Only the
    // soft limit is lowered, because an ordinary process may raise that again up to the hard one.
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = config.WriteConfigFile(path);
    // The limit is lifted before any check: a failing QVERIFY returns at once and would leave it
    // in force for the tests that follow.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);

    QVERIFY(!written);
    // The old content must survive whole, so the new bytes may not go straight over the existing
    // file.
    QCOMPARE(ReadAll(path), before);
    QCOMPARE(config.CurrentFileName(), QStringLiteral("/earlier/name.bin"));
    QCOMPARE(LastConfig(), QFile::encodeName(path));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.bin")});
}

void TestStorage::dataFolderIsPrivate()
{
    const QString folder = GetDataFolder();
    // Masking with the group and other bits must leave nothing: no one but the owner may list,
    // enter or change the folder.
    QCOMPARE(QFileInfo(folder).permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                  QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());
    QVERIFY(QFileInfo(folder).permissions().testFlag(QFile::WriteOwner));
}

// A link planted as LastConfig.txt is neither written through nor read.
void TestStorage::lastConfigNotThroughLinks()
{
    const QString victim = Path(QStringLiteral("victim.txt"));
    WriteBytes(victim, "keep");
    const QString last = GetDataFolder() + QLatin1String(kLastConfigFileName);
    // QFile::link makes last the link and victim its target.
    QVERIFY(QFile::link(victim, last));

    CConfiguration config(m_questions);
    // The expected warning must be announced before StartUp prints it, and the test fails if it
    // does not come.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(last + " is not read: it is a symbolic link"));
    config.StartUp();
    QVERIFY(config.CurrentFileName().isEmpty());
    m_questions.AnswerFile(Path(QStringLiteral("plant.bin")));
    // This answers the warning about the link, which follows the file dialog: the configuration is
    // saved, but its name is not remembered.
    m_questions.AnswerMessage(CModalQuestions::Answer::Ok);
    config.SaveAsCommand();
    QCOMPARE(m_questions.messages.size(), 1);
    QVERIFY(m_questions.messages[0].text.startsWith(last + " is a symbolic link."));
    QCOMPARE(ReadAll(victim), QByteArray("keep"));
    // The link is left in place as well, neither replaced nor removed.
    QVERIFY(QFileInfo(last).isSymLink());

    // Without the link the name is remembered again, in a file of its own.
    QFile::remove(last);
    // No message is scripted this time, since remembering the name now works.
    m_questions.AnswerFile(Path(QStringLiteral("plant.bin")));
    config.SaveAsCommand();
    QCOMPARE(LastConfig(), QFile::encodeName(Path(QStringLiteral("plant.bin"))));
    QVERIFY(!QFileInfo(last).isSymLink());
}

void TestStorage::dialogsStartInTheConfigurationsFolder()
{
    CConfiguration config(m_questions);
    config.StartUp();
    // Unnamed: the data folder.
    m_questions.AnswerFile(QString());
    config.LoadCommand();
    // The start folder is given without the closing slash that GetDataFolder returns.
    QCOMPARE(m_questions.fileRequests.last().startFolder, Path(QStringLiteral("data")));

    QVERIFY(QDir().mkpath(Path(QStringLiteral("plant/line 2"))));
    const QString saved = Path(QStringLiteral("plant/line 2/Config.bin"));
    // A usable name is written without a dialog, so this adds no file request.
    QVERIFY(config.WriteConfigFile(saved));
    m_questions.AnswerFile(QString());
    config.SaveAsCommand();
    m_questions.AnswerFile(QString());
    config.LoadCommand();
    // Request 0 is the load made while unnamed; 1 is the save and 2 the load after naming.
    for (const int i : {1, 2})
        QCOMPARE(m_questions.fileRequests[i].startFolder, Path(QStringLiteral("plant/line 2")));

    // A folder that went since: the data folder again.
    QVERIFY(QDir(Path(QStringLiteral("plant"))).removeRecursively());
    // The configuration still bears the name inside the removed folder, so the folder must be
    // checked for each dialog.
    m_questions.AnswerFile(QString());
    config.LoadCommand();
    QCOMPARE(m_questions.fileRequests.last().startFolder, Path(QStringLiteral("data")));
}

void TestStorage::oneInstanceADataFolder()
{
    const QString folder = m_dir->path() + QLatin1Char('/');
    {
        CDataFolderLock first;
        QVERIFY(first.Take(folder));
        // Another instance is turned away and told who holds the folder; the lock is per open
        // file, so a second one in this process stands for it.
        CDataFolderLock second;
        QVERIFY(!second.Take(folder));
        // Both locks belong to this process, so the holder named in the refusal is our own process
        // number.
        QVERIFY2(second.Refusal().contains(QStringLiteral("process %1").arg(::getpid())),
                 qPrintable(second.Refusal()));
    }
    // Let go with its holder.
    CDataFolderLock again;
    // Leaving the block destroyed first, and that alone frees the folder: there is no call to
    // release it.
    QVERIFY(again.Take(folder));

    // A link planted under the lock's name is not followed.
    const QDir other(m_dir->filePath(QStringLiteral("other")));
    QVERIFY(QDir().mkpath(other.path()));
    // The link points to a file that does not exist. Opening it with creation and following it
    // would make that file, which the last check rules out.
    QVERIFY(QFile::link(Path(QStringLiteral("elsewhere")),
                        other.filePath(QLatin1String(CDataFolderLock::kFileName))));
    CDataFolderLock planted;
    QVERIFY(!planted.Take(other.path() + QLatin1Char('/')));
    QVERIFY(!QFileInfo::exists(Path(QStringLiteral("elsewhere"))));
}

int RunStorageTests(int argc, char **argv)
{
    TestStorage test;
    // qExec returns 0 when every test passed, so the result can serve as an exit code.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storage.moc"
