/*
 * Turns the stored messages into a picture of the strip and paints it, newest entry first, so that
 * newer boxes win wherever boxes overlap. ComposeTimeline works out the geometry without painting,
 * paintEvent draws the result, and TimelineHitTest uses the same box rectangles to map a click
 * back to a store position. They share m_scale, which maps time to pixels, and m_halfHeight, the
 * centre line; resizeEvent sets both from the widget size. The store is read under its lock, which
 * the control takes before calling the layout functions. The bar at the end owns the timer that
 * moves the scale along with the clock.
 */
#include "app/ui/views/timeline.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

#include "app/ui/qt_text.h"
#include "core/capture_store.h"
#include "core/message.h"

namespace {

// The frame edge of the control (a pushed button face).
constexpr int kEdge = 2;
// Points a carrier line may take before it is closed: 1 start point and at
// most 99 transitions of two points.
constexpr size_t kCarrierPointLimit = 199;

QRect ToQRect(const TimelineRect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// An idle carrier of either channel lies on the centre line h, and an active one moves outward
// into its own half. With h = 18, channel 0 goes up to y = 3 and channel 1 down to y = 33.
int CarrierLevel(int channel, bool on, int h) {
    if (!on) return h;
    return channel == 0 ? 3 : 2 * h - 3;
}

// Calls visit(index, message) for the stored messages from the newest to
// the oldest until it returns false.
template <class Visit>
void WalkNewestFirst(CKTCaptureStore& store, Visit visit) {
    // The loop below visits an entry before it tests for the end, so an empty store has to be
    // turned away here.
    if (store.Begin() == store.End()) return;
    const int head = store.GetHead();
    for (int i = store.Prev(store.GetTail());; i = store.Prev(i)) {
        // Head, the oldest entry, is compared after the visit so that it is visited too. The
        // message passed on may be null, and visitors have to test for that.
        if (!visit(i, store.MessageAt(i)) || i == head) return;
    }
}

// With selExch off nothing is filtered, whatever the entry's display flag says.
bool Filtered(CKTCaptureStore& store, int index, const TimelineOptions& options) {
    return options.selExch && !(store.GetFlags(index) & CKTCaptureStore::kFlagDisplay);
}

}  // namespace

TimelineRect TimelineRect::Intersect(const TimelineRect& o) const {
    TimelineRect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    // Rectangles that do not meet give crossed edges: 0..10 and 20..30 yield left 20, right 10.
    // They are returned as the all-zero rectangle, so every empty result compares equal.
    return r.IsEmpty() ? TimelineRect{} : r;
}

TimelineRect TimelineMessageRect(const TimelineScale& scale, const CKTMessage& message, int h) {
    TimelineRect r;
    r.left = scale.XOfTime(message.GetStartTime());
    // The minimum keeps very short messages visible and clickable: start and end both at pixel 100
    // give 100..102. It also covers an end that maps left of the start.
    r.right = r.left + std::max(scale.XOfTime(message.GetEndTime()) - r.left, 2);
    if (message.GetChannel() == 0) {
        r.top = 3;
        r.bottom = h;
    } else {
        // Row h is left free for the centre line. With h = 18, channel 0 covers rows 3 to 17 and
        // channel 1 rows 19 to 33.
        r.top = h + 1;
        r.bottom = 2 * h - 2;
    }
    return r;
}

TimelinePicture ComposeTimeline(CKTCaptureStore& store, const TimelineScale& scale, const TimelineRect& drawing, int h,
                                const TimelineOptions& options, const CQorDateTime& now,
                                const std::function<int(const CString&)>& nameWidth) {
    TimelinePicture picture;
    // Each channel's clip shrinks from the right as the walk goes back in time, while bounds stays
    // whole because boxes do not cover the carrier lines.
    TimelineRect clip[2] = {drawing, drawing};  // boxes of channel 0 and channel 1
    const TimelineRect bounds = drawing;        // carrier transitions
    // The carrier lines start at the current time with the present line state, or at the last
    // drawable column when now lies beyond the right edge.
    const int nowX = std::min(scale.XOfTime(now), drawing.right - 1);
    for (int ch = 0; ch < 2; ++ch)
        picture.carrier[ch].push_back({nowX, CarrierLevel(ch, store.GetLineState(ch) != 0, h)});
    const int marked = store.GetMarked() == store.End() ? -1 : store.GetMarked().GetIndex();
    const int head = store.GetHead();

    WalkNewestFirst(store, [&](int index, CKTMessage* m) {
        if (!m || m->GetKind() == MK_TEXT || m->GetKind() == MK_BAD_RESPONSE) return true;
        if (m->GetKind() == MK_LINE_STATE) {
            const int ch = m->GetChannel();
            // A line that has reached its point limit takes no more steps, but the walk goes on
            // because older boxes may still be needed.
            if ((ch != 0 && ch != 1) || picture.carrier[ch].size() >= kCarrierPointLimit) return true;
            std::vector<TimelinePoint>& line = picture.carrier[ch];
            const bool on = m->GetCode() != 0;
            const int x = scale.XOfTime(m->GetStartTime());
            // A change at or beyond the left edge needs no point; the closing point added after
            // the walk carries the level to the edge.
            if (x <= bounds.left) return true;
            if (x >= bounds.right) {
                // The change happened after the time at the right edge, so the strip has to begin
                // with the level before it. The start point is replaced rather than extended, and
                // the oldest such change has the last word.
                line.back() = {bounds.right - 1, CarrierLevel(ch, !on, h)};
            } else {
                // Going back in time, the level after the change comes first and the level before
                // it second. The shared x makes the step vertical.
                line.push_back({x, CarrierLevel(ch, on, h)});
                line.push_back({x, CarrierLevel(ch, !on, h)});
            }
            return true;
        }
        // Line states were handled above, so the display filter hides boxes but never carrier
        // steps.
        if (Filtered(store, index, options)) return true;
        // A note is not drawn; the message just before it in time is shown highlighted.
        if (m->GetKind() == MK_NOTE) return true;
        const bool beforeNote = index != head && store.GetEntryKind(store.Prev(index)) == MK_NOTE;
        const TimelineRect r = TimelineMessageRect(scale, *m, h);
        const int width = nameWidth(m->GetText());
        if (r.left + width <= clip[0].left) return false;  // every older message lies further left
        const int ch = m->GetChannel() == 0 ? 0 : 1;
        TimelineBox box;
        box.position = index;
        box.channel = ch;
        box.box = r;
        box.visible = r.Intersect(clip[ch]);
        // The part of the name that does not fit in the box, cut off at the next newer box. A box
        // at 100..120 with a name 50 wide gives 120..150, or 120..130 when the newer box starts at
        // 130. A name that fits gives an empty rectangle.
        box.name = TimelineRect{r.right, r.top, r.left + width, r.bottom}.Intersect(clip[ch]);
        box.colour = index == marked || beforeNote ? TimelineColour::Highlight
                     : ch == 0                     ? TimelineColour::Request
                                                   : TimelineColour::Response;
        box.text = m->GetText();
        picture.boxes.push_back(box);
        clip[ch].right = r.left;  // older boxes and names never cover this one
        return true;
    });

    for (int ch = 0; ch < 2; ++ch) picture.carrier[ch].push_back({clip[ch].left + 1, picture.carrier[ch].back().y});
    return picture;
}

// Walking newest first makes the newer of two overlapping boxes win, as it does in the drawing.
// Returning false ends the walk at the first hit.
int TimelineHitTest(CKTCaptureStore& store, const TimelineScale& scale, int h, const TimelineOptions& options, int x,
                    int y) {
    int found = -1;
    WalkNewestFirst(store, [&](int index, CKTMessage* m) {
        if (!m || m->GetKind() == MK_TEXT || m->GetKind() == MK_NOTE || m->GetKind() == MK_BAD_RESPONSE ||
            Filtered(store, index, options))
            return true;
        if (!TimelineMessageRect(scale, *m, h).Contains(x, y)) return true;
        found = index;
        return false;
    });
    return found;
}

// ---- the control

CKTTimelineCtl::CKTTimelineCtl(QWidget* parent) : QWidget(parent) {
    m_font.setFamily("Helvetica Narrow");
    m_font.setPointSize(7);
    // Qt no longer clears the background before a paint, so paintEvent has to fill the exposed
    // area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(24);
}

// The centre line, the drawing area inside the frame and the scale all depend on the size and are
// renewed together. A height of 36 gives a centre line at 18 and drawing rows 2 to 33.
void CKTTimelineCtl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_halfHeight = height() / 2;
    m_drawing = {kEdge, kEdge, width() - kEdge, height() - kEdge};
    m_scale.SetPixelRange(m_drawing.left, m_drawing.right);
    m_scale.SetMsPerPixel(TimelineScale::MsPerPixelOfSlider(m_options.sliderPos));
    update();
}

