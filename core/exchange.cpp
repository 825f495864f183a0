/*
 * Builds an exchange from a settings record and writes it back, decides when it falls due, and
 * answers questions about its elements. Questions that follow links share one depth-first walk,
 * WalkLinked, which calls a test per element and stops at the first that passes; the others look
 * at the exchange's own list. ResetTimer loads the countdown that Tick then uses up, so it has to
 * run before ticking starts. m_elementsStamp advances when the element list changes here or a
 * writable element pointer is asked for. The edit hook is one slot shared by all exchanges.
 */
#include "core/exchange.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/dict.h"
#include "core/keys.h"
#include "core/point_key.h"
#include "core/struct_stream.h"

namespace {

ExchangeEditHook& EditHookSlot() {
    // Built on the first call, so a hook may be set even while other static objects are still
    // being initialised. It stays empty until then.
    static ExchangeEditHook hook;
    return hook;
}

// The exchanges a walk has entered: a few on the stack (most exchanges link
// to none or one), more on the heap. Matching asks these questions for every
// frame, so the usual walk allocates nothing.
class EnteredExchanges {
public:
    // Just the first m_count places hold entries; m_more stays empty until all kInPlace places are
    // used.
    bool Has(const CKTExchange* e) const {
        if (std::find(m_first, m_first + m_count, e) != m_first + m_count) return true;
        return std::find(m_more.begin(), m_more.end(), e) != m_more.end();
    }
    void Add(const CKTExchange* e) {
        if (m_count < kInPlace)
            m_first[m_count++] = e;
        else
            m_more.push_back(e);
    }

private:
    static constexpr int kInPlace = 8;
    // Pointers serve for identity only and are never followed here.
    const CKTExchange* m_first[kInPlace] = {};
    int m_count = 0;
    std::vector<const CKTExchange*> m_more;
};

// Depth-first walk over an exchange's elements and, at each resolved link,
// the linked exchange's elements. An exchange already entered is not entered
// again, which ends cycles (A -> B -> A) and repeated links alike.
template <class Exchange, class Element, class Fn>
bool WalkLinked(Exchange& exchange, EnteredExchanges& entered, const Fn& fn) {
    // Entered before its elements are looked at, so a link from the exchange to itself is skipped
    // too.
    entered.Add(&exchange);
    for (Element& element : exchange.GetElements()) {
        // A link element is tested before its target's elements. With A = a1, link to B, a2 and B
        // = b1, the order is a1, link, b1, a2. The element is used again after fn returns, so fn
        // must not add or remove elements.
        if (fn(element, exchange)) return true;
        CKTExchange* linked = element.GetLinkPtr();
        if (element.GetType() != ET_LINK || linked == nullptr) continue;
        if (entered.Has(linked)) continue;
        // A true result passes up through every level and ends the whole walk. The cast gives the
        // link pointer the constness of the walk.
        if (WalkLinked<Exchange, Element>(*static_cast<Exchange*>(linked), entered, fn)) return true;
    }
    return false;
}

template <class Fn>
bool AnyLinkedElement(const CKTExchange& exchange, const Fn& fn) {
    EnteredExchanges entered;
    return WalkLinked<const CKTExchange, const CKTExchangeElement>(exchange, entered, fn);
}

// FALSE for count 0; else whether an element, following links, passes the
// element's test for (count, index).
BOOL AnyElementAt(const CKTExchange& exchange, BOOL (CKTExchangeElement::*test)(int, int) const, int count, int index) {
    if (count == 0) return FALSE;
    const bool found = AnyLinkedElement(exchange, [=](const CKTExchangeElement& e, const CKTExchange&) {
        return (e.*test)(count, index) != FALSE;
    });
    return found ? TRUE : FALSE;
}

}  // namespace

// Replaces the earlier hook; an empty one makes Edit return FALSE.
void SetExchangeEditHook(ExchangeEditHook hook) { EditHookSlot() = std::move(hook); }

const ExchangeEditHook& GetExchangeEditHook() { return EditHookSlot(); }

// A negative count gives no values; cast to size_t unclamped, it would ask for an enormous list.
CKTExchange::CKTExchange(int valueCount) : m_values(static_cast<size_t>(std::max(valueCount, 0)), NOT_SET) {}

