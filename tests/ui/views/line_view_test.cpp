#include <gtest/gtest.h>

#include <QFontDatabase>

#include <cstring>
#include <numeric>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QTemporaryDir>

#include "app/ui/frame/child_frame.h"
#include "app/ui/frame/command_ids.h"
#include "app/ui/views/line_view.h"
#include "app/ui/views/message_layout.h"
#include "core/dict.h"
#include "core/keys.h"
#include "engine/monitor/monitor.h"
#include "engine/protocol/protocol_keys.h"
#include "engine/registry/proto_factory.h"
#include "support/line_test_protocol.h"
#include "support/temp_file.h"
#include "ui/fake_document.h"
#include "ui/line_view_fixtures.h"

namespace {

using kxtest::FakeDocument;
using kxtest::FakeHost;
using kxtest::MakeFieldMessage;
using kxtest::TextFieldProtocol;

// Ten pixels a character, a gap of 10, lines of 12 and characters of 8.
LayoutMetrics FakeMetrics(int wrap) {
    LayoutMetrics m;
    m.width = [](const CString& s) { return 10 * s.GetLength(); };
    m.gap = 10;
    m.lineHeight = 12;
    m.charWidth = 8;
    m.wrapWidth = wrap;
    return m;
}

CString Repeat(char c, int n) { return CString(std::string(static_cast<size_t>(n), c)); }

// The layout over a store with the test protocol and the fake measurer.
struct FakeLayout {
    explicit FakeLayout(int wrap = 400)
        : metrics(FakeMetrics(wrap)), layout([this](const CKTMessage& m) { return Height(m); }) {}
    DWORD Height(const CKTMessage& m) {
        ++measured;
        return GeometryHeight(LayoutMessage(Texts(m), metrics, false), metrics);
    }
    MessageTexts Texts(const CKTMessage& m) {
        MessageTexts t;
        LineViewSettings settings;
        settings.timeFormat = 0;  // no time text
        ComposeMessage(m, &protocol, nullptr, settings, MessageCaptions{}, true, t);
        return t;
    }
    TextFieldProtocol protocol;
    LayoutMetrics metrics;
    CMessageLayout layout;
    int measured = 0;
};

// The sum of the heights the store holds for the messages that take room.
LONGLONG LiveHeights(CKTCaptureStore& store, const CMessageLayout& layout) {
    LONGLONG sum = 0;
    for (int p = store.GetHead(); p != store.GetTail() && store.IsHeld(p); p = store.Next(p))
        if (layout.TakesRoom(store, p)) {
            EXPECT_NE(store.GetHeight(p), 0u) << "message at " << p << " not laid out";
            sum += store.GetHeight(p);
        }
    return sum;
}

TEST(MessageLayout, ThreeMessagesTakeExactHeightsAndRawLinesBreakWhereFieldsDo) {
    FakeLayout f;
    CKTCaptureStore store;
    CQorCriticalSectionLock hold(store.GetLock());
    // Header: arrow 30 + gap, empty time + gap, "Poll request " 130 + gap: fields start at x 190.
    store.InsertByTime(MakeFieldMessage(0, "Poll", {"AA", "BB"}).release());
    // Ten fields of 100 pixels on a 400 pixel line: 1 after the header, then 3 a line.
    store.InsertByTime(MakeFieldMessage(1, "Scan", std::vector<CString>(10, Repeat('C', 10))).release());
    // A note whose second field asks for a line of its own.
    store.InsertByTime(MakeFieldMessage(2, "", {"X", "|Y"}, 0, MK_NOTE).release());

    EXPECT_EQ(f.layout.Layout(store), 12 + 48 + 24);
    const std::vector<DWORD> expected = {12, 48, 24};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(store.GetHeight(i), expected[static_cast<size_t>(i)]) << i;
        const MessageTexts t = f.Texts(*store.MessageAt(i));
        const MessageGeometry g = LayoutMessage(t, f.metrics, true);
        ASSERT_EQ(g.characters.size(), t.fields.size());
        for (size_t c = 0; c < g.characters.size(); ++c)
            EXPECT_EQ(g.characters[c].line, g.fields[c].line) << "message " << i << " character " << c;
        // Each raw line starts again after the arrow's room.
        for (size_t c = 1; c < g.characters.size(); ++c) {
            if (g.characters[c].line != g.characters[c - 1].line) {
                EXPECT_EQ(g.characters[c].x, 4 * f.metrics.charWidth);
            }
        }
    }
    const MessageGeometry scan = LayoutMessage(f.Texts(*store.MessageAt(1)), f.metrics, false);
    std::vector<int> lines, xs;
    for (const auto& p : scan.fields) {
        lines.push_back(p.line);
        xs.push_back(p.x);
    }
    EXPECT_EQ(lines, (std::vector<int>{0, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
    EXPECT_EQ(xs, (std::vector<int>{190, 40, 150, 260, 40, 150, 260, 40, 150, 260}));
    // Laid out once: a second walk measures nothing.
    const int measured = f.measured;
    EXPECT_EQ(f.layout.Layout(store), 84);
    EXPECT_EQ(f.measured, measured);
}

TEST(MessageLayout, CombinedPrintoutPutsEachFieldAfterItsCharactersAndTheRestAtTheEnd) {
    FakeLayout f(250);
    auto m = MakeFieldMessage(0, "Poll", {"AA", "BB"});
    m->AddSpan(0x7E, 0, 0, 0, 0, FALSE);  // a character of no field
    const MessageTexts t = f.Texts(*m);
    const CombinedGeometry g = LayoutCombined(t, f.metrics);
    struct Cell {
        bool character;
        int index, line, x;
        bool operator==(const Cell&) const = default;
    };
    std::vector<Cell> cells;
    for (const CombinedCell& c : g.cells) cells.push_back({c.character, c.index, c.place.line, c.place.x});
    // Fields start at 190 (as above); a character cell is 3 x 8 pixels wide,
    // a field its text and the gap; the second character reaches 250 and
    // starts the next line at the indent.
    const std::vector<Cell> expected = {
        {true, 0, 0, 190}, {false, 0, 0, 214}, {true, 1, 1, 40}, {false, 1, 1, 64}, {true, 2, 1, 94}};
    EXPECT_EQ(cells, expected);
    EXPECT_EQ(GeometryHeight(g.header, f.metrics), 24u);
}

TEST(MessageLayout, CombinedPrintoutKeepsEachFieldOnTheLineOfItsOwnCharacters) {
    // A response whose points each ask for a line of their own, as a
    // register reply's do: every point's octets go on its line, the last
    // point's too, and the check characters follow the last point.
    FakeLayout f(1000);
    auto m = MakeFieldMessage(1, "Read", {"Slave 1", "|AI 107", "|AI 108", "|AI 109"});
    m->AddSpan(0x64, 0, 0, 3, 0, FALSE);  // the check code: characters of no field
    m->AddSpan(0xBA, 0, 0, 3, 0, FALSE);
    const CombinedGeometry g = LayoutCombined(f.Texts(*m), f.metrics);
    std::vector<int> fieldLine(4, -1), characterLine(6, -1);
    for (const CombinedCell& c : g.cells)
        (c.character ? characterLine : fieldLine)[static_cast<size_t>(c.index)] = c.place.line;
    EXPECT_EQ(fieldLine, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(characterLine, (std::vector<int>{0, 1, 2, 3, 3, 3}));
    EXPECT_EQ(GeometryHeight(g.header, f.metrics), 48u);
}

TEST(MessageLayout, HeadersShowDirectionErrorsAndCaptions) {
    struct Case {
        int kind, channel;
        DWORD errors;
        const char* text;
        const char* arrow;
        const char* caption;
    };
    const Case cases[] = {
        {MK_FRAME, 0, 0, "Poll", "-->", "Poll request "},
        {MK_FRAME, 0, MEF_CHECK_CODE, "Poll", "==>", "Poll request "},
        {MK_FRAME, 1, 0, "Poll", "<--", "Poll response"},
        {MK_FRAME, 1, MEF_PARITY, "Poll", "<==", "Poll response"},
        {MK_FRAME, 0, 0, "", "-->", "Unknown Exchange "},
        {MK_TEXT, 1, 0, "  Time-out", "<--", "Time-out "},
        {MK_NOTE, 2, 0, "Note", "", "Note "},
    };
    TextFieldProtocol protocol;
    for (const Case& c : cases) {
        MessageTexts t;
        ComposeMessage(*MakeFieldMessage(c.channel, c.text, {}, c.errors, c.kind), &protocol, nullptr,
                       LineViewSettings{}, MessageCaptions{}, false, t);
        EXPECT_EQ(t.arrow, c.arrow) << c.text << " channel " << c.channel;
        EXPECT_EQ(t.caption, c.caption) << c.text << " channel " << c.channel;
        EXPECT_EQ(t.arrowRoom.GetLength(), 3);  // a note keeps the arrow's room
    }
}

// The text a copy reads: the header parts a space apart, the fields a
// space apart on their lines (a new line where one asks for it, never an
// empty line before the first), empty fields left out, and the raw
// characters from the first one that shows anything.
// The raw characters the line view writes itself, for the families that
// show characters the base way, are the ones each family's own
// FormatRawCharacter gives: for every registered family, in every raw
// format, at word sizes of 4 to 12 bits, for values of one to 32 bits (and
// with bits above them, as an adapter's stamp) and with every error mark. A
// family that shows characters its own way and does not say so would show
// other texts here.
TEST(MessageLayout, EveryFamilyShowsTheCharactersItsOwnFormatterWrites) {
    const DWORD raws[] = {0x00, 0x41, 0x7F, 0xFF, 0x1FF, 0xABC, 0x12345, 0xFFFFFFFF};
    const int flags[] = {0,
                         CEF_PARITY,
                         CEF_FRAMING,
                         CEF_PARITY | CEF_FRAMING,
                         CEF_CHECK_CODE,
                         CEF_PARITY | CEF_CHECK_CODE,
                         CEF_CHECK_CHARACTER};
    CKTMessage message;
    message.SetKind(MK_FRAME);
    for (const int high : {0, 1})
        for (const DWORD raw : raws)
            for (const int f : flags) message.AddSpan(static_cast<int>(raw), high, f, 0, 0, FALSE);
    int families = 0;
    for (const auto& [id, element] : ProtocolRegistry()) {
        std::unique_ptr<CProtocol> p = element->Create();
        ASSERT_NE(p, nullptr) << id;
        ++families;
        for (const int wordSize : {4, 5, 8, 12}) {
            for (const int rawFormat : {0, 1, 2, 3, 4, 11}) {
                CKTDict defaults, settings;
                defaults.SetInt(CString(keys::per_entity), wordSize);
                settings.SetInt(CString(keys::raw_format), rawFormat);
                p->Configure(defaults, CKTDict(), CKTDict(), settings, ValueList());
                MessageTexts t;
                ComposeMessage(message, p.get(), nullptr, LineViewSettings{}, MessageCaptions{}, true, t);
                ASSERT_EQ(t.characters.size(), message.GetSpanCount()) << id;
                for (int i = 0; i < static_cast<int>(message.GetSpanCount()); ++i) {
                    CString own;
                    if (HasFlag(p->FormatRawCharacter(own, message, i), FieldLayout::NoValue)) own.Empty();
                    ASSERT_EQ(t.characters[static_cast<size_t>(i)].text, own)
                        << "protocol " << id << ", word size " << wordSize << ", raw format " << rawFormat
                        << ", character " << i;
                }
            }
        }
    }
    EXPECT_GT(families, 80);
}

TEST(MessageLayout, MessageAsTextJoinsTheTextsAsACopyReads) {
    MessageTexts t;
    t.time = "[12:00:00]";
    t.arrow = "-->";
    t.caption = "Poll request ";
    t.fields = {{"A", FieldLayout::NewLine}, {"", FieldLayout::NewLine}, {"B"}, {"C", FieldLayout::NewLine}, {"D"}};
    t.characters = {{""}, {"01"}, {""}, {"02"}};
    EXPECT_EQ(MessageAsText(t), "[12:00:00] --> Poll request \nA B\nC D\n01  02");

    MessageTexts note;
    note.caption = "Note ";
    EXPECT_EQ(MessageAsText(note), "Note ");
    note.fields = {{"", FieldLayout::NewLine}, {"x"}};
    note.characters = {{""}, {""}};
    EXPECT_EQ(MessageAsText(note), "Note \nx");
}

// Appends to the texts it is given, as some formatters of the protocols do:
// a record composed again must hand it empty texts.
class AppendingFieldProtocol : public TextFieldProtocol {
public:
    FieldLayout FormatField(CString& text, const CKTMessage& message, int valueIndex, int continuation,
                            const ComponentList& components) override {
        CString own;
        const FieldLayout layout = TextFieldProtocol::FormatField(own, message, valueIndex, continuation, components);
        text += own;
        return layout;
    }
    FieldLayout FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) override {
        CString own;
        const FieldLayout layout = TextFieldProtocol::FormatRawCharacter(own, message, spanIndex);
        text += own;
        return layout;
    }
};

// The line view composes message after message into one record: longer,
// shorter and empty messages in turn give what a fresh record gives.
TEST(MessageLayout, ARecordComposedAgainMatchesAFreshOne) {
    AppendingFieldProtocol protocol;
    LineViewSettings settings;
    settings.timeFormat = 0;
    auto longer =
        MakeFieldMessage(1, "Read",
                         {"|a first field of some length", "second", "|third, longer than a short text's room"});
    auto shorter = MakeFieldMessage(0, "Poll", {"x"});
    auto note = MakeFieldMessage(2, "Note", {}, 0, MK_NOTE);
    MessageTexts reused;
    for (const CKTMessage* m : {longer.get(), shorter.get(), note.get(), longer.get(), note.get(), shorter.get()}) {
        MessageTexts fresh;
        ComposeMessage(*m, &protocol, nullptr, settings, MessageCaptions{}, true, fresh);
        ComposeMessage(*m, &protocol, nullptr, settings, MessageCaptions{}, true, reused);
        EXPECT_EQ(MessageAsText(reused), MessageAsText(fresh));
        ASSERT_EQ(reused.fields.size(), fresh.fields.size());
        for (size_t i = 0; i < fresh.fields.size(); ++i) {
            EXPECT_EQ(reused.fields[i].text, fresh.fields[i].text);
            EXPECT_EQ(reused.fields[i].layout, fresh.fields[i].layout);
            EXPECT_EQ(reused.fields[i].value, fresh.fields[i].value);
            EXPECT_EQ(reused.fields[i].lastCharacter, fresh.fields[i].lastCharacter);
        }
        ASSERT_EQ(reused.characters.size(), fresh.characters.size());
        for (size_t i = 0; i < fresh.characters.size(); ++i) {
            EXPECT_EQ(reused.characters[i].text, fresh.characters[i].text);
            EXPECT_EQ(reused.characters[i].value, fresh.characters[i].value);
            EXPECT_EQ(reused.characters[i].link, fresh.characters[i].link);
        }
    }
    EXPECT_EQ(MessageAsText(reused), "--> Poll request \nx\n00");
}

TEST(MessageLayout, TotalIsTheSumOfLiveHeightsAfterTheRingLaps) {
    FakeLayout f(200);
    CKTCaptureStore store;
    CQorCriticalSectionLock hold(store.GetLock());
    auto add = [&](int i) {
        std::vector<CString> fields(static_cast<size_t>(i % 7), Repeat('F', 1 + i % 5));
        store.InsertByTime(MakeFieldMessage(i % 2, i % 3 ? "Poll" : "", fields).release());
    };
    // Laid out after every message, as the views do on each new message.
    for (int i = 0; i < 1001; ++i) {
        add(i);
        f.layout.Layout(store);
    }
    EXPECT_EQ(store.GetRecordCount(), CKTCaptureStore::kCacheCapacity);
    EXPECT_EQ(f.layout.Total(), LiveHeights(store, f.layout));
    // Many more than the ring holds between two walks.
    for (int i = 0; i < 2500; ++i) add(i);
    const LONGLONG total = f.layout.Layout(store);
    EXPECT_EQ(total, LiveHeights(store, f.layout));
    // Line-state entries take no room; with "sel_exch" hidden messages neither.
    auto state = std::make_unique<CKTMessage>(MK_LINE_STATE);
    store.InsertByTime(state.release());
    store.InsertByTime(MakeFieldMessage(0, "Hidden", {"A"}).release());
    CKTMessage* hidden = store.MessageAt(store.Prev(store.GetTail()));
    ASSERT_NE(hidden, nullptr);
    f.layout.SetSelectedOnly(true);
    f.layout.Clear(store);
    const LONGLONG all = f.layout.Layout(store);
    EXPECT_EQ(all, LiveHeights(store, f.layout));
    EXPECT_EQ(store.GetHeight(store.Prev(store.Prev(store.GetTail()))), 0u);  // the line state
}

TEST(MessageLayout, MessageTallerThanSixteenBitsKeepsItsHeight) {
    FakeLayout f;
    CKTCaptureStore store;
    CQorCriticalSectionLock hold(store.GetLock());
    std::vector<CString> fields(7000, "|V");  // a line each
    fields[0] = "V";
    store.InsertByTime(MakeFieldMessage(1, "Dump", fields).release());
    store.InsertByTime(MakeFieldMessage(0, "Poll", {"A"}).release());
    EXPECT_EQ(f.layout.Layout(store), 7000 * 12 + 12);
    EXPECT_EQ(store.GetHeight(0), 7000u * 12u);
    int index = -1;
    LONGLONG top = -1;
    ASSERT_TRUE(f.layout.MessageAtY(store, 7000 * 12 + 5, index, top));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(top, 7000 * 12);
    ASSERT_TRUE(f.layout.MessageAtY(store, 70000, index, top));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(f.layout.TopOf(store, 1), 7000 * 12);
}

// ---- the views, offscreen

// The fake document with the test protocol.
class ViewDocument : public FakeDocument {
public:
    using FakeDocument::FakeDocument;
    CProtocol* GetProtocol() override { return protocol; }
    const ComponentList* GetSpecialComponents() const override { return &components; }
    CProtocol* protocol = &textProtocol;
    TextFieldProtocol textProtocol;
    ComponentList components;
};

class LineViewTest : public testing::Test {
protected:
    void SetUp() override {
        doc.OnNewDocument();
        frame = std::make_unique<CSplitChildFrame>(TemplateOf(ViewKind::LineMonitorRaw), doc);
        frame->resize(900, 400);
        frame->show();
        ASSERT_TRUE(frame->ShowTwoViews(ViewKind::LineMonitorRaw, ViewKind::LineMonitorInterpreted, 300));
        QApplication::processEvents();
    }
    void TearDown() override { frame.reset(); }

    CParloViewProto* View(ViewKind kind) const { return dynamic_cast<CParloViewProto*>(frame->FindView(kind)); }
    CParloViewProto* Raw() const { return View(ViewKind::LineMonitorRaw); }
    CParloViewProto* Interpreted() const { return View(ViewKind::LineMonitorInterpreted); }

    int Add(std::unique_ptr<CKTMessage> m) {
        const int position = doc.AddMessage(std::move(m));
        doc.UpdateAllViews(nullptr, HINT_MESSAGE_ADDED, HintPayload::Value(position));
        return position;
    }
    // Lets the views' pending scrolling happen, as the event loop does.
    static void Settle() {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 3 * CParloViewProto::kFollowIntervalMs) {
            QApplication::processEvents();
            usleep(2000);
        }
    }
    // The rendered viewport of a view.
    static QImage Render(CParloViewProto* view) {
        QWidget* vp = view->Area()->viewport();
        QImage image(vp->size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        vp->render(&image);
        return image;
    }
    static int InkRows(const QImage& image) {
        int rows = 0;
        const QRgb base = image.pixel(image.width() - 1, 0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != base) {
                    ++rows;
                    break;
                }
        return rows;
    }

    FakeHost host;
    ViewDocument doc{host};
    std::unique_ptr<CSplitChildFrame> frame;
};

TEST_F(LineViewTest, BothPanesShareHeightsFollowTheEndAndShrinkByADroppedMessage) {
    ASSERT_TRUE(Raw() && Interpreted());
    EXPECT_EQ(Raw()->TotalHeight(), 0);
    EXPECT_EQ(Raw()->WrapWidth(), Interpreted()->WrapWidth());
    // One message short of what the memory ring holds.
    for (int i = 0; i < CKTCaptureStore::kCacheCapacity - 1; ++i)
        Add(MakeFieldMessage(i % 2, "Poll", std::vector<CString>(static_cast<size_t>(i % 40), "FIELD")));
    Settle();
    const LONGLONG total = Interpreted()->TotalHeight();
    EXPECT_GT(total, CKTCaptureStore::kCacheCapacity);
    EXPECT_EQ(Raw()->TotalHeight(), total);
    for (CParloViewProto* v : {Raw(), Interpreted()}) {
        QScrollBar* bar = v->Area()->verticalScrollBar();
        EXPECT_EQ(bar->maximum(), total - v->Area()->viewport()->height());
        EXPECT_EQ(bar->value(), bar->maximum()) << "the end of the traffic is in view";
        EXPECT_GT(InkRows(Render(v)), 0);
    }
    // A line-state entry takes no room and does not move the views.
    auto state = std::make_unique<CKTMessage>(MK_LINE_STATE);
    Add(std::move(state));
    EXPECT_EQ(Interpreted()->TotalHeight(), total);

    // The ring is full: the next line-state entry drops the oldest message,
    // and both shrink by exactly its height when they are told.
    DWORD oldest = 0;
    {
        CKTCaptureStore& store = doc.Store();
        CQorCriticalSectionLock hold(store.GetLock());
        oldest = store.GetHeight(store.GetHead());
    }
    QScrollBar* bar = Interpreted()->Area()->verticalScrollBar();
    const int maximum = bar->maximum();
    bar->setValue(maximum / 2);  // the user reads older traffic
    doc.AddMessage(std::make_unique<CKTMessage>(MK_LINE_STATE));
    HintPayload drop;
    drop.heights = {oldest};
    doc.UpdateAllViews(nullptr, HINT_MESSAGE_DROPPED, drop);
    EXPECT_EQ(Raw()->TotalHeight(), total - oldest);
    EXPECT_EQ(Interpreted()->TotalHeight(), total - oldest);
    Settle();
    EXPECT_EQ(bar->maximum(), maximum - static_cast<int>(oldest));
    EXPECT_EQ(bar->value(), maximum / 2 - static_cast<int>(oldest)) << "what is read stays in place";

    // A narrower last column wraps both panes alike; heights stay equal.
    frame->Splitter()->setSizes({600, 300});
    QApplication::processEvents();
    EXPECT_EQ(Raw()->TotalHeight(), Interpreted()->TotalHeight());
    EXPECT_GT(Interpreted()->TotalHeight(), total - oldest);

    // Clearing the store (hint 14) empties both.
    {
        CQorCriticalSectionLock hold(doc.Store().GetLock());
        doc.Store().Reset();
    }
    doc.UpdateAllViews(nullptr, HINT_REFRESH);
    EXPECT_EQ(Raw()->TotalHeight(), 0);
    EXPECT_EQ(Interpreted()->Area()->verticalScrollBar()->value(), 0);
}

TEST_F(LineViewTest, ClickSelectsTheItemInEitherPaneAndMarkMessageToggles) {
    // An empty store: a click does nothing.
    Interpreted()->OnLButtonDown(QPoint(5, 5));
    EXPECT_TRUE(doc.selected.empty());
    EXPECT_FALSE(Interpreted()->IsMarkMessageEnabled());

    const int first = Add(MakeFieldMessage(0, "Poll", {"AA", "BB", "CC"}));
    Add(MakeFieldMessage(1, "Poll", {"DD"}));
    const LayoutMetrics m = Interpreted()->ScreenMetrics();
    MessageTexts texts;
    {
        CQorCriticalSectionLock hold(doc.Store().GetLock());
        Interpreted()->Compose(*doc.Store().MessageAt(first), texts);
    }
    const MessageGeometry g = LayoutMessage(texts, m, false);
    Interpreted()->Area()->verticalScrollBar()->setValue(0);

    // The third field of the first message, in the interpreted pane: value 2.
    Interpreted()->OnLButtonDown(QPoint(g.fields[2].x + 1, g.fields[2].line * m.lineHeight + 1));
    ASSERT_EQ(doc.selected, std::vector<int>{first});
    {
        CKTCaptureStore& store = doc.Store();
        CQorCriticalSectionLock hold(store.GetLock());
        EXPECT_EQ(store.GetMarked().GetIndex(), first);
        EXPECT_TRUE(store.IsMarkedPositionAt(CKTCapturePosition(&store, first), 2, 1, -1, 0));
        // The matching raw character is highlighted too.
        EXPECT_TRUE(store.IsMarkedPositionAt(CKTCapturePosition(&store, first), 2, 0, -1, 0));
        EXPECT_FALSE(store.IsMarkedPositionAt(CKTCapturePosition(&store, first), 1, 1, -1, 0));
    }
    // In the raw pane the second character: span 1.
    MessageTexts rawTexts;
    {
        CQorCriticalSectionLock hold(doc.Store().GetLock());
        Raw()->Compose(*doc.Store().MessageAt(first), rawTexts);
    }
    const MessageGeometry rg = LayoutMessage(rawTexts, Raw()->ScreenMetrics(), true);
    Raw()->Area()->verticalScrollBar()->setValue(0);
    Raw()->OnLButtonDown(QPoint(rg.characters[1].x + 1, 1));
    {
        CKTCaptureStore& store = doc.Store();
        CQorCriticalSectionLock hold(store.GetLock());
        EXPECT_TRUE(store.IsMarkedPositionAt(CKTCapturePosition(&store, first), 1, 0, -1, 0));
        EXPECT_TRUE(store.IsMarkedPositionAt(CKTCapturePosition(&store, first), 1, 1, -1, 0));
    }

    // Mark Message turns the user mark on and off, and tells the views.
    EXPECT_TRUE(Interpreted()->IsMarkMessageEnabled());
    EXPECT_FALSE(Interpreted()->IsMarkMessageChecked());
    Interpreted()->OnMarkMessage();
    EXPECT_TRUE(Raw()->IsMarkMessageChecked());
    EXPECT_EQ(doc.Hints().back(), HINT_MARK_SET);
    Interpreted()->OnMarkMessage();
    EXPECT_FALSE(Raw()->IsMarkMessageChecked());

    // A click below the messages selects nothing: only the old mark goes.
    Interpreted()->OnLButtonDown(QPoint(5, Interpreted()->Area()->viewport()->height() - 2));
    {
        CQorCriticalSectionLock hold(doc.Store().GetLock());
        EXPECT_EQ(doc.Store().GetMarked(), doc.Store().End());
    }
    EXPECT_FALSE(Interpreted()->IsMarkMessageEnabled());
}

TEST_F(LineViewTest, TheSelectedFieldsOctetsStayReadableInTheRawPane) {
    // A palette whose selection colours differ from the window's: the
    // selected octets are drawn in them, text on its own background.
    QPalette palette = Raw()->palette();
    palette.setColor(QPalette::Highlight, QColor(10, 40, 200));
    palette.setColor(QPalette::HighlightedText, QColor(250, 250, 0));
    Raw()->setPalette(palette);
    const int first = Add(MakeFieldMessage(0, "Poll", {"AA", "BB", "CC"}));
    Settle();
    Raw()->Area()->verticalScrollBar()->setValue(0);
    // Chosen in the interpreted pane: the second field, value 1.
    doc.SelectMessage(first, 1, 1, 1, true);
    MessageTexts texts;
    {
        CQorCriticalSectionLock hold(doc.Store().GetLock());
        Raw()->Compose(*doc.Store().MessageAt(first), texts);
    }
    const MessageGeometry g = LayoutMessage(texts, Raw()->ScreenMetrics(), true);
    const QImage image = Render(Raw());
    // Pixels of a cell near a colour (text is drawn smoothed).
    auto count = [&](const MessageGeometry::Place& cell, QColor colour) {
        int n = 0;
        const int lh = Raw()->ScreenMetrics().lineHeight;
        for (int y = cell.line * lh; y < (cell.line + 1) * lh; ++y)
            for (int x = cell.x; x < cell.x + cell.width - 1; ++x) {
                const QColor c = image.pixelColor(x, y);
                n += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                         std::abs(c.blue() - colour.blue()) <
                     120;
            }
        return n;
    };
    const int area = g.characters[1].width * Raw()->ScreenMetrics().lineHeight;
    EXPECT_GT(count(g.characters[1], QColor(10, 40, 200)), area / 2);  // the selection's background
    // and its text on it, in the selection's text colour
    int text = 0;
    const int lh = Raw()->ScreenMetrics().lineHeight;
    for (int y = 0; y < lh; ++y)
        for (int x = g.characters[1].x; x < g.characters[1].x + g.characters[1].width; ++x) {
            const QColor c = image.pixelColor(x, y);
            text += c.red() > 110 && c.green() > 110 && c.blue() < 150;
        }
    EXPECT_GT(text, 5);
    EXPECT_EQ(count(g.characters[0], QColor(10, 40, 200)), 0);  // the others as they were
}

TEST_F(LineViewTest, CopyPutsTheSelectedMessagesTextOnTheClipboard) {
    QApplication::clipboard()->setText("before");
    EXPECT_FALSE(Interpreted()->IsViewCommandEnabled(ID_EDIT_COPY));  // nothing selected
    const int first = Add(MakeFieldMessage(0, "Poll", {"AA", "BB"}));
    Add(MakeFieldMessage(1, "Reply", {"CC"}));
    Settle();
    doc.SelectMessage(first, 0, 1, 1, true);
    ASSERT_TRUE(Interpreted()->IsViewCommandEnabled(ID_EDIT_COPY));
    Interpreted()->OnViewCommand(ID_EDIT_COPY);
    const QString interpreted = QApplication::clipboard()->text();
    EXPECT_TRUE(interpreted.contains("Poll")) << interpreted.toStdString();
    EXPECT_TRUE(interpreted.contains("AA") && interpreted.contains("BB")) << interpreted.toStdString();
    EXPECT_FALSE(interpreted.contains("CC")) << interpreted.toStdString();  // only the selected message
    // The raw pane copies what it shows: the octets as well.
    Raw()->OnViewCommand(ID_EDIT_COPY);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), Raw()->SelectedMessageText().str());
    EXPECT_TRUE(QApplication::clipboard()->text().contains("Poll"));
}

TEST_F(LineViewTest, BothPanesScrollTogether) {
    for (int i = 0; i < 200; ++i) Add(MakeFieldMessage(i % 2, "Poll", {"AA", "BB"}));
    Settle();
    QScrollBar* raw = Raw()->Area()->verticalScrollBar();
    QScrollBar* interpreted = Interpreted()->Area()->verticalScrollBar();
    ASSERT_GT(raw->maximum(), 100);
    EXPECT_EQ(raw->value(), interpreted->value());
    for (int value : {0, raw->maximum() / 2, 37}) {
        raw->setValue(value);
        EXPECT_EQ(interpreted->value(), value);
    }
    interpreted->setValue(interpreted->maximum() / 3);
    EXPECT_EQ(raw->value(), interpreted->maximum() / 3);
    // The same messages face each other.
    Render(Raw());
    Render(Interpreted());
    EXPECT_EQ(Raw()->PaintedPositions(), Interpreted()->PaintedPositions());
}

TEST_F(LineViewTest, ContextMenuGreysWhatTheRulesDisable) {
    auto states = [&] {
        QMenu menu;
        Interpreted()->FillContextMenu(menu);
        std::vector<std::pair<UINT, bool>> out;
        for (QAction* a : menu.actions()) out.emplace_back(a->data().toUInt(), a->isEnabled());
        return out;
    };
    using S = std::vector<std::pair<UINT, bool>>;
    // Nothing stored yet: the document allows only Reset Statistics.
    doc.disabled = {ID_FIND_MESSAGE, ID_FIND_NEXT, ID_CLEAR_ALL_MESSAGES};
    EXPECT_EQ(states(), (S{{CParloViewProto::ID_MARK_MESSAGE, false},
                           {ID_FIND_MESSAGE, false},
                           {ID_FIND_NEXT, false},
                           {ID_CLEAR_ALL_MESSAGES, false},
                           {ID_RESET_STATISTICS, true}}));
    const int first = Add(MakeFieldMessage(0, "Poll", {"AA"}));
    doc.SelectMessage(first, 0, 1, 1, true);
    doc.disabled = {ID_FIND_NEXT};
    EXPECT_EQ(states(), (S{{CParloViewProto::ID_MARK_MESSAGE, true},
                           {ID_FIND_MESSAGE, true},
                           {ID_FIND_NEXT, false},
                           {ID_CLEAR_ALL_MESSAGES, true},
                           {ID_RESET_STATISTICS, true}}));
}

TEST_F(LineViewTest, AMessageTallerThanSixteenBitsScrollsToItsEndAndPaints) {
    std::vector<CString> fields;
    for (int i = 0; i < 6000; ++i) fields.push_back(CString("|LINE"));
    Add(MakeFieldMessage(1, "Dump", fields));
    Settle();
    const LONGLONG total = Interpreted()->TotalHeight();
    EXPECT_GT(total, 65535);
    EXPECT_EQ(total, Raw()->TotalHeight());
    QScrollBar* bar = Interpreted()->Area()->verticalScrollBar();
    EXPECT_EQ(bar->maximum(), total - Interpreted()->Area()->viewport()->height());
    EXPECT_EQ(bar->value(), bar->maximum());
    // The last rows of the message are painted at the bottom of the window.
    for (CParloViewProto* v : {Raw(), Interpreted()})
        EXPECT_GT(InkRows(Render(v)), v->Area()->viewport()->height() / 3);
    bar->setValue(bar->maximum() / 2);
    EXPECT_GT(InkRows(Render(Interpreted())), Interpreted()->Area()->viewport()->height() / 3);
}

TEST_F(LineViewTest, SelectedOnlyHidesMessagesAndSettingsChangesLayOutAgain) {
    Add(MakeFieldMessage(0, "Poll", {"A"}));
    auto hidden = MakeFieldMessage(1, "Poll", {"B"});
    hidden->SetDisplay(FALSE);
    Add(std::move(hidden));
    const LONGLONG both = Interpreted()->TotalHeight();
    doc.Settings().SetInt(CString("sel_exch"), 1);
    doc.UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
    EXPECT_EQ(Interpreted()->TotalHeight(), both / 2);
    EXPECT_EQ(Raw()->TotalHeight(), both / 2);
    // The hidden one cannot be clicked: below the one line is nothing.
    Interpreted()->Area()->verticalScrollBar()->setValue(0);
    const int lh = Interpreted()->ScreenMetrics().lineHeight;
    Interpreted()->OnLButtonDown(QPoint(200, lh + 2));
    {
        CQorCriticalSectionLock hold(doc.Store().GetLock());
        EXPECT_EQ(doc.Store().GetMarked(), doc.Store().End());
    }
}

TEST_F(LineViewTest, PrintsPagesAndLaysOutForTheScreenAgain) {
    for (int i = 0; i < 300; ++i) Add(MakeFieldMessage(i % 2, "Poll", {"AA", "BB"}));
    const LONGLONG screen = Interpreted()->TotalHeight();
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("messages.pdf"));
    const int pages = Interpreted()->CountPrintPages(printer);
    EXPECT_GT(pages, 1);
    ASSERT_TRUE(Interpreted()->Print(printer));
    EXPECT_GT(QFileInfo(dir.filePath("messages.pdf")).size(), 1000);
    EXPECT_EQ(Interpreted()->TotalHeight(), screen);
    EXPECT_EQ(Raw()->TotalHeight(), screen);
    CKTCaptureStore& store = doc.Store();
    CQorCriticalSectionLock hold(store.GetLock());
    EXPECT_EQ(static_cast<LONGLONG>(store.GetHeight(store.GetHead())) * 300, screen);
}