bool CKTTimelineCtl::ReadSettings(const CKTDict& settings) {
    bool changed = false;
    auto read = [&](const char* key, auto& member) {
        // A key that is absent leaves the option as it was, so a partial dictionary changes only
        // what it names.
        if (!settings.Find(key)) return;
        using T = std::decay_t<decltype(member)>;
        // Converting to the member's own type before comparing makes any nonzero number equal to
        // true, so a flag stored as 5 does not count as a change.
        const T value = static_cast<T>(settings.GetInt(key));
        if (value != member) {
            member = value;
            changed = true;
        }
    };
    read("show_text", m_options.showText);
    read("show_message", m_options.showMessage);
    read("show_carrier", m_options.showCarrier);
    read("slider_pos", m_options.sliderPos);
    read("sel_exch", m_options.selExch);
    return changed;
}

void CKTTimelineCtl::OnUpdate(IDocObserver*, int hint, const HintPayload& payload) {
    IUiDocument* doc = Document();
    switch (hint) {
    case HINT_SETTINGS_CHANGED:
    case HINT_STARTUP: {
        const bool changed = doc && ReadSettings(doc->GetSettings());
        // The scale is set again even when no option changed; only the repaint depends on a
        // change.
        m_scale.SetPixelRange(m_drawing.left, m_drawing.right);
        m_scale.SetMsPerPixel(TimelineScale::MsPerPixelOfSlider(m_options.sliderPos));
        if (changed) update();
        break;
    }
    case HINT_REFRESH: update(); break;
    case HINT_MESSAGE_ADDED: InvalidateMessage(static_cast<int>(payload.value), true); break;
    case HINT_MARK_SET: BringIntoView(static_cast<int>(payload.value)); break;
    case HINT_MARK_CLEARED:
        InvalidateMessage(static_cast<int>(payload.value), false);
        repaint();
        break;
    default: break;
    }
}

