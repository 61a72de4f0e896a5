#pragma once

#include "engine/RunStatus.h"

#include <QByteArray>

#include <chrono>

// What the status server answers, made from a snapshot: plain functions, so that what a page
// says can be checked without a server.

/// /status.json.
QByteArray StatusJson(const SRunSnapshot &snapshot);
/// /history?since=T: per connection number, [ms, weight] pairs taken after sinceMs.
QByteArray HistoryJson(const std::vector<std::vector<STrendPoint>> &trend, qint64 nowMs);
/// /metrics in the Prometheus text format 0.0.4.
QByteArray MetricsText(const SRunSnapshot &snapshot, std::chrono::steady_clock::time_point now);
/// A label value as the text format writes it: backslash, double quote and line feed escaped.
QByteArray EscapeLabel(QByteArrayView value);

struct SHealth
{
    bool ok = false;
    QByteArray line; // "ok", or why not
};
/// /healthz: why the collection does not run normally, if it does not. snapshot may be null.
SHealth Health(const SRunSnapshot *snapshot, std::chrono::steady_clock::time_point now);
/// Past this age of the latest snapshot, the engine's event loop is taken to be behind.
inline constexpr std::chrono::seconds kBehindAfter{5};