// A record that cannot be read takes no room; the messages after it show.
TEST_F(LineViewTest, AnUnreadableRecordHidesNothingAfterIt) {
    kxtest::TempFile file("unreadable.cpt");
    {
        CKTCaptureStore writer;
        ASSERT_TRUE(writer.Create(file.Path(), 1 << 20));
        CQorCriticalSectionLock hold(writer.GetLock());
        for (const char* name : {"First", "Second", "Third"})
            writer.InsertByTime(MakeFieldMessage(0, name, {"AA", "BB"}).release());
    }
    // The second record keeps its link but not its contents.
    std::vector<BYTE> bytes = file.Bytes();
    LONG second = 0;
    std::memcpy(&second, bytes.data() + CKTCaptureStore::kHeaderSize, 4);
    LONG third = 0;
    std::memcpy(&third, bytes.data() + second, 4);
    ASSERT_GT(third, second + 4);
    std::fill(bytes.begin() + second + 4, bytes.begin() + third, BYTE{0xFF});
    file.Put(bytes);

    ASSERT_TRUE(doc.Store().OpenForView(file.Path()));
    doc.UpdateAllViews(nullptr, HINT_REFRESH);
    Interpreted()->Area()->verticalScrollBar()->setValue(0);
    Render(Interpreted());
    EXPECT_EQ(Interpreted()->PaintedPositions(), (std::vector<int>{0, 2}));
    CQorCriticalSectionLock hold(doc.Store().GetLock());
    EXPECT_FALSE(doc.Store().GetProblem().IsEmpty());
}

