// CKTExchange: one named message definition of the document: the request a
// master simulator sends, the reply an RTU simulator gives, or a pattern the
// line monitor recognises. It holds its elements in frame order, one value per
// exchange parameter (special component), the display and transmit switches,
// the send period and the run-time schedule the simulators drive.
//
// An exchange has no lock of its own: every user that can run beside another
// thread holds the document's exchange-list lock while it uses one.
#pragma once

#include <functional>
#include <vector>

#include "core/exchange_element.h"
#include "core/point_key.h"
#include "core/value_text.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CKTDict;
class CKTStructStream;
class CParloVornDoc;  // the application's document; core only passes it on

// Exchange flags. The protocol families use further bits of their own.
enum ExchangeFlags : DWORD {
    EXF_EVENT = 0x8,              // frames of the exchange go to the event log ("E")
    EXF_ANALOG_CONTROL = 0x80,    // sent by the analog control view
    EXF_DIGITAL_CONTROL = 0x100,  // sent by the digital control view
    EXF_CONTROLS = 0x300,         // control exchanges: confirmed before a master run
};

// Icon codes of the exchange list.
enum ExchangeIcon : int {
    ICON_DEFAULT = 0,
    ICON_SCAN = 1,
    ICON_ANALOG = 2,
    ICON_DIGITAL = 3,
    ICON_PULSE = 4,
    ICON_ANALOGCTL = 5,
    ICON_DIGITALCTL = 6,
    ICON_PULSECTL = 7,
    ICON_CLOCK = 8,
    ICON_SOELOG = 9,
    ICON_DIGITALCTLSBO = 10,
    ICON_ANALOGCTLSBO = 11,
    ICON_FILE = 12,
};

// Value i of a list of exchange parameter values; NOT_SET outside the list.
inline LONG ValueAt(const std::vector<LONG>& values, int i) {
    return i >= 0 && static_cast<size_t>(i) < values.size() ? values[static_cast<size_t>(i)] : NOT_SET;
}

// What the exchange property dialog edits: name, period in seconds, the three
// switches and the parameter values.
struct ExchangeProperties {
    CString name;
    double frequency = 2.0;  // seconds
    BOOL display = FALSE;
    BOOL event = FALSE;
    BOOL transmit = FALSE;
    std::vector<LONG> values;
};

// What exchange matching derives from one direction of an exchange: the
// leading constant words it compares, in runs of one mask and value, and
// the score the exchange gets when they all match. Kept with the exchange
// so that it is not derived again for every frame; the matching code
// builds it and keeps it only while the exchange's elements stamp is the
// one it was built at.
struct ExchangeLeadView {
    struct Run {
        DWORD mask;   // bits compared (not 0)
        DWORD value;  // what they hold in a matching frame
        int offset;   // the run's first word within the header
        int words;
    };
    bool built = false;
    ULONGLONG stamp = 0;  // CKTExchange::GetElementsStamp() it was built at
    LONG header = 0;      // the protocol's known header length it was built with
    DWORD wordMask = 0;   // and its word mask
    int first = 0;        // first element of the direction
    int words = 0;        // words the leading constants cover
    int score = 0;        // the walk's score when they all match
    std::vector<Run> runs;
};

class CKTExchange;

// Element indexes [first, end) of an exchange.
struct ElementRange {
    int first = 0;
    int end = 0;
    bool empty() const { return first >= end; }
    int size() const { return end > first ? end - first : 0; }
    bool operator==(const ElementRange&) const = default;
};

// The application's editor of an exchange: shows the dialog and, when the
// user changes the exchange, writes the change back under the document's
// exchange-list lock, updates the views and marks the document modified.
// Returns TRUE when the exchange was changed. Installed once at start-up.
using ExchangeEditHook = std::function<BOOL(CKTExchange& exchange, CParloVornDoc* doc)>;
void SetExchangeEditHook(ExchangeEditHook hook);
const ExchangeEditHook& GetExchangeEditHook();

class CKTExchange {
public:
    static constexpr LONG kDefaultPeriod = 2000;
    // SetValueAt grows the value list up to this many values.
    static constexpr int kMaxValues = 1024;

