#include "DataFolder.h"

#include <QDir>
#include <QStandardPaths>

QString GetDataFolder()
{
    QString folder = qEnvironmentVariable("PONDERIX_DATA_DIR");
    if (folder.isEmpty()) {
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (documents.isEmpty())
            return {};
        QDir().mkpath(documents);
        folder = documents + QStringLiteral("/Ponderix");
    }
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    QDir().mkpath(folder); // a failure shows later, when a file cannot be written there
    return folder + QLatin1Char('/');
}
