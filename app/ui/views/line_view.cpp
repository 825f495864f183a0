/*
 * Shows captured line traffic in scrolling panes, as raw characters or as interpreted fields, and
 * prints it. The scroll area hands paint, resize, mouse and scroll events to its view, which
 * composes a message's texts, has them placed by the layout functions, and then draws or hit-tests
 * the result while holding the capture store's lock. Message heights are cached in the store and
 * shared by the panes of a split frame, so measuring for another width or device means clearing
 * them and laying out again. Document changes arrive in OnUpdate, which lays out new traffic at
 * once but leaves the scrolling to a timer.
 */
#include "app/ui/views/line_view.h"

#include <algorithm>
#include <array>
#include <climits>
#include <ctime>
#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/ui/frame/child_frame.h"
#include "app/ui/frame/command_ids.h"
#include "app/ui/frame/main_frame.h"
#include "app/ui/qt_text.h"
#include "core/capture_store.h"
#include "core/sync.h"

namespace {

// Horizontal extents in pixels, handed to the base view as its total width. With a viewport 1000
// pixels wide, the raw view's horizontal bar runs from 0 to 9000.
constexpr int kRawWidth = 10000;
constexpr int kInterpretedWidth = 2000;
const QColor kMarkBlue(0, 0, 255);

// Starts at the widget itself and climbs its parents. The result is null for a view outside a
// split frame, and callers must then treat the view as standing alone. The const_cast lets const
// methods such as WrapWidth use the same search.
CSplitChildFrame* SplitFrameOf(const QWidget* w) {
    for (; w; w = w->parentWidget())
        if (auto* f = dynamic_cast<const CSplitChildFrame*>(w)) return const_cast<CSplitChildFrame*>(f);
    return nullptr;
}

// Content heights are 64-bit while Qt's coordinates are int. Saturating keeps the sign: 3000000000
// becomes 2147483647 instead of wrapping to a negative position.
int ToInt(LONGLONG v) { return static_cast<int>(std::clamp<LONGLONG>(v, INT_MIN, INT_MAX)); }

// strftime of the current local time.
QString NowText(const char* format) {
    char buf[128];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // strftime returns 0 when the result does not fit the buffer, and the text is then empty. Its
    // output is in the locale's encoding, hence fromLocal8Bit.
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return QString::fromLocal8Bit(buf, static_cast<int>(n));
}

// Widths of texts in one font. The fonts draw without kerning, so a text of
// plain ASCII is as wide as its characters' advances together (kept in a
// table); other texts are measured whole.
class TextWidths {
public:
    explicit TextWidths(const QFontMetrics& fm) : m_fm(fm) {
        // Control characters get -1, which sends a text holding one to the whole-text measurement.
        for (int c = 0; c < 128; ++c)
            m_advance[static_cast<size_t>(c)] = c >= 32 ? fm.horizontalAdvance(QLatin1Char(static_cast<char>(c))) : -1;
    }
    // Adds up the table's advances: two characters of 8 pixels each give 16. The first character
    // the table cannot answer for discards the partial sum and has the whole text measured
    // instead.
    int operator()(const CString& s) const {
        int width = 0;
        for (const char ch : s.str()) {
            // Plain char may be signed; without the cast a byte above 127 would be negative, pass
            // the range test and index before the table.
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 128 || m_advance[c] < 0) return m_fm.horizontalAdvance(ToQString(s));
            width += m_advance[c];
        }
        return width;
    }

private:
    QFontMetrics m_fm;
    std::array<int, 128> m_advance{};
};

// Metrics of a text font and a character font on a device (null: screen).
LayoutMetrics MetricsOf(const QFont& text, const QFont& chars, QPaintDevice* device, int wrapWidth) {
    const QFontMetrics ft = device ? QFontMetrics(text, device) : QFontMetrics(text);
    const QFontMetrics fc = device ? QFontMetrics(chars, device) : QFontMetrics(chars);
    LayoutMetrics m;
    // The table sits behind a shared pointer, so copies of the metrics share it instead of each
    // copying 128 entries.
    m.width = [widths = std::make_shared<const TextWidths>(ft)](const CString& s) { return (*widths)(s); };
    // A row may hold either font, so the taller one sets its height. The lower bound of 1 matters
    // because the print setup divides by this value.
    m.lineHeight = std::max(1, std::max(ft.height(), fc.height()));
    m.gap = std::max(1, ft.horizontalAdvance(QLatin1Char('0')));
    m.charWidth = std::max(1, fc.horizontalAdvance(QLatin1Char('0')));
    m.wrapWidth = wrapWidth;
    return m;
}

}  // namespace

// ---- the scrolling surface

CLineViewArea::CLineViewArea(CParloViewProto& view) : QAbstractScrollArea(&view), m_view(view) {
    setFocusPolicy(Qt::StrongFocus);
    // Paint fills the exposed area itself, so Qt need not fill it first.
    viewport()->setAutoFillBackground(false);
}

void CLineViewArea::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    m_view.Paint(painter, event->rect());
}

// The order matters: clearing renews the metrics for the new width, the layout then measures with
// them, and only then is the total right for the scroll range.
void CLineViewArea::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    m_view.ClearLayoutCache();
    m_view.LayoutMessages();
    m_view.UpdateScrollSizes(true);
    // The other pane shares the heights just made again.
    if (CSplitChildFrame* frame = SplitFrameOf(&m_view))
        for (CParloViewBase* v : frame->Views())
            if (auto* other = dynamic_cast<CParloViewProto*>(v); other && other != &m_view) {
                // ClearLayoutCache is deliberately absent here: it would throw away the shared
                // heights that this pane has just put into the store.
                other->UpdateMetrics();
                other->LayoutMessages();
                other->UpdateScrollSizes(true);
            }
}

void CLineViewArea::mousePressEvent(QMouseEvent* event) {
    // The point is relative to the viewport; OnLButtonDown adds the scroll offsets.
    if (event->button() == Qt::LeftButton) m_view.OnLButtonDown(event->position().toPoint());
    QAbstractScrollArea::mousePressEvent(event);
}

void CLineViewArea::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    m_view.FillContextMenu(menu);
    // Blocks until the menu closes and gives null when it is dismissed without a choice. The
    // command id travels in the action's data, where FillContextMenu put it.
    QAction* chosen = menu.exec(event->globalPos());
    if (!chosen) return;
    const UINT id = chosen->data().toUInt();
    if (id == CParloViewProto::ID_MARK_MESSAGE) {
        m_view.OnMarkMessage();
        return;
    }
    // The remaining commands take the main frame's route when the top-level window is one;
    // otherwise they go straight to the document.
    if (auto* frame = dynamic_cast<CMainFrame*>(window()))
        frame->OnCommand(id);
    else
        m_view.GetDocument().OnCommand(id);
}