// The delegated constructor sets the defaults first, and a key missing from the record leaves its
// default. Elements are not part of the record; ReadElements adds them.
CKTExchange::CKTExchange(const CKTDict& record, int valueCount) : CKTExchange(valueCount) {
    if (record.Has(keys::exch::name)) m_name = record.GetString(keys::exch::name);
    if (record.Has(keys::exch::flags)) m_flags = static_cast<DWORD>(record.GetInt(keys::exch::flags));
    if (record.Has(keys::exch::icon)) m_icon = record.GetInt(keys::exch::icon);
    if (record.Has(keys::exch::disp_enable)) m_display = record.GetLong(keys::exch::disp_enable) != 0;
    if (record.Has(keys::exch::sim_enable)) m_transmit = record.GetLong(keys::exch::sim_enable) != 0;
    if (record.Has(keys::exch::period)) m_period = record.GetLong(keys::exch::period);
    // Replaces the whole list, so its length is the record's: valueCount 4 with two recorded
    // values leaves two.
    if (record.Has(keys::exch::values)) m_values = record.GetLongVector(keys::exch::values);
}

// Countdown, due state, current element, queue delay and stamp are not copied; they start as in a
// new exchange. Assign does carry the first four.
CKTExchange::CKTExchange(const CKTExchange& other)
    : m_name(other.m_name),
      m_elements(other.m_elements),
      m_display(other.m_display),
      m_transmit(other.m_transmit),
      m_unsolicited(other.m_unsolicited),
      m_period(other.m_period),
      m_values(other.m_values),
      m_flags(other.m_flags),
      m_icon(other.m_icon),
      m_changed(other.m_changed) {}

void CKTExchange::Assign(const CKTExchange& other) {
    if (&other == this) return;
    m_name = other.m_name;
    m_elements = other.m_elements;
    // Advanced, not copied: the stamp counts changes to this object's own list.
    ++m_elementsStamp;
    m_display = other.m_display;
    m_transmit = other.m_transmit;
    m_unsolicited = other.m_unsolicited;
    m_period = other.m_period;
    m_values = other.m_values;
    m_flags = other.m_flags;
    m_icon = other.m_icon;
    m_changed = other.m_changed;
    m_countdown = other.m_countdown;
    m_due = other.m_due;
    m_currentElement = other.m_currentElement;
    m_queueDelay = other.m_queueDelay;
}

void CKTExchange::Save(CKTDict& record) const {
    record.SetString(keys::exch::name, m_name);
    record.SetInt(keys::exch::flags, static_cast<int>(m_flags));
    record.SetInt(keys::exch::icon, m_icon);
    record.SetInt(keys::exch::disp_enable, m_display ? 1 : 0);
    record.SetInt(keys::exch::sim_enable, m_transmit ? 1 : 0);
    record.SetInt(keys::exch::period, m_period);
    record.SetLongVector(keys::exch::values, m_values);
}

BOOL CKTExchange::ReadElements(CKTStructStream& stream, const std::vector<CString>& keys, const KeywordMap* keywords) {
    CKTDict line;
    while (stream.ReadTokenLine(keys, line, keywords, nullptr)) {
        m_elements.emplace_back(line);
        ++m_elementsStamp;
        // Keeps a key of this line from reaching the next element when that line lacks it.
        line.Clear();
    }
    return TRUE;
}

BOOL CKTExchange::Edit(CParloVornDoc* doc) {
    const ExchangeEditHook& hook = GetExchangeEditHook();
    return hook ? hook(*this, doc) : FALSE;
}

// A set flag takes two characters and a clear one four, so the length varies: 8 with all three
// set, 14 with none.
CString CKTExchange::GetFlagText() const {
    CString text;
    text += m_display ? "D " : "    ";
    text += " ";
    text += m_transmit ? "M " : "    ";
    text += " ";
    text += IsEvent() ? "E " : "    ";
    return text;
}

void CKTExchange::CopyValues(const CKTExchange& other) {
    if (&other != this) m_values = other.m_values;
}

BOOL CKTExchange::ResetTimer(BOOL starting) {
    m_countdown = static_cast<DWORD>(m_period);
    // Tick never makes a period of 0 due, so a transmitting exchange without a period gets its one
    // turn here, at the start.
    if (starting && m_transmit && m_period == 0) {
        m_due = TRUE;
        return TRUE;
    }
    return FALSE;
}

