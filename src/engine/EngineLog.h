#pragma once

#include <QLoggingCategory>

/// ponderix.engine: a run's start and stop, links the engine reconnects, rows kept in the
/// unwritten-rows file, blocks the spreadsheet refused and workbook saves, at info; warnings for
/// what loses the run's footing (the spreadsheet gone, a full unwritten-rows file).
Q_DECLARE_LOGGING_CATEGORY(lcEngine)