// ---- a capture file larger than what is laid out at once

// Viewed in the split frame: older messages of one to four lines, the newest
// ones of one or two, so the estimate taken from the newest is wrong for the
// rest. The exact heights come from a store of its own laid out whole.
class LargeCaptureTest : public LineViewTest {
protected:
    static constexpr int kCount = CMessageLayout::kEagerLimit + 600;

    static std::unique_ptr<CKTMessage> MessageOf(int i) {
        const int lines = i < kCount / 2 ? 1 + i % 4 : 1 + i % 2;
        std::vector<CString> fields{CString::Formatted("M%d", i)};
        for (int l = 1; l < lines; ++l) fields.push_back("|LINE");
        return MakeFieldMessage(i % 2, "Poll", fields);
    }

    void SetUp() override {
        LineViewTest::SetUp();
        {
            CKTCaptureStore writer;
            ASSERT_TRUE(writer.Create(file.Path(), 64ull << 20));
            CQorCriticalSectionLock hold(writer.GetLock());
            for (int i = 0; i < kCount; ++i) writer.InsertByTime(MessageOf(i).release());
            ASSERT_TRUE(writer.StopWriting());
        }
        CKTCaptureStore reference;
        ASSERT_TRUE(reference.OpenForView(file.Path()));
        {
            CQorCriticalSectionLock hold(reference.GetLock());
            const LayoutMetrics metrics = Interpreted()->ScreenMetrics();
            CMessageLayout whole([&](const CKTMessage& m) {
                MessageTexts texts;
                Interpreted()->Compose(m, texts);
                return GeometryHeight(LayoutMessage(texts, metrics, false), metrics);
            });
            whole.SetLazy(false);
            exactTotal = whole.Layout(reference);
            for (int r = 0; r < kCount; ++r) exact.push_back(reference.GetHeight(r));
        }
        ASSERT_TRUE(doc.Store().OpenForView(file.Path()));
        doc.UpdateAllViews(nullptr, HINT_REFRESH);  // as the document does on opening
    }