    CKTExchange() = default;
    explicit CKTExchange(int valueCount);
    // The defaults with valueCount unset values, then every key present in
    // the record; a stored "values" list replaces the unset ones whole. No
    // elements are read.
    CKTExchange(const CKTDict& record, int valueCount);
    // Copies the definition; the run-time schedule starts cleared.
    CKTExchange(const CKTExchange& other);
    CKTExchange& operator=(const CKTExchange&) = delete;
    virtual ~CKTExchange() = default;

    // ---- virtual interface, in the order the protocol families keep
    // Copies every field of another exchange, the run-time state included.
    virtual void Assign(const CKTExchange& other);
    virtual void Save(CKTDict& record) const;
    // Reads the element lines that follow the exchange line in the exchange
    // templates. Always TRUE.
    virtual BOOL ReadElements(CKTStructStream& stream, const std::vector<CString>& keys, const KeywordMap* keywords);
    // Hands the exchange to the installed editor; FALSE when none is installed.
    virtual BOOL Edit(CParloVornDoc* doc);
    virtual CString GetFlagText() const;
    virtual void CopyValues(const CKTExchange& other);

    // ---- run-time schedule
    // Loads the countdown with the period. When starting, transmitting and
    // the period is 0 the exchange becomes due at once (TRUE).
    BOOL ResetTimer(BOOL starting);
    // Counts elapsed milliseconds off the countdown. TRUE when the exchange
    // fell due on this tick; otherwise the current due flag. A one-shot
    // exchange (period 0) never falls due here.
    BOOL Tick(DWORD elapsedMs);

    // ---- the property dialog's view of the exchange
    ExchangeProperties GetProperties() const;
    // TRUE when the dialog's result differs from the exchange.
    BOOL PropertiesDiffer(const ExchangeProperties& props) const;
    // Stores the dialog's result and sets the changed flag.
    void ApplyProperties(const ExchangeProperties& props);
    // A period in seconds as whole milliseconds (truncated, 0 to LONG max).
    static LONG FrequencyToPeriod(double seconds);

    // ---- elements
    int GetElementCount() const { return static_cast<int>(m_elements.size()); }
    CKTExchangeElement* GetElementPtr(UINT i);
    const CKTExchangeElement* GetElementPtr(UINT i) const;
    // A copy of element i; a default element when i is out of range.
    CKTExchangeElement GetElement(int i) const;
    void SetElement(int i, const CKTExchangeElement& element);
    void AddElement(const CKTExchangeElement& element) {
        ++m_elementsStamp;
        m_elements.push_back(element);
    }
    std::vector<CKTExchangeElement>& GetElements() {
        ++m_elementsStamp;
        return m_elements;
    }
    const std::vector<CKTExchangeElement>& GetElements() const { return m_elements; }
    // Changes with every access through which the elements can change (the
    // non-const GetElements and GetElementPtr, SetElement, AddElement,
    // Assign, ReadElements): what is derived from the elements and kept is
    // valid only while the stamp is the one it was derived at. A reference
    // to the elements taken before a frame is matched is not written
    // through after it.
    ULONGLONG GetElementsStamp() const { return m_elementsStamp; }
    // Matching's view of the leading constants of direction 0 or 1 (see
    // ExchangeLeadView); a copy of the exchange starts without it.
    ExchangeLeadView& GetLeadView(int direction) { return m_leadViews[direction & 1]; }

    // From start, the first element whose flags equal the given value or, with
    // orLink, that is a link element; -1 when none.
    int FindElementByFlags(int start, int flags, BOOL orLink) const;
    // The run of elements of one direction (DIRC_TO_RTU, DIRC_TO_MASTER) met
    // from element start on: first is the first element at or after start of
    // that direction, end the next element of the other direction (with
    // upToLink, also the next link element) or the element count. A negative
    // start counts from element 0; where no element of the direction follows
    // start, the range is empty at the element count.
    ElementRange DirectionRange(int start, int direction, bool upToLink = false) const;
    // The first element of the run of the direction's elements that holds
    // element index or ends just before it: index itself when the element
    // before it is of the other direction. index is kept to 0 - element count.
    int DirectionRunStart(int index, int direction) const;
    // The first element of the direction that carries exchange parameter n
    // (its HasValueBit(n)); -1 when none does.
    int FindElementWithValueBit(int direction, int n) const;
    // TRUE when one of the exchange's own link elements points to other.
    BOOL HasLinkTo(const CKTExchange* other) const;

