/*
 * Builds a fresh snapshot of the engine at each timer tick, adds the collector, journal and output
 * status, and hands it to the board.
 */
#include "engine/CStatusPublisher.h"

#include "engine/CMyGathra.h"

CStatusPublisher::CStatusPublisher(CStatusBoard &board, SCollectorInfo collector,
                                   const CKeepingStatus *keeping, QObject *parent)
    : QObject(parent)
    , m_board(board)
    , m_collector(std::move(collector))
    , m_keeping(keeping)
{
    m_timer.setInterval(kPeriod);
    connect(&m_timer, &QTimer::timeout, this, &CStatusPublisher::PublishNow);
}

void CStatusPublisher::SetEngine(const CMyGathra *engine)
{
    // Set before publishing, so that nullptr puts out an empty run at once and later ticks no
    // longer touch the former engine.
    m_engine = engine;
    PublishNow();
}

void CStatusPublisher::Start()
{
    PublishNow();
    m_timer.start();
}

void CStatusPublisher::PublishNow()
{
    auto snapshot =
        std::make_shared<SRunSnapshot>(m_engine ? m_engine->Snapshot() : SRunSnapshot{});
    snapshot->collector = m_collector;
    if (m_keeping) {
        snapshot->journal = m_keeping->JournalStatus();
        snapshot->outputs = m_keeping->OutputsStatus();
    }
    snapshot->taken = QDateTime::currentDateTime();
    // Unlike the wall time above, this gives an age that a changed system clock cannot distort.
    snapshot->takenSteady = std::chrono::steady_clock::now();
    m_board.Publish(std::move(snapshot));
}
