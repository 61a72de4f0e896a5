#include "engine/EngineLog.h"

// Debug is off unless QT_LOGGING_RULES turns it on; info and above are on.
Q_LOGGING_CATEGORY(lcEngine, "ponderix.engine", QtInfoMsg)
