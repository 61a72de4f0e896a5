/*
 * Builds the application and returns Run's result as exit code.
 */
#include "mainwnd/CGathraApp.h"

int main(int argc, char **argv)
{
    CGathraApp app(argc, argv);
    return app.Run();
}
