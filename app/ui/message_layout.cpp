/*
 * Turns a captured message into display texts, works out the line and x position of each text, and
 * keeps the summed height of the messages in a capture store. ComposeMessage fills a MessageTexts
 * with the protocol's help, and the layout functions place those texts using only the metrics
 * passed in. CMessageLayout walks the store's ring, measures messages whose stored height is 0 and
 * adds the heights up, so Layout has to run before MessageAtY or TopOf can answer. The heights sit
 * in the store and are shared by the layouts over it, while each layout has its own total and walk
 * end.
 */
#include "app/ui/message_layout.h"

#include <algorithm>
#include <map>

#include "core/keys.h"

namespace {

// A protocol that keeps asking for further parts of one value is cut off
// here rather than hanging the window.
constexpr int kMaxParts = 4096;

CString Key(std::string_view key) { return CString(std::string(key)); }

}  // namespace

// The fallback numbers repeat the member initialisers in the header, so change both together.
// Without pointInfo the point formats keep those initial values.
LineViewSettings LineViewSettings::From(const CKTDict& settings, const CKTDict* pointInfo) {
    LineViewSettings s;
    s.timeFormat = settings.GetOrDefault(Key(keys::time_format), 1);
    s.rawFormat = settings.GetOrDefault(Key(keys::raw_format), 3);
    s.selectedOnly = settings.GetOrDefault(Key(keys::sel_exch), 0);
    s.showResponseGap = settings.GetOrDefault(Key(keys::disp_rtu_response_time), 0);
    if (pointInfo) {
        s.pointFormats = {pointInfo->GetOrDefault(Key(keys::dsp_di), 11), pointInfo->GetOrDefault(Key(keys::dsp_ai), 1),
                          pointInfo->GetOrDefault(Key(keys::dsp_pi), 14),
                          pointInfo->GetOrDefault(Key(keys::dsp_mcd), 11),
                          pointInfo->GetOrDefault(Key(keys::dsp_pointid), 14)};
    }
    return s;
}

void ComposeMessage(const CKTMessage& message, CProtocol* protocol, const ComponentList* components,
                    const LineViewSettings& settings, const MessageCaptions& captions, bool characters,
                    MessageTexts& out) {
    out.channel = message.GetChannel();
    const bool errors = message.GetErrorFlags() != 0;
    // Channel 0 points right and any other channel left, with = for - when an error flag is set.
    // Channel 2 without errors reserves the room of "<--" but gets an empty arrow, so its texts
    // still start at the same x as those of other messages.
    out.arrowRoom = out.channel == 0 ? (errors ? "==>" : "-->") : (errors ? "<==" : "<--");
    out.arrow = out.channel == 2 ? CString() : out.arrowRoom;

    out.time.Empty();
    if (settings.showResponseGap) out.time = message.FormatGap();
    out.time += message.FormatStartTime(settings.timeFormat);

    const CString& text = message.GetText();
    // The added space parts the text from the direction that may follow: "Read" in a frame on
    // channel 0 becomes "Read request " with the default captions.
    out.caption = (text.IsEmpty() ? captions.unknown : text) + " ";
    out.caption.TrimLeft();
    if (message.GetKind() == MK_FRAME && !text.IsEmpty())
        out.caption += out.channel == 0 ? captions.request : captions.response;

    // Emptied before the protocol test, so an out reused from another message does not keep its
    // old fields when there is no protocol.
    out.fields.clear();
    out.characters.clear();
    if (!protocol) return;
    static const ComponentList none;
    const ComponentList& parts = components ? *components : none;
    const int values = static_cast<int>(message.GetValueCount());
    // FormatField's result steers the inner loop: bit 4 ends the value without adding a field, bit
    // 2 asks for a further part, and bit 1 is kept for the layout as a forced line break. Results
    // of 2 and then 0 give two fields with the same value number.
    for (int v = 0; v < values; ++v) {
        for (int p = 0; p < kMaxParts; ++p) {
            MessageField field;
            field.value = v;
            const int result = protocol->FormatField(field.text, message, v, p, parts);
            if (result & 4) break;
            field.flags = result;
            // A value covering 3 characters from character 5 ends at 7. Without characters the
            // field keeps -1, which makes LayoutCombined print none ahead of it.
            int first = 0, count = 0;
            if (message.GetValueExtra(static_cast<UINT>(v), first, count) && count > 0)
                field.lastCharacter = first + count - 1;
            out.fields.push_back(std::move(field));
            if (!(result & 2)) break;
        }
    }
    if (!characters) return;
    const int spans = static_cast<int>(message.GetSpanCount());
    out.characters.reserve(static_cast<size_t>(spans));
    for (int i = 0; i < spans; ++i) {
        MessageTexts::Character c;
        // A character that yields no text still gets its entry, because lastCharacter and the
        // geometry refer to characters by their index.
        if (protocol->FormatRawCharacter(c.text, message, i) & 4) c.text.Empty();
        message.GetSpanLink(static_cast<UINT>(i), c.value, c.link);
        out.characters.push_back(std::move(c));
    }
}

