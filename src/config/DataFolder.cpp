#include "config/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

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
    // Created private: rows and workbooks are nobody else's, and no one else can plant links.
    // A folder that exists keeps its mode. A failure shows later, when a file cannot be
    // written there.
    if (!QFileInfo::exists(folder) && QDir().mkpath(QFileInfo(folder).absolutePath()))
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return folder + QLatin1Char('/');
}