// Repaints the whole viewport instead of shifting pixels. Only vertical movement is passed on, so
// each pane keeps its own horizontal offset.
void CLineViewArea::scrollContentsBy(int, int dy) {
    viewport()->update();
    if (dy != 0) m_view.ScrollPartners();
}

// ---- the views

void CParloViewProto::FillContextMenu(QMenu& menu) const {
    QAction* mark = menu.addAction("&Mark Message");
    mark->setData(ID_MARK_MESSAGE);
    mark->setCheckable(true);
    mark->setEnabled(IsMarkMessageEnabled());
    mark->setChecked(IsMarkMessageChecked());
    const std::pair<UINT, const char*> documentCommands[] = {{ID_FIND_MESSAGE, "&Find Message..."},
                                                             {ID_FIND_NEXT, "Find &Next"},
                                                             {ID_CLEAR_ALL_MESSAGES, "&Clear All Messages"},
                                                             {ID_RESET_STATISTICS, "&Reset Statistics"}};
    const IUiDocument& doc = GetDocument();
    for (const auto& [id, text] : documentCommands) {
        QAction* action = menu.addAction(text);
        action->setData(id);
        // Greyed as the menu bar greys it: the document's rules decide.
        action->setEnabled(doc.IsCommandEnabled(id));
    }
}

void CParloViewProto::ScrollPartners() {
    // The panes of one line monitor show the same messages side by side:
    // they scroll together.
    CSplitChildFrame* frame = SplitFrameOf(this);
    // The flag stops the echo: setting another pane's bar calls that pane's scrollContentsBy,
    // which comes back here and must not scroll this pane in turn. ApplyPendingScroll sets it on
    // its own view to keep a move to itself.
    if (!frame || m_syncingScroll) return;
    const int value = m_area->verticalScrollBar()->value();
    for (CParloViewBase* v : frame->Views()) {
        auto* other = dynamic_cast<CParloViewProto*>(v);
        if (!other || other == this) continue;
        QScrollBar* bar = other->m_area->verticalScrollBar();
        if (bar->value() == value) continue;
        other->m_syncingScroll = true;
        // The bar clamps the value to its own range, so panes with different viewport heights can
        // end a few pixels apart at the bottom.
        bar->setValue(value);
        other->m_syncingScroll = false;
    }
}

CParloViewProto::CParloViewProto(ViewKind kind, IUiDocument& doc, QWidget* parent, int totalWidth)
    : CParloViewBase(kind, doc, parent),
      m_totalWidth(totalWidth),
      m_area(new CLineViewArea(*this)),
      m_layout([this](const CKTMessage& message) {
          // Runs whenever the layout needs a height and reads m_metrics at that moment, so the
          // metrics have to be current before heights are made again. Both view kinds measure with
          // false, the arrangement the interpreted view draws with, since the panes share one
          // height per message.
          MessageTexts texts;
          Compose(message, texts);
          return GeometryHeight(LayoutMessage(texts, m_metrics, false), m_metrics);
      }) {
    // Traffic moves the window at most this often, however fast it comes.
    m_pendingScroll.setSingleShot(true);
    m_pendingScroll.setInterval(kFollowIntervalMs);
    QObject::connect(&m_pendingScroll, &QTimer::timeout, this, [this] { ApplyPendingScroll(); });
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(m_area);
    // The character font exists from the start; the text font is the
    // document's, made again whenever its settings change.
    m_charFont = MakeFont("Courier New", 10);
    CreateTextFont();
    ReadSettings();
    // Comes last because it needs both fonts and, through WrapWidth, the scroll area.
    m_metrics = ScreenMetrics();
}

CParloViewProto::~CParloViewProto() = default;

QFont CParloViewProto::MakeFont(const CString& face, int pointSize, int weight, bool italic) {
    // Qt replaces a point size of zero or less by a default of its own; the lower bound of 1 keeps
    // such a setting from turning into a much larger font.
    QFont font(ToQString(face), std::max(1, pointSize), QFont::Normal, italic);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    // The default face is a fixed-width one; where the desktop hands over a
    // substitute that is not, the first font that really is takes its place:
    // the desktop's fixed font, the generic monospace family, then any
    // family the font database has.
    if (face == "Courier New" && !DrawsFixedWidth(font)) {
        // The order is the order of preference, as the first family that passes the test wins. The
        // full database list comes last because testing every family is the slowest way.
        QStringList candidates{QFontDatabase::systemFont(QFontDatabase::FixedFont).family(), "monospace",
                               "DejaVu Sans Mono", "Liberation Mono", "Noto Mono"};
        candidates += QFontDatabase::families();
        const auto drawsFixed = [&](const QString& family) {
            return DrawsFixedWidth(QFont(family, std::max(1, pointSize)));
        };
        const QString family = FirstFixedFamily(candidates, drawsFixed);
        // If no family passes, the font stays the desktop's substitute, and columns may then not
        // line up.
        if (!family.isEmpty()) font.setFamily(family);
    }
    // Texts are as wide as their characters: what the layout measures is
    // what is drawn.
    font.setKerning(false);
    return font;
}

// Compares narrow and wide characters as the font really draws them, whatever its name promises.
// With 'i' 3 pixels and 'W' 11 pixels wide the answer is false; a font that gives 'W' no width
// fails too.
bool CParloViewProto::DrawsFixedWidth(const QFont& font) {
    const QFontMetrics m(font);
    const int width = m.horizontalAdvance(QLatin1Char('W'));
    return width > 0 && m.horizontalAdvance(QLatin1Char('i')) == width &&
           m.horizontalAdvance(QLatin1Char('.')) == width && m.horizontalAdvance(QLatin1Char('0')) == width;
}

// Returns the first non-empty family that passes the test, or an empty string when none does. The
// test is a parameter, so the choice itself does not depend on installed fonts.
QString CParloViewProto::FirstFixedFamily(const QStringList& candidates,
                                          const std::function<bool(const QString&)>& drawsFixedWidth) {
    for (const QString& family : candidates)
        if (!family.isEmpty() && drawsFixedWidth(family)) return family;
    return QString();
}

void CParloViewProto::CreateTextFont() {
    const DocFont f = GetDocument().GetMessageFont();
    // An empty face becomes the default one and so also gets MakeFont's search for a font that is
    // truly fixed-width.
    m_textFont = MakeFont(f.face.IsEmpty() ? CString("Courier New") : f.face, f.pointSize, f.weight, f.italic);
}