bool CKTTimelineCtl::WithMessage(int position, const std::function<void(const CKTMessage&)>& use) {
    CKTCaptureStore* store = Store();
    if (!store) return false;
    // The lock is held while use runs, so the callback should be brief and must not keep the
    // reference afterwards.
    CQorCriticalSectionLock hold(store->GetLock());
    const CKTMessage* m = store->MessageAt(position);
    if (m) use(*m);
    return m != nullptr;
}

void CKTTimelineCtl::InvalidateMessage(int position, bool toRightEdge) {
    WithMessage(position, [&](const CKTMessage& m) {
        TimelineRect r = TimelineMessageRect(m_scale, m, m_halfHeight);
        // A line state alters the carrier level from its time onward, so its own small box would
        // be too little to redraw.
        if (toRightEdge && m.GetKind() == MK_LINE_STATE)
            r.right = m_drawing.right;  // the carrier from the event on is drawn again
        update(ToQRect(r));
    });
}

void CKTTimelineCtl::BringIntoView(int position) {
    const bool found = WithMessage(position, [&](const CKTMessage& m) {
        const CQorDateTime start = m.GetStartTime();
        // Only the start time decides whether the message counts as in view; the strip then stays
        // put and just the box is redrawn.
        if (start > m_scale.leftEdge && start < m_scale.anchor) {
            update(ToQRect(TimelineMessageRect(m_scale, m, m_halfHeight)));
            return;
        }
        // Off the strip: brought to its middle, but the strip never ends after now.
        const COleDateTimeSpan window = m_scale.anchor - m_scale.leftEdge;
        const CQorDateTime middle = start + (m.GetEndTime() - start) / 2.0;
        // The right edge goes half a window past the message's middle. With a 60 s window and a
        // middle at 10:00:01 that is 10:00:31, but if now is 10:00:20 the strip ends there and the
        // message sits right of centre.
        const CQorDateTime target = middle + window / 2.0;
        m_scale.ScrollTo(target > m_scale.now ? m_scale.now : target);
        update();
    });
    // repaint calls paintEvent at once, and that takes the store's lock itself, so it waits until
    // WithMessage has released it.
    if (found) repaint();
}