    int Newest() {
        CQorCriticalSectionLock hold(doc.Store().GetLock());
        return doc.Store().Prev(doc.Store().GetTail());
    }
    int Distance(int index) {
        CQorCriticalSectionLock hold(doc.Store().GetLock());
        return doc.Store().Distance(index);
    }
    // The top of a message as the views place it (from the store's heights).
    LONGLONG TopOf(int index) {
        CQorCriticalSectionLock hold(doc.Store().GetLock());
        return probe.TopOf(doc.Store(), index);
    }
    // Every painted message has its real height.
    void ExpectExactHeights(const std::vector<int>& painted) {
        CQorCriticalSectionLock hold(doc.Store().GetLock());
        for (int p : painted) {
            ASSERT_TRUE(doc.Store().IsLaidOut(p)) << p;
            EXPECT_EQ(doc.Store().GetHeight(p), exact[static_cast<size_t>(doc.Store().Distance(p))]) << p;
        }
    }

    kxtest::TempFile file{"large_view.cpt"};
    std::vector<DWORD> exact;  // by distance from the oldest
    LONGLONG exactTotal = 0;
    CMessageLayout probe{[](const CKTMessage&) { return DWORD{1}; }};
};

TEST_F(LargeCaptureTest, OpensOnTheNewestMessagesInBothPanesWithoutMeasuringTheRest) {
    {
        CQorCriticalSectionLock hold(doc.Store().GetLock());
        ASSERT_EQ(doc.Store().GetRecordCount(), kCount);
        EXPECT_LT(doc.Store().GetLaidOutCount(), kCount / 4) << "only the newest messages are measured";
        EXPECT_GT(doc.Store().GetEstimatedHeight(), 0u);
    }
    EXPECT_NE(Interpreted()->TotalHeight(), exactTotal) << "the fixture's estimate should be off";
    for (CParloViewProto* v : {Raw(), Interpreted()}) {
        SCOPED_TRACE(v == Raw() ? "raw" : "interpreted");
        QScrollBar* bar = v->Area()->verticalScrollBar();
        Render(v);
        EXPECT_EQ(v->TotalHeight(), Interpreted()->TotalHeight());
        EXPECT_EQ(bar->maximum(), v->TotalHeight() - v->Area()->viewport()->height());
        EXPECT_EQ(bar->value(), bar->maximum());
        const std::vector<int> painted = v->PaintedPositions();
        ASSERT_FALSE(painted.empty());
        EXPECT_EQ(painted.back(), Newest());
        ExpectExactHeights(painted);
        // The first message in the window lies as far above the end as it
        // really does.
        LONGLONG fromEnd = 0;
        for (int r = Distance(painted.front()); r < kCount; ++r) fromEnd += exact[static_cast<size_t>(r)];
        EXPECT_EQ(v->TotalHeight() - TopOf(painted.front()), fromEnd);
    }
}