// Takes over the document's settings, passes the selected-only choice to the layout and tells
// whether anything differs. Cached heights are not touched, so a caller that gets true has to lay
// out again.
bool CParloViewProto::ReadSettings() {
    const LineViewSettings s = LineViewSettings::From(GetDocument().GetSettings(), GetDocument().GetPointInfo());
    const bool changed = !(s == m_settings);
    m_settings = s;
    m_layout.SetSelectedOnly(s.selectedOnly != 0);
    return changed;
}

void CParloViewProto::Compose(const CKTMessage& message, MessageTexts& texts) const {
    // The view's highlight kind decides whether characters are composed. The combined printout
    // calls the other overload, because it needs them whichever pane prints.
    Compose(message, texts, HighlightKind() == 0);
}

void CParloViewProto::Compose(const CKTMessage& message, MessageTexts& texts, bool characters) const {
    IUiDocument& doc = GetDocument();
    ComposeMessage(message, doc.GetProtocol(), doc.GetSpecialComponents(), m_settings, m_captions, characters, texts);
}

// Takes the width from the frame's last column, so that every pane of the frame wraps at the same
// place and the shared heights fit them all. A column of 80 characters at 96 dpi gives 80 * (96 /
// 10) = 720, with integer division. Without a frame the pane's own viewport counts, and 640 stands
// in while that has no width.
int CParloViewProto::WrapWidth() const {
    int width = 0;
    if (CSplitChildFrame* frame = SplitFrameOf(this))
        width = frame->ColumnWidthInChars(frame->GetColumnCount() - 1) * std::max(1, logicalDpiX() / 10);
    if (width <= 0) width = m_area->viewport()->width();
    return width > 0 ? width : 640;
}

LayoutMetrics CParloViewProto::ScreenMetrics() const { return MetricsOf(m_textFont, m_charFont, nullptr, WrapWidth()); }

// Returns the height of all messages, or 0 without a store. The lock has to be re-entrant:
// OnUpdate and the print methods already hold it when they get here.
LONGLONG CParloViewProto::LayoutMessages() {
    CKTCaptureStore* store = Store();
    if (!store) return 0;
    CQorCriticalSectionLock hold(store->GetLock());
    m_layout.SetViewHeight(m_area->viewport()->height());
    return m_layout.Layout(*store);
}

void CParloViewProto::ClearLayoutCache() {
    CKTCaptureStore* store = Store();
    if (!store) return;
    CQorCriticalSectionLock hold(store->GetLock());
    // Renewed before the heights are dropped, so that whatever is laid out next is measured with
    // the current fonts and wrap width.
    m_metrics = ScreenMetrics();
    m_layout.Clear(*store);
}

void CParloViewProto::RefreshLayout(bool invalidate) {
    // The scroll to the end below replaces any scroll still waiting. A timer already running may
    // still fire, but finds nothing to do.
    m_followPending = false;
    m_droppedPending = 0;
    ClearLayoutCache();
    LayoutMessages();
    if (invalidate) m_area->viewport()->update();
    UpdateScrollSizes(true);
}

void CParloViewProto::OnInitialUpdate() {
    m_initialised = true;
    ReadSettings();
    RefreshLayout(true);
}

void CParloViewProto::OnUpdate(IDocObserver*, int hint, const HintPayload& payload) {
    CKTCaptureStore* store = Store();
    if (!store) return;
    // Held across the whole switch, so the position in the payload and the store's contents belong
    // together while a case works on them.
    CQorCriticalSectionLock hold(store->GetLock());
    switch (hint) {
    case HINT_SETTINGS_CHANGED:
    case HINT_PROTOCOL_OPTIONS: {
        const QFont before = m_textFont;
        CreateTextFont();
        // ReadSettings has to stand first: it also stores the settings, and || would skip it if
        // the font comparison were on the left and true.
        const bool changed = ReadSettings() || !(m_textFont == before);
        // A protocol option may alter the composed texts without showing in the settings or the
        // font, so this hint lays out anew in any case.
        if (changed || hint == HINT_PROTOCOL_OPTIONS) RefreshLayout(true);
        break;
    }
    case HINT_MESSAGE_ADDED:
        // A line state entry sets off neither a layout nor a scroll to the end.
        if (store->GetEntryKind(static_cast<int>(payload.value)) == MK_LINE_STATE) break;
        LayoutMessages();
        m_followPending = true;
        SchedulePendingScroll();
        break;
    case HINT_MARK_SET:
    case HINT_MARK_CLEARED: InvalidateMessage(static_cast<int>(payload.value)); break;
    case HINT_REFRESH:
        CreateTextFont();
        RefreshLayout(true);
        break;
    case HINT_FIND_RESULT: ScrollToMessage(static_cast<int>(payload.value)); break;
    case HINT_MESSAGE_DROPPED: {
        LONGLONG dropped = 0;
        // The heights come with the hint because the messages are gone. A sum of 0 means nothing
        // above the window moved, so no scroll is due.
        for (DWORD h : payload.heights) dropped += h;
        if (dropped == 0) break;
        m_layout.Refresh(*store);
        // Adds up until the timer fires: drops of 40 and 60 pixels make one move of 100.
        m_droppedPending += dropped;
        SchedulePendingScroll();
        break;
    }
    default: break;
    }
}

void CParloViewProto::SchedulePendingScroll() {
    // A running timer is not started again. Restarting it would push the scroll back with each
    // message, and steady traffic faster than the interval would never show.
    if (!m_pendingScroll.isActive()) m_pendingScroll.start();
}

void CParloViewProto::ApplyPendingScroll() {
    m_pendingScroll.stop();
    // Following new messages wins over holding the position: the window goes to the end, and the
    // dropped height no longer matters.
    if (m_followPending) {
        UpdateScrollSizes(true);
    } else if (m_droppedPending > 0) {
        // The messages in view stay where they are. Each pane moves by the
        // dropped height itself, so this is not handed to the other one.
        QScrollBar* bar = m_area->verticalScrollBar();
        // Computed before the range shrinks, because setRange clamps the bar's value. At 500 with
        // 120 pixels dropped the window goes to 380; if more was dropped than lay above it, it
        // goes to 0.
        const int value = ToInt(std::max<LONGLONG>(0, bar->value() - m_droppedPending));
        m_syncingScroll = true;
        UpdateScrollSizes(false);
        bar->setValue(value);
        m_syncingScroll = false;
        m_area->viewport()->update();
    }
    m_followPending = false;
    m_droppedPending = 0;
}

