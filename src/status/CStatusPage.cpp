/*
 * Starts the server first and makes the publisher only once it listens, so with the page off or
 * its port taken there is no publisher and SetEngine does nothing.
 */
#include "status/CStatusPage.h"

bool CStatusPage::Start(const CInstallSettings &settings, SCollectorInfo collector,
                        const CKeepingStatus *keeping)
{
    SStatusStart start = StartStatusServer(settings, m_board);
    m_line = start.line;
    if (start.refused)
        return false;
    if (!start.server)
        return true;
    m_server = std::move(start.server);
    m_publisher = std::make_unique<CStatusPublisher>(m_board, std::move(collector), keeping);
    m_publisher->Start();
    return true;
}

void CStatusPage::SetEngine(const CMyGathra *engine)
{
    if (m_publisher)
        m_publisher->SetEngine(engine);
}
