// The time-line bar: on a time axis that scrolls with the clock while a run
// is active, one strip of message boxes per channel (channel 0 above the
// centre line, channel 1 below) and the carrier state of each channel as a
// step line. A click on a box selects its message in every view.
#pragma once

#include <functional>
#include <vector>

#include <QFont>
#include <QTimer>
#include <QWidget>

#include "app/doc/doc_observer.h"
#include "app/ui/frame/ui_document.h"
#include "app/ui/views/timeline_scale.h"

class CKTCaptureStore;
class CKTMessage;

// A rectangle with an exclusive right and bottom edge.
struct TimelineRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    TimelineRect Intersect(const TimelineRect& o) const;
    bool operator==(const TimelineRect&) const = default;
};

struct TimelinePoint {
    int x = 0, y = 0;
    bool operator==(const TimelinePoint&) const = default;
};

struct TimelineOptions {
    bool showText = false;
    bool showMessage = true;
    bool showCarrier = true;
    int sliderPos = 25;
    bool selExch = true;
};

enum class TimelineColour { Plain, Request, Response, Highlight };

// One message box as it is to be drawn.
struct TimelineBox {
    int position = 0;  // store position of the message
    int channel = 0;
    TimelineRect box;      // the whole box
    TimelineRect visible;  // the part not covered by newer boxes
    TimelineRect name;     // where a longer name continues right of the box (empty: nowhere)
    TimelineColour colour = TimelineColour::Request;
    CString text;
};

// The picture of the strip: boxes from the newest on, and each channel's
// carrier line from the current time back.
struct TimelinePicture {
    std::vector<TimelineBox> boxes;
    std::vector<TimelinePoint> carrier[2];
};

// The box of a message: from its start to its end pixel (at least 2 wide),
// above the centre line h for channel 0, below it for other channels.
TimelineRect TimelineMessageRect(const TimelineScale& scale, const CKTMessage& message, int h);

// Lays out the stored messages in the drawing rectangle; the caller holds
// the store's lock. nameWidth measures a message name in pixels.
TimelinePicture ComposeTimeline(CKTCaptureStore& store, const TimelineScale& scale, const TimelineRect& drawing, int h,
                                const TimelineOptions& options, const CQorDateTime& now,
                                const std::function<int(const CString&)>& nameWidth);

// The store position of the newest message whose box holds the point (not
// drawing-clipped), skipping notes, text notices, bad responses and, with
// sel_exch, messages whose display switch is off; -1 when none.
int TimelineHitTest(CKTCaptureStore& store, const TimelineScale& scale, int h, const TimelineOptions& options, int x,
                    int y);

class CKTTimelineCtl : public QWidget, public IDocObserver {
public:
    explicit CKTTimelineCtl(QWidget* parent = nullptr);

    // Where the control finds the current document (null: none).
    void SetDocumentSource(std::function<IUiDocument*()> source) { m_document = std::move(source); }

    void OnUpdate(IDocObserver* sender, int hint, const HintPayload& payload) override;
    // The scroll tick: the picture follows the clock.
    void OnTick();

    const TimelineScale& Scale() const { return m_scale; }
    TimelineScale& Scale() { return m_scale; }
    const TimelineOptions& Options() const { return m_options; }
    const TimelineRect& DrawingRect() const { return m_drawing; }
    int HalfHeight() const { return m_halfHeight; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    IUiDocument* Document() const { return m_document ? m_document() : nullptr; }
    CKTCaptureStore* Store() const {
        IUiDocument* doc = Document();
        return doc ? doc->GetCaptureStore() : nullptr;
    }
    // Calls use with the message at a store position, under the store's
    // lock; false when there is none.
    bool WithMessage(int position, const std::function<void(const CKTMessage&)>& use);
    bool ReadSettings(const CKTDict& settings);
    void InvalidateMessage(int position, bool toRightEdge);
    void BringIntoView(int position);
    void DrawScale(class QPainter& painter);

    std::function<IUiDocument*()> m_document;
    TimelineScale m_scale;
    TimelineOptions m_options;
    TimelineRect m_drawing;
    int m_halfHeight = 0;
    QFont m_font;
};

// The bar that holds the control and scrolls it every 100 ms while a run is
// active and the bar is shown.
class CKTTimeline : public QWidget, public IDocObserver {
public:
    explicit CKTTimeline(QWidget* parent = nullptr);

    CKTTimelineCtl* Control() { return m_control; }
    void SetDocumentSource(std::function<IUiDocument*()> source) { m_control->SetDocumentSource(std::move(source)); }

    // 8 starts the scrolling and 9 stops it; every other hint goes to the control.
    void OnUpdate(IDocObserver* sender, int hint, const HintPayload& payload) override;
    void StartScroll();
    void StopScroll();
    bool IsScrolling() const { return m_scroll.isActive(); }

    static constexpr int kTickMs = 100;

private:
    CKTTimelineCtl* m_control;
    QTimer m_scroll;
};
