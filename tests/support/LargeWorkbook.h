#pragma once

#include <QString>

/// Writes a workbook of sheets sheets holding rows rows each (the five cells of a simple-mode
/// row), in blocks of 100 rows as the row writer sends them, and saves it once at path. A
/// headless LibreOffice on profile (a folder of its own) does it and is ended afterwards.
/// Returns why it failed, or an empty text.
QString MakeLargeWorkbook(const QString &path, int sheets, int rows, const QString &profile);
