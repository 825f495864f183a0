// The line layout that the raw and the interpreted line-monitor views share.
// Both views lay a message out with the same rule, so a message takes the
// same rows in either pane: the interpreted fields decide where a line
// breaks, and each raw character goes on the line of the field it belongs
// to. The height of every laid-out message is kept in the capture store's
// index (one cache for both views); only messages not laid out yet are
// measured. Widths come from a measuring function, so this part has no
// window and no font of its own.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <vector>

#include "core/capture_store.h"
#include "core/dict.h"
#include "engine/protocol/protocol.h"
#include "platform/cstring.h"
#include "platform/types.h"

// The settings the views format with; a change of any lays everything out
// again.
struct LineViewSettings {
    int timeFormat = 1;       // "time_format"
    int rawFormat = 3;        // "raw_format"
    int selectedOnly = 0;     // "sel_exch": only messages whose display flag is set take room
    int showResponseGap = 0;  // "disp_rtu_response_time"
    // "dsp_di", "dsp_ai", "dsp_pi", "dsp_mcd", "dsp_pointid" of point_info.
    std::array<int, 5> pointFormats{11, 1, 14, 11, 14};

    static LineViewSettings From(const CKTDict& settings, const CKTDict* pointInfo);
    bool operator==(const LineViewSettings&) const = default;
};

// The captions a message's header is made of.
struct MessageCaptions {
    CString request = "request ";
    CString response = "response";
    CString unknown = "Unknown Exchange";
};

// One field text with FormatField's layout (FieldLayout::NewLine: a new
// line before it) and the value it shows.
struct MessageField {
    CString text;
    FieldLayout layout = FieldLayout::None;
    int value = 0;
    int lastCharacter = -1;  // the last character (span) of its value; -1: none
};

// A list of items that a record composed message after message holds: cut
// back for a shorter message, it keeps the items past its end (with the room
// of their texts) for a longer one to take back into use as they were left.
template <typename T>
class ReusedItems {
public:
    ReusedItems& operator=(std::initializer_list<T> items) {
        m_items.assign(items);
        m_used = m_items.size();
        return *this;
    }

    size_t size() const { return m_used; }
    T& operator[](size_t i) { return m_items[i]; }
    const T& operator[](size_t i) const { return m_items[i]; }
    T* data() { return m_items.data(); }
    T* begin() { return m_items.data(); }
    T* end() { return m_items.data() + m_used; }
    const T* begin() const { return m_items.data(); }
    const T* end() const { return m_items.data() + m_used; }

    // `count` items in use: those taken back hold what they held last.
    void Resize(size_t count) {
        if (count > m_items.size()) m_items.resize(count);
        m_used = count;
    }
    // The item after the last taken into use, as it was left.
    T& Grow() {
        if (m_used == m_items.size()) m_items.emplace_back();
        return m_items[m_used++];
    }

private:
    std::vector<T> m_items;
    size_t m_used = 0;
};

// What one message shows, as both views compose it.
struct MessageTexts {
    int channel = 0;
    CString arrow;      // "-->", "==>", "<--", "<=="; empty for a document note
    CString arrowRoom;  // the text whose room the arrow takes (also for a note)
    CString time;       // the response gap and the start time
    CString caption;    // the exchange's caption with the direction; never empty
    ReusedItems<MessageField> fields;
    // The raw text of each character (span) and the values it belongs to.
    struct Character {
        CString text;
        int value = 0;
        int link = 0;  // values from `value` on; 0: none
    };
    ReusedItems<Character> characters;
};

// Composes the texts of a message. The protocol formats fields and (with
// characters) raw characters; without a protocol there are neither.
void ComposeMessage(const CKTMessage& message, CProtocol* protocol, const ComponentList* components,
                    const LineViewSettings& settings, const MessageCaptions& captions, bool characters,
                    MessageTexts& out);

// The message as text, as a copy of it reads: the time, the arrow and the
// caption on the first line, the fields on the lines they break into (a
// space between two), then the raw characters (a space between two).
CString MessageAsText(const MessageTexts& texts);

// Widths in the text font, the line height and the wrap width.
struct LayoutMetrics {
    std::function<int(const CString&)> width;
    int lineHeight = 1;
    int gap = 1;        // the width of "0"
    int wrapWidth = 0;  // a line breaks before a field that would reach it
    int charWidth = 1;  // the character font's cell (raw characters)
};

// Where the parts of a message go; lines count from its first row, x from
// the left edge.
struct MessageGeometry {
    struct Place {
        int line = 0;
        int x = 0;
        int width = 0;  // without the gap after it
    };
    int lines = 1;
    int indent = 0;  // continuation lines start here, after the arrow's room
    int timeX = 0;
    Place caption;
    std::vector<Place> fields;      // one per field text
    std::vector<Place> characters;  // raw cells; filled only when asked for
};

