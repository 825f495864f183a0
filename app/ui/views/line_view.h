// The two line monitor views over the document's capture store: the raw
// view shows each message's received characters, the interpreted view its
// decoded fields. Both lay messages out with the one shared layout (see
// message_layout.h), so a message takes the same rows in either pane of the
// line monitor's split frame. They paint only what is visible, follow the
// end of the traffic as it arrives, select the item under a click, mark
// messages and print.
#pragma once

#include <functional>

#include <memory>

#include <QAbstractScrollArea>
#include <QFont>
#include <QTimer>

#include "app/ui/frame/doc_templates.h"
#include "app/ui/views/message_layout.h"

class QMenu;
class QPainter;
class QPagedPaintDevice;
class QPrinter;
class CParloViewProto;

// The scrolling surface of a line monitor view.
class CLineViewArea : public QAbstractScrollArea {
public:
    explicit CLineViewArea(CParloViewProto& view);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    CParloViewProto& m_view;
};

class CParloViewProto : public CParloViewBase {
public:
    // The commands of the view's context menu.
    static constexpr UINT ID_MARK_MESSAGE = 32824;
    // New and dropped messages move the scroll range and follow the end at
    // most once in this time.
    static constexpr int kFollowIntervalMs = 40;

    ~CParloViewProto() override;

    void OnInitialUpdate() override;
    void OnUpdate(IDocObserver* sender, int hint, const HintPayload& payload) override;

    // ---- layout
    // Measures what is not laid out yet; the total height.
    LONGLONG LayoutMessages();
    void ClearLayoutCache();
    LONGLONG TotalHeight() const { return m_layout.Total(); }
    // Puts the message's top at the top of the window.
    void ScrollToMessage(int position);
    void InvalidateMessage(int position);
    // The scroll range from the total height; with autoScroll the end of the
    // traffic comes into view.
    void UpdateScrollSizes(bool autoScroll);
    // What new and dropped messages did to the scroll range, now.
    void ApplyPendingScroll();
    // The width at which lines wrap: the split frame's last column, else the
    // window's own width.
    int WrapWidth() const;
    // The metrics of the screen fonts.
    LayoutMetrics ScreenMetrics() const;
    // Takes them up for the layout (fonts or wrap width changed).
    void UpdateMetrics() { m_metrics = ScreenMetrics(); }
    // The texts and the layout of one message as this view shows it.
    void Compose(const CKTMessage& message, MessageTexts& texts) const;
    void Compose(const CKTMessage& message, MessageTexts& texts, bool characters) const;

    // ---- commands
    // Mark Message: toggles the user mark of the selected message.
    void OnMarkMessage();
    bool IsMarkMessageEnabled() const;
    bool IsMarkMessageChecked() const;
    // Copy: the selected message's text as the view shows it goes to the
    // clipboard; also the text alone.
    bool HandlesCommand(UINT id) const override;
    bool IsViewCommandEnabled(UINT id) const override;
    void OnViewCommand(UINT id) override;
    CString SelectedMessageText() const;
    // Selects the item at a point of the window (client coordinates).
    void OnLButtonDown(QPoint point);
    // The context menu: Mark Message and the document's commands on the
    // messages, each enabled as its rules allow; an action's data is its
    // command id.
    void FillContextMenu(QMenu& menu) const;
    // The other pane of the line monitor goes to this one's vertical place.
    void ScrollPartners();

    // ---- printing
    // Pages of the printout on a device, and the printout itself.
    int CountPrintPages(QPagedPaintDevice& device);
    bool Print(QPrinter& printer);

    // ---- for the surface
    void Paint(QPainter& painter, const QRect& clip);
    CLineViewArea* Area() const { return m_area; }
    const QFont& TextFont() const { return m_textFont; }
    const QFont& CharacterFont() const { return m_charFont; }
    const LineViewSettings& Settings() const { return m_settings; }
    // The store positions of the messages the last paint showed, top down.
    const std::vector<int>& PaintedPositions() const { return m_painted; }

    // The font of a face and size; "Courier New" falls back to the system's
    // fixed font where it is not installed.
    static QFont MakeFont(const CString& face, int pointSize, int weight = 400, bool italic = false);
    // Whether a font draws narrow and wide characters equally wide, by
    // measuring it: a font may not say so of itself.
    static bool DrawsFixedWidth(const QFont& font);
    // The first family of the candidates that draws at a fixed width; empty
    // when none does.
    static QString FirstFixedFamily(const QStringList& candidates,
                                    const std::function<bool(const QString&)>& drawsFixedWidth);

protected:
    CParloViewProto(ViewKind kind, IUiDocument& doc, QWidget* parent, int totalWidth);

