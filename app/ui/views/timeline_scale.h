// TimelineScale: the mapping between time and pixels of the time line. The
// time at the right pixel is the anchor; a pixel spans a fixed number of
// milliseconds, set from the scroll-speed slider.
#pragma once

#include "core/date_time.h"
#include "platform/ole_date_time.h"

class TimelineScale {
public:
    // The range of the scroll-speed setting "slider_pos".
    static constexpr int kSliderMin = 3;
    static constexpr int kSliderMax = 70;

    // Milliseconds per pixel of a slider position: 20000 / pos². A position
    // outside the slider's range (0 from a file or an automation client)
    // counts as the nearest end of the range.
    static double MsPerPixelOfSlider(int sliderPos);

    void SetPixelRange(int left, int right);
    void SetMsPerPixel(double ms);
    // Left-edge time, day span of a pixel and tick interval for a strip of
    // width pixels at ms per pixel, with the anchor at the right edge.
    void Recompute(int width, double ms);
    // Pixel of a time (rounded to the nearest); far-away times end at a
    // large but safe pixel value.
    int XOfTime(const CQorDateTime& t) const;
    CQorDateTime TimeOfX(int x) const;
    // Moves the anchor to t and the left edge along; returns the pixels the
    // picture moved by (positive: to the left).
    int ScrollTo(const CQorDateTime& t);

    COleDateTimeSpan tickInterval{0.0};
    CQorDateTime anchor;
    CQorDateTime leftEdge = CQorDateTime::Null();
    CQorDateTime now;
    int leftPixel = 0;
    int rightPixel = 0;
    double msPerPixel = 25.0;
    double daysPerPixel = 0.0;
};
