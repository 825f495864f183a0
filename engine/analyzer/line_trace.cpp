/*
 * Stores the analyzers' points and hands out copies of them, every access to the series under one
 * lock.
 */
#include "engine/analyzer/line_trace.h"

#include <cmath>

void LineTrace::AddPoint(int series, LONG level, float ms) {
    if (!Valid(series)) return;
    std::lock_guard<std::mutex> hold(m_lock);
    auto& points = m_series[static_cast<size_t>(series)];
    if (points.size() >= kMaxPoints) return;
    points.push_back({level, ms});
}

void LineTrace::ClearAll() {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& points : m_series) points.clear();
}

void LineTrace::ShiftTimes(LONG units) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Start levels at -10 ms stay put. Rounding to whole tenths keeps repeated shifts from
    // drifting: 1.2 ms moved by 5 units is 12 + 5 = 17, so 1.7 ms.
    for (auto& points : m_series)
        for (auto& p : points)
            if (p.ms >= 0.0f) p.ms = static_cast<float>(std::lround(p.ms * 10.0f) + units) / 10.0f;
}

std::vector<LineTracePoint> LineTrace::GetSeries(int n) const {
    if (!Valid(n)) return {};
    std::lock_guard<std::mutex> hold(m_lock);
    return m_series[static_cast<size_t>(n)];
}

size_t LineTrace::GetPointCount(int n) const {
    if (!Valid(n)) return 0;
    std::lock_guard<std::mutex> hold(m_lock);
    return m_series[static_cast<size_t>(n)].size();
}

void LineTrace::PostDone() {
    // m_lock is not held here, so the owner can read the series during the call.
    if (m_owner) m_owner->PostUpdateAllViews(HINT_ANALYZER_STOPPED, 0);
}