// The layout rule. x starts after the arrow's room and a gap, then the time
// text and a gap, then the caption and a gap. A field that is not empty goes
// on a new line (at the indent) when it would reach the wrap width or its
// flag 0x1 asks for one. With characters, each raw character goes on the
// line reached by the fields up to its value, in cells of the character
// font after the arrow's length and a cell.
MessageGeometry LayoutMessage(const MessageTexts& texts, const LayoutMetrics& metrics, bool characters);
// The raw printout's own rule: characters after the arrow's room, wrapped
// when the line's cells would reach the wrap width.
MessageGeometry LayoutCharactersWrapped(const MessageTexts& texts, const LayoutMetrics& metrics);
// The combined printout of both panes: for each field, the raw characters
// not printed yet up to the field's last character (in cells of the
// character font), then the field's text; the characters after the last
// field follow at the end. Everything wraps with the rule above. The places
// are in printing order; `character` tells a character cell from a field.
struct CombinedCell {
    MessageGeometry::Place place;
    bool character = false;
    int index = 0;  // of the character or of the field text
};
struct CombinedGeometry {
    MessageGeometry header;  // arrow room, time and caption
    std::vector<CombinedCell> cells;
};
CombinedGeometry LayoutCombined(const MessageTexts& texts, const LayoutMetrics& metrics);

// The height of a layout: one line height per line.
inline DWORD GeometryHeight(const MessageGeometry& g, const LayoutMetrics& m) {
    return static_cast<DWORD>(g.lines) * static_cast<DWORD>(m.lineHeight);
}

// The walk over a capture store that keeps the total height of what its
// messages take. Every call needs the store's lock held by the caller.
//
// A store of a few thousand messages is laid out whole. In a larger one
// (a capture file opened for viewing) only the newest messages are measured
// at first, enough to fill the view; the others count at an estimated
// height (the mean of those measured) until the view lays them out as they
// come into sight (LayOutWindow). Laying a message out never moves its top,
// nor anything above it: only what lies below shifts, and the total follows.
// The heights live in the store, so two layouts over one store (the panes of
// a split frame) see each other's work and always agree on every top.
class CMessageLayout {
public:
    // Measures one message: its height in pixels (at least 1).
    using Measure = std::function<DWORD(const CKTMessage&)>;
    // A store with more messages than this still to measure is laid out
    // lazily.
    static constexpr int kEagerLimit = 2000;
    // The lazy start measures at least this many of the newest messages
    // for the estimate.
    static constexpr int kEstimateSample = 64;

    explicit CMessageLayout(Measure measure) : m_measure(std::move(measure)) {}

    void SetSelectedOnly(bool on) { m_selectedOnly = on; }
    bool SelectedOnly() const { return m_selectedOnly; }
    // Off: every message is measured at once, however many (printing).
    void SetLazy(bool on) { m_lazy = on; }
    // The height the newest messages fill at the lazy start (the view's).
    void SetViewHeight(int pixels) { m_viewHeight = std::max(1, pixels); }
    // Whether the message at a store index takes rows: not a line-state
    // entry, and with "sel_exch" its display flag set.
    bool TakesRoom(const CKTCaptureStore& store, int index) const;

    // Forgets every height (of both views: the cache is the store's); the
    // other layouts over the store walk it all again on their next call.
    void Clear(CKTCaptureStore& store);
    // Measures the messages that came since the last call (after a clear,
    // every message, or in a large store the newest) and returns the total
    // height.
    LONGLONG Layout(CKTCaptureStore& store);
    // Lays out the messages whose rows reach into [y, y + height) and
    // returns the total height. The top of each stays where it was.
    LONGLONG LayOutWindow(CKTCaptureStore& store, LONGLONG y, LONGLONG height);
    // Takes up the total from the store (after drops or another layout's
    // work) and returns it.
    LONGLONG Refresh(const CKTCaptureStore& store);
    // The total when this layout last looked at the store.
    LONGLONG Total() const { return m_total; }
    // Whether every message held has its measured height.
    static bool IsComplete(const CKTCaptureStore& store) { return store.GetLaidOutCount() >= store.GetRecordCount(); }

    // The rows a message takes: its height once laid out, else the store's
    // estimate; 0 for one that takes no room.
    DWORD HeightOf(const CKTCaptureStore& store, int index) const;
    // The message whose rows hold y (layout coordinates from the top of the
    // oldest message): its index and top. False when y is below the last.
    bool MessageAtY(CKTCaptureStore& store, LONGLONG y, int& index, LONGLONG& top) const;
    // The top of the message at an index; -1 when it is not held or takes no room.
    LONGLONG TopOf(CKTCaptureStore& store, int index) const;

private:
    // The total the store's heights make now.
    LONGLONG TotalOf(const CKTCaptureStore& store) const;
    // Measures the message at p (a message that cannot be read takes no
    // room) and returns its height.
    DWORD LayOutOne(CKTCaptureStore& store, int p);
    // The lazy start: the newest messages fill the view and set the
    // estimate, if no other layout has set it.
    void LayOutNewest(CKTCaptureStore& store);

    Measure m_measure;
    bool m_selectedOnly = false;
    bool m_lazy = true;
    int m_viewHeight = 2048;
    unsigned m_generation = 0;
    LONGLONG m_total = 0;
    bool m_walked = false;      // since the last clear
    ULONGLONG m_walkAdded = 0;  // the store's added count at the end of the last walk
};
