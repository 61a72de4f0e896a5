#pragma once

#include "engine/RunStatus.h"

#include <QObject>
#include <QTimer>

#include <chrono>

class CMyGathra;

/// Publishes the engine's snapshot to a board once a second, on the engine's thread: a reader
/// on another thread sees how old the latest one is, and so whether that thread is behind.
class CStatusPublisher : public QObject
{
    Q_OBJECT
public:
    static constexpr auto kPeriod = std::chrono::seconds(1);

    /// keeping may be nullptr (no journal, no outputs); none is owned.
    CStatusPublisher(CStatusBoard &board, SCollectorInfo collector,
                     const CKeepingStatus *keeping = nullptr, QObject *parent = nullptr);

    /// The engine of the run, or nullptr between runs; publishes at once.
    void SetEngine(const CMyGathra *engine);
    void Start();
    void Stop() { m_timer.stop(); }
    /// Takes and publishes a snapshot now.
    void PublishNow();

private:
    CStatusBoard &m_board;
    SCollectorInfo m_collector;
    const CKeepingStatus *m_keeping = nullptr;
    const CMyGathra *m_engine = nullptr;
    QTimer m_timer;
};
