#pragma once

#include <QLoggingCategory>

/// ponderix.journal: the journal opened (where, for which collector) at info; a journal that
/// cannot be opened or written, as a warning.
Q_DECLARE_LOGGING_CATEGORY(lcJournal)
