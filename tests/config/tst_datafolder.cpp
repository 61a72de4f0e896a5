/*
 * Plants links, a FIFO or a foreign file in a fresh temporary data folder, then runs the
 * configuration library's own calls on it and checks both the refusal and its wording. The first
 * test crosses the names opened in the folder with the kinds of plant; the second varies the
 * folder's mode, owner and shared setting; the last looks at the process's open descriptors. The
 * tests share only the fixture's folder, which is rebuilt before each data row, so no plant
 * reaches the next row. Rows that need a file or folder of another user are skipped unless the
 * test runs as root.
 */
#include "CScriptedQuestions.h"
#include "Descriptors.h"
#include "FileBytes.h"
#include "config/CConfiguration.h"
#include "config/CDataFolderLock.h"
#include "config/CInstallSettings.h"
#include "config/DataFolder.h"
#include "engine/CUnwrittenRows.h"
#include "journal/JournalSettings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class EFile { CollectorId, LastConfig, UnwrittenRows, Lock };
enum class EPlant { SymbolicLink, HardLink, Fifo, OthersFile };

// Any user but the one the test runs as; only root can give a file away.
constexpr uid_t kOtherUser = 65534;

// Fixed so that the file name planted for the unwritten rows is the one Begin() arrives at when it
// is given the same start time.
const QDateTime kRunStart(QDate(2026, 3, 4), QTime(5, 6, 7));

} // namespace

// What another user who may write to the data folder can plant under the names Ponderix
// opens there, and whether the folder is refused so that nobody can.
class TestDataFolder : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void plantedFileRefused_data();
    void plantedFileRefused();
    void folderOthersMayWriteRefused_data();
    void folderOthersMayWriteRefused();
    void filesAreNotInherited();

private:
    QString Path(const QString &name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Ends in a slash: the tests append file names to it directly, and the expected messages
    // contain it in this form.
    QString m_folder;
    CScriptedQuestions m_questions;
};

// Qt Test runs this before every data row, and a failed check here keeps that row from running.
// Assigning the new directory deletes the previous one with all that was planted in it.
void TestDataFolder::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = Path(QStringLiteral("data")) + QLatin1Char('/');
    QVERIFY(QDir().mkdir(m_folder));
    // CConfiguration is given no folder by the test, so it has to learn of this one from the
    // environment.
    qputenv("PONDERIX_DATA_DIR", QFile::encodeName(m_folder));
}

void TestDataFolder::plantedFileRefused_data()
{
    QTest::addColumn<EFile>("file");
    QTest::addColumn<EPlant>("plant");
    QTest::addColumn<QString>("why");
    const std::pair<const char *, EFile> files[] = {{"collector id", EFile::CollectorId},
                                                    {"last configuration", EFile::LastConfig},
                                                    {"unwritten rows", EFile::UnwrittenRows},
                                                    {"lock", EFile::Lock}};
    const std::tuple<const char *, EPlant, QString> plants[] = {
        {"symbolic link", EPlant::SymbolicLink, QStringLiteral("it is a symbolic link")},
        {"hard link", EPlant::HardLink, QStringLiteral("it has other names (hard links)")},
        {"fifo", EPlant::Fifo, QStringLiteral("it is not a regular file")},
        {"another user's file", EPlant::OthersFile,
         QStringLiteral("it belongs to user %1").arg(kOtherUser)}};
    // Four files times four plants make 16 rows, named like "lock, fifo".
    for (const auto &[fileName, file] : files)
        for (const auto &[plantName, plant, why] : plants)
            QTest::addRow("%s, %s", fileName, plantName) << file << plant << why;
}

