/*
 * Starts each of the five programs with --version in an environment stripped of display and data
 * folder, and compares the whole of standard output with the expected line. version_data supplies
 * the program paths, and version runs once for each.
 */
#include "ProductVersion.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

class TestVersion : public QObject
{
    Q_OBJECT
private slots:
    void version_data();
    void version();
};

void TestVersion::version_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("window program") << QStringLiteral(PONDERIX_WINDOW_PROGRAM);
    QTest::newRow("collector") << QStringLiteral(PONDERIX_COLLECT);
    QTest::newRow("config tool") << QStringLiteral(PONDERIX_CONFIG_TOOL);
    QTest::newRow("journal tool") << QStringLiteral(PONDERIX_JOURNAL_TOOL);
    QTest::newRow("terminal") << QStringLiteral(PONDERIX_TERMINAL);
}

// Answered on standard output with status 0 and nothing else done: the packaging runs each
// program this way on a machine without a display, a data folder or settings.
void TestVersion::version()
{
    QFETCH(QString, program);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // With xcb chosen and no display to connect to, a program that set up its window system before
    // answering would abort here.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("PONDERIX_DATA_DIR"), QStringLiteral("/nonexistent/data"));
    process.setProcessEnvironment(environment);
    process.start(program, {QStringLiteral("--version")});
    QVERIFY(process.waitForFinished(10000));
    // Checked before the exit code, which means something only after a normal exit.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // For a program file named p the line is "p", a space, the version and a line feed; any
    // further output fails the comparison.
    const QString expected =
        QFileInfo(program).fileName() + QLatin1Char(' ') + QStringLiteral(PONDERIX_VERSION) + '\n';
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), expected);
}

QTEST_GUILESS_MAIN(TestVersion)
#include "tst_version.moc"