void CKTTimelineCtl::OnTick() {
    m_scale.now = GetHiResTime();
    const int shift = m_scale.ScrollTo(m_scale.now);
    // Moves the pixels already drawn to the left, leaving Qt to ask for a repaint of the uncovered
    // strip. The rectangle keeps the frame edge from moving along, and a shift of less than a
    // pixel draws nothing.
    if (shift != 0) scroll(-shift, 0, ToQRect(m_drawing));
}

void CKTTimelineCtl::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    IUiDocument* doc = Document();
    CKTCaptureStore* store = Store();
    // A store can only come from a document, so this test also covers a null doc further down.
    if (!store || event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    int position;
    {
        // The lock covers just the search. It is released before the document notifies its views,
        // which may need the store themselves, as this control does.
        CQorCriticalSectionLock hold(store->GetLock());
        position = TimelineHitTest(*store, m_scale, m_halfHeight, m_options, at.x(), at.y());
    }
    if (position < 0) return;
    doc->SelectMessage(position, 0, 1, 1, true);
    doc->UpdateAllViews(nullptr, HINT_FIND_RESULT, HintPayload::Value(position));
}

void CKTTimelineCtl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionButton face;
    face.initFrom(this);
    face.state |= QStyle::State_Sunken;
    style()->drawControl(QStyle::CE_PushButtonBevel, &face, &painter, this);

    IUiDocument* doc = Document();
    CKTCaptureStore* store = Store();
    if (!store) return;
    // Held to the end of the paint, so the layout sees one consistent state of the store.
    CQorCriticalSectionLock hold(store->GetLock());
    // With nothing stored only the button face appears, without centre line or ticks.
    if (store->Begin() == store->End()) return;

    painter.setFont(m_font);
    const QFontMetrics metrics(m_font);
    const DocColors colours = doc->GetColors();
    const TimelinePicture picture =
        ComposeTimeline(*store, m_scale, m_drawing, m_halfHeight, m_options, GetHiResTime(),
                        [&](const CString& name) { return metrics.horizontalAdvance(ToQString(name)); });
    const QColor plainText = palette().color(QPalette::WindowText);
    for (const TimelineBox& b : picture.boxes) {
        QColor back, text;
        switch (b.colour) {
        case TimelineColour::Highlight:
            back = palette().color(QPalette::Highlight);
            text = palette().color(QPalette::HighlightedText);
            break;
        case TimelineColour::Response:
            back = ToQColor(colours.responseBack);
            text = ToQColor(colours.responseText);
            break;
        default:
            back = ToQColor(colours.requestBack);
            text = ToQColor(colours.requestText);
            break;
        }
        const QString name = m_options.showText ? ToQString(b.text) : QString();
        const QRect box = ToQRect(b.box);
        if (!b.visible.IsEmpty()) {
            painter.save();
            // The fill and text use the whole box's origin and are merely clipped to the uncovered
            // part, so a name does not shift when a newer box covers some of it.
            painter.setClipRect(ToQRect(b.visible));
            if (m_options.showMessage) painter.fillRect(box, back);
            painter.setPen(m_options.showMessage ? text : plainText);
            painter.drawText(box.topLeft() + QPoint(0, metrics.ascent()), name);
            painter.restore();
        }
        if (m_options.showText && !b.name.IsEmpty()) {
            painter.save();
            painter.setClipRect(ToQRect(b.name));
            painter.setPen(plainText);
            // Draws the same text from the same origin as inside the box, clipped to the overhang,
            // so the two pieces join into one name while the outer one takes the plain text
            // colour.
            painter.drawText(box.topLeft() + QPoint(0, metrics.ascent()), name);
            painter.restore();
        }
    }
    if (m_options.showCarrier) {
        painter.setPen(QPen(QColor(127, 0, 0), 1));
        for (const auto& line : picture.carrier) {
            std::vector<QPoint> points;
            for (const TimelinePoint& p : line) points.emplace_back(p.x, p.y);
            painter.drawPolyline(points.data(), static_cast<int>(points.size()));
        }
    }
    DrawScale(painter);
}