// The exchange falls due on the tick that uses up its countdown, and what that
// tick overshoots is carried into the next countdown: with 100 ms ticks a
// period of 2000 ms falls due every 20th tick and one of 250 ms on ticks 3, 5,
// 8, 10, ..., four times a second. Periods shorter than a tick fall due on
// every tick.
BOOL CKTExchange::Tick(DWORD elapsedMs) {
    // Also keeps the remainder below from dividing by zero.
    if (m_period == 0) return FALSE;
    if (elapsedMs >= m_countdown) {
        const DWORD period = static_cast<DWORD>(m_period);
        const DWORD overshoot = elapsedMs - m_countdown;
        // With period 250 and 100 ms ticks, tick 3 finds 50 left, overshoots by 50 and loads 200;
        // tick 5 then hits exactly and loads 250. The remainder keeps the result between 1 and
        // period, and periods skipped within one long tick count as a single due.
        m_countdown = period - overshoot % period;
        m_due = TRUE;
        return TRUE;
    }
    m_countdown -= elapsedMs;
    // Still TRUE on later ticks while an earlier due has not been cleared.
    return m_due;
}

ExchangeProperties CKTExchange::GetProperties() const {
    ExchangeProperties props;
    props.name = m_name;
    // Despite its name, frequency is the interval in seconds: 2500 ms gives 2.5.
    props.frequency = static_cast<DWORD>(m_period) / 1000.0;
    props.display = m_display;
    props.event = IsEvent();
    props.transmit = m_transmit;
    props.values = m_values;
    return props;
}

LONG CKTExchange::FrequencyToPeriod(double seconds) {
    // Parts of a millisecond are dropped: 0.0025 s gives 2, and 0.0005 s gives 0, which means no
    // timer.
    const double ms = std::trunc(seconds * 1000.0);
    if (!(ms > 0.0)) return 0;  // also NaN
    // Converting a double beyond the range of LONG is undefined, so 3,000,000 s is held at the
    // maximum.
    if (ms >= static_cast<double>(std::numeric_limits<LONG>::max())) return std::numeric_limits<LONG>::max();
    return static_cast<LONG>(ms);
}

// Compares the period as ApplyProperties would store it, and the switches as truth values, since a
// BOOL may hold a non-zero value other than 1.
BOOL CKTExchange::PropertiesDiffer(const ExchangeProperties& props) const {
    const bool same = props.name == m_name && FrequencyToPeriod(props.frequency) == m_period &&
                      (props.display != 0) == (m_display != 0) && (props.event != 0) == (IsEvent() != 0) &&
                      (props.transmit != 0) == (m_transmit != 0) && props.values == m_values;
    return same ? FALSE : TRUE;
}

// Sets m_changed even when nothing differs; PropertiesDiffer tells beforehand.
void CKTExchange::ApplyProperties(const ExchangeProperties& props) {
    m_name = props.name;
    m_period = FrequencyToPeriod(props.frequency);
    SetDisplay(props.display);
    SetEventFlag(props.event);
    SetTransmit(props.transmit);
    m_values = props.values;
    m_changed = TRUE;
}

CKTExchangeElement* CKTExchange::GetElementPtr(UINT i) {
    // The caller may write through the pointer, so the stamp advances on the request itself, even
    // when the index turns out to be too large.
    ++m_elementsStamp;
    return i < m_elements.size() ? &m_elements[i] : nullptr;
}

const CKTExchangeElement* CKTExchange::GetElementPtr(UINT i) const {
    return i < m_elements.size() ? &m_elements[i] : nullptr;
}

CKTExchangeElement CKTExchange::GetElement(int i) const {
    const CKTExchangeElement* element = i >= 0 ? GetElementPtr(static_cast<UINT>(i)) : nullptr;
    return element ? *element : CKTExchangeElement();
}

void CKTExchange::SetElement(int i, const CKTExchangeElement& element) {
    // The sign is tested before the cast; an index outside the list changes no element.
    if (CKTExchangeElement* target = i >= 0 ? GetElementPtr(static_cast<UINT>(i)) : nullptr) *target = element;
}

