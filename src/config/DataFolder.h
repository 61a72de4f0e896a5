#pragma once

#include <QString>

/// The folder for LastConfig.txt, auto-saved workbooks and the workbook file choice, ending in a
/// separator: $PONDERIX_DATA_DIR when set, else "Ponderix" in the user's documents folder.
/// Created when missing. Empty when no documents folder can be named, so names built on it
/// are relative to the current folder.
QString GetDataFolder();

inline constexpr char kLastConfigFileName[] = "LastConfig.txt";
