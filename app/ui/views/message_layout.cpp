#include "app/ui/views/message_layout.h"

#include <algorithm>
#include <cstring>

#include "core/keys.h"

namespace {

// A protocol that keeps asking for further parts of one value is cut off
// here rather than hanging the window.
constexpr int kMaxParts = 4096;

CString Key(std::string_view key) { return CString(std::string(key)); }

}  // namespace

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
    out.arrowRoom = out.channel == 0 ? (errors ? "==>" : "-->") : (errors ? "<==" : "<--");
    out.arrow = out.channel == 2 ? CString() : out.arrowRoom;

    out.time.Empty();
    if (settings.showResponseGap) out.time = message.FormatGap();
    message.AppendStartTime(out.time, settings.timeFormat);

    const CString& text = message.GetText();
    // Written into the room the caption before had, not made anew.
    std::string& caption = out.caption.str();
    caption.assign((text.IsEmpty() ? captions.unknown : text).view());
    caption += ' ';
    out.caption.TrimLeft();
    if (message.GetKind() == MK_FRAME && !text.IsEmpty())
        out.caption += out.channel == 0 ? captions.request : captions.response;

    // The fields and characters of the message before keep their places and
    // the room of their texts, so that a message after message composes
    // without taking memory for every text.
    out.fields.Resize(0);
    out.characters.Resize(0);
    if (!protocol) return;
    static const ComponentList none;
    const ComponentList& parts = components ? *components : none;
    const int values = static_cast<int>(message.GetValueCount());
    for (int v = 0; v < values; ++v) {
        for (int p = 0; p < kMaxParts; ++p) {
            MessageField& field = out.fields.Grow();
            field.text.Empty();
            field.value = v;
            field.lastCharacter = -1;
            const FieldLayout layout = protocol->FormatField(field.text, message, v, p, parts);
            if (HasFlag(layout, FieldLayout::NoValue)) {
                out.fields.Resize(out.fields.size() - 1);
                break;
            }
            field.layout = layout;
            const MessageValue& shown = message.GetValues()[static_cast<size_t>(v)];
            if (shown.spanCount > 0) field.lastCharacter = shown.firstSpan + shown.spanCount - 1;
            if (!HasFlag(layout, FieldLayout::Continued)) break;
        }
    }
    if (!characters) return;
    const std::vector<MessageSpan>& spans = message.GetSpans();
    // Every span has its character: the characters are made room for at
    // once and written in order.
    const size_t count = spans.size();
    out.characters.Resize(count);
    // Families that show characters the base way are written here span by
    // span, without a call through the family for each.
    // Of those, a plain octet shown in hex (most characters of most
    // protocols) is written here digit by digit.
    const bool plain = protocol->PlainRawCharacters();
    const bool hexOctets = plain && protocol->ShowsPlainOctetsInHex();
    MessageTexts::Character* c = out.characters.data();
    const MessageSpan* span = spans.data();
    for (size_t i = 0; i < count; ++i, ++c, ++span) {
        c->value = span->valueIndex;
        c->link = span->valueLink;
        if (hexOctets && CProtocol::IsPlainOctet(*span)) {
            CProtocol::WriteHexOctet(c->text, static_cast<BYTE>(span->rawLow));
            continue;
        }
        if (!plain) c->text.Empty();
        const FieldLayout layout = plain ? protocol->FormatSpanText(c->text, *span)
                                         : protocol->FormatRawCharacter(c->text, message, static_cast<int>(i));
        if (HasFlag(layout, FieldLayout::NoValue)) c->text.Empty();
    }
}

CString MessageAsText(const MessageTexts& texts) {
    // Room for every text and a separator after each, then the texts copied
    // in.
    size_t room = texts.time.view().size() + texts.arrow.view().size() + texts.caption.view().size() + 2;
    for (const MessageField& f : texts.fields) room += f.text.view().size() + 1;
    for (const MessageTexts::Character& c : texts.characters) room += c.text.view().size() + 1;
    std::string out(room, '\0');
    char* const start = out.data();
    char* p = start;
    // Most texts are a raw character's two or three digits: those are copied
    // in place, the longer ones by the library.
    auto put = [&p](std::string_view text) {
        if (text.size() == 2) {  // an octet in hex
            p[0] = text[0];
            p[1] = text[1];
            p += 2;
            return;
        }
        if (text.size() <= 4) {
            for (const char c : text) *p++ = c;
            return;
        }
        std::memcpy(p, text.data(), text.size());
        p += text.size();
    };
    put(texts.time.view());
    for (const CString* part : {&texts.arrow, &texts.caption}) {
        if (part->IsEmpty()) continue;
        if (p != start) *p++ = ' ';
        put(part->view());
    }
    // Fields are joined by a space on a line; a field that asks for a new
    // line starts one unless its line holds nothing yet.
    bool lineEmpty = true;
    for (const MessageField& f : texts.fields) {
        if (f.text.IsEmpty()) continue;
        *p++ = lineEmpty || HasFlag(f.layout, FieldLayout::NewLine) ? '\n' : ' ';
        put(f.text.view());
        lineEmpty = false;
    }
    bool first = true;
    for (const MessageTexts::Character& c : texts.characters) {
        if (first && c.text.IsEmpty()) continue;
        *p++ = first ? '\n' : ' ';
        put(c.text.view());
        first = false;
    }
    out.resize(static_cast<size_t>(p - start));
    return CString(std::move(out));
}

