#include <QApplication>
#include <QStandardPaths>

int RunSelectFieldTests(int argc, char **argv);
int RunTestConnectionTests(int argc, char **argv);

// One program for the field definition windows: each test class runs in turn.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    int failures = 0;
    for (auto run : {RunSelectFieldTests, RunTestConnectionTests})
        failures += run(argc, argv);
    return failures;
}