TEST_F(LargeCaptureTest, AFoundMessageInTheUnmeasuredPartLandsAtTheTop) {
    int target = 0;
    {
        CQorCriticalSectionLock hold(doc.Store().GetLock());
        target = (doc.Store().GetHead() + kCount / 3) % doc.Store().GetPositionsInUse();
        ASSERT_FALSE(doc.Store().IsLaidOut(target));
    }
    doc.UpdateAllViews(nullptr, HINT_FIND_RESULT, HintPayload::Value(target));
    QScrollBar* bar = Interpreted()->Area()->verticalScrollBar();
    Render(Interpreted());
    const std::vector<int> painted = Interpreted()->PaintedPositions();
    ASSERT_FALSE(painted.empty());
    EXPECT_EQ(painted.front(), target);
    EXPECT_EQ(bar->value(), TopOf(target));
    ExpectExactHeights(painted);
    // Painting again keeps it there.
    Render(Interpreted());
    EXPECT_EQ(Interpreted()->PaintedPositions().front(), target);

    // Both panes went there. Scrolled back to the top (the panes scroll
    // together), both show the oldest messages, whose real heights are not
    // the estimate, and both bars agree on where they are.
    QScrollBar* rawBar = Raw()->Area()->verticalScrollBar();
    Render(Raw());
    ASSERT_FALSE(Raw()->PaintedPositions().empty());
    ASSERT_EQ(Raw()->PaintedPositions().front(), target);
    bar->setValue(0);
    Render(Interpreted());
    Render(Raw());
    ASSERT_FALSE(Raw()->PaintedPositions().empty());
    ASSERT_FALSE(Interpreted()->PaintedPositions().empty());
    EXPECT_EQ(Distance(Interpreted()->PaintedPositions().front()), 0);
    EXPECT_EQ(Raw()->PaintedPositions().front(), Interpreted()->PaintedPositions().front());
    EXPECT_EQ(rawBar->value(), bar->value());
    ExpectExactHeights(Interpreted()->PaintedPositions());
}

