/*
 * Holds the rules and shared state behind a run's status display. The publishing thread hands a
 * snapshot to the board, which extends each connection's weight trend from it and then makes it
 * the latest. Readers take the snapshot or a copy of the trend under the same mutex, and can go on
 * using what they got after the lock is released.
 */
#include "engine/RunStatus.h"

#include <algorithm>

namespace {

// A data string seen within this much of a snapshot gives its connection a trend point: a
// terminal that sends several a second gets one, one that fell silent none.
constexpr qint64 kTrendFreshMs = 1500;

} // namespace

const char *LinkStateName(LinkState state)
{
    switch (state) {
    case LinkState::Disconnected:
        return "disconnected";
    case LinkState::Connected:
        return "connected";
    case LinkState::Data:
        return "data";
    }
    return "disconnected";
}

LinkState ConnectionState(bool linkUp, bool dataFresh)
{
    if (!linkUp)
        return LinkState::Disconnected;
    return dataFresh ? LinkState::Data : LinkState::Connected;
}

void SDelayHistogram::Add(double seconds)
{
    // The counts are cumulative, so there is no break at the first match: 0.03 s raises the nine
    // bounds from 0.05 up. A delay above 30 s shows only in count and sumSeconds.
    for (size_t k = 0; k < kBounds.size(); ++k)
        if (seconds <= kBounds[k])
            ++below[k];
    ++count;
    sumSeconds += seconds;
}

std::optional<double> WeightOf(const QList<QByteArray> &values)
{
    if (values.isEmpty())
        return std::nullopt;
    bool ok = false;
    // Reads a point as the decimal sign whatever the locale: " 12.5 " gives 12.5, while "12,5" or
    // an empty value gives nothing.
    const double weight = values.first().trimmed().toDouble(&ok);
    return ok ? std::optional(weight) : std::nullopt;
}

void CStatusBoard::Publish(std::shared_ptr<const SRunSnapshot> snapshot)
{
    if (!snapshot)
        return;
    const qint64 now = snapshot->taken.toMSecsSinceEpoch();
    const qint64 oldest = now - std::chrono::milliseconds(kTrendSpan).count();
    const std::lock_guard lock(m_mutex);
    if (!m_latest || m_latest->runId != snapshot->runId)
        m_trend.clear(); // a new run's connections are not the last run's
    m_trend.resize(snapshot->connections.size());
    for (size_t i = 0; i < snapshot->connections.size(); ++i) {
        const SConnectionStatus &c = snapshot->connections[i];
        std::deque<STrendPoint> &points = m_trend[i];
        // Pruning comes before the checks that skip a connection, so a silent one also loses its
        // points once they are older than five minutes.
        while (!points.empty() && points.front().ms < oldest)
            points.pop_front();
        // Advanced mode is left out because its first value is a user field, which need not be a
        // weight. An age of exactly 1500 ms still gives a point.
        if (!c.lastDataAgeMs || *c.lastDataAgeMs > kTrendFreshMs || c.advancedMode)
            continue;
        if (const auto weight = WeightOf(c.lastValues))
            points.push_back({now, *weight});
    }
    // Must stay last: the run comparison needs the previous snapshot, and the move empties the
    // pointer the loop reads.
    m_latest = std::move(snapshot);
}

std::shared_ptr<const SRunSnapshot> CStatusBoard::Latest() const
{
    const std::lock_guard lock(m_mutex);
    return m_latest;
}

std::vector<std::vector<STrendPoint>> CStatusBoard::TrendSince(qint64 sinceMs) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<std::vector<STrendPoint>> trend(m_trend.size());
    for (size_t i = 0; i < m_trend.size(); ++i) {
        // Finds the first point strictly later than sinceMs, so a reader that passes the time of
        // its last point doesn't get that point again.
        const auto first =
            std::upper_bound(m_trend[i].begin(), m_trend[i].end(), sinceMs,
                             [](qint64 ms, const STrendPoint &point) { return ms < point.ms; });
        trend[i].assign(first, m_trend[i].end());
    }
    return trend;
}
