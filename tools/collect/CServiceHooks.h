#pragma once

#include "service/CServiceMonitor.h"
#include "service/CServiceNotifier.h"

class CJournalOutputs;
class CMyGathra;

/// The run as the service manager sees it: made before the outputs start, so that each output's
/// state reaches the status line; ready once the collection has started; stopping when the
/// event loop ends.
class CServiceHooks
{
public:
    /// inner: the monitor the engine would have without a service manager.
    CServiceHooks(CJournalOutputs &keeping, CConnectionMonitor &inner);

    /// The monitor for the engine: inner, with the connections counted.
    CConnectionMonitor &Monitor() { return m_monitor; }
    /// After the outputs have started.
    void OutputsStarted();
    /// The collection runs: the status comes from engine from now on, until the stop.
    void Started(const CMyGathra &engine);

private:
    CJournalOutputs &m_keeping;
    CServiceMonitor m_monitor;
    CServiceNotifier m_notifier;
};
