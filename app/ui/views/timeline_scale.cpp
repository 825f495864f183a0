/*
 * Converts between times and x positions on a scrolling strip. A new range or scale passes through
 * Recompute, which works back from the anchor to the left edge. The conversions and ScrollTo then
 * rest on that edge and the day span of a pixel.
 */
#include "app/ui/views/timeline_scale.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMsPerDay = 86400000.0;
// Pixels beyond this many either way are off any screen.
constexpr double kPixelLimit = 1.0e9;

}  // namespace

double TimelineScale::MsPerPixelOfSlider(int sliderPos) {
    const double pos = std::clamp(sliderPos, kSliderMin, kSliderMax);
    return 20000.0 / (pos * pos);
}

void TimelineScale::SetPixelRange(int left, int right) {
    leftPixel = left;
    rightPixel = right;
    if (msPerPixel != 0.0) Recompute(right - left, msPerPixel);
}

void TimelineScale::SetMsPerPixel(double ms) {
    msPerPixel = ms;
    if (leftPixel < rightPixel) Recompute(rightPixel - leftPixel, ms);
}

void TimelineScale::Recompute(int width, double ms) {
    daysPerPixel = static_cast<double>((anchor + COleDateTimeSpan(ms / kMsPerDay)) - anchor);
    leftEdge = anchor - COleDateTimeSpan(width * daysPerPixel);
    // Ticks take the first step of 1, 10, 60 or 600 s that covers five pixels: at slider 3 five
    // pixels are 11.1 s, so 60 s. 600 s is the ceiling.
    const double seconds = 5.0 * daysPerPixel * 86400.0;
    double interval = 1.0;
    for (double next : {10.0, 60.0, 600.0})
        if (seconds > interval) interval = next;
    tickInterval = COleDateTimeSpan(interval / 86400.0);
}

int TimelineScale::XOfTime(const CQorDateTime& t) const {
    if (daysPerPixel <= 0.0) return leftPixel;
    // The nearest pixel, also left of the strip.
    const double pixels = std::floor(static_cast<double>(t - leftEdge) / daysPerPixel + 0.5);
    // Clamped before the cast, as converting a double outside int's range is undefined.
    return static_cast<int>(std::clamp(pixels, -kPixelLimit, kPixelLimit)) + leftPixel;
}

CQorDateTime TimelineScale::TimeOfX(int x) const { return leftEdge + COleDateTimeSpan((x - leftPixel) * daysPerPixel); }

int TimelineScale::ScrollTo(const CQorDateTime& t) {
    anchor = t;
    // Measured against the old left edge in whole pixels, so the edge moves by just the shift
    // returned.
    const int shift = XOfTime(t) - rightPixel;
    leftEdge = leftEdge + COleDateTimeSpan(shift * daysPerPixel);
    return shift;
}