namespace {

// The header of the rule: the arrow's room, the time and the caption, each
// with a gap after it; returns where the first field may start.
int LayOutHeader(const MessageTexts& t, const LayoutMetrics& m, MessageGeometry& g) {
    // Measured from arrowRoom and not arrow, so a message without an arrow is indented too. With
    // an arrow room of 24, a gap of 8, a time of 60 and a caption of 100, the indent is 32, the
    // caption starts at 100 and the first field at 208.
    g.indent = m.width(t.arrowRoom) + m.gap;
    int x = g.indent;
    g.timeX = x;
    x += m.width(t.time) + m.gap;
    g.caption = {0, x, m.width(t.caption)};
    if (!t.caption.IsEmpty()) x += g.caption.width + m.gap;
    return x;
}

// The header and fields of the rule; fields get their places.
void LayOutFields(const MessageTexts& t, const LayoutMetrics& m, MessageGeometry& g) {
    int x = LayOutHeader(t, m, g);
    int line = 0;
    g.fields.resize(t.fields.size());
    for (size_t i = 0; i < t.fields.size(); ++i) {
        const MessageField& f = t.fields[i];
        const int w = f.text.IsEmpty() ? 0 : m.width(f.text);
        // Reaching the wrap width exactly already breaks: x 340 and width 60 go to a new line at a
        // wrap width of 400. A field is not split, so one wider than the line runs past the edge.
        if (!f.text.IsEmpty() && x != 0 && (x + w >= m.wrapWidth || (f.flags & 1))) {
            ++line;
            x = g.indent;
        }
        // Empty fields get a place of width 0 as well, which keeps g.fields parallel to t.fields.
        g.fields[i] = {line, x, w};
        if (w != 0) x += w + m.gap;
    }
    g.lines = line + 1;
}

int RawStart(const MessageTexts& t, const LayoutMetrics& m) { return (t.arrowRoom.GetLength() + 1) * m.charWidth; }

// One cell more than the text, which serves as the gap to the next character: two letters at a
// cell width of 8 take 24.
int CellWidth(const CString& text, const LayoutMetrics& m) { return (text.GetLength() + 1) * m.charWidth; }

}  // namespace

