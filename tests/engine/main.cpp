#include "TestMain.h"

#include <QCoreApplication>

int RunParsingTests(int argc, char **argv);
int RunEngineTests(int argc, char **argv);
int RunSheetChoiceTests(int argc, char **argv);
int RunUnwrittenFileTests(int argc, char **argv);
int RunRecordFilterTests(int argc, char **argv);

// One program for the engine library: each test class runs in turn.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return RunTestClasses(argc, argv,
                          {RunParsingTests, RunRecordFilterTests, RunEngineTests,
                           RunSheetChoiceTests, RunUnwrittenFileTests});
}