int CKTExchange::FindElementByFlags(int start, int flags, BOOL orLink) const {
    if (start < 0) return -1;
    for (size_t i = static_cast<size_t>(start); i < m_elements.size(); ++i) {
        const CKTExchangeElement& element = m_elements[i];
        // Flags must match as a whole, not by a single bit. With orLink, a link of any direction
        // also ends the search.
        if (element.GetFlags() == flags || (orLink && element.GetType() == ET_LINK)) return static_cast<int>(i);
    }
    return -1;
}

// The range is half-open. Flags 1, 2, 2, 1 with start 0 and direction 2 give {1, 3}; no match
// gives {n, n}. With upToLink, a link as the first match gives an empty range.
ElementRange CKTExchange::DirectionRange(int start, int direction, bool upToLink) const {
    const int n = GetElementCount();
    int first = std::clamp(start, 0, n);
    while (first < n && m_elements[static_cast<size_t>(first)].GetFlags() != direction) ++first;
    int end = first;
    while (end < n) {
        const CKTExchangeElement& element = m_elements[static_cast<size_t>(end)];
        if (element.GetFlags() != direction || (upToLink && element.GetType() == ET_LINK)) break;
        ++end;
    }
    return ElementRange{first, end};
}

// The element at index is not tested itself, so index may be the end of a run: flags 1, 2, 2 with
// index 3 and direction 2 give 1.
int CKTExchange::DirectionRunStart(int index, int direction) const {
    int first = std::clamp(index, 0, GetElementCount());
    while (first > 0 && m_elements[static_cast<size_t>(first - 1)].GetFlags() == direction) --first;
    return first;
}

int CKTExchange::FindElementWithValueBit(int direction, int n) const {
    for (size_t i = 0; i < m_elements.size(); ++i)
        if (m_elements[i].GetFlags() == direction && m_elements[i].HasValueBit(n)) return static_cast<int>(i);
    return -1;
}

BOOL CKTExchange::HasLinkTo(const CKTExchange* other) const {
    // An unresolved link holds a null pointer and would otherwise match a null other.
    if (other == nullptr) return FALSE;
    for (const CKTExchangeElement& element : m_elements)
        if (element.GetType() == ET_LINK && element.GetLinkPtr() == other) return TRUE;
    return FALSE;
}

bool CKTExchange::ForEachLinkedElement(const std::function<bool(const CKTExchangeElement&, const CKTExchange&)>& fn)
    const {
    return AnyLinkedElement(*this, fn);
}

bool CKTExchange::ForEachLinkedElement(const std::function<bool(CKTExchangeElement&, CKTExchange&)>& fn) {
    EnteredExchanges entered;
    return WalkLinked<CKTExchange, CKTExchangeElement>(*this, entered, fn);
}

BOOL CKTExchange::AnyElementHasValueBit(int n) const {
    return AnyLinkedElement(*this,
                            [n](const CKTExchangeElement& e, const CKTExchange&) { return e.HasValueBit(n) != 0; })
               ? TRUE
               : FALSE;
}

DWORD CKTExchange::LinkedValueBits() const {
    DWORD bits = 0;
    AnyLinkedElement(*this, [&bits](const CKTExchangeElement& e, const CKTExchange&) {
        if (IsConstantType(e.GetType())) bits |= e.GetParamBits();
        // Never stops the walk, so the bits of every reachable constant element are gathered.
        return false;
    });
    return bits;
}

BOOL CKTExchange::AnyDataElementAt(int count, int index) const {
    return AnyElementAt(*this, &CKTExchangeElement::IsDataElementAt, count, index);
}

BOOL CKTExchange::AnyExceptionElementAt(int count, int index) const {
    return AnyElementAt(*this, &CKTExchangeElement::IsExceptionElementAt, count, index);
}

void CKTExchange::SetEventFlag(BOOL on) {
    if (on)
        m_flags |= EXF_EVENT;
    else
        m_flags &= ~static_cast<DWORD>(EXF_EVENT);
}

LONG CKTExchange::GetValueAt(int i) const { return ValueAt(m_values, i); }

void CKTExchange::SetValueAt(int i, LONG value) {
    if (i < 0 || i >= kMaxValues) return;
    // Places skipped by the growth read NOT_SET: with two values, setting index 3 makes four, and
    // index 2 is NOT_SET. The kMaxValues check above bounds this growth.
    if (static_cast<size_t>(i) >= m_values.size()) m_values.resize(static_cast<size_t>(i) + 1, NOT_SET);
    m_values[static_cast<size_t>(i)] = value;
}