void CParloViewProto::UpdateScrollSizes(bool autoScroll) {
    const int cellHeight = m_metrics.lineHeight;
    if (cellHeight <= 0) return;
    QWidget* vp = m_area->viewport();
    const int clientHeight = vp->height();
    const int clientWidth = vp->width();
    const LONGLONG total = m_layout.Total();
    // Remembers which total the range was made for. KeepAnchor compares it with the current total
    // to notice heights changed by another pane.
    m_rangeTotal = total;
    QScrollBar* v = m_area->verticalScrollBar();
    QScrollBar* h = m_area->horizontalScrollBar();
    v->setSingleStep(cellHeight);
    // A page is the number of whole lines in view less one, kept for overlap. With a viewport of
    // 205 and lines of 20 this is 205 - 5 - 20 = 180; a very low window still moves by one line.
    v->setPageStep(std::max(cellHeight, clientHeight - clientHeight % cellHeight - cellHeight));
    // The last position puts the end of the content at the bottom edge: a total of 1000 in a
    // viewport of 205 gives 795. Content that fits gives 0.
    const int maxY = ToInt(std::max<LONGLONG>(0, total - clientHeight));
    v->setRange(0, maxY);
    h->setSingleStep(std::max(1, m_metrics.charWidth));
    h->setPageStep(std::max(1, clientWidth - std::max(1, m_metrics.charWidth)));
    h->setRange(0, std::max(0, m_totalWidth - clientWidth));
    // Moves to the end, which needs the new range because setValue clamps. A bar that moves
    // repaints through scrollContentsBy; where it stays put, the repaint has to be asked for here.
    if (autoScroll) {
        if (total == 0) {
            v->setValue(0);
            vp->update();
        } else if (total > clientHeight && v->value() != maxY) {
            v->setValue(maxY);
        } else {
            vp->update();
        }
    }
}

void CParloViewProto::ScrollToMessage(int position) {
    CKTCaptureStore* store = Store();
    if (!store) return;
    CQorCriticalSectionLock hold(store->GetLock());
    // A negative top means the layout has no place for this position; the window then stays and is
    // only repainted.
    const LONGLONG top = m_layout.TopOf(*store, position);
    if (top >= 0) {
        // The message and those below it get their heights; its top stays.
        m_layout.LayOutWindow(*store, top, m_area->viewport()->height());
        // The range follows the newly measured heights before the bar moves, or the old maximum
        // could cut the target short.
        UpdateScrollSizes(false);
        m_area->verticalScrollBar()->setValue(ToInt(top));
    }
    // Needed even when the bar already stands at the target, since setting the same value repaints
    // nothing.
    m_area->viewport()->update();
}

// Repaints only the strip a message covers. With its top at 1000, its height 40 and the bar at
// 950, that is 40 pixels from y = 50. A message that begins above the window is repainted from 0
// with its full height, slightly more than needed.
void CParloViewProto::InvalidateMessage(int position) {
    CKTCaptureStore* store = Store();
    if (!store) return;
    CQorCriticalSectionLock hold(store->GetLock());
    const LONGLONG top = m_layout.TopOf(*store, position);
    if (top < 0) return;
    const LONGLONG y = top - m_area->verticalScrollBar()->value();
    const LONGLONG h = m_layout.HeightOf(*store, position);
    QWidget* vp = m_area->viewport();
    if (y + h <= 0 || y >= vp->height()) return;
    vp->update(QRect(0, ToInt(std::max<LONGLONG>(0, y)), vp->width(), ToInt(std::min<LONGLONG>(h, vp->height()))));
}

// ---- painting

bool CParloViewProto::IsMarked(CKTCaptureStore& store, int position, int item, int kind) const {
    // The cheap index comparison settles the matter for unmarked messages before a capture
    // position is built.
    if (store.GetMarked().GetIndex() != position) return false;
    return store.IsMarkedPositionAt(CKTCapturePosition(&store, position), item, kind, -1, 0) != FALSE;
}

// The clip is half-open. With lines of 16 and a clip from 0 to 100, a line at -16 just misses it,
// one at -15 is drawn, and one at 100 is not. The product is 64-bit because a long message can
// start far above the clip.
bool CParloViewProto::LineVisible(const PaintContext& pc, LONGLONG top, int line) const {
    const LONGLONG y = top + static_cast<LONGLONG>(line) * pc.metrics->lineHeight;
    return y + pc.metrics->lineHeight > pc.clipTop && y < pc.clipBottom;
}

void CParloViewProto::DrawTextCell(PaintContext& pc, int x, int y, int width, bool highlighted, const CString& text,
                                   const QFont& font) {
    QPainter& p = *pc.painter;
    const QRect cell(x, y, width, pc.metrics->lineHeight);
    const QPen pen = p.pen();
    const QBrush back = p.background();
    // The selection belongs to the screen; a printout shows the octets plain.
    const bool highlight = highlighted && !pc.printing;
    if (highlight) {
        // The selection's colours of this window's palette, text on its
        // own background, so that the octets stay readable whatever the
        // view's own colours are.
        const QPalette& pal = palette();
        p.setPen(pal.color(QPalette::Active, QPalette::HighlightedText));
        p.setBackground(pal.brush(QPalette::Active, QPalette::Highlight));
    }
    // The whole cell is filled, including the space behind the text, so neighbouring cells join
    // without stripes. In transparent mode an ordinary cell leaves the background as it is.
    if (highlight || p.backgroundMode() == Qt::OpaqueMode) p.fillRect(cell, p.background());
    p.setFont(font);
    // A text drawn at a point stands on its baseline, so the common ascent is added to the row's
    // top.
    p.drawText(QPoint(x, y + pc.ascent), ToQString(text));
    // Pen and background are put back so that a highlight does not colour the cells drawn after
    // it.
    p.setPen(pen);
    p.setBackground(back);
}

// Collects cells that touch in one row and draws them as a single text. Cells at x 0 and 8, each 8
// wide, become one cell of 16; one at x 24 starts a new run. A highlighted cell first ends the run
// and is then drawn alone in its own colours.
void CParloViewProto::CellRuns::Add(int x, int y, int width, bool highlighted, const CString& text) {
    if (highlighted) {
        Flush();
        m_view.DrawTextCell(m_pc, x, y, width, true, text, m_font);
        return;
    }
    if (m_open && (y != m_y || x != m_end)) Flush();
    if (!m_open) {
        m_open = true;
        m_x = x;
        m_y = y;
        m_text.Empty();
    }
    m_text += text;
    m_end = x + width;
}

void CParloViewProto::CellRuns::Flush() {
    if (m_open) m_view.DrawTextCell(m_pc, m_x, m_y, m_end - m_x, false, m_text, m_font);
    m_open = false;
}

