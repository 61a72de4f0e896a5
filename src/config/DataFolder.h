#pragma once

#include "config/Result.h"

#include <QByteArray>
#include <QString>

class CInstallSettings;

/// The folder for LastConfig.txt, auto-saved workbooks and the workbook file choice, ending in a
/// separator: $PONDERIX_DATA_DIR when set, else "Ponderix" in the user's documents folder.
/// Created when missing. Empty when no documents folder can be named, so names built on it
/// are relative to the current folder.
QString GetDataFolder();

/// Whether the program may use folder (from GetDataFolder) at start. Another user who can add
/// names to it can plant links and files under the names the program opens there, so a folder
/// that group or others may write to, or that belongs to another user, is refused unless the
/// installation settings say it is shared ([Collector] SharedDataFolder=true). The error says
/// which folder and what to do.
Result<void> CheckDataFolder(const QString &folder, const CInstallSettings &settings);

/// Opens a file of the data folder as open(2) would with flags (no O_TRUNC), close-on-exec and
/// never through a symbolic link. What is found under the name must be a regular file of this
/// user with no other name; otherwise it is closed and -1 is returned, with errno set (ENOENT
/// when there is none) and why saying why, to follow the file's name.
int OpenDataFile(const QString &path, int flags, QString &why);

/// Writes a file of the data folder whole, never through a link: a new file made beside it is
/// renamed over the name, which replaces a link rather than its target.
bool WriteDataFile(const QString &path, const QByteArray &bytes);

inline constexpr char kLastConfigFileName[] = "LastConfig.txt";