namespace {

// The header of the rule: the arrow's room, the time and the caption, each
// with a gap after it; returns where the first field may start.
int LayOutHeader(const MessageTexts& t, const LayoutMetrics& m, MessageGeometry& g) {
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
        if (!f.text.IsEmpty() && x != 0 && (x + w >= m.wrapWidth || HasFlag(f.layout, FieldLayout::NewLine))) {
            ++line;
            x = g.indent;
        }
        g.fields[i] = {line, x, w};
        if (w != 0) x += w + m.gap;
    }
    g.lines = line + 1;
}

int RawStart(const MessageTexts& t, const LayoutMetrics& m) { return (t.arrowRoom.GetLength() + 1) * m.charWidth; }

int CellWidth(const CString& text, const LayoutMetrics& m) { return (text.GetLength() + 1) * m.charWidth; }

}  // namespace

MessageGeometry LayoutMessage(const MessageTexts& t, const LayoutMetrics& m, bool characters) {
    MessageGeometry g;
    LayOutFields(t, m, g);
    if (!characters) return g;
    // The line the fields reach once every field up to a value is laid out.
    size_t next = 0;  // the first field not laid out yet
    int line = 0;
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
    // A field that asks for a line of its own starts it with its characters,
    // so that every field is printed on one line with its own octets.
    bool breakBefore = false;
    auto place = [&](int w, bool character, int index) {
        if (w == 0) return;
        if (x != 0 && (x + w >= m.wrapWidth || breakBefore)) {
            ++line;
            x = g.indent;
        }
        breakBefore = false;
        c.cells.push_back({{line, x, w}, character, index});
        x += character ? w : w + m.gap;
    };
    const int characters = static_cast<int>(t.characters.size());
    int next = 0;  // the first character not printed yet
    auto charactersUpTo = [&](int last) {
        for (; next <= last && next < characters; ++next) {
            const CString& text = t.characters[static_cast<size_t>(next)].text;
            place(text.IsEmpty() ? 0 : CellWidth(text, m), true, next);
        }
    };
    for (size_t i = 0; i < t.fields.size(); ++i) {
        const MessageField& f = t.fields[i];
        breakBefore = HasFlag(f.layout, FieldLayout::NewLine) && !f.text.IsEmpty();
        charactersUpTo(f.lastCharacter);
        place(f.text.IsEmpty() ? 0 : m.width(f.text), false, static_cast<int>(i));
        breakBefore = false;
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

void CMessageLayout::Clear(CKTCaptureStore& store) {
    store.ClearHeights();
    m_total = 0;
    m_walked = false;
    m_generation = store.GetHeightsGeneration();
}

DWORD CMessageLayout::LayOutOne(CKTCaptureStore& store, int p) {
    DWORD h = 0;
    if (TakesRoom(store, p)) {
        // The entry's kind and flags are known once the message is read.
        const CKTMessage* message = store.MessageAt(p);
        if (message && TakesRoom(store, p)) h = std::max<DWORD>(1, m_measure(*message));
    }
    store.SetHeight(p, h);
    return h;
}

void CMessageLayout::LayOutNewest(CKTCaptureStore& store) {
    const int head = store.GetHead();
    ULONGLONG sum = 0;
    int measured = 0, walked = 0;
    LONGLONG filled = 0;
    for (int p = store.GetTail(); p != head && walked < kEagerLimit;) {
        p = store.Prev(p);
        if (!store.IsHeld(p)) break;
        ++walked;
        const DWORD h = store.IsLaidOut(p) ? store.GetHeight(p) : LayOutOne(store, p);
        if (h) {
            sum += h;
            ++measured;
            filled += h;
        }
        if (filled >= m_viewHeight && measured >= kEstimateSample) break;
    }
    if (store.GetEstimatedHeight() == 0) {
        const ULONGLONG mean = measured ? (sum + measured / 2) / measured : 1;
        store.SetEstimatedHeight(static_cast<DWORD>(std::max<ULONGLONG>(1, mean)));
    }
}

LONGLONG CMessageLayout::Layout(CKTCaptureStore& store) {
    const int tail = store.GetTail();
    const int count = store.GetRecordCount();
    // Go on with the messages added since the last walk unless the heights
    // were cleared since (by this layout, another one or a reset of the
    // store); else start over.
    const bool resume = m_walked && m_generation == store.GetHeightsGeneration();
    m_generation = store.GetHeightsGeneration();
    int p = store.GetHead();
    if (resume) {
        const ULONGLONG fresh = store.GetAddedCount() - m_walkAdded;
        if (fresh < static_cast<ULONGLONG>(count))
            p = static_cast<int>((p + count - static_cast<int>(fresh)) % store.GetPositionsInUse());
    } else if (m_lazy && count - store.GetLaidOutCount() > kEagerLimit) {
        LayOutNewest(store);
        p = tail;
    }
    for (; p != tail && store.IsHeld(p); p = store.Next(p))
        if (!store.IsLaidOut(p)) LayOutOne(store, p);
    m_walked = true;
    m_walkAdded = store.GetAddedCount();
    return Refresh(store);
}

LONGLONG CMessageLayout::LayOutWindow(CKTCaptureStore& store, LONGLONG y, LONGLONG height) {
    int index = 0;
    LONGLONG top = 0;
    if (!IsComplete(store) && MessageAtY(store, std::max<LONGLONG>(0, y), index, top)) {
        const int tail = store.GetTail();
        for (int p = index; p != tail && store.IsHeld(p) && top < y + height; p = store.Next(p)) {
            if (!store.IsLaidOut(p)) LayOutOne(store, p);
            top += HeightOf(store, p);
        }
    }
    return Refresh(store);
}

LONGLONG CMessageLayout::TotalOf(const CKTCaptureStore& store) const {
    const LONGLONG unknown = std::max(0, store.GetRecordCount() - store.GetLaidOutCount());
    return static_cast<LONGLONG>(store.GetHeightSum()) + unknown * store.GetEstimatedHeight();
}

LONGLONG CMessageLayout::Refresh(const CKTCaptureStore& store) {
    m_total = TotalOf(store);
    return m_total;
}

DWORD CMessageLayout::HeightOf(const CKTCaptureStore& store, int index) const {
    return store.IsLaidOut(index) ? store.GetHeight(index) : store.GetEstimatedHeight();
}

bool CMessageLayout::MessageAtY(CKTCaptureStore& store, LONGLONG y, int& index, LONGLONG& top) const {
    const LONGLONG total = TotalOf(store);
    if (y < 0 || y >= total || store.GetRecordCount() == 0) return false;
    const int head = store.GetHead();
    const int tail = store.GetTail();
    if (y < total / 2) {
        LONGLONG t = 0;
        for (int p = head; p != tail && store.IsHeld(p); p = store.Next(p)) {
            const LONGLONG bottom = t + HeightOf(store, p);
            if (y < bottom) {
                index = p;
                top = t;
                return true;
            }
            t = bottom;
        }
        return false;
    }
    // Nearer the end: walk back from the newest.
    LONGLONG bottom = total;
    for (int p = store.Prev(tail); store.IsHeld(p); p = store.Prev(p)) {
        const LONGLONG t = bottom - HeightOf(store, p);
        if (y >= t && bottom > t) {
            index = p;
            top = t;
            return true;
        }
        bottom = t;
        if (p == head) break;
    }
    return false;
}

LONGLONG CMessageLayout::TopOf(CKTCaptureStore& store, int index) const {
    if (!store.IsHeld(index) || HeightOf(store, index) == 0) return -1;
    const int tail = store.GetTail();
    if (store.Distance(index) < store.GetRecordCount() / 2) {
        LONGLONG t = 0;
        for (int p = store.GetHead(); p != index; p = store.Next(p)) t += HeightOf(store, p);
        return t;
    }
    // Nearer the end: back from the total.
    LONGLONG t = TotalOf(store);
    for (int p = store.Prev(tail);; p = store.Prev(p)) {
        t -= HeightOf(store, p);
        if (p == index) return t;
    }
}