    // Queries over the elements, following resolved links into the linked
    // exchanges; every exchange is visited once, so links that form a cycle
    // end the walk instead of recursing without end.
    BOOL AnyElementHasValueBit(int n) const;
    // The parameters the constants carry, following links: bit n set where
    // AnyElementHasValueBit(n) is TRUE (parameters 0-31), in one walk.
    DWORD LinkedValueBits() const;
    BOOL AnyDataElementAt(int count, int index) const;
    BOOL AnyExceptionElementAt(int count, int index) const;
    // Calls fn for every element of this exchange and, at each resolved link
    // element, for the elements of the linked exchange, depth first; each
    // exchange is entered once. fn returns true to stop. Returns true when fn
    // stopped the walk.
    bool ForEachLinkedElement(const std::function<bool(const CKTExchangeElement&, const CKTExchange&)>& fn) const;
    bool ForEachLinkedElement(const std::function<bool(CKTExchangeElement&, CKTExchange&)>& fn);

    // ---- fields
    const CString& GetName() const { return m_name; }
    void SetName(const CString& name) { m_name = name; }
    BOOL GetDisplay() const { return m_display; }
    void SetDisplay(BOOL on) { m_display = on ? TRUE : FALSE; }
    BOOL GetTransmit() const { return m_transmit; }
    void SetTransmit(BOOL on) { m_transmit = on ? TRUE : FALSE; }
    LONG GetPeriod() const { return m_period; }
    void SetPeriod(LONG ms) { m_period = ms; }
    DWORD GetFlags() const { return m_flags; }
    void SetFlags(DWORD flags) { m_flags = flags; }
    BOOL IsEvent() const { return (m_flags & EXF_EVENT) ? TRUE : FALSE; }
    void SetEventFlag(BOOL on);
    int GetIcon() const { return m_icon; }
    void SetIcon(int icon) { m_icon = icon; }

    const std::vector<LONG>& GetValues() const { return m_values; }
    void SetValues(const std::vector<LONG>& values) { m_values = values; }
    int GetValueCount() const { return static_cast<int>(m_values.size()); }
    // Value i; NOT_SET when i is outside the list.
    LONG GetValueAt(int i) const;
    // Stores value i, growing the list with unset values when i lies past its
    // end (up to kMaxValues); a negative or larger index is ignored.
    void SetValueAt(int i, LONG value);

    BOOL IsChanged() const { return m_changed; }
    void SetChanged(BOOL changed) { m_changed = changed ? TRUE : FALSE; }
    LONG GetUnsolicited() const { return m_unsolicited; }
    void SetUnsolicited(LONG mark) { m_unsolicited = mark; }
    DWORD GetCountdown() const { return m_countdown; }
    BOOL IsDue() const { return m_due; }
    void SetDue(BOOL due) { m_due = due ? TRUE : FALSE; }
    UINT GetCurrentElement() const { return m_currentElement; }
    void SetCurrentElement(UINT i) { m_currentElement = i; }
    LONG GetQueueDelay() const { return m_queueDelay; }
    void SetQueueDelay(LONG ms) { m_queueDelay = ms; }

protected:
    CString m_name;
    std::vector<CKTExchangeElement> m_elements;
    BOOL m_display = TRUE;
    BOOL m_transmit = FALSE;
    LONG m_unsolicited = 0;
    LONG m_period = kDefaultPeriod;
    std::vector<LONG> m_values;
    DWORD m_flags = 0;
    int m_icon = ICON_DEFAULT;
    BOOL m_changed = TRUE;
    DWORD m_countdown = 0;
    BOOL m_due = FALSE;
    UINT m_currentElement = 0;
    LONG m_queueDelay = 0;
    ULONGLONG m_elementsStamp = 0;
    ExchangeLeadView m_leadViews[2];
};
