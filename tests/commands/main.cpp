#include "TestMain.h"

#include <QApplication>

int RunCommandTests(int argc, char **argv);
int RunCollectionControlTests(int argc, char **argv);

// One program for the commands library: each test class runs in turn.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return RunTestClasses(argc, argv, {RunCommandTests, RunCollectionControlTests});
}
