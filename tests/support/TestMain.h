#pragma once

#include <QStandardPaths>

#include <csignal>
#include <initializer_list>

/// Qt Test takes SIGPIPE for a crash unless something handles it already. The programs ignore it
/// (a write to the pipe of a LibreOffice that died must fail, not end the run), and so must a test
/// that talks to LibreOffice in its own process.
inline void IgnoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

/// One test class's run, as QTest::qExec of it.
using TestClassRun = int (*)(int argc, char **argv);

/// The body of a test program that holds several test classes: paths in test mode, so that no
/// test writes into a real home, then each class in turn; the number of failures.
inline int RunTestClasses(int argc, char **argv, std::initializer_list<TestClassRun> runs)
{
    QStandardPaths::setTestModeEnabled(true);
    IgnoreBrokenPipes();
    int failures = 0;
    for (const TestClassRun run : runs)
        failures += run(argc, argv);
    return failures;
}