MessageGeometry LayoutMessage(const MessageTexts& t, const LayoutMetrics& m, bool characters) {
    MessageGeometry g;
    LayOutFields(t, m, g);
    if (!characters) return g;
    // The line the fields reach once every field up to a value is laid out.
    size_t next = 0;  // the first field not laid out yet
    int line = 0;
    // Relies on the value numbers in t.fields not going down, as ComposeMessage adds them; next
    // can then move forward only. Empty fields do not move the line, since they may carry a line
    // number without showing anything there.
    auto reach = [&](int value) {
        while (next < t.fields.size() && t.fields[next].value <= value) {
            if (!t.fields[next].text.IsEmpty()) line = std::max(line, g.fields[next].line);
            ++next;
        }
    };
    int lineOfX = 0;
    int x = RawStart(t, m);
    g.characters.resize(t.characters.size());
    for (size_t i = 0; i < t.characters.size(); ++i) {
        const MessageTexts::Character& c = t.characters[i];
        // A linked character sits on the line of its first value, and the line then moves on to
        // that of its last. With value 2 and link 3, reach(2) runs before placing and reach(4)
        // after, so the next character starts where value 4 ended. Unlinked characters stay on the
        // current line.
        if (c.link != 0) reach(c.value);
        if (line != lineOfX) {
            lineOfX = line;
            x = RawStart(t, m);
        }
        const int w = c.text.IsEmpty() ? 0 : CellWidth(c.text, m);
        g.characters[i] = {line, x, w};
        x += w;
        if (c.link != 0) reach(c.value + c.link - 1);
    }
    return g;
}

CombinedGeometry LayoutCombined(const MessageTexts& t, const LayoutMetrics& m) {
    CombinedGeometry c;
    MessageGeometry& g = c.header;
    int x = LayOutHeader(t, m, g);
    int line = 0;
    // Texts of width 0 get no cell, so a cell's position in the list says nothing about its
    // source; index does. Character widths already include their gap, hence only fields add m.gap.
    auto place = [&](int w, bool newLine, bool character, int index) {
        if (w == 0) return;
        if (x != 0 && (x + w >= m.wrapWidth || newLine)) {
            ++line;
            x = g.indent;
        }
        c.cells.push_back({{line, x, w}, character, index});
        x += character ? w : w + m.gap;
    };
    const int characters = static_cast<int>(t.characters.size());
    int next = 0;  // the first character not printed yet
    auto charactersUpTo = [&](int last) {
        for (; next <= last && next < characters; ++next) {
            const CString& text = t.characters[static_cast<size_t>(next)].text;
            place(text.IsEmpty() ? 0 : CellWidth(text, m), false, true, next);
        }
    };
    for (size_t i = 0; i < t.fields.size(); ++i) {
        const MessageField& f = t.fields[i];
        // Parts of one value share the same last character. If two fields both end at 3, the first
        // prints characters 0 to 3 and the second none, because next is already 4.
        charactersUpTo(f.lastCharacter);
        place(f.text.IsEmpty() ? 0 : m.width(f.text), (f.flags & 1) != 0, false, static_cast<int>(i));
    }
    charactersUpTo(characters - 1);
    g.lines = line + 1;
    return c;
}

MessageGeometry LayoutCharactersWrapped(const MessageTexts& t, const LayoutMetrics& m) {
    MessageGeometry g;
    g.indent = m.width(t.arrowRoom) + m.gap;
    const int start = RawStart(t, m);
    int line = 0;
    int x = start;
    g.characters.resize(t.characters.size());
    for (size_t i = 0; i < t.characters.size(); ++i) {
        const int w = t.characters[i].text.IsEmpty() ? 0 : CellWidth(t.characters[i].text, m);
        // The test against start keeps a cell wider than the line from leaving a blank line before
        // it.
        if (w != 0 && x != start && x + w >= m.wrapWidth) {
            ++line;
            x = start;
        }
        g.characters[i] = {line, x, w};
        x += w;
    }
    g.lines = line + 1;
    return g;
}

// ---- the walk over the store

bool CMessageLayout::TakesRoom(const CKTCaptureStore& store, int index) const {
    if (store.GetEntryKind(index) == MK_LINE_STATE) return false;
    return !m_selectedOnly || (store.GetFlags(index) & CKTCaptureStore::kFlagDisplay);
}

// A store not met before starts at 0, the same as a new layout's m_generation.
unsigned& CMessageLayout::Generation(const CKTCaptureStore& store) {
    // GUI thread only, as every layout.
    static std::map<const CKTCaptureStore*, unsigned> generations;
    return generations[&store];
}