void CKTTimelineCtl::DrawScale(QPainter& painter) {
    const int h = m_halfHeight;
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
    painter.drawLine(m_drawing.left, h, m_drawing.right, h);
    const double interval = static_cast<double>(m_scale.tickInterval);
    // Without a positive interval the loop below would never advance.
    if (interval <= 0.0 || m_scale.daysPerPixel <= 0.0) return;
    const double t0 = static_cast<DATE>(m_scale.TimeOfX(m_drawing.left - 1));
    const double t1 = static_cast<DATE>(m_scale.TimeOfX(m_drawing.right));
    const int tick = h / 20 + 1;
    // Times are in days, so multiplying by 86400 gives seconds. The first tick is the next whole
    // second at or after the left edge: 12:00:00.4 becomes 12:00:01.
    for (double t = std::ceil(t0 * 86400.0) / 86400.0; t <= t1; t += interval) {
        const int x = m_scale.XOfTime(CQorDateTime(t));
        painter.drawLine(x, h - tick, x, h + tick);
    }
}

// ---- the bar

CKTTimeline::CKTTimeline(QWidget* parent) : QWidget(parent), m_control(new CKTTimelineCtl(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(5, 0, 0, 0);
    layout->addWidget(m_control);
    setFixedHeight(36);  // 22 dialog units
    m_scroll.setInterval(kTickMs);
    connect(&m_scroll, &QTimer::timeout, this, [this] {
        // The timer keeps running while the bar is hidden. OnTick reads the clock instead of
        // counting ticks, so the first tick after the bar is shown again catches up in one step.
        if (isVisible()) m_control->OnTick();
    });
}

void CKTTimeline::OnUpdate(IDocObserver* sender, int hint, const HintPayload& payload) {
    if (hint == HINT_RUN_STARTED)
        StartScroll();
    else if (hint == HINT_RUN_STOPPED)
        StopScroll();
    else
        m_control->OnUpdate(sender, hint, payload);
}

// Starting a running QTimer merely restarts its interval, so a repeated start does not double the
// ticks.
void CKTTimeline::StartScroll() { m_scroll.start(); }

// The strip stays at the time it had reached; messages can still be brought into view afterwards.
void CKTTimeline::StopScroll() { m_scroll.stop(); }