// Each is refused with a line naming it and why; what it leads to is neither read nor changed.
void TestDataFolder::plantedFileRefused()
{
    QFETCH(EFile, file);
    QFETCH(EPlant, plant);
    QFETCH(QString, why);
    const QString name = file == EFile::CollectorId  ? QLatin1String(kCollectorIdFileName)
                         : file == EFile::LastConfig ? QLatin1String(kLastConfigFileName)
                         : file == EFile::Lock       ? QLatin1String(CDataFolderLock::kFileName)
                                                     : CUnwrittenRows::FileName(kRunStart);
    const QString path = m_folder + name;
    const QByteArray secret = "root only\n";
    // Lies beside the data folder, not in it, so a link planted in the folder leads outside.
    const QString victim = Path(QStringLiteral("victim"));
    WriteBytes(victim, secret);
    switch (plant) {
    case EPlant::SymbolicLink:
        QVERIFY(QFile::link(victim, path));
        break;
    case EPlant::HardLink:
        QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(path).constData()),
                 0);
        break;
    case EPlant::Fifo:
        // Opened as if it were a file, it would hold the program until someone opens its end.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case EPlant::OthersFile:
        // Skips this row only; the other plants are still tested without root.
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        WriteBytes(path, secret);
        QCOMPARE(::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0);
        break;
    }
    // The path and the reason are escaped because both can hold characters special to a pattern,
    // such as the dot in a file name or the brackets in "(hard links)".
    const QRegularExpression said(QLatin1Char('^') + QRegularExpression::escape(path) +
                                  QStringLiteral(" is not read: ") +
                                  QRegularExpression::escape(why));

    switch (file) {
    case EFile::CollectorId: {
        // Has to be set before the call that warns. The test also fails if the warning never
        // comes, so this checks the message as well as silencing it.
        QTest::ignoreMessage(QtWarningMsg, said);
        const QString id =
            CollectorId(CInstallSettings(Path(QStringLiteral("none.conf"))), m_folder);
        QVERIFY2(id.isEmpty(), qPrintable(id));
        break;
    }
    case EFile::LastConfig: {
        QTest::ignoreMessage(QtWarningMsg, said);
        CConfiguration config(m_questions);
        config.StartUp();
        QVERIFY2(config.CurrentFileName().isEmpty(), qPrintable(config.CurrentFileName()));
        break;
    }
    case EFile::UnwrittenRows: {
        CUnwrittenRows rows;
        rows.Begin(m_folder, kRunStart);
        // Begin() returns nothing that is checked here: the refusal shows as a failed Append(),
        // and the reason is then fetched with TakeNotice().
        QVERIFY(!rows.Append(1, "scale", {}, "12.5 kg", {}));
        const QString notice = rows.TakeNotice();
        QVERIFY2(notice.contains(path + QStringLiteral(": ") + why), qPrintable(notice));
        break;
    }
    case EFile::Lock: {
        CDataFolderLock lock;
        QVERIFY(!lock.Take(m_folder));
        QVERIFY2(lock.Refusal().contains(path + QStringLiteral(" cannot be used: ") + why),
                 qPrintable(lock.Refusal()));
        break;
    }
    }
    // For both kinds of link, the planted name leads to this file, so anything written through it
    // would show here.
    QCOMPARE(ReadAll(victim), secret);
}

void TestDataFolder::folderOthersMayWriteRefused_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("shared"); // [Collector] SharedDataFolder; empty: not set
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<QString>("why"); // empty: the folder is taken

    QTest::newRow("private") << 0700 << QByteArray() << false << QString();
    QTest::newRow("readable by all") << 0755 << QByteArray() << false << QString();
    QTest::newRow("group writes") << 0770 << QByteArray() << false
                                  << QStringLiteral("can be written by its group (mode 0770)");
    QTest::newRow("others write") << 0703 << QByteArray() << false
                                  << QStringLiteral("can be written by others (mode 0703)");
    QTest::newRow("sticky, like /tmp")
        << 01777 << QByteArray() << false << QStringLiteral("can be written by others (mode 1777)");
    QTest::newRow("shared on purpose") << 0777 << QByteArray("true") << false << QString();
    // A value of "no" must leave the folder as strictly judged as no setting at all.
    QTest::newRow("shared: no") << 0770 << QByteArray("no") << false
                                << QStringLiteral("can be written by its group");
    QTest::newRow("another user's")
        << 0700 << QByteArray() << true << QStringLiteral("belongs to user %1").arg(kOtherUser);
}

void TestDataFolder::folderOthersMayWriteRefused()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, shared);
    QFETCH(bool, otherOwner);
    QFETCH(QString, why);
    const QByteArray folder = QFile::encodeName(m_folder);
    // Sets the exact mode, which mkdir would not do because the umask takes bits away.
    QCOMPARE(::chmod(folder.constData(), mode_t(mode)), 0);
    if (otherOwner) {
        if (::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        QCOMPARE(::chown(folder.constData(), kOtherUser, kOtherUser), 0);
    }
    const QString conf = Path(QStringLiteral("ponderix.conf"));
    WriteBytes(conf,
               shared.isEmpty() ? QByteArray() : "[Collector]\nSharedDataFolder=" + shared + '\n');

    const Result<void> check = CheckDataFolder(m_folder, CInstallSettings(conf));
    if (why.isEmpty()) {
        QVERIFY2(check.Ok(), qPrintable(check.Error()));
        return;
    }
    QVERIFY(!check.Ok());
    // The refusal has to give the folder with the reason, and also the setting and the
    // configuration file in which sharing can be allowed.
    for (const QString &part : {m_folder + QLatin1Char(' ') + why,
                                QStringLiteral("[Collector] SharedDataFolder=true in ") + conf})
        QVERIFY2(check.Error().contains(part), qPrintable(check.Error()));
}

// LibreOffice, which Ponderix starts, must inherit neither: it would hold the folder's lock
// after Ponderix ended, and could write rows of its own.
void TestDataFolder::filesAreNotInherited()
{
    const QSet<int> before = OpenDescriptors();
    CUnwrittenRows rows;
    rows.Begin(m_folder, kRunStart);
    QVERIFY(rows.Append(1, "scale", {}, "12.5 kg", {}));
    CDataFolderLock lock;
    QVERIFY(lock.Take(m_folder));
    // One descriptor for the rows and one for the lock, both objects still being alive. Without
    // this count, the next check would also pass if nothing had been opened.
    QCOMPARE((OpenDescriptors() - before).size(), 2);
    QCOMPARE(InheritedSince(before), QList<int>());
}

QTEST_GUILESS_MAIN(TestDataFolder)
#include "tst_datafolder.moc"