// The arrow stands at the left edge, outside the item cells, and turns blue for a message with the
// user's mark if the caller allows it. The raw view allows it everywhere, the interpreted view
// only on screen.
void CParloViewProto::DrawArrow(PaintContext& pc, const MessageTexts& texts, bool userMarked, bool blue, int top,
                                const QFont& font) {
    if (texts.arrow.IsEmpty()) return;
    QPainter& p = *pc.painter;
    const QPen pen = p.pen();
    if (userMarked && blue) p.setPen(kMarkBlue);
    p.setFont(font);
    p.drawText(QPoint(0, top + pc.ascent), ToQString(texts.arrow));
    p.setPen(pen);
}

CParloViewProto::PaintContext CParloViewProto::ScreenContext(QPainter& painter, const LayoutMetrics& metrics) {
    PaintContext pc;
    // The context only points to the painter and the metrics, so both must outlive it.
    pc.painter = &painter;
    pc.metrics = &metrics;
    pc.textFont = m_textFont;
    pc.charFont = m_charFont;
    // The larger ascent serves both fonts, which puts texts and characters on one baseline.
    pc.ascent = std::max(QFontMetrics(m_textFont).ascent(), QFontMetrics(m_charFont).ascent());
    pc.colors = GetDocument().GetColors();
    return pc;
}

// Draws the messages that meet a stretch of the content, for a window as for a printed page. The
// first may begin above it: with from at 100 and a message top of 80, it is painted at -20 and the
// clip cuts the rest.
void CParloViewProto::PaintPage(PaintContext& pc, CKTCaptureStore& store, CMessageLayout& layout, LONGLONG from,
                                LONGLONG height) {
    int index = 0;
    LONGLONG top = 0;
    if (!layout.MessageAtY(store, from, index, top)) return;
    const int tail = store.GetTail();
    for (int p = index; p != tail && store.IsHeld(p); p = store.Next(p)) {
        const DWORD h = layout.HeightOf(store, p);
        // A height of 0 marks a message that takes no room in this layout; it is passed over
        // without ending the loop.
        if (h == 0) continue;
        if (top - from >= height) break;
        if (const CKTMessage* message = store.MessageAt(p)) {
            if (pc.combined)
                PaintCombined(pc, *message, top - from);
            else
                PaintMessage(pc, store, p, *message, top - from);
            if (m_recordPainted) {
                // The top of the first message painted is kept for KeepAnchor, which compares it
                // with the message's top at the next paint.
                if (m_painted.empty()) m_anchor.top = top;
                m_painted.push_back(p);
            }
        }
        // The height counts even when the store gives no message for the position, so those below
        // stay in place.
        top += h;
    }
}

void CParloViewProto::Paint(QPainter& painter, const QRect& clip) {
    const QPalette pal = palette();
    painter.fillRect(clip, pal.color(QPalette::Base));
    painter.setPen(pal.color(QPalette::Text));
    painter.setBackground(pal.brush(QPalette::Base));
    CKTCaptureStore* store = Store();
    if (!store) return;
    CQorCriticalSectionLock hold(store->GetLock());
    const LONGLONG laidOut = m_layout.Layout(*store);
    if (store->GetEstimatedHeight() != 0) KeepAnchor(*store);  // only estimated heights change above the window
    const int x0 = m_area->horizontalScrollBar()->value();
    // Read only now, because KeepAnchor may just have moved the bar.
    const LONGLONG y0 = m_area->verticalScrollBar()->value();
    // What comes into sight is measured now; the estimate stands for the rest.
    const LONGLONG total = m_layout.LayOutWindow(*store, y0, m_area->viewport()->height());
    // Only the horizontal offset goes into the painter. The vertical one is subtracted in 64 bits
    // in PaintPage, where large content positions still fit.
    painter.translate(-x0, 0);
    PaintContext pc = ScreenContext(painter, m_metrics);
    pc.clipTop = clip.top();
    // QRect's bottom is the last row inside the rectangle, while the context wants the first row
    // below it.
    pc.clipBottom = clip.bottom() + 1;
    m_painted.clear();
    // Recording is limited to screen painting, so a printout leaves the anchor alone.
    m_recordPainted = true;
    PaintPage(pc, *store, m_layout, y0, m_area->viewport()->height());
    m_recordPainted = false;
    // Measuring the messages in view replaced estimates and changed the total, so the range is
    // made again without moving to the end.
    if (total != laidOut) UpdateScrollSizes(false);
    m_anchor.index = m_painted.empty() ? -1 : m_painted.front();
    // Taken after the range update, which may have clamped the bar; an earlier value would look
    // like scrolling at the next paint.
    m_anchor.value = m_area->verticalScrollBar()->value();
    m_anchor.head = store->GetHead();
    m_anchor.generation = store->GetHeightsGeneration();
}

void CParloViewProto::KeepAnchor(CKTCaptureStore& store) {
    // The other pane laid out messages with heights other than the
    // estimate: the range follows the total, a window at the end stays at
    // the end and another one moves with the first message it showed.
    // Scrolling, a clear and dropped messages (told apart) move the window
    // themselves.
    if (m_layout.Total() == m_rangeTotal) return;
    QScrollBar* bar = m_area->verticalScrollBar();
    const int value = bar->value();
    // Asked before the range changes, since afterwards the old value would no longer equal the new
    // maximum.
    const bool atEnd = value == bar->maximum();
    UpdateScrollSizes(false);
    if (atEnd) {
        bar->setValue(bar->maximum());
        return;
    }
    const Anchor a = m_anchor;
    // The anchor holds only if something was painted and since then the bar has not moved, the
    // oldest message is the same and the heights were not cleared. Otherwise its top cannot be
    // compared with the new one.
    if (a.index < 0 || value != a.value || store.GetHead() != a.head || store.GetHeightsGeneration() != a.generation)
        return;
    const LONGLONG top = m_layout.TopOf(store, a.index);
    // Moves the window by as much as its first message moved. Painted with top 400 at bar value
    // 410 and now at 460, it gives 410 + 460 - 400 = 470, still 10 pixels into that message.
    if (top >= 0 && top != a.top) bar->setValue(ToInt(std::max<LONGLONG>(0, a.value + top - a.top)));
}

// ---- selection and marks

