/*
 * Checks how message times become pixels, how a message store becomes a picture of boxes and
 * carrier lines, and how the timeline bar reacts to clicks, hints and a running timer. The
 * composition fixture puts messages in a fake document and composes its store with a fixed scale
 * and text width, so expected pixels can be worked out by hand. The control fixture adds a real
 * bar widget, which has a scale of its own.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "app/ui/views/timeline.h"
#include "ui/fake_document.h"

namespace {

using kxtest::FakeDocument;
using kxtest::FakeHost;
using kxtest::MakeTimedMessage;

constexpr double kAnchor = 45000.5;
constexpr double kMs = 1.0 / 86400000.0;

// A scale with the anchor at kAnchor on pixels [0, 1000) at 10 ms per pixel.
TimelineScale FixedScale(double msPerPixel = 10.0) {
    // At 10 ms per pixel the range covers 10 seconds, so a time n ms before the anchor lies at
    // pixel 1000 - n / 10.
    TimelineScale scale;
    scale.anchor = CQorDateTime(kAnchor);
    scale.now = scale.anchor;
    scale.SetMsPerPixel(msPerPixel);
    scale.SetPixelRange(0, 1000);
    return scale;
}

TEST(TimelineScale, SliderSetsTheResolutionAndZeroIsClamped) {
    struct Case {
        int slider;
        double ms;
    };
    // The values fit 20000 / slider² with the slider held to 3..70: 25 gives 20000 / 625 = 32. The
    // -25 case shows the limit acting before the squaring, which would otherwise give 32 again.
    const Case cases[] = {
        {25, 32.0},       {36, 15.432},       {70, 20000.0 / 4900},  {3, 20000.0 / 9},
        {0, 20000.0 / 9}, {-25, 20000.0 / 9}, {500, 20000.0 / 4900},
    };
    for (const Case& c : cases) EXPECT_NEAR(TimelineScale::MsPerPixelOfSlider(c.slider), c.ms, 0.001) << c.slider;
}

TEST(TimelineScale, PixelsAndTimesMapBothWays) {
    const TimelineScale scale = FixedScale(32.0);
    EXPECT_EQ(scale.XOfTime(CQorDateTime(kAnchor)), 1000);
    EXPECT_EQ(scale.XOfTime(scale.leftEdge), 0);
    EXPECT_EQ(scale.XOfTime(CQorDateTime(kAnchor - 3200 * kMs)), 900);
    for (int x = -50; x <= 1050; ++x) ASSERT_EQ(scale.XOfTime(scale.TimeOfX(x)), x);
    // A time within a pixel comes back within half a pixel's time.
    const CQorDateTime t(kAnchor - 1234.5 * kMs);
    // 1234.5 ms is 38.58 pixels, so the place 961.42 becomes pixel 961 and the way back is off by
    // about 13.5 ms.
    EXPECT_NEAR(static_cast<DATE>(scale.TimeOfX(scale.XOfTime(t))), static_cast<DATE>(t), 16.0 * kMs);
    // A time years away ends at a far but valid pixel.
    EXPECT_LT(scale.XOfTime(CQorDateTime(kAnchor - 3650.0)), -100000000);
}

TEST(TimelineScale, TicksWidenAsThePixelsSpanMoreTime) {
    struct Case {
        double ms;
        double seconds;
    };
    // 190 and 250 ms lie on either side of the change from 1 s to 10 s; the last case shows that
    // the interval stays at 10 minutes.
    const Case cases[] = {{32.0, 1}, {190.0, 1}, {250.0, 10}, {2500.0, 60}, {20000.0, 600}, {500000.0, 600}};
    for (const Case& c : cases) EXPECT_NEAR(FixedScale(c.ms).tickInterval.GetTotalSeconds(), c.seconds, 1e-6) << c.ms;
}

TEST(TimelineScale, ScrollingMovesTheAnchorAndTheLeftEdge) {
    TimelineScale scale = FixedScale(32.0);
    // ScrollTo returns the shift in pixels, 320 / 32 = 10, and 0 when the anchor is already at
    // that time.
    EXPECT_EQ(scale.ScrollTo(CQorDateTime(kAnchor + 320 * kMs)), 10);
    EXPECT_EQ(scale.XOfTime(CQorDateTime(kAnchor + 320 * kMs)), 1000);
    EXPECT_EQ(scale.XOfTime(CQorDateTime(kAnchor)), 990);
    EXPECT_EQ(scale.ScrollTo(CQorDateTime(kAnchor + 320 * kMs)), 0);
}

class TimelineComposition : public testing::Test {
protected:
    // Adds a message whose start and end are given in ms before the anchor.
    int Add(int kind, int channel, double startMs, double endMs, const char* name, bool display = true, int code = 0) {
        return doc.AddMessage(MakeTimedMessage(kind, channel, kAnchor - startMs * kMs, kAnchor - endMs * kMs, name,
                                               display, code));
    }
    TimelinePicture Compose(const TimelineOptions& options = {}) {
        CQorCriticalSectionLock hold(doc.Store().GetLock());
        // Channel 0 boxes come out at y 3 to 20 and channel 1 boxes at 21 to 38, either side of
        // the split at 20. Names measure 6 pixels per character, independent of fonts.
        return ComposeTimeline(doc.Store(), scale, {0, 2, 1000, 38}, 20, options, CQorDateTime(kAnchor),
                               [](const CString& name) { return 6 * name.GetLength(); });
    }

    FakeHost host;
    FakeDocument doc{host};
    TimelineScale scale = FixedScale();
};

TEST_F(TimelineComposition, NewerBoxesCoverOlderOnesAndTheirNames) {
    const int older = Add(MK_FRAME, 0, 500, 300, "older");         // pixels 950-970
    const int newer = Add(MK_FRAME, 0, 400, 399.9, "newer name");  // 960, shorter than 2 pixels
    const int response = Add(MK_FRAME, 1, 450, 420, "rsp");        // 955-958, the other strip

    const TimelinePicture p = Compose();
    ASSERT_EQ(p.boxes.size(), 3u);
    // Boxes come in reverse order of adding. The response overlaps the older box in x but lies on
    // the other strip, so it does not clip it.
    EXPECT_EQ(p.boxes[0].position, response);
    EXPECT_EQ(p.boxes[0].box, (TimelineRect{955, 21, 958, 38}));
    EXPECT_EQ(p.boxes[0].colour, TimelineColour::Response);
    EXPECT_EQ(p.boxes[1].position, newer);
    EXPECT_EQ(p.boxes[1].box, (TimelineRect{960, 3, 962, 20}));  // drawn 2 pixels wide
    EXPECT_EQ(p.boxes[1].visible, p.boxes[1].box);
    EXPECT_EQ(p.boxes[1].name, (TimelineRect{962, 3, 1000, 20}));  // a 60-pixel name runs on to the right edge
    EXPECT_EQ(p.boxes[2].position, older);
    EXPECT_EQ(p.boxes[2].visible, (TimelineRect{950, 3, 960, 20}));  // clipped at the newer box
    // That name would start at the box's right edge, 970, already past the clip at 960.
    EXPECT_TRUE(p.boxes[2].name.IsEmpty());                          // and so is its name
    EXPECT_EQ(p.boxes[2].colour, TimelineColour::Request);
}

TEST_F(TimelineComposition, SelectedExchangesMarksAndNotesDecideWhatIsDrawnAndHow) {
    const int hidden = Add(MK_FRAME, 0, 900, 880, "hidden", false);
    Add(MK_NOTE, 2, 850, 850, "note");
    const int afterNote = Add(MK_FRAME, 0, 800, 780, "after");
    Add(MK_TEXT, 0, 700, 690, "timeout");
    const int marked = Add(MK_FRAME, 1, 600, 580, "marked");
    doc.SelectMessage(marked, 0, 1, 1, false);

    auto positions = [](const TimelinePicture& p) {
        std::vector<int> out;
        for (const TimelineBox& b : p.boxes) out.push_back(b.position);
        return out;
    };
    TimelineOptions options;
    // The default options draw only highlighted messages: the selected one and the one following
    // the note.
    const TimelinePicture selected = Compose(options);
    EXPECT_EQ(positions(selected), (std::vector<int>{marked, afterNote}));
    EXPECT_EQ(selected.boxes[0].colour, TimelineColour::Highlight);
    EXPECT_EQ(selected.boxes[1].colour, TimelineColour::Highlight);  // the message after a note

    options.selExch = false;
    const TimelinePicture all = Compose(options);
    // Now all three frames appear, even the one added with display off; the note and the text
    // entry still give no box.
    EXPECT_EQ(positions(all), (std::vector<int>{marked, afterNote, hidden}));
    EXPECT_EQ(all.boxes[2].colour, TimelineColour::Request);
}

TEST_F(TimelineComposition, CarrierStepsAtLineStateEvents) {
    Add(MK_LINE_STATE, 1, 5000, 5000, "", false, 1);    // x 500: the line came up
    Add(MK_LINE_STATE, 1, 2000, 2000, "", false, 0);    // x 800: and went down
    Add(MK_LINE_STATE, 0, 20000, 20000, "", false, 1);  // left of the strip: ignored
    Add(MK_FRAME, 0, 100, 50, "frame");

    const TimelinePicture p = Compose();  // line events are drawn even when not display-enabled
    // Traced from right to left: y 20 while down, y 37 between 800 and 500 while up, and y 20
    // again before the line came up.
    EXPECT_EQ(p.carrier[1],
              (std::vector<TimelinePoint>{{999, 20}, {800, 20}, {800, 37}, {500, 37}, {500, 20}, {1, 20}}));
    // Channel 0 stays up (its last event is off the strip), closed at the left.
    EXPECT_EQ(p.carrier[0], (std::vector<TimelinePoint>{{999, 3}, {1, 3}}));
    ASSERT_EQ(p.boxes.size(), 1u);
}

TEST_F(TimelineComposition, AnEmptyStoreDrawsNothingAndTheWalkStopsLeftOfTheStrip) {
    EXPECT_TRUE(Compose().boxes.empty());
    Add(MK_FRAME, 0, 60000, 59000, "gone");  // a minute ago: far left
    Add(MK_FRAME, 0, 300, 200, "here");
    const TimelinePicture p = Compose();
    ASSERT_EQ(p.boxes.size(), 1u);
    EXPECT_EQ(p.boxes[0].text, CString("here"));
}

class TimelineControl : public TimelineComposition {
protected:
    void SetUp() override {
        bar.SetDocumentSource([this] { return &doc; });
        bar.resize(1010, 40);
        bar.show();
        QApplication::processEvents();
    }
    CKTTimelineCtl& Ctl() { return *bar.Control(); }

    // Declared in the derived fixture, so it is destroyed before the document its source lambda
    // points to.
    CKTTimeline bar;
};

TEST_F(TimelineControl, AClickOnABoxSelectsItsMessageEverywhere) {
    TimelineScale& s = Ctl().Scale();
    s.anchor = CQorDateTime(kAnchor);
    s.SetMsPerPixel(10.0);
    Add(MK_FRAME, 0, 600, 500, "first");
    const int second = Add(MK_FRAME, 1, 300, 200, "second");

    const int h = Ctl().HalfHeight();
    // 250 ms back is the middle of the second box, and h + 4 lies in the lower half, where channel
    // 1 is drawn.
    const QPoint at(s.XOfTime(CQorDateTime(kAnchor - 250 * kMs)), h + 4);
    QMouseEvent click(QEvent::MouseButtonPress, at, Ctl().mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&Ctl(), &click);
    EXPECT_EQ(doc.selected, (std::vector<int>{second}));
    EXPECT_EQ(doc.Hints(), (std::vector<int>{HINT_MARK_SET, HINT_FIND_RESULT}));
    EXPECT_EQ(doc.updates.back().value, second);

    // 400 ms back falls in the gap between both boxes; a miss leaves the selection as it was.
    const QPoint between(s.XOfTime(CQorDateTime(kAnchor - 400 * kMs)), 5);
    QMouseEvent miss(QEvent::MouseButtonPress, between, Ctl().mapToGlobal(between), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&Ctl(), &miss);
    EXPECT_EQ(doc.selected.size(), 1u);
}

TEST_F(TimelineControl, AMarkedMessageOffScreenIsCentredButNeverPastNow) {
    TimelineScale& s = Ctl().Scale();
    s.anchor = CQorDateTime(kAnchor);
    s.now = s.anchor;
    s.SetMsPerPixel(10.0);
    const COleDateTimeSpan window = s.anchor - s.leftEdge;

    const int old = Add(MK_FRAME, 0, 60000, 59000, "old");  // a minute back: off screen
    bar.OnUpdate(nullptr, HINT_MARK_SET, HintPayload::Value(old));
    const double middle = kAnchor - 59500 * kMs;
    // Centring puts the anchor half a window after the message's middle.
    EXPECT_NEAR(static_cast<DATE>(s.anchor), middle + static_cast<double>(window) / 2, 2 * kMs);

    const int recent = Add(MK_FRAME, 0, 100, 50, "recent");  // off screen now, but its centring would pass now
    bar.OnUpdate(nullptr, HINT_MARK_SET, HintPayload::Value(recent));
    // Half a window after this message would lie beyond now, so the anchor stops exactly at now.
    EXPECT_EQ(static_cast<DATE>(s.anchor), kAnchor);
}

TEST_F(TimelineControl, SettingsAreReadOnStartUpAndAZeroSliderIsSafe) {
    doc.Settings().SetInt("slider_pos", 0);
    doc.Settings().SetInt("show_text", 1);
    bar.OnUpdate(nullptr, HINT_STARTUP, {});
    EXPECT_TRUE(Ctl().Options().showText);
    EXPECT_EQ(Ctl().Options().sliderPos, 0);
    // The stored option stays 0 while the scale uses the lower limit 3. The tick interval must
    // stay above zero too, or a loop stepping by it would not advance.
    EXPECT_NEAR(Ctl().Scale().msPerPixel, 20000.0 / 9, 1e-9);
    EXPECT_GT(Ctl().Scale().tickInterval.GetTotalSeconds(), 0.0);
    Ctl().repaint();  // draws the scale without looping

    doc.Settings().SetInt("slider_pos", 36);
    bar.OnUpdate(nullptr, HINT_SETTINGS_CHANGED, {});
    EXPECT_NEAR(Ctl().Scale().msPerPixel, 15.432, 0.001);
}

TEST_F(TimelineControl, ScrollsOnlyWhileARunIsActive) {
    EXPECT_FALSE(bar.IsScrolling());
    bar.OnUpdate(nullptr, HINT_RUN_STARTED, {});
    EXPECT_TRUE(bar.IsScrolling());
    const CQorDateTime before = Ctl().Scale().anchor;
    // The scroll timer needs events to be processed, so a local loop runs for three tick lengths.
    QEventLoop loop;
    QTimer::singleShot(3 * CKTTimeline::kTickMs, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_GT(Ctl().Scale().anchor, before);
    bar.OnUpdate(nullptr, HINT_RUN_STOPPED, {});
    EXPECT_FALSE(bar.IsScrolling());
}

}  // namespace