    // What each view paints of one message at (0, top) in the painter's
    // coordinates, with the device's metrics; printing is true on a printer.
    struct PaintContext {
        QPainter* painter = nullptr;
        const LayoutMetrics* metrics = nullptr;
        QFont textFont, charFont;
        int ascent = 0;
        bool printing = false;
        bool combined = false;  // the printout of both panes together
        DocColors colors;
        int clipTop = 0, clipBottom = 0;  // rows outside are not drawn
    };
    virtual void PaintMessage(PaintContext& pc, CKTCaptureStore& store, int position, const CKTMessage& message,
                              LONGLONG top) = 0;
    // The item under a point of a message's layout: its index, or -1.
    virtual int HitItem(const CKTMessage& message, int line, int x) = 0;
    // 0: raw characters, 1: interpreted values.
    virtual int HighlightKind() const = 0;
    // The height of a message in a printout on this device.
    virtual DWORD MeasureForPrint(const CKTMessage& message, const LayoutMetrics& metrics);

    void DrawTextCell(PaintContext& pc, int x, int y, int width, bool highlighted, const CString& text,
                      const QFont& font);
    // Cells that follow each other on a line are drawn as one run of text;
    // a highlighted cell is drawn on its own.
    class CellRuns {
    public:
        CellRuns(CParloViewProto& view, PaintContext& pc, const QFont& font) : m_view(view), m_pc(pc), m_font(font) {}
        ~CellRuns() { Flush(); }
        void Add(int x, int y, int width, bool highlighted, const CString& text);
        void Flush();

    private:
        CParloViewProto& m_view;
        PaintContext& m_pc;
        const QFont& m_font;
        CString m_text;
        int m_x = 0, m_y = 0, m_end = 0;
        bool m_open = false;
    };
    static void DrawArrow(PaintContext& pc, const MessageTexts& texts, bool userMarked, bool blue, int top,
                          const QFont& font);
    bool IsMarked(CKTCaptureStore& store, int position, int item, int kind) const;
    bool LineVisible(const PaintContext& pc, LONGLONG top, int line) const;

    CKTCaptureStore* Store() const { return GetDocument().GetCaptureStore(); }
    // The screen metrics the heights were measured with.
    const LayoutMetrics& Metrics() const { return m_metrics; }

    MessageCaptions m_captions;
    LineViewSettings m_settings;
    QFont m_textFont;
    QFont m_charFont;
    int m_totalWidth;

private:
    void CreateTextFont();
    bool ReadSettings();
    void RefreshLayout(bool invalidate);
    void PaintPage(PaintContext& pc, CKTCaptureStore& store, CMessageLayout& layout, LONGLONG from, LONGLONG height);
    PaintContext ScreenContext(QPainter& painter, const LayoutMetrics& metrics);
    struct PrintPlan;
    PrintPlan PlanPrint(QPagedPaintDevice& device, CKTCaptureStore& store);
    // Whether a printout shows both panes: the frame shows both.
    bool PrintsCombined() const;
    DWORD MeasureCombined(const CKTMessage& message, const LayoutMetrics& metrics);
    void PaintCombined(PaintContext& pc, const CKTMessage& message, LONGLONG top);
    void SchedulePendingScroll();

    CLineViewArea* m_area;
    CMessageLayout m_layout;
    bool m_initialised = false;
    mutable LayoutMetrics m_metrics;
    std::vector<int> m_painted;
    QTimer m_pendingScroll;
    bool m_followPending = false;
    LONGLONG m_droppedPending = 0;
    LONGLONG m_rangeTotal = -1;  // the total the scroll range was set from
    // The first message of the last paint, with its top then and the state
    // it was painted in.
    struct Anchor {
        int index = -1;
        LONGLONG top = 0;
        int value = 0;
        int head = 0;
        unsigned generation = 0;
    };
    Anchor m_anchor;
    void KeepAnchor(CKTCaptureStore& store);
    bool m_recordPainted = false;
    bool m_syncingScroll = false;
};

class CParloViewRaw : public CParloViewProto {
public:
    CParloViewRaw(IUiDocument& doc, QWidget* parent);

protected:
    void PaintMessage(PaintContext& pc, CKTCaptureStore& store, int position, const CKTMessage& message,
                      LONGLONG top) override;
    int HitItem(const CKTMessage& message, int line, int x) override;
    int HighlightKind() const override { return 0; }
    DWORD MeasureForPrint(const CKTMessage& message, const LayoutMetrics& metrics) override;
};

class CParloViewInterpreted : public CParloViewProto {
public:
    CParloViewInterpreted(IUiDocument& doc, QWidget* parent);

protected:
    void PaintMessage(PaintContext& pc, CKTCaptureStore& store, int position, const CKTMessage& message,
                      LONGLONG top) override;
    int HitItem(const CKTMessage& message, int line, int x) override;
    int HighlightKind() const override { return 1; }
};

// Joins the two views to their templates (the view factory).
void RegisterLineMonitorViews();
