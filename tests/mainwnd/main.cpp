#include "CGathraApp.h"

#include <QStandardPaths>

int RunPageTests(int argc, char **argv);
int RunMainWindowTests(int argc, char **argv);
int RunAppTests(int argc, char **argv);
int RunWindowCommandTests(int argc, char **argv);

// One program for the main window library, run inside the program's own application object.
int main(int argc, char **argv)
{
    CGathraApp app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    int failures = 0;
    for (auto run : {RunPageTests, RunMainWindowTests, RunAppTests, RunWindowCommandTests})
        failures += run(argc, argv);
    return failures;
}
