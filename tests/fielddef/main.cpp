#include "TestMain.h"

#include <QApplication>

int RunSelectFieldTests(int argc, char **argv);
int RunTestConnectionTests(int argc, char **argv);

// One program for the field definition windows: each test class runs in turn.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return RunTestClasses(argc, argv, {RunSelectFieldTests, RunTestConnectionTests});
}