// Height 0 stands for "not measured", so zeroing every position in use forces new measuring. Other
// layouts notice through the raised generation, and this one through the walk end of -1.
void CMessageLayout::Clear(CKTCaptureStore& store) {
    const int positions = store.GetPositionsInUse();
    for (int i = 0; i < positions; ++i) store.SetHeight(i, 0);
    m_total = 0;
    m_walkEnd = -1;
    m_generation = ++Generation(store);
}

LONGLONG CMessageLayout::Layout(CKTCaptureStore& store) {
    const int head = store.GetHead();
    const int tail = store.GetTail();
    // Go on from where the last walk ended while that place is still in the
    // store and nothing older came in between (a reset or a lap of the ring
    // leaves the oldest message without a height); else start over.
    bool resume = m_walkEnd >= 0 && (m_walkEnd == tail || store.IsHeld(m_walkEnd)) && m_generation == Generation(store);
    m_generation = Generation(store);
    // When the walk ended at the head itself, nothing there has been counted yet, so a missing
    // height is normal and no reason to start over.
    if (resume && head != m_walkEnd && TakesRoom(store, head) && store.GetHeight(head) == 0) resume = false;
    int p = resume ? m_walkEnd : head;
    if (!resume) m_total = 0;
    while (p != tail && store.IsHeld(p)) {
        if (TakesRoom(store, p)) {
            DWORD h = store.GetHeight(p);
            if (h == 0) {
                const CKTMessage* message = store.MessageAt(p);
                if (!message) break;  // a message that cannot be read ends the walk; it is tried again next time
                // A height of 0 would read as not measured, so at least 1 is stored.
                h = std::max<DWORD>(1, m_measure(*message));
                store.SetHeight(p, h);
            }
            // Heights already measured by another layout over the store are added here without
            // measuring again.
            m_total += h;
        }
        p = store.Next(p);
    }
    m_walkEnd = p;
    return m_total;
}

// The heights must be ones this total has counted; the clamp stops it from going below zero if
// more is taken off than was added.
void CMessageLayout::Dropped(const std::vector<DWORD>& heights) {
    for (DWORD h : heights) m_total -= h;
    m_total = std::max<LONGLONG>(0, m_total);
}

// Walks from the nearer end. With heights 20, 30 and 50, y 25 is found from the head in the second
// message with top 20, and y 60 from the tail in the third with top 50. Messages of height 0
// cannot be hit.
bool CMessageLayout::MessageAtY(CKTCaptureStore& store, LONGLONG y, int& index, LONGLONG& top) const {
    if (y < 0 || y >= m_total || store.GetRecordCount() == 0) return false;
    const int head = store.GetHead();
    const int tail = store.GetTail();
    if (y < m_total / 2) {
        LONGLONG t = 0;
        for (int p = head; p != tail && store.IsHeld(p); p = store.Next(p)) {
            if (!TakesRoom(store, p)) continue;
            const LONGLONG bottom = t + store.GetHeight(p);
            if (y < bottom && bottom > t) {
                index = p;
                top = t;
                return true;
            }
            t = bottom;
        }
        return false;
    }
    // Nearer the end: walk back from the newest.
    LONGLONG bottom = m_total;
    // Tops are counted down from m_total, so they are right only if the total covers the messages
    // up to the tail.
    for (int p = store.Prev(tail); store.IsHeld(p); p = store.Prev(p)) {
        if (TakesRoom(store, p)) {
            const LONGLONG t = bottom - store.GetHeight(p);
            if (y >= t && bottom > t) {
                index = p;
                top = t;
                return true;
            }
            bottom = t;
        }
        if (p == head) break;
    }
    return false;
}

// Adds up heights from the oldest message, so the cost grows with the distance from the head.
// Messages not measured yet add 0.
LONGLONG CMessageLayout::TopOf(CKTCaptureStore& store, int index) const {
    if (!store.IsHeld(index) || !TakesRoom(store, index)) return -1;
    const int tail = store.GetTail();
    LONGLONG t = 0;
    for (int p = store.GetHead(); p != tail && store.IsHeld(p); p = store.Next(p)) {
        if (p == index) return t;
        if (TakesRoom(store, p)) t += store.GetHeight(p);
    }
    return -1;
}