TEST_F(LargeCaptureTest, PagingThroughShowsEveryMessageInOrderAndEndsWithExactHeights) {
    CParloViewProto* v = Interpreted();
    QScrollBar* bar = v->Area()->verticalScrollBar();
    bar->setValue(0);
    std::vector<int> seen;  // distances, in the order first painted
    for (int page = 0; page < 4 * kCount; ++page) {
        Render(v);
        for (int p : v->PaintedPositions()) {
            const int r = Distance(p);
            if (!seen.empty() && r <= seen.back()) continue;  // painted on the page before too
            ASSERT_EQ(r, seen.empty() ? 0 : seen.back() + 1) << "a message was skipped on page " << page;
            seen.push_back(r);
        }
        if (bar->value() >= bar->maximum()) break;
        bar->setValue(bar->value() + bar->pageStep());
    }
    ASSERT_EQ(static_cast<int>(seen.size()), kCount);
    // Every estimate was replaced by the real height.
    EXPECT_EQ(v->TotalHeight(), exactTotal);
    EXPECT_EQ(bar->maximum(), exactTotal - v->Area()->viewport()->height());
    {
        CQorCriticalSectionLock hold(doc.Store().GetLock());
        EXPECT_EQ(doc.Store().GetLaidOutCount(), kCount);
        EXPECT_EQ(static_cast<LONGLONG>(doc.Store().GetHeightSum()), exactTotal);
    }
    // The other pane stayed at the end while the heights above it changed:
    // it still ends with the newest message.
    QScrollBar* rawBar = Raw()->Area()->verticalScrollBar();
    Render(Raw());
    EXPECT_EQ(Raw()->TotalHeight(), exactTotal);
    EXPECT_EQ(rawBar->value(), rawBar->maximum());
    ASSERT_FALSE(Raw()->PaintedPositions().empty());
    EXPECT_EQ(Raw()->PaintedPositions().back(), Newest());
    EXPECT_EQ(TopOf(Newest()) + exact.back(), exactTotal);
}

