/*
 * Answers --version and --help on standard output and ends with 0; any other start installs the
 * service log, builds the application object with the same arguments and returns what its Run
 * returns.
 */
#include "commands/ProductInfo.h"
#include "mainwnd/CGathraApp.h"
#include "service/ServiceLog.h"

#include <cstdio>
#include <cstring>

namespace {

// Answered before the window program needs a display, so that packaging and scripts can ask.
bool AnswerWithoutWindows(int argc, char **argv)
{
    // The scan starts at 1 to pass over the program name, and the first match decides: "--help
    // --version" prints the help only. Unknown arguments are skipped here and still reach
    // CGathraApp.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("ponderix %s\n", ProductInfo::kVersion);
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: ponderix [--help] [--version]\n"
                        "Collects weighing data from scale terminals (TCP or serial) into a live "
                        "LibreOffice\nCalc workbook. The window opens with the configuration used "
                        "last; Collect Data\nstarts a collection.\n\n"
                        "Options:\n"
                        "  -h, --help  Displays help and ends.\n"
                        "  --version   Displays version information and ends.\n");
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (AnswerWithoutWindows(argc, argv))
        return 0;
    ServiceLog::Install();
    CGathraApp app(argc, argv);
    return app.Run();
}
