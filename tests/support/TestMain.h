#pragma once

#include <QStandardPaths>

#include <initializer_list>

/// One test class's run, as QTest::qExec of it.
using TestClassRun = int (*)(int argc, char **argv);

/// The body of a test program that holds several test classes: paths in test mode, so that no
/// test writes into a real home, then each class in turn; the number of failures.
inline int RunTestClasses(int argc, char **argv, std::initializer_list<TestClassRun> runs)
{
    QStandardPaths::setTestModeEnabled(true);
    int failures = 0;
    for (const TestClassRun run : runs)
        failures += run(argc, argv);
    return failures;
}