// The choice among candidate families, whatever fonts this machine has: the
// first that draws at a fixed width wins; empty names are passed over.
TEST(LineViewFont, FallbackTakesTheFirstFamilyThatDrawsFixedWidth) {
    const struct {
        QStringList candidates;
        QStringList fixed;  // what the fake measurement calls fixed
        QString chosen;
    } cases[] = {
        {{"Sys Fixed", "monospace", "Mono A"}, {"Mono A", "monospace"}, "monospace"},
        {{"", "Proportional", "Mono B"}, {"Mono B"}, "Mono B"},
        {{"Proportional", "Other"}, {}, ""},
        {{}, {"Mono"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        QStringList asked;
        const QString chosen = CParloViewProto::FirstFixedFamily(c.candidates, [&](const QString& family) {
            asked << family;
            return c.fixed.contains(family);
        });
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_FALSE(asked.contains(QString())) << "an empty family is never measured";
    }
}

// The default face always ends up drawing at a fixed width where the
// machine has any such font at all, however the desktop resolves the name.
TEST(LineViewFont, CourierNewDrawsAtAFixedWidth) {
    const QFont font = CParloViewProto::MakeFont("Courier New", 10);
    EXPECT_EQ(font.pointSize(), 10);
    bool anyFixed = false;
    for (const QString& family : QFontDatabase::families())
        anyFixed = anyFixed || CParloViewProto::DrawsFixedWidth(QFont(family, 10));
    if (anyFixed) {
        EXPECT_TRUE(CParloViewProto::DrawsFixedWidth(font)) << QFontInfo(font).family().toStdString();
    }
    // A face the user chose is kept as it is.
    EXPECT_EQ(CParloViewProto::MakeFont("Some Proportional Face", 10).family(), "Some Proportional Face");
}

// ---- a running line monitor feeds the views

// The document's message sink: the monitor thread stores each message and
// asks the GUI thread to update the views.
class StoreOwner : public OwnerCallbacks {
public:
    explicit StoreOwner(FakeDocument& doc) : m_doc(doc) {}
    void DeliverMessage(std::unique_ptr<CKTMessage> message) override {
        const int position = m_doc.AddMessage(std::move(message));
        FakeDocument* doc = &m_doc;
        QMetaObject::invokeMethod(
            qApp, [doc, position] { doc->UpdateAllViews(nullptr, HINT_MESSAGE_ADDED, HintPayload::Value(position)); },
            Qt::QueuedConnection);
    }
    CKTExchange* LinkExchange(CKTMessage&, CKTExchange*) override { return nullptr; }
    void NotifyOwner() override {}
    void RequestStop() override {}

private:
    FakeDocument& m_doc;
};

TEST_F(LineViewTest, FramesFromARunningMonitorShowInOrderInBothPanes) {
    frame->resize(900, 1000);
    QApplication::processEvents();
    kxtest::MonitorHarness h;
    h.settings.SetInt(CString(keys::char_gap), 3000);
    doc.protocol = &h.protocol;
    doc.components = h.components;
    StoreOwner owner(doc);
    CKTMonitor monitor(h.protocol, h.Args());
    monitor.SetOwner(&owner);
    ASSERT_EQ(monitor.Start(1, h.lineA.name, CString(), 0, 1, 1), 1) << monitor.GetStartError().c_str();

    constexpr int kFrames = 24;
    std::vector<CString> names;
    for (int i = 0; i < kFrames; ++i) {
        const BYTE id = static_cast<BYTE>(1 + i % 2);
        ASSERT_TRUE(h.lineA.Write({4, id, static_cast<BYTE>(i), static_cast<BYTE>(0x55)}));
        names.push_back(id == 1 ? "Poll" : "Scan");
        QApplication::processEvents();
    }
    auto frames = [&] {
        CQorCriticalSectionLock hold(doc.Store().GetLock());
        return doc.Store().GetRecordCount();
    };
    for (int wait = 0; wait < 500 && frames() < kFrames; ++wait) {
        QApplication::processEvents();
        usleep(10000);
    }
    monitor.Stop();
    Settle();
    ASSERT_EQ(frames(), kFrames);

    // Every message has its rows in both panes, one after another, in the
    // order the line carried them.
    CKTCaptureStore& store = doc.Store();
    CQorCriticalSectionLock hold(store.GetLock());
    LONGLONG sum = 0;
    int i = 0;
    for (int p = store.GetHead(); p != store.GetTail(); p = store.Next(p), ++i) {
        const CKTMessage* m = store.MessageAt(p);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetText(), names[static_cast<size_t>(i)]) << i;
        ASSERT_GT(store.GetHeight(p), 0u) << i;
        sum += store.GetHeight(p);
    }
    EXPECT_EQ(Interpreted()->TotalHeight(), sum);
    EXPECT_EQ(Raw()->TotalHeight(), sum);
    // Both panes paint every message, oldest first.
    std::vector<int> positions;
    for (int p = store.GetHead(); p != store.GetTail(); p = store.Next(p)) positions.push_back(p);
    for (CParloViewProto* v : {Raw(), Interpreted()}) {
        QScrollBar* bar = v->Area()->verticalScrollBar();
        EXPECT_EQ(bar->value(), bar->maximum());
        bar->setValue(0);
        EXPECT_GT(InkRows(Render(v)), 0);
        EXPECT_EQ(v->PaintedPositions(), positions);
    }
}

}  // namespace