void CParloViewProto::OnLButtonDown(QPoint point) {
    CKTCaptureStore* store = Store();
    if (!store) return;
    int position = -1, item = 0;
    {
        // Covers the hit test only and is released at the end of the block, before the document is
        // told of the selection.
        CQorCriticalSectionLock hold(store->GetLock());
        if (store->GetRecordCount() == 0) return;
        const LONGLONG y = static_cast<LONGLONG>(m_area->verticalScrollBar()->value()) + point.y();
        const int x = m_area->horizontalScrollBar()->value() + point.x();
        int index = 0;
        LONGLONG top = 0;
        if (m_layout.MessageAtY(*store, y, index, top)) {
            if (const CKTMessage* message = store->MessageAt(index)) {
                // Turns the distance from the message's top into a row: 50 pixels down with lines
                // of 16 is row 3. HitItem answers with an item number, or with a negative one for
                // a miss.
                const int hit = HitItem(*message, static_cast<int>((y - top) / std::max(1, m_metrics.lineHeight)), x);
                if (hit >= 0) {
                    position = index;
                    item = hit;
                }
            }
        }
        if (position < 0) position = store->GetTail();  // no item: only the old mark goes
    }
    GetDocument().SelectMessage(position, item, 1, HighlightKind(), true);
}

bool CParloViewProto::IsMarkMessageEnabled() const {
    CKTCaptureStore* store = Store();
    if (!store) return false;
    CQorCriticalSectionLock hold(store->GetLock());
    // The store's end position stands for no selection; marking and copying both depend on there
    // being one.
    return store->GetMarked() != store->End();
}

bool CParloViewProto::IsMarkMessageChecked() const {
    CKTCaptureStore* store = Store();
    if (!store) return false;
    CQorCriticalSectionLock hold(store->GetLock());
    const CKTCapturePosition marked = store->GetMarked();
    // The selection and the user's mark are separate things: this asks whether the selected
    // message also carries the mark. The end position is ruled out first, as it has no message to
    // ask.
    return marked != store->End() && marked.UserMarked();
}

bool CParloViewProto::HandlesCommand(UINT id) const { return id == ID_EDIT_COPY; }

bool CParloViewProto::IsViewCommandEnabled(UINT id) const { return id == ID_EDIT_COPY && IsMarkMessageEnabled(); }

void CParloViewProto::OnViewCommand(UINT id) {
    if (id != ID_EDIT_COPY) return;
    const CString text = SelectedMessageText();
    // With nothing to copy, the clipboard keeps what it holds.
    if (!text.IsEmpty()) QApplication::clipboard()->setText(ToQString(text));
}

CString CParloViewProto::SelectedMessageText() const {
    CKTCaptureStore* store = Store();
    if (!store) return {};
    MessageTexts texts;
    {
        CQorCriticalSectionLock hold(store->GetLock());
        const CKTCapturePosition marked = store->GetMarked();
        if (marked == store->End()) return {};
        // The message belongs to the store, so the pointer is used only while the lock is held;
        // the texts are joined after its release.
        const CKTMessage* message = store->MessageAt(marked.GetIndex());
        if (!message) return {};
        Compose(*message, texts);
    }
    return MessageAsText(texts);
}

void CParloViewProto::OnMarkMessage() {
    CKTCaptureStore* store = Store();
    if (!store) return;
    int position = -1;
    {
        CQorCriticalSectionLock hold(store->GetLock());
        const CKTCapturePosition marked = store->GetMarked();
        if (marked == store->End()) return;
        marked.ToggleUserMark();
        position = marked.GetIndex();
    }
    // Sent after the lock is released, and for removing a mark as well as setting it. OnUpdate
    // handles both mark hints alike, by repainting the message.
    GetDocument().UpdateAllViews(nullptr, HINT_MARK_SET, HintPayload::Value(position));
}

// ---- printing

DWORD CParloViewProto::MeasureForPrint(const CKTMessage& message, const LayoutMetrics& metrics) {
    MessageTexts texts;
    Compose(message, texts);
    // Has to arrange the message as PaintMessage does on paper, or messages would overlap or leave
    // gaps. A view that prints another arrangement overrides this, as the raw view does.
    return GeometryHeight(LayoutMessage(texts, metrics, false), metrics);
}

namespace {

// Fonts and measures for one output device, in that device's pixels. The body is the part of the
// page between its heading and its footer, counted in lines.
struct PrintSetup {
    QFont text, chars;
    LayoutMetrics metrics;
    int lineHeight = 1;
    int bodyLines = 0;
    QRect page;
};

PrintSetup SetUpPrint(QPagedPaintDevice& device, const QFont& text, const QFont& chars) {
    PrintSetup s;
    s.text = QFont(text, &device);
    s.chars = QFont(chars, &device);
    s.page = device.pageLayout().paintRectPixels(device.logicalDpiX());
    // The painter's origin is the corner of the printable area, so the margins are taken out of
    // the rectangle's position.
    s.page.moveTo(0, 0);
    s.metrics = MetricsOf(s.text, s.chars, &device, s.page.width());
    s.lineHeight = s.metrics.lineHeight;
    // Six lines are kept free: three above the body, and three below it that include the footer. A
    // page 1000 high with lines of 30 has (1000 - 180) / 30 = 27 body lines. Even a tiny page
    // keeps one, so the body height is never 0.
    s.bodyLines = std::max(1, (s.page.height() - 6 * s.lineHeight) / s.lineHeight);
    return s;
}

}  // namespace

// What a printout on a device takes: its fonts and metrics, and the
// heights of the messages laid out for it (in the store's cache until the
// screen layout comes back).
struct CParloViewProto::PrintPlan {
    PrintSetup setup;
    std::unique_ptr<CMessageLayout> layout;
    LONGLONG total = 0;
    LONGLONG body = 1;
    int pages = 0;
};

// Replaces the heights in the store by ones for the device. The caller must hold the lock and call
// RefreshLayout before letting go of it, or the screen would be painted with printer heights.
CParloViewProto::PrintPlan CParloViewProto::PlanPrint(QPagedPaintDevice& device, CKTCaptureStore& store) {
    PrintPlan plan;
    plan.setup = SetUpPrint(device, m_textFont, m_charFont);
    // A copy for the callback to capture by value: the callback lives on in the returned plan,
    // where a reference to something local here would dangle.
    const LayoutMetrics metrics = plan.setup.metrics;
    const bool combined = PrintsCombined();
    plan.layout = std::make_unique<CMessageLayout>([this, metrics, combined](const CKTMessage& m) {
        return combined ? MeasureCombined(m, metrics) : MeasureForPrint(m, metrics);
    });
    plan.layout->SetSelectedOnly(m_layout.SelectedOnly());
    plan.layout->SetLazy(false);  // a printout needs every height
    // The store still holds screen heights, which would otherwise be taken for the device's.
    plan.layout->Clear(store);
    plan.total = plan.layout->Layout(store);
    plan.body = static_cast<LONGLONG>(plan.setup.bodyLines) * plan.setup.lineHeight;
    // Rounds up: a total of 2000 with a body of 810 gives 2809 / 810 = 3 pages. Without messages
    // the result is 0.
    plan.pages = static_cast<int>((plan.total + plan.body - 1) / plan.body);
    return plan;
}

