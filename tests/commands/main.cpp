#include <QApplication>
#include <QStandardPaths>

int RunCommandTests(int argc, char **argv);
int RunCollectionControlTests(int argc, char **argv);

// One program for the commands library: each test class runs in turn.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    int failures = 0;
    for (auto run : {RunCommandTests, RunCollectionControlTests})
        failures += run(argc, argv);
    return failures;
}
