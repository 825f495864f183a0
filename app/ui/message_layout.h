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

// What one message shows, as both views compose it.
struct MessageTexts {
    int channel = 0;
    CString arrow;      // "-->", "==>", "<--", "<=="; empty for a document note
    CString arrowRoom;  // the text whose room the arrow takes (also for a note)
    CString time;       // the response gap and the start time
    CString caption;    // the exchange's caption with the direction; never empty
    std::vector<MessageField> fields;
    // The raw text of each character (span) and the values it belongs to.
    struct Character {
        CString text;
        int value = 0;
        int link = 0;  // values from `value` on; 0: none
    };
    std::vector<Character> characters;
};

// Composes the texts of a message. The protocol formats fields and (with
// characters) raw characters; without a protocol there are neither.
void ComposeMessage(const CKTMessage& message, CProtocol* protocol, const ComponentList* components,
                    const LineViewSettings& settings, const MessageCaptions& captions, bool characters,
                    MessageTexts& out);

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
class CMessageLayout {
public:
    // Measures one message: its height in pixels (at least 1).
    using Measure = std::function<DWORD(const CKTMessage&)>;

    explicit CMessageLayout(Measure measure) : m_measure(std::move(measure)) {}

    void SetSelectedOnly(bool on) { m_selectedOnly = on; }
    bool SelectedOnly() const { return m_selectedOnly; }
    // Whether the message at a store index takes rows: not a line-state
    // entry, and with "sel_exch" its display flag set.
    bool TakesRoom(const CKTCaptureStore& store, int index) const;

    // Forgets every height (of both views: the cache is the store's); the
    // other layouts over the store walk it all again on their next call.
    void Clear(CKTCaptureStore& store);
    // Measures the messages not laid out yet and returns the total height.
    // Only what came since the last call is walked, unless the store was
    // reset or refilled since.
    LONGLONG Layout(CKTCaptureStore& store);
    // The store dropped its oldest messages with these heights.
    void Dropped(const std::vector<DWORD>& heights);
    LONGLONG Total() const { return m_total; }

    // The message whose rows hold y (layout coordinates from the top of the
    // oldest message): its index and top. False when y is below the last.
    bool MessageAtY(CKTCaptureStore& store, LONGLONG y, int& index, LONGLONG& top) const;
    // The top of the message at an index; -1 when it is not held or takes no room.
    LONGLONG TopOf(CKTCaptureStore& store, int index) const;

private:
    // Counts the clears of a store's heights, so that a layout over the same
    // store notices another one having cleared them.
    static unsigned& Generation(const CKTCaptureStore& store);

    Measure m_measure;
    bool m_selectedOnly = false;
    unsigned m_generation = 0;
    LONGLONG m_total = 0;
    int m_walkEnd = -1;  // where the next walk goes on; -1: from the oldest
};