// A frame with two or more columns prints characters and fields together, whichever pane was asked
// to print.
bool CParloViewProto::PrintsCombined() const {
    const CSplitChildFrame* frame = SplitFrameOf(this);
    return frame && frame->GetColumnCount() >= 2;
}

// Composes and places exactly as PaintCombined does; the two have to change together so that
// heights match what is drawn.
DWORD CParloViewProto::MeasureCombined(const CKTMessage& message, const LayoutMetrics& metrics) {
    MessageTexts texts;
    Compose(message, texts, true);
    return GeometryHeight(LayoutCombined(texts, metrics).header, metrics);
}

void CParloViewProto::PaintCombined(PaintContext& pc, const CKTMessage& message, LONGLONG top) {
    MessageTexts texts;
    Compose(message, texts, true);
    const CombinedGeometry g = LayoutCombined(texts, *pc.metrics);
    auto rowY = [&](int line) { return ToInt(top + static_cast<LONGLONG>(line) * pc.metrics->lineHeight); };
    QPainter& p = *pc.painter;
    if (LineVisible(pc, top, 0)) {
        p.setFont(pc.textFont);
        // A note has no direction: stars stand in its arrow's place.
        p.drawText(QPoint(0, rowY(0) + pc.ascent), texts.channel == 2 ? QString("***") : ToQString(texts.arrow));
        if (!texts.time.IsEmpty())
            DrawTextCell(pc, g.header.timeX, rowY(0), pc.metrics->width(texts.time) + pc.metrics->gap, false,
                         texts.time + " ", pc.textFont);
        DrawTextCell(pc, g.header.caption.x, rowY(0), g.header.caption.width + pc.metrics->gap, false,
                     texts.caption + " ", pc.textFont);
    }
    for (const CombinedCell& c : g.cells) {
        if (!LineVisible(pc, top, c.place.line)) continue;
        // The index refers to the characters or to the fields, depending on the kind of cell, and
        // each kind has its own font.
        const auto i = static_cast<size_t>(c.index);
        if (c.character)
            DrawTextCell(pc, c.place.x, rowY(c.place.line), c.place.width, false, texts.characters[i].text + " ",
                         pc.charFont);
        else
            DrawTextCell(pc, c.place.x, rowY(c.place.line), c.place.width + pc.metrics->gap, false,
                         texts.fields[i].text + " ", pc.textFont);
    }
}

int CParloViewProto::CountPrintPages(QPagedPaintDevice& device) {
    CKTCaptureStore* store = Store();
    if (!store) return 0;
    // Held until the screen heights are back, so that no paint meets the device's heights in
    // between.
    CQorCriticalSectionLock hold(store->GetLock());
    const int pages = PlanPrint(device, *store).pages;
    // The screen heights come back at once.
    RefreshLayout(false);
    return pages;
}

bool CParloViewProto::Print(QPrinter& printer) {
    CKTCaptureStore* store = Store();
    if (!store) return false;
    CQorCriticalSectionLock hold(store->GetLock());
    const PrintPlan plan = PlanPrint(printer, *store);
    const PrintSetup& s = plan.setup;
    const LONGLONG body = plan.body;
    const int pages = plan.pages;

    QPainter painter;
    // If this fails, the loop is skipped and false is returned, but the code after it still
    // restores the screen layout.
    bool ok = painter.begin(&printer);
    // Taken once, so all pages of a long printout carry the same date and time.
    const QString date = NowText("%x"), time = NowText("%X");
    // At least one page comes out: an empty capture prints its heading and footer.
    for (int page = 1; ok && page <= std::max(1, pages); ++page) {
        // The painter's start has already opened the first page, so only later ones need a new
        // one.
        if (page > 1 && !printer.newPage()) {
            ok = false;
            break;
        }
        const int h = s.lineHeight;
        painter.setPen(Qt::black);
        painter.setFont(s.text);
        painter.drawText(QRect(0, 0, s.page.width(), h), Qt::AlignHCenter, QApplication::applicationDisplayName());
        painter.drawText(QRect(0, h, s.page.width(), h), Qt::AlignHCenter, ToQString(GetDocument().GetTitle()));
        painter.save();
        // Set before the translation, in page coordinates. It keeps a message that runs past the
        // end of the body out of the footer; the next page starts at that very offset and shows
        // the rest.
        painter.setClipRect(QRect(0, 3 * h, s.page.width(), ToInt(body)));
        painter.translate(0, 3 * h);
        PaintContext pc;
        pc.painter = &painter;
        pc.metrics = &s.metrics;
        pc.textFont = s.text;
        pc.charFont = s.chars;
        pc.ascent = std::max(QFontMetrics(s.text, &printer).ascent(), QFontMetrics(s.chars, &printer).ascent());
        pc.printing = true;
        pc.combined = PrintsCombined();
        pc.colors = GetDocument().GetColors();
        pc.clipTop = 0;
        pc.clipBottom = ToInt(body);
        // Pages are equal slices of the content: with a body of 810, page 2 starts at 810.
        PaintPage(pc, *store, *plan.layout, static_cast<LONGLONG>(page - 1) * body, body);
        painter.restore();
        const QRect footer(0, s.page.height() - 2 * h, s.page.width(), h);
        painter.setFont(s.text);
        painter.drawText(footer, Qt::AlignLeft, date);
        painter.drawText(footer, Qt::AlignHCenter, QString("Page %1").arg(page));
        painter.drawText(footer, Qt::AlignRight, time);
    }
    // The painter is inactive if it could not begin, and ending it then would only produce a Qt
    // warning.
    if (painter.isActive()) painter.end();
    // The cache holds screen heights again.
    RefreshLayout(true);
    return ok;
}

// ---- the raw view

CParloViewRaw::CParloViewRaw(IUiDocument& doc, QWidget* parent)
    : CParloViewProto(ViewKind::LineMonitorRaw, doc, parent, kRawWidth) {}

DWORD CParloViewRaw::MeasureForPrint(const CKTMessage& message, const LayoutMetrics& metrics) {
    MessageTexts texts;
    Compose(message, texts);
    // On paper the characters wrap at the page width, since there is no scrolling sideways.
    // PaintMessage uses the same arrangement when printing.
    return GeometryHeight(LayoutCharactersWrapped(texts, metrics), metrics);
}

