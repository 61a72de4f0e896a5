/*
 * Checks what is done with a setting once read: a port falls back to its default or is refused
 * with a message, and a secret file is read only if its type, owner and mode allow it. Both tests
 * are driven by rows and build real files in a temporary folder, because the outcome for secrets
 * depends on what the file system reports. Rows that need a root process are skipped elsewhere.
 * The wording of the errors is part of what is checked.
 */
#include "config/CInstallSettings.h"
#include "config/SettingsCheck.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class TestSettingsCheck : public QObject
{
    Q_OBJECT
private slots:
    void wholeNumber_data();
    void wholeNumber();
    void secretFile_data();
    void secretFile();
};

void TestSettingsCheck::wholeNumber_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qint64>("want"); // -1: refused
    // How a number is read is CInstallSettings::WholeNumber's: here, what is done with it.
    QTest::newRow("missing") << QByteArray() << qint64(1883);
    // A key with nothing after the equals sign counts as not set and gets the default, unlike text
    // that is no number.
    QTest::newRow("empty") << QByteArrayLiteral("Port=") << qint64(1883);
    QTest::newRow("in range") << QByteArrayLiteral("Port=8883") << qint64(8883);
    QTest::newRow("highest") << QByteArrayLiteral("Port=65535") << qint64(65535);
    QTest::newRow("not a number") << QByteArrayLiteral("Port=abc") << qint64(-1);
    // 99999 is a whole number but lies above 65535; it gets the same message as text that is no
    // number.
    QTest::newRow("too high") << QByteArrayLiteral("Port=99999") << qint64(-1);
}

void TestSettingsCheck::wholeNumber()
{
    QFETCH(QByteArray, line);
    QFETCH(qint64, want);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ponderix.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // For the "missing" row line is empty, which leaves the section in place without a Port key.
    file.write("[MQTT]\n" + line + '\n');
    file.close();
    const Result<qint64> got =
        SettingsCheck::WholeNumber(CInstallSettings(path), "MQTT/Port", 1, 65535, 1883);
    if (want >= 0) {
        QVERIFY2(got.Ok(), qPrintable(got.Error()));
        QCOMPARE(got.Value(), want);
        return;
    }
    QVERIFY(!got.Ok());
    // The message quotes the setting as it stands in the file, for example "[MQTT] Port=99999 is
    // refused: ...", so line must be written without blanks around the equals sign.
    QCOMPARE(got.Error(), QStringLiteral("[MQTT] %1 is refused: it must be a whole number from 1"
                                         " to 65535")
                              .arg(QString::fromLatin1(line)));
}

void TestSettingsCheck::secretFile_data()
{
    QTest::addColumn<QString>("kind"); // file, link, folder, fifo, stranger's, root's...
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("rootsGroup"); // SecretReaders::RootsGroup, else OwnerOnly
    QTest::addColumn<QString>("error");   // empty: read
    QTest::newRow("owner only") << "file" << 0600 << false << QString();
    QTest::newRow("owner read only") << "file" << 0400 << false << QString();
    QTest::newRow("others read") << "file" << 0644 << false << "its mode 0644 lets others read it";
    QTest::newRow("group reads") << "file" << 0640 << false
                                 << "its mode 0640 lets its group read it";
    // The group may read only when the caller allows RootsGroup and the file is root's; 0640
    // without that permission is refused above.
    QTest::newRow("root's group reads a root's key") << "file" << 0440 << true << QString();
    QTest::newRow("root reads its key of another group")
        << "root's, another group" << 0440 << true << QString();
    // An error is expected, so this row is not skipped for ordinary users: reading by others is
    // refused under RootsGroup too.
    QTest::newRow("others read a root's key")
        << "file" << 0444 << true << "its mode 0444 lets others read it";
    // The target alone would be accepted, so the refusal must come from the link itself.
    QTest::newRow("link to a good file") << "link" << 0600 << false << "it is a symbolic link";
    QTest::newRow("folder") << "folder" << 0700 << false << "it is not a regular file";
    // A plain blocking open of a fifo for reading waits for a writer, and none comes here: the
    // type has to be found out without such a wait.
    QTest::newRow("fifo") << "fifo" << 0600 << false << "it is not a regular file";
    QTest::newRow("another user's") << "stranger's" << 0600 << false << "it belongs to user 65534";
    QTest::newRow("missing") << "none" << 0600 << false
                             << "cannot be read (No such file or directory)";
}

void TestSettingsCheck::secretFile()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(bool, rootsGroup);
    QFETCH(QString, error);
    if (rootsGroup && error.isEmpty() && ::geteuid() != 0)
        QSKIP("only root's files may be read by their group");
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real"));
    const QString path = dir.filePath(QStringLiteral("secret"));
    // The POSIX calls below take bytes in the file system's encoding; the named arrays keep the
    // constData() pointers valid.
    const QByteArray real8 = QFile::encodeName(real), path8 = QFile::encodeName(path);
    QFile file(real);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("weigh-it\n");
    file.close();
    // The mode is set after writing, since a mode such as 0400 would keep an ordinary user from
    // opening the file to write. chmod also ignores the umask, so the mode is exact.
    QCOMPARE(::chmod(real8.constData(), mode_t(mode)), 0);
    // These kinds move the prepared file to the tested path. The others build something else
    // there, and "none" matches no branch, so nothing exists at path.
    if (kind == QLatin1String("file") || kind == QLatin1String("stranger's") ||
        kind == QLatin1String("root's, another group"))
        QVERIFY(QFile::rename(real, path));
    else if (kind == QLatin1String("link"))
        QCOMPARE(::symlink(real8.constData(), path8.constData()), 0);
    else if (kind == QLatin1String("folder"))
        QCOMPARE(::mkdir(path8.constData(), mode_t(mode)), 0);
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(path8.constData(), mode_t(mode)), 0);
    // The && lets chown run for this kind only; the next check keeps owner 0 and changes just the
    // group.
    if (kind == QLatin1String("stranger's") && ::chown(path8.constData(), 65534, 65534) != 0)
        QSKIP("only root can give a file to another user");
    if (kind == QLatin1String("root's, another group") &&
        (::geteuid() != 0 || ::chown(path8.constData(), 0, 65534) != 0))
        QSKIP("only root keeps a key for another group");

    const Result<QByteArray> got =
        SettingsCheck::ReadSecretFile(path, "the password file", 64 * 1024,
                                      rootsGroup ? SettingsCheck::SecretReaders::RootsGroup
                                                 : SettingsCheck::SecretReaders::OwnerOnly);
    if (error.isEmpty()) {
        QVERIFY2(got.Ok(), qPrintable(got.Error()));
        // The line end comes back too: the content is returned as it is, not trimmed.
        QCOMPARE(got.Value(), QByteArrayLiteral("weigh-it\n"));
        return;
    }
    QVERIFY(!got.Ok());
    QVERIFY2(got.Error().startsWith(QStringLiteral("the password file ") + path + QLatin1Char(' ')),
             qPrintable(got.Error()));
    QVERIFY2(got.Error().contains(error), qPrintable(got.Error()));
    // An error may end up in a log or on a screen, so it must not carry the secret.
    QVERIFY(!got.Error().contains(QStringLiteral("weigh-it")));
}

int RunSettingsCheckTests(int argc, char **argv)
{
    TestSettingsCheck test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingscheck.moc"
