#include "CGathraApp.h"

#include "CGathraDlg.h"
#include "ProductInfo.h"

#include <QIcon>

CGathraApp::CGathraApp(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // The application name stays the executable's: it is the caption of messages without one.
    // No display name, which the desktop would append to every window title.
    setOrganizationName(QLatin1String(ProductInfo::kOrganization));
    setApplicationVersion(QLatin1String(ProductInfo::kVersion));
    setDesktopFileName(QLatin1String(ProductInfo::kDesktopName));
    setWindowIcon(ProgramIcon());
}

int CGathraApp::Run()
{
    CGathraDlg window;
    window.exec();
    return 0;
}

QIcon CGathraApp::ProgramIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/ponderix-%1.png").arg(size), QSize(size, size));
    return icon;
}