void CParloViewRaw::PaintMessage(PaintContext& pc, CKTCaptureStore& store, int position, const CKTMessage& message,
                                 LONGLONG top) {
    MessageTexts texts;
    Compose(message, texts);
    const MessageGeometry g =
        pc.printing ? LayoutCharactersWrapped(texts, *pc.metrics) : LayoutMessage(texts, *pc.metrics, true);
    const bool userMarked = (store.GetFlags(position) & CKTCaptureStore::kFlagUserMark) != 0;
    if (LineVisible(pc, top, 0)) DrawArrow(pc, texts, userMarked, true, ToInt(top), pc.charFont);
    // Settled once per message, so that the characters of other messages skip the lookup of the
    // mark.
    const bool messageMarked = store.GetMarked().GetIndex() == position;
    CellRuns runs(*this, pc, pc.charFont);
    for (size_t i = 0; i < texts.characters.size(); ++i) {
        const MessageGeometry::Place& place = g.characters[i];
        if (place.width == 0 || !LineVisible(pc, top, place.line)) continue;
        const bool marked = messageMarked && IsMarked(store, position, static_cast<int>(i), 0);
        runs.Add(place.x, ToInt(top + static_cast<LONGLONG>(place.line) * pc.metrics->lineHeight), place.width, marked,
                 texts.characters[i].text + " ");
    }
}

// Uses the arrangement PaintMessage draws on screen, so a click finds the character under it. The
// result is the character's index, the same number PaintMessage passes to IsMarked, or -1.
int CParloViewRaw::HitItem(const CKTMessage& message, int line, int x) {
    MessageTexts texts;
    Compose(message, texts);
    const LayoutMetrics& metrics = Metrics();
    const MessageGeometry g = LayoutMessage(texts, metrics, true);
    for (size_t i = 0; i < g.characters.size(); ++i) {
        const MessageGeometry::Place& c = g.characters[i];
        // The right edge is excluded, so a click on the border of two touching cells belongs to
        // the right one only.
        if (c.width > 0 && c.line == line && x >= c.x && x < c.x + c.width) return static_cast<int>(i);
    }
    return -1;
}

// ---- the interpreted view

CParloViewInterpreted::CParloViewInterpreted(IUiDocument& doc, QWidget* parent)
    : CParloViewProto(ViewKind::LineMonitorInterpreted, doc, parent, kInterpretedWidth) {}

void CParloViewInterpreted::PaintMessage(PaintContext& pc, CKTCaptureStore& store, int position,
                                         const CKTMessage& message, LONGLONG top) {
    MessageTexts texts;
    Compose(message, texts);
    const MessageGeometry g = LayoutMessage(texts, *pc.metrics, false);
    QPainter& p = *pc.painter;
    // The same painter goes on to the next message, so pen, background and mode are saved here and
    // restored at the end.
    const QPen pen = p.pen();
    const QBrush back = p.background();
    const Qt::BGMode mode = p.backgroundMode();
    const bool userMarked = (store.GetFlags(position) & CKTCaptureStore::kFlagUserMark) != 0;
    const int lh = pc.metrics->lineHeight;
    auto rowY = [&](int line) { return ToInt(top + static_cast<LONGLONG>(line) * lh); };

    if (LineVisible(pc, top, 0)) {
        // Arrow and time come before the direction's colours are set and so keep the view's plain
        // ones.
        DrawArrow(pc, texts, userMarked, !pc.printing, rowY(0), pc.textFont);
        if (!texts.time.IsEmpty())
            DrawTextCell(pc, g.timeX, rowY(0), pc.metrics->width(texts.time) + pc.metrics->gap, false, texts.time + " ",
                         pc.textFont);
    }
    // Channel 2 is a note without direction and stays uncoloured, as does a printout.
    if (!pc.printing && texts.channel != 2) {
        const bool request = texts.channel == 0;
        p.setPen(ToQColor(request ? pc.colors.requestText : pc.colors.responseText));
        p.setBackground(ToQColor(request ? pc.colors.requestBack : pc.colors.responseBack));
        // Opaque mode is what makes DrawTextCell fill ordinary cells with the background just set.
        p.setBackgroundMode(Qt::OpaqueMode);
    }
    const bool messageMarked = store.GetMarked().GetIndex() == position;
    {
        // The surrounding block ends the life of the runs before the colours are restored, so
        // nothing collected here outlasts them.
        CellRuns runs(*this, pc, pc.textFont);
        if (LineVisible(pc, top, 0))
            runs.Add(g.caption.x, rowY(0), g.caption.width + pc.metrics->gap,
                     messageMarked && IsMarked(store, position, 0, 1), texts.caption + " ");
        for (size_t i = 0; i < texts.fields.size(); ++i) {
            const MessageGeometry::Place& place = g.fields[i];
            if (place.width == 0 || !LineVisible(pc, top, place.line)) continue;
            // A field is known by its value, not by its index in the list; HitItem returns the
            // same value for a click.
            const bool marked = messageMarked && IsMarked(store, position, texts.fields[i].value, 1);
            runs.Add(place.x, rowY(place.line), place.width + pc.metrics->gap, marked, texts.fields[i].text + " ");
        }
    }
    p.setPen(pen);
    p.setBackground(back);
    p.setBackgroundMode(mode);
}

int CParloViewInterpreted::HitItem(const CKTMessage& message, int line, int x) {
    MessageTexts texts;
    Compose(message, texts);
    const LayoutMetrics& metrics = Metrics();
    const MessageGeometry g = LayoutMessage(texts, metrics, false);
    // The caption is item 0, as in PaintMessage. The gap counts as part of a cell because the
    // painted cell covers it too.
    if (line == 0 && x >= g.caption.x && x < g.caption.x + g.caption.width + metrics.gap) return 0;
    for (size_t i = 0; i < g.fields.size(); ++i) {
        const MessageGeometry::Place& f = g.fields[i];
        if (f.width > 0 && f.line == line && x >= f.x && x < f.x + f.width + metrics.gap) return texts.fields[i].value;
    }
    return -1;
}

// ---- registration

void RegisterLineMonitorViews() {
    // Runs while static objects are initialised, through s_registered below. Only the factories
    // are stored then; a view is built when its factory is called with a document and a parent.
    SetViewFactory(ViewKind::LineMonitorRaw,
                   [](IUiDocument& doc, QWidget* parent) -> CParloViewBase* { return new CParloViewRaw(doc, parent); });
    SetViewFactory(ViewKind::LineMonitorInterpreted, [](IUiDocument& doc, QWidget* parent) -> CParloViewBase* {
        return new CParloViewInterpreted(doc, parent);
    });
}

namespace {
// The line monitor templates show these views from the start.
const bool s_registered = (RegisterLineMonitorViews(), true);
}  // namespace
