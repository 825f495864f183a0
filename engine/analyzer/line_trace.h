// LineTrace: the four step series of the line analyzers, data and carrier of
// channel A and of channel B. A point is a level (0 or 1) from a time on, in
// ms from the start of the analysis. A series holds at most 2000 points;
// later points are ignored.
//
// The analyzer threads add points while the views read copies of the series;
// the trace keeps its own lock for that.
#pragma once

#include <array>
#include <mutex>
#include <vector>

#include "core/view_hint.h"
#include "platform/types.h"

struct LineTracePoint {
    LONG level = 0;
    float ms = 0.0f;
    bool operator==(const LineTracePoint&) const = default;
};

// Who hears that an analysis is over (the document).
class LineTraceOwner {
public:
    virtual ~LineTraceOwner() = default;
    // Posted from an analyzer thread; the owner hands it to its views.
    virtual void PostUpdateAllViews(int hint, LONG value) = 0;
};

class LineTrace {
public:
    static constexpr int kSeriesCount = 4;
    static constexpr size_t kMaxPoints = 2000;
    // Series: channel A data and carrier, channel B data and carrier.
    static constexpr int kChannelAData = 0;
    static constexpr int kChannelBData = 2;

    explicit LineTrace(LineTraceOwner* owner = nullptr) : m_owner(owner) {}
    LineTrace(const LineTrace&) = delete;
    LineTrace& operator=(const LineTrace&) = delete;

    // Appends the point; ignored for a series outside 0-3 or a full one.
    void AddPoint(int series, LONG level, float ms);
    void ClearAll();
    // Moves every point at or after 0 ms later by units tenths of a ms (the
    // time base of the analysis moved back).
    void ShiftTimes(LONG units);
    // A copy of series n; empty for n outside 0-3.
    std::vector<LineTracePoint> GetSeries(int n) const;
    size_t GetPointCount(int n) const;
    // Tells the owner that an analysis is over (HINT_ANALYZER_STOPPED, 0).
    void PostDone();

private:
    static bool Valid(int n) { return n >= 0 && n < kSeriesCount; }

    LineTraceOwner* m_owner;
    mutable std::mutex m_lock;
    std::array<std::vector<LineTracePoint>, kSeriesCount> m_series;
};
