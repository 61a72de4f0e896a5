#include "TestMain.h"
#include "mainwnd/CGathraApp.h"

int RunPageTests(int argc, char **argv);
int RunMainWindowTests(int argc, char **argv);
int RunAppTests(int argc, char **argv);
int RunWindowCommandTests(int argc, char **argv);

// One program for the main window library, run inside the program's own application object.
int main(int argc, char **argv)
{
    CGathraApp app(argc, argv);
    return RunTestClasses(argc, argv,
                          {RunPageTests, RunMainWindowTests, RunAppTests, RunWindowCommandTests});
}
