/*
 * Checks the identity that the application object gives the process, and the search for the files
 * a LibreOffice program folder must hold. The first test builds nothing itself: it reads what the
 * CGathraApp made in main has already set. The second fills an empty folder and asks again.
 * RunAppTests hands both to the common test program.
 */
#include "mainwnd/CGathraApp.h"
#include "mainwnd/SpreadsheetRuntime.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QTemporaryDir>
#include <QTest>

class TestApp : public QObject
{
    Q_OBJECT

private slots:
    void names();
    void spreadsheetRuntime();
};

void TestApp::names()
{
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Veltmark Scales"));
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("2.5.1.0"));
    // The executable's name, the caption of messages that have none.
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("tst_mainwnd"));
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("ponderix"));
    const QIcon icon = QGuiApplication::windowIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.pixmap(48, 48).size(), QSize(48, 48));
}

void TestApp::spreadsheetRuntime()
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    QStringList missing = SpreadsheetRuntime::Missing(dir.path(), QString());
    // The folder is still empty, so each of the five names created below is reported.
    QCOMPARE(missing.size(), 5);
    QVERIFY(missing.contains(folder.filePath(QStringLiteral("soffice.bin"))));

    for (const char *name :
         {"soffice.bin", "fundamentalrc", "unorc", "types.rdb", "libuno_cppu.so.3"}) {
        QFile file(folder.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    }
    QCOMPARE(SpreadsheetRuntime::Missing(dir.path(), QString()), QStringList());
    // A program named in the installation settings replaces the folder's own.
    QCOMPARE(SpreadsheetRuntime::Missing(dir.path(), QStringLiteral("/nonexistent/soffice")),
             QStringList{QStringLiteral("/nonexistent/soffice")});
    // The list still holds the result for the empty folder; the later calls did not change it.
    QVERIFY(SpreadsheetRuntime::Message(missing).contains(missing.first()));
}

int RunAppTests(int argc, char **argv)
{
    TestApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app.moc"
