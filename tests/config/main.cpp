#include "TestMain.h"

#include <QCoreApplication>

int RunSlotTests(int argc, char **argv);
int RunConfigFileTests(int argc, char **argv);
int RunStorageTests(int argc, char **argv);
int RunPasscodeTests(int argc, char **argv);
int RunExtensionTests(int argc, char **argv);
int RunSettingsCheckTests(int argc, char **argv);

// One program for the configuration library: each test class runs in turn.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return RunTestClasses(argc, argv,
                          {RunSlotTests, RunConfigFileTests, RunStorageTests, RunPasscodeTests,
                           RunExtensionTests, RunSettingsCheckTests});
}
