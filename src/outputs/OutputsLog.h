#pragma once

#include <QLoggingCategory>

/// ponderix.outputs: an output that comes back, at info; one that goes down and a row a server
/// refuses for good, as warnings, each with the server's reason.
Q_DECLARE_LOGGING_CATEGORY(lcOutputs)
