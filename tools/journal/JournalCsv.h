#pragma once

#include "journal/JournalRow.h"

#include <QByteArray>

#include <vector>

/// The header line of an export, ending in CRLF.
QByteArray JournalCsvHeader();
/// One line per row, quoted where needed, ending in CRLF. Texts are UTF-8 with control bytes
/// escaped; values take as many columns as the row has, and the slot is the last column.
QByteArray JournalCsvLine(const SJournalRow &row);
