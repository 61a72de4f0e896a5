#pragma once

#include <QLoggingCategory>

/// ponderix.spreadsheet: how LibreOffice was reached (started, joined, refused pipes, leftovers
/// removed), every call it refused with its reason at info, and the moment it was found gone,
/// with why, as a warning.
Q_DECLARE_LOGGING_CATEGORY(lcSpreadsheet)
