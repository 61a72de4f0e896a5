#pragma once

#include "engine/CForwardingMonitor.h"

#include <vector>

/// A monitor that passes every call on to another and keeps which connections are up, for the
/// status a service manager shows: a link the engine calls connected is up until it calls it
/// disconnected; data alone do not lift a known disconnection.
class CServiceMonitor : public CForwardingMonitor
{
public:
    explicit CServiceMonitor(CConnectionMonitor &inner)
        : CForwardingMonitor(inner)
    {}

    int Count() const { return int(m_up.size()); }
    int UpCount() const;

    void SetConnectionCount(int n) override;
    bool MarkDisconnected(int i) override;
    bool MarkConnected(int i) override;

private:
    void Note(int i, bool up);

    std::vector<bool> m_up;
};
