/*
 * Plays the station side of a DNP3 link. Received frames enter at OnFrame, which lets the link
 * state answer first, gathers segments into one request fragment and then builds a reply, either
 * from the matching exchange (QueueReply) or from the Transmit exchanges and fixed rules
 * (AnswerUndescribed). Both leave the reply in m_replyWork, and SendFragment cuts it into segments
 * and notes whether a confirm is awaited. Unsolicited data takes a second path through OnSendEvent
 * and TransmitElement with its own work exchange and wait, and is held back until the master has
 * confirmed a start-up null response. The steps share the waits, the learned addresses and the
 * indication bits under ExchangeLock.
 */
#include "protocols/dnp3/dnp3_rtu_sim.h"

#include <algorithm>
#include <chrono>

#include "core/dict.h"
#include "core/keys.h"
#include "core/message.h"
#include "core/sync.h"
#include "protocols/dnp3/protocol_dnp3.h"

namespace {

// Internal indications as one 16-bit word: the low byte goes into the first indication octet of a
// response, the high byte into the second. The three low-byte bits are station state kept in
// m_dnp.
constexpr WORD kIinAllStations = 0x0001;
constexpr WORD kIinNeedTime = 0x0010;
constexpr WORD kIinRestart = 0x0080;
// The high-byte bits judge a single request. They travel in m_replyIin and not in m_dnp, so they
// do not leak into the answer to the next request.
constexpr WORD kIinBadFunction = 0x0100;
constexpr WORD kIinObjectUnknown = 0x0200;
constexpr WORD kIinParamInvalid = 0x0400;

// A steady clock, since the result serves for measuring waits: setting the system time must
// neither expire a wait nor prolong it.
LONGLONG NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An element that cannot be read gives -1, which keeps it apart from a real 0. Callers test for a
// negative result before they use the number.
LONG ValueOf(const CKTMessage& message, UINT index) {
    int value = 0;
    return message.GetValueInt(index, value) ? value : -1;
}

// Groups that answer a class 0 poll, the frozen counters (21) and frozen analogs (31) included.
bool IsStaticGroup(LONG group) {
    switch (group) {
    case 1:
    case 3:
    case 10:
    case 20:
    case 21:
    case 30:
    case 31:
    case 40: return true;
    default: return false;
    }
}

// Decides four things at once: which rows a class 1-3 poll takes, which may go out unsolicited,
// which get index prefixes, and whether a read response asks for a confirm. Group 51 is not
// listed, so callers that want it beside the events name it themselves.
bool IsEventGroup(LONG group) {
    switch (group) {
    case 2:
    case 4:
    case 11:
    case 13:
    case 22:
    case 23:
    case 32:
    case 33:
    case 42:
    case 43: return true;
    default: return false;
    }
}

// Functions the master sends expecting no answer.
bool IsNoAckFunction(LONG function) {
    // The direct operate, the freezes and the authentication request in their "no acknowledgement"
    // forms. OnFrame still notes such a request but builds no reply for it.
    return function == 6 || function == 8 || function == 10 || function == 12 || function == 33;
}

// Functions answered with a null response.
bool IsNullResponseFunction(LONG function) {
    // Write, the acknowledged freezes and functions 15-22. QueueReply empties the rows for these,
    // whatever the exchange has configured.
    return function == 2 || function == 7 || function == 9 || function == 11 || (function >= 15 && function <= 22);
}

// Lengthens a list and leaves a longer one alone, so that a following write by index stays inside
// it without cutting rows already there.
template <class T>
void GrowTo(std::vector<T>& list, size_t size) {
    if (list.size() < size) list.resize(size);
}

// The user data of the link frame the message holds (its own octets), the
// transport header first; empty when it carries none.
std::vector<uint8_t> OwnUserData(const CKTMessage& message) {
    // Each span of the message stands for one octet of the frame, taken from the low byte of its
    // raw value.
    std::vector<uint8_t> frame;
    for (const MessageSpan& s : message.GetSpans()) frame.push_back(static_cast<uint8_t>(s.rawLow));
    return dnp3::UserData(frame);
}

// Keeps the rows of the exchange that the test takes, every list aligned.
template <class Keep>
void KeepRows(CKTExchangeDNP& w, Keep keep) {
    // The kept rows are built in new lists and moved in at the end, because the test and the
    // copies still read the old ones. A list shorter than Objects() is filled up with 0 or an
    // empty entry, so row i means the same object in all seven lists afterwards.
    LongVector groups, variations, qualifiers, ranges1, ranges2;
    LongVector2 indexes;
    dnp3::DataRows values;
    auto at = [](const LongVector& v, size_t i) { return i < v.size() ? v[i] : 0; };
    for (size_t i = 0; i < w.Objects().size(); ++i) {
        if (!keep(w.Objects()[i])) continue;
        groups.push_back(w.Objects()[i]);
        variations.push_back(at(w.Variations(), i));
        qualifiers.push_back(at(w.Qualifiers(), i));
        ranges1.push_back(at(w.Ranges1(), i));
        ranges2.push_back(at(w.Ranges2(), i));
        indexes.push_back(i < w.Indexes().size() ? w.Indexes()[i] : LongVector());
        values.push_back(i < w.Values().size() ? w.Values()[i] : DataVector());
    }
    w.Objects() = std::move(groups);
    w.Variations() = std::move(variations);
    w.Qualifiers() = std::move(qualifiers);
    w.Ranges1() = std::move(ranges1);
    w.Ranges2() = std::move(ranges2);
    w.Indexes() = std::move(indexes);
    w.Values() = std::move(values);
}

// Event rows carry index prefixes.
void PrefixEventRows(CKTExchangeDNP& w) {
    // A one-octet count (0x07) becomes a one-octet count with one-octet indexes (0x17), and 0x08
    // likewise becomes 0x28. Other qualifiers stay, start-stop ones too, and a second pass changes
    // nothing.
    for (size_t r = 0; r < w.Objects().size() && r < w.Qualifiers().size(); ++r) {
        if (!IsEventGroup(w.Objects()[r])) continue;
        if (w.Qualifiers()[r] == 0x07) w.Qualifiers()[r] = 0x17;
        if (w.Qualifiers()[r] == 0x08) w.Qualifiers()[r] = 0x28;
    }
}

// A response without objects: the rows go, the addresses stay.
void ClearRows(CKTExchangeDNP& w) {
    w.Objects().clear();
    w.Variations().clear();
    w.Qualifiers().clear();
    w.Ranges1().clear();
    w.Ranges2().clear();
    w.Indexes().clear();
    w.Values().clear();
}

// Reads n octets, least significant first: 34 12 gives 0x1234. There is no bounds check here, so
// callers first make sure that at + n octets exist. They ask for at most 4, which cannot reach the
// sign bit.
LONGLONG Le(std::span<const BYTE> o, size_t at, size_t n) {
    LONGLONG v = 0;
    for (size_t k = 0; k < n; ++k) v |= static_cast<LONGLONG>(o[at + k]) << (8 * k);
    return v;
}

// A search without a result is negative and falls back to element 0, so the index can be handed to
// Send as it is.
int ReplyElementOf(const CKTExchange& exchange) {
    const int reply = exchange.FindElementByFlags(0, 1, FALSE);
    return reply < 0 ? 0 : reply;
}

}  // namespace

// The own settings are read here because a call made while the base class is being constructed
// could not reach this class's ReadSettings, and m_dnp would not be bound yet.
CKTRTUSimDNP::CKTRTUSimDNP(CProtocolAsynchDNP& protocol, const RunnerArgs& args)
    : CKTRTUSim(protocol, args), m_dnp(protocol) {
    ReadOwnSettings();
}

// Stops while this class's members and overrides still exist. By the time the base destructor
// runs, they are gone.
CKTRTUSimDNP::~CKTRTUSimDNP() { Stop(); }

void CKTRTUSimDNP::ReadSettings() {
    CKTRTUSim::ReadSettings();
    ReadOwnSettings();
}

// Each member is passed as its own default, so a missing key or dictionary keeps the value it had.
// Reading the settings again therefore changes only what they name.
void CKTRTUSimDNP::ReadOwnSettings() {
    m_link.SetForceError(m_dnp.m_forceError);
    if (m_args.settings) {
        const CKTDict& s = *m_args.settings;
        m_echoControls = s.GetOrDefault<int>(CString(keys::echo_controls), m_echoControls);
        m_replyWithoutExchange = s.GetBoolDefault(CString(keys::unsolicited), m_replyWithoutExchange);
        const LONG response = s.GetOrDefault<LONG>(CString(keys::resp_time), 0);
        // The confirm wait follows the response time but is at least one second: 300 gives 1000,
        // 5000 stays 5000, and 0 or less leaves the present value.
        if (response > 0) m_confirmMs = std::max<LONGLONG>(response, 1000);
    }
    if (m_args.pointInfo) {
        const CKTDict& p = *m_args.pointInfo;
        m_analogLow = p.GetOrDefault<int>(CString(keys::analog_low), m_analogLow);
        m_analogHigh = p.GetOrDefault<int>(CString(keys::analog_high), m_analogHigh);
        m_pulseWrap = p.GetOrDefault<int>(CString(keys::pa_wrap), m_pulseWrap);
    }
    // Due Transmit exchanges are always queued; TransmitElement decides.
    SetUnsolicitedFlag(TRUE);
}

// A start counts as a station restart: the stack is emptied first, then the restart indication and
// the start-up null response are set up. OnConnectionChange repeats this without the indication.
void CKTRTUSimDNP::PrepareStart() {
    CQorCriticalSectionLock hold(ExchangeLock());
    ResetStack();
    Restarted();
}

void CKTRTUSimDNP::OnConnectionChange() {
    CKTRTUSim::OnConnectionChange();
    CQorCriticalSectionLock hold(ExchangeLock());
    ResetStack();
    // A new master connection starts the unsolicited start-up again; the
    // station itself did not restart.
    m_unsolicitedClasses = 0;
    m_startupNullPending = m_replyWithoutExchange != FALSE;
}

// The restart bit stays set until the master writes it to 0, which NoteRequest watches for.
// Enabled event classes are forgotten, so the master has to enable them again. OnFrame also calls
// this after answering a cold or warm restart.
void CKTRTUSimDNP::Restarted() {
    m_dnp.SetIin(static_cast<WORD>(m_dnp.GetIin() | kIinRestart));
    m_unsolicitedClasses = 0;
    m_startupNullPending = m_replyWithoutExchange != FALSE;
}

// Only wakes the sender; OnSendEvent decides whether the null response may go now. As the flag
// falls only with the master's confirm, an unconfirmed null response is tried again on later
// ticks.
void CKTRTUSimDNP::OnPollTick() {
    if (m_startupNullPending) SignalSend();
}

// Both callers hold ExchangeLock. Clearing the half-gathered fragment matters: later segments of
// it then find it empty and are ignored, and are not joined to a new request.
void CKTRTUSimDNP::ResetStack() {
    m_link.Reset();
    m_transport.Reset();
    m_application.Reset();
    m_solicitedWait = ConfirmWait();
    m_unsolicitedWait = ConfirmWait();
    m_requestFragment.clear();
}

// ---- value stepping ------------------------------------------------------------------------

void CKTRTUSimDNP::StepObjectValues(CKTExchangeDNP& e, size_t row) const {
    // Steps one row of the exchange in place. A row index that any of the three lists lacks is
    // ignored, so callers may walk Objects() without checking the others.
    if (row >= e.Values().size() || row >= e.Increments().size() || row >= e.Objects().size()) return;
    const LONG group = e.Objects()[row];
    DataVector& values = e.Values()[row];
    DataVector& increments = e.Increments()[row];
    // A row with fewer increments than values steps only the values that have one.
    const size_t n = std::min(values.size(), increments.size());
    for (size_t i = 0; i < n; ++i) {
        const LONGLONG v = values[i].GetInt64();
        LONGLONG d = increments[i].GetInt64();
        switch (group) {
        case 30:
        case 31:
        case 32:
        case 33:
        case 40:
        case 42:
        case 43: {
            // The ramp turns at the bounds.
            auto sum = [&] { return static_cast<LONGLONG>(static_cast<int32_t>(static_cast<uint32_t>(v + d))); };
            // With a high bound of 100, a value of 98 and an increment of 5, the sum 103 turns the
            // increment to -5 and the value becomes 93. The sum is cut to 32 signed bits, like the
            // stored value.
            if (sum() > m_analogHigh && d >= 0) d = -d;
            if (sum() < m_analogLow && d <= 0) d = -d;
            values[i] = static_cast<LONGLONG>(static_cast<int32_t>(static_cast<uint32_t>(v + d)));
            // The turned increment is stored, so the next step goes on in the new direction: 93,
            // then 88.
            increments[i] = d;
            break;
        }
        case 20:
        case 21:
        case 22:
        case 23: {
            // A counter that reaches the wrap starts again at its increment.
            const uint32_t next = static_cast<uint32_t>(v + d);
            // With a wrap of 100, a value of 95 and an increment of 10, the sum 105 reaches the
            // wrap and the counter becomes 10. A wrap of 0 or less turns this off and leaves only
            // the 32-bit overflow.
            const LONGLONG from = m_pulseWrap > 0 && next >= static_cast<uint32_t>(m_pulseWrap) ? 0 : v;
            values[i] = static_cast<LONGLONG>(static_cast<uint32_t>(from + d));
            break;
        }
        case 1:
        case 2:
        case 3:
        case 4:
        case 10:
        case 11:
        // For binary groups the increment is a mask of bits to flip: 1 toggles 0 and 1 with each
        // step, 3 swaps the double-bit states 1 and 2, and 0 leaves the value as it is.
        case 13: values[i] = static_cast<LONGLONG>(static_cast<uint32_t>(v ^ d)); break;
        default: break;
        }
    }
}

void CKTRTUSimDNP::StepAllRows(CKTExchangeDNP& e) const {
    for (size_t r = 0; r < e.Objects().size(); ++r) StepObjectValues(e, r);
}

// ---- the answer ----------------------------------------------------------------------------

void CKTRTUSimDNP::QueueReply(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked) {
    // Prepares the answer in m_replyWork but does not send it. m_replyReady stays false on each
    // early return below, and OnFrame sends only when it is true.
    m_replyReady = false;
    if (!message || message->GetErrorFlags() != 0) return;
    const LONG control = ValueOf(*message, 1);
    const LONG destination = ValueOf(*message, 3);
    const LONG source = ValueOf(*message, 4);
    const LONG transport = ValueOf(*message, 5);
    if (control < 0 || destination < 0 || source < 0) return;
    if (IsBroadcast(static_cast<DWORD>(destination))) {
        // Never answered; the next response tells.
        m_dnp.SetIin(static_cast<WORD>(m_dnp.GetIin() | kIinAllStations));
        return;
    }
    auto* x = dynamic_cast<CKTExchangeDNP*>(exchange);
    if (!x || x->GetElementCount() < 2) return;
    // Only user data from a primary station calls for an application answer; link services such as
    // a reset are left to the link state.
    const int linkFunction = control & dnp3::kCtlFunction;
    if (!(control & dnp3::kCtlPrm) ||
        (linkFunction != dnp3::kUserDataConfirm && linkFunction != dnp3::kUserDataNoConfirm))
        return;
    // A request of several segments is answered once, at the segment that ends it.
    if (transport < 0 || !(transport & dnp3::kTpFin)) return;
    const LONG request = x->GetAPFunction();
    if (!x->HasApplicationLayer() || request == 0 || request == 129 || request == 130 || IsNoAckFunction(request))
        return;

    CKTExchangeDNP& w = m_replyWork;
    auto* reply = dynamic_cast<CKTExchangeDNP*>(linked);
    // The linked exchange supplies the reply if there is one, otherwise the matched exchange
    // itself. This must come before StepAllRows below, or the response would already carry the
    // stepped values.
    w.Assign(reply ? static_cast<CKTExchange&>(*reply) : *x);
    // Frame order is destination, then source, so the request's addresses change places: a request
    // from 1 to 10 is answered with 1 first and 10 second.
    w.SetValueAt(0, source);
    w.SetValueAt(1, destination);
    w.SetUnsolicited(0);

    if (!reply) {
        bool classRequest = false;
        if (request == 1) {
            // Class polls: the Transmit exchanges' rows of the class.
            std::vector<ObjectHeader> classes;
            const LongVector& rxObjects = x->RxObjects();
            for (size_t k = 0; k < rxObjects.size(); ++k) {
                if (rxObjects[k] != 60) continue;
                ObjectHeader h;
                h.group = 60;
                h.variation = k < x->RxVariations().size() ? static_cast<int>(x->RxVariations()[k]) : 0;
                h.qualifier = 0x06;
                classes.push_back(h);
            }
            classRequest = !classes.empty();
            if (classRequest) {
                ClearRows(w);
                // The returned indications can be dropped here: these headers are all of group 60,
                // and CollectReadRows flags only other groups.
                CollectReadRows(classes, w, source, destination);
            }
        }
        if (!classRequest) {
            // The response carries the values as they stood; the next one the stepped.
            StepAllRows(*x);
            // Restarts and delay measurement keep the exchange's own rows, since their requests
            // name no objects to take over.
            if (request != 13 && request != 14 && request != 23) {
                const size_t rows = x->RxVariations().size();
                GrowTo(w.Variations(), rows);
                GrowTo(w.Qualifiers(), x->RxQualifiers().size());
                GrowTo(w.Ranges1(), x->RxRanges1().size());
                GrowTo(w.Ranges2(), x->RxRanges2().size());
                GrowTo(w.Indexes(), x->RxIndexes().size());
                for (size_t j = 0; j < rows; ++j) {
                    // Variation 0 leaves the choice to the station, so the configured variation
                    // stands. Any other one is what the master asked for and replaces it.
                    if (x->RxVariations()[j] != 0) w.Variations()[j] = x->RxVariations()[j];
                    // Qualifier 6 asks for all points and brings no range, so the configured
                    // qualifier and range stay. A request for 2 to 4 with qualifier 0 puts its own
                    // qualifier and range into the reply.
                    if (j < x->RxQualifiers().size() && x->RxQualifiers()[j] != 6) {
                        w.Qualifiers()[j] = x->RxQualifiers()[j];
                        // The received range lists can be shorter than the qualifier list, so row
                        // j may still be missing here; absent numbers count as 0.
                        GrowTo(w.Ranges1(), j + 1);
                        GrowTo(w.Ranges2(), j + 1);
                        w.Ranges1()[j] = j < x->RxRanges1().size() ? x->RxRanges1()[j] : 0;
                        w.Ranges2()[j] = j < x->RxRanges2().size() ? x->RxRanges2()[j] : 0;
                    }
                    if (j < x->RxIndexes().size() && !x->RxIndexes()[j].empty()) w.Indexes()[j] = x->RxIndexes()[j];
                }
                if (m_echoControls) {
                    if (!x->RxValues().empty()) w.Values() = dnp3::ToSingleValueRows(x->RxValues());
                    w.Control() = x->ReceivedControl();
                    // Comes after the copy, which overwrites the whole control block: the master
                    // gets its command back with the status configured in the exchange.
                    w.Control().status = x->Control().status;
                }
            }
            if (IsNullResponseFunction(request)) ClearRows(w);
            // Events are reported with index prefixes.
            PrefixEventRows(w);
            if (request == 19) {
                w.Objects().push_back(23);
                w.Variations().push_back(2);
                w.Qualifiers().push_back(0x07);
                w.Ranges1().push_back(1);
                w.Ranges2().push_back(0);
            }
        }
    }
    // A linked reply answers the request it was linked to.
    w.SetRequestFunction(request);
    w.SetAPFunction(129);
    m_replyReady = true;
}

// ---- requests no exchange describes -------------------------------------------------------

bool CKTRTUSimDNP::ReadObjectHeaders(std::span<const BYTE> o, std::vector<ObjectHeader>& headers) {
    // Walks the headers of requests that carry no object data. On false the list may hold the
    // headers read so far, and callers do not use them.
    headers.clear();
    size_t i = 0;
    while (i < o.size()) {
        if (o.size() - i < 3) return false;
        ObjectHeader h;
        h.group = o[i];
        h.variation = o[i + 1];
        h.qualifier = o[i + 2];
        i += 3;
        // The index moves on only after this test, so it never passes the end and the subtraction
        // cannot wrap around.
        auto need = [&](size_t n) { return o.size() - i >= n; };
        switch (h.qualifier) {
        case 0x00:
        case 0x01:
        case 0x02: {
            // Start and stop take 1, 2 or 4 octets each. With qualifier 0x01 the octets 05 00 09
            // 00 give points 5 to 9; a start above the stop makes the request invalid.
            const size_t width = h.qualifier == 0x00 ? 1 : h.qualifier == 0x01 ? 2 : 4;
            if (!need(2 * width)) return false;
            h.start = Le(o, i, width);
            h.stop = Le(o, i + width, width);
            i += 2 * width;
            if (h.start > h.stop) return false;
            break;
        }
        case 0x06: break;
        case 0x07:
        case 0x08: {
            const size_t width = h.qualifier == 0x07 ? 1 : 2;
            if (!need(width)) return false;
            i += width;
            break;
        }
        case 0x17:
        case 0x28: {
            const size_t width = h.qualifier == 0x17 ? 1 : 2;
            if (!need(width)) return false;
            const size_t count = static_cast<size_t>(Le(o, i, width));
            i += width;
            // The count and each index have the same width. Dividing the octets left avoids a
            // product that could overflow: a count of 3 with qualifier 0x28 needs 6 more octets.
            if (count == 0 || (o.size() - i) / width < count) return false;
            i += count * width;
            break;
        }
        // With another qualifier the length of what follows is not known here, so the next header
        // could not be found.
        default: return false;
        }
        headers.push_back(h);
    }
    return true;
}

void CKTRTUSimDNP::NoteRequest(LONG function, std::span<const BYTE> objects) {
    // Applies what a request changes in the station, whichever way it is answered later. OnFrame
    // calls it before the reply is built, so the response can already show the new indications.
    if (function == 20 || function == 21) {
        std::vector<ObjectHeader> headers;
        if (!ReadObjectHeaders(objects, headers)) return;
        for (const ObjectHeader& h : headers) {
            if (h.group != 60 || h.variation < 2 || h.variation > 4) continue;
            // Group 60 variations 2, 3 and 4 are classes 1, 2 and 3 and give the bits 2, 4 and 8.
            // TransmitElement tests all three with 0x0E.
            const int bit = 1 << (h.variation - 1);
            m_unsolicitedClasses = function == 20 ? (m_unsolicitedClasses | bit) : (m_unsolicitedClasses & ~bit);
        }
        return;
    }
    if (function != 2 || objects.size() < 3) return;
    // The master clears IIN1.7 (g80v1, index 7) or sets the time.
    const int group = objects[0], variation = objects[1], qualifier = objects[2];
    if (group == 50 && (variation == 1 || variation == 3)) {
        m_dnp.SetIin(static_cast<WORD>(m_dnp.GetIin() & ~kIinNeedTime));
        return;
    }
    if (group != 80 || variation != 1 || (qualifier != 0x00 && qualifier != 0x01)) return;
    const size_t width = qualifier == 0x00 ? 1 : 2;
    if (objects.size() < 3 + 2 * width) return;
    const LONGLONG start = Le(objects, 3, width), stop = Le(objects, 3 + width, width);
    // Only a range that includes index 7 touches the restart bit.
    if (start > 7 || stop < 7 || start > stop) return;
    // The bits are packed from the start index upwards. For a range of 7 to 7 with one-octet
    // numbers, the bit is bit 0 of octet 5; for 0 to 7 it is bit 7 of the same octet.
    const size_t bit = static_cast<size_t>(7 - start);
    const size_t at = 3 + 2 * width + bit / 8;
    if (at >= objects.size()) return;
    // Only a written 0 clears the indication; a written 1 leaves it unchanged.
    if (!((objects[at] >> (bit % 8)) & 1)) m_dnp.SetIin(static_cast<WORD>(m_dnp.GetIin() & ~kIinRestart));
}

// Appends the rows that answer one header to w and tells whether the station holds anything for
// it. CollectReadRows turns a false for groups other than 60 into "object unknown".
bool CKTRTUSimDNP::CollectRows(const ObjectHeader& header, CKTExchangeDNP& w, LONG master, LONG station) {
    if (!HasExchanges()) return false;
    bool held = false;
    for (CKTExchange* candidate : Exchanges()) {
        auto* e = dynamic_cast<CKTExchangeDNP*>(candidate);
        if (!e || !e->GetTransmit()) continue;
        // The exchange names its addresses as a request does, the station first and the master
        // second. An address that is not set fits any, and only the low 16 bits are compared.
        const LONG own = e->GetValueAt(0), other = e->GetValueAt(1);
        if (own != static_cast<LONG>(NOT_SET) && (own & 0xFFFF) != station) continue;
        if (other != static_cast<LONG>(NOT_SET) && (other & 0xFFFF) != master) continue;
        for (size_t i = 0; i < e->Objects().size(); ++i) {
            const LONG group = e->Objects()[i];
            if (header.group == 60) {
                // Class data: static rows for class 0, event rows for 1-3.
                held = true;
                // Group 51 goes along with the events, since it gives the base time that relative
                // event times refer to.
                const bool take = header.variation == 1 ? IsStaticGroup(group)
                                                        : header.variation >= 2 && header.variation <= 4 &&
                                                              (IsEventGroup(group) || group == 51);
                if (!take) continue;
            } else if (group != header.group) {
                continue;
            }
            auto at = [i](const LongVector& v) { return i < v.size() ? v[i] : 0; };
            LONG qualifier = at(e->Qualifiers()), r1 = at(e->Ranges1()), r2 = at(e->Ranges2());
            // Only the points the request names.
            const bool ranged = header.start >= 0 && (qualifier == 0x00 || qualifier == 0x01);
            // The reported part is where the row and the request overlap: a row of 0 to 9 and a
            // request for 5 to 20 give 5 to 9. Without overlap the row is passed over, and is
            // neither stepped nor counted as held.
            const LONGLONG first = ranged ? std::max<LONGLONG>(r1, header.start) : r1;
            const LONGLONG last = ranged ? std::min<LONGLONG>(r2, header.stop) : r2;
            if (ranged && first > last) continue;
            // Stepped before they are reported, as the unsolicited responses
            // are: a value goes out once.
            StepObjectValues(*e, i);
            DataVector values = i < e->Values().size() ? e->Values()[i] : DataVector();
            if (ranged) {
                if (!values.empty()) {
                    // Cuts the values to the same points. For a row starting at 10 and a request
                    // for 12 to 14, from is 2 and to is 5, which takes the third to fifth value. A
                    // row with too few values yields fewer or none.
                    const size_t from = static_cast<size_t>(first - r1);
                    const size_t to = std::min(values.size(), static_cast<size_t>(last - r1 + 1));
                    values = from < to ? DataVector(values.begin() + static_cast<long>(from),
                                                    values.begin() + static_cast<long>(to))
                                       : DataVector();
                }
                // One-octet range numbers end at 255, so a later stop needs the two-octet form.
                qualifier = last > 0xFF ? 0x01 : qualifier;
                r1 = static_cast<LONG>(first);
                r2 = static_cast<LONG>(last);
            }
            held = true;
            w.Objects().push_back(group);
            // The master's variation wins if it named one. For variation 0, and for class polls,
            // where the variation is the class, the row's own is used.
            w.Variations().push_back(header.variation != 0 && header.group != 60 ? header.variation
                                                                                 : at(e->Variations()));
            w.Qualifiers().push_back(qualifier);
            w.Ranges1().push_back(r1);
            w.Ranges2().push_back(r2);
            w.Indexes().push_back(i < e->Indexes().size() ? e->Indexes()[i] : LongVector());
            w.Values().push_back(std::move(values));
        }
    }
    return held;
}

// Answers the headers in the order of the request. One the station does not hold adds "object
// unknown", while the others are still answered.
WORD CKTRTUSimDNP::CollectReadRows(const std::vector<ObjectHeader>& headers, CKTExchangeDNP& w, LONG master,
                                   LONG station) {
    WORD iin = 0;
    bool events = false;
    for (const ObjectHeader& h : headers) {
        // Every event class header takes all the events: the first one
        // collects them, the others would only repeat them.
        const bool eventClass = h.group == 60 && h.variation >= 2 && h.variation <= 4;
        if (eventClass && events) continue;
        const size_t before = w.Objects().size();
        if (!CollectRows(h, w, master, station) && h.group != 60) iin |= kIinObjectUnknown;
        // Set only when rows were really added. In a poll for classes 1, 2, 3 and 0, class 1
        // brings all events, 2 and 3 are skipped, and 0 adds the static rows. Collecting again
        // would also step the values again.
        if (eventClass) events = w.Objects().size() > before;
    }
    // Events are reported with index prefixes, in a response that asks for
    // its confirm.
    PrefixEventRows(w);
    // The confirm bit set here is what makes SendFragment open a wait after sending.
    if (std::any_of(w.Objects().begin(), w.Objects().end(), [](LONG group) { return IsEventGroup(group); }))
        w.SetAPControl(static_cast<BYTE>(w.GetAPControl() | dnp3::kApCon));
    return iin;
}

void CKTRTUSimDNP::AnswerUndescribed(LONG function, std::span<const BYTE> objects, LONG master, LONG station) {
    // Builds a reply without a matching exchange. Starting from a fresh exchange removes the rows
    // and control bits of the previous reply from m_replyWork.
    CKTExchangeDNP& w = m_replyWork;
    w.Assign(CKTExchangeDNP(0x44, station, master, 5));
    w.SetValueAt(0, master);
    w.SetValueAt(1, station);
    w.SetUnsolicited(0);
    w.SetAPControl(0);
    WORD iin = 0;
    std::vector<ObjectHeader> headers;
    // One 16-bit delay of 0. The restarts use variation 1 and delay measurement variation 2.
    auto timeDelay = [&](LONG variation) {
        w.Objects().push_back(52);
        w.Variations().push_back(variation);
        w.Qualifiers().push_back(0x07);
        w.Ranges1().push_back(1);
        w.Ranges2().push_back(0);
        w.Indexes().push_back(LongVector());
        w.Values().push_back(DataVector{CQorTypeData(static_cast<LONGLONG>(0), 16, TD_UNSIGNED)});
    };
    switch (function) {
    case 1:
        if (!ReadObjectHeaders(objects, headers)) {
            iin = kIinParamInvalid;
            break;
        }
        iin = CollectReadRows(headers, w, master, station);
        break;
    case 2:
        // Only judges whether the write is one the station takes, by its first header; the effect
        // was already applied by NoteRequest.
        if (objects.size() < 3) {
            iin = kIinParamInvalid;
        } else if (!(objects[0] == 80 && objects[1] == 1) &&
                   !(objects[0] == 50 && (objects[1] == 1 || objects[1] == 3))) {
            iin = kIinObjectUnknown;
        }
        break;
    case 7:
    case 9:
    case 11:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 24:
        if ((function == 20 || function == 21 || function == 22) && !ReadObjectHeaders(objects, headers))
            iin = kIinParamInvalid;
        break;
    case 13:
    case 14: timeDelay(1); break;
    case 23: timeDelay(2); break;
    // Select and the operates need an exchange that describes their points, so without one the
    // objects are unknown.
    case 3:
    case 4:
    case 5: iin = kIinObjectUnknown; break;
    default: iin = kIinBadFunction; break;
    }
    w.SetRequestFunction(function);
    w.SetAPFunction(129);
    // Kept apart from the exchange because the indication octets exist only once the fragment is
    // built; SendFragment merges it there.
    m_replyIin = iin;
    m_replyReady = true;
}

// ---- sending -------------------------------------------------------------------------------

LONG CKTRTUSimDNP::Master() const { return m_master; }
LONG CKTRTUSimDNP::Station() const { return m_station; }

// Sends a frame with a control octet and addresses only, for the link layer's own answers.
int CKTRTUSimDNP::SendLinkFrame(BYTE control) {
    CKTExchangeDNP frame(control, Station(), Master(), 5);
    frame.SetName("Link");
    int index = 0;
    return Send(m_transmitBuffer, &frame, &index, *m_args.components, ValueList(), 1);
}

int CKTRTUSimDNP::SendUserData(CKTExchangeDNP& work) {
    // The control octet is asked of the link state for each frame, as SendFragment comes here once
    // per segment.
    work.SetDLFunction(m_link.PrimaryControl(dnp3::kUserDataNoConfirm));
    int index = ReplyElementOf(work);
    return Send(m_transmitBuffer, &work, &index, *m_args.components, ValueList(), 1);
}

bool CKTRTUSimDNP::SendFragment(CKTExchangeDNP& work, ConfirmWait& wait, bool first) {
    // The old wait goes first, so a fragment that cannot be built or sent leaves none active. The
    // flag `first` is false when OnConfirm asks for the next fragment of the same response.
    wait = ConfirmWait();
    if (!m_application.BuildFragment(m_dnp, work, true, first) || work.Octets().empty()) return false;
    // Only the solicited reply gets these bits, not an unsolicited response. Octets 0 and 1 are
    // control and function, 2 and 3 the indications: 0x0200 sets bit 1 of octet 3. It has to
    // happen before the first segment is cut.
    if (&work == &m_replyWork && m_replyIin && work.Octets().size() >= 4) {
        // What the station could not do for this request.
        work.Octets()[2] |= m_replyIin & 0xFF;
        work.Octets()[3] |= m_replyIin >> 8;
    }
    if (!m_transport.FirstSegment(work)) return false;
    int sent = 0;
    do {
        sent = SendUserData(work);
    } while (sent && m_transport.NextSegment(work));
    // The wait is taken from the control octet really sent. A missing final bit means more
    // fragments are to follow, each after a confirm.
    const BYTE control = static_cast<BYTE>(work.Octets()[0]);
    wait.active = sent && (control & dnp3::kApCon);
    wait.sequence = control & dnp3::kApSequence;
    wait.more = !(control & dnp3::kApFin);
    wait.since = NowMs();
    return sent != 0;
}

// Handles exchanges marked unsolicited and hands the rest to the base class. A return of 0 means
// nothing was sent, and OnSendEvent then tries the next queued exchange.
int CKTRTUSimDNP::TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                                  const ValueList& paramValues, int channel) {
    auto* e = dynamic_cast<CKTExchangeDNP*>(exchange);
    if (!e || !e->GetUnsolicited())
        return CKTRTUSim::TransmitElement(frameBits, exchange, components, paramValues, channel);
    frameBits.SetByteLength(0);
    CQorCriticalSectionLock hold(ExchangeLock());
    // Rewound before the tests below, so an exchange that is held back now can be used again
    // later.
    e->SetCurrentElement(0);
    SetCurrent(nullptr);
    if (!m_replyWithoutExchange && e->HasApplicationLayer()) return 0;
    // Events go out unsolicited only once the master confirmed the start-up
    // and while it has an event class enabled.
    if (e->HasApplicationLayer() && (m_startupNullPending || (m_unsolicitedClasses & 0x0E) == 0)) return 0;
    StepAllRows(*e);
    CKTExchangeDNP& w = m_unsolicitedWork;
    w.Assign(*e);
    w.SetUnsolicited(0);
    if (w.HasApplicationLayer()) {
        // Static data only in answers to reads.
        KeepRows(w, [](LONG group) { return IsEventGroup(group) || group == 51; });
        if (w.Objects().empty()) return 0;
        PrefixEventRows(w);
    }
    // Frame order: to the master, from this station; the exchange's own
    // addresses (written as the master's request names them) come first.
    const LONG master = e->GetValueAt(1) != static_cast<LONG>(NOT_SET) ? e->GetValueAt(1) : Master();
    const LONG station = e->GetValueAt(0) != static_cast<LONG>(NOT_SET) ? e->GetValueAt(0) : Station();
    w.SetValueAt(0, master);
    w.SetValueAt(1, station);
    // An exchange without an application layer is a single link frame: it needs no fragment, no
    // segments and no confirm wait.
    if (!w.HasApplicationLayer()) {
        int index = ReplyElementOf(w);
        return Send(m_transmitBuffer, &w, &index, *m_args.components, ValueList(), 1);
    }
    // The exchange's own function is noted before 130 replaces it.
    w.SetRequestFunction(w.GetAPFunction());
    w.SetAPFunction(130);
    // An unsolicited response always asks for its confirm.
    w.SetAPControl(static_cast<BYTE>(w.GetAPControl() | dnp3::kApCon));
    return SendFragment(w, m_unsolicitedWait, true) ? 1 : 0;
}

// ---- receiving -----------------------------------------------------------------------------

void CKTRTUSimDNP::ExpireWaits() {
    // No timer runs for the waits; the entry points call this before they look at them. An expired
    // wait is dropped together with any fragments still to come, and nothing is sent again from
    // here.
    const LONGLONG now = NowMs();
    for (ConfirmWait* w : {&m_solicitedWait, &m_unsolicitedWait})
        if (w->active && now - w->since >= m_confirmMs) *w = ConfirmWait();
}

void CKTRTUSimDNP::OnConfirm(BYTE applicationControl) {
    const bool unsolicited = (applicationControl & dnp3::kApUns) != 0;
    ConfirmWait& wait = unsolicited ? m_unsolicitedWait : m_solicitedWait;
    // A confirm with the wrong sequence, or one that comes after the wait has expired, changes
    // nothing.
    if (!wait.active || (applicationControl & dnp3::kApSequence) != wait.sequence) return;
    // Saved first because `wait` is a reference that the reset below clears. The work exchange
    // still holds the response, so the next fragment is built from it.
    const bool more = wait.more;
    if (wait.startup) m_startupNullPending = false;
    wait = ConfirmWait();
    if (more) SendFragment(unsolicited ? m_unsolicitedWork : m_replyWork, wait, false);
}

int CKTRTUSimDNP::OnOtherFrame(CKTMessage*, CKTExchange* exchange, CKTExchange*, int, int, int) {
    // The exchange the station's own frame matched is ready to go again.
    ReadyAgain(exchange);
    return 1;
}

// An exchange that ran to its end is set back to its first element; one still in progress keeps
// its place.
void CKTRTUSimDNP::ReadyAgain(CKTExchange* exchange) {
    if (!exchange) return;
    CQorCriticalSectionLock hold(ExchangeLock());
    if (IsPastEnd(exchange, exchange->GetCurrentElement())) exchange->SetCurrentElement(0);
}

// Order matters throughout: link answer, gathering of segments, confirm handling, effects of the
// request, then the reply. Each path returns 1, also when the frame is ignored.
int CKTRTUSimDNP::OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int, int, int) {
    ReadyAgain(exchange);
    // A fragment whose headers promise objects it does not carry came whole
    // over the link: it is answered with IIN2.2. Any other fault of the
    // frame gets no answer.
    if (!message || (message->GetErrorFlags() & ~static_cast<DWORD>(CEF_INCOMPLETE)) != 0) return 1;
    const bool malformed = message->GetErrorFlags() != 0;
    const LONG control = ValueOf(*message, 1);
    const LONG destination = ValueOf(*message, 3);
    const LONG source = ValueOf(*message, 4);
    if (control < 0 || destination < 0 || source < 0) return 1;
    CQorCriticalSectionLock hold(ExchangeLock());
    ExpireWaits();
    // Leaves before the addresses are stored, so a broadcast address does not become the station's
    // own in later frames.
    if (IsBroadcast(static_cast<DWORD>(destination))) {
        // Not even the link answers.
        QueueReply(message, exchange, linked);
        return 1;
    }
    m_master = source;
    m_station = destination;
    const CKTDNPDataLink::Answer answer = m_link.OnFrameReceived(static_cast<BYTE>(control));
    // The link answer goes out before any application response. A frame the link state does not
    // deliver ends here.
    if (answer.send) SendLinkFrame(answer.control);
    if (!answer.deliver) return 1;
    // The request as its own segments carry it, never as the decoder last
    // saw a fragment: the station's own frames may have come between.
    const std::vector<uint8_t> data = OwnUserData(*message);
    if (data.empty()) return 1;
    const BYTE transport = data[0];
    if (transport & dnp3::kTpFir)
        m_requestFragment.clear();
    else if (m_requestFragment.empty())
        return 1;  // the rest of a fragment never begun
    // The first octet of each segment is the transport header and is left out of the fragment.
    m_requestFragment.insert(m_requestFragment.end(), data.begin() + 1, data.end());
    if (!(transport & dnp3::kTpFin)) return 1;
    const std::vector<BYTE> fragment = std::move(m_requestFragment);
    // A moved-from vector has no guaranteed content, and the test for an unfinished fragment above
    // relies on it being empty.
    m_requestFragment.clear();
    if (fragment.size() < 2) return 1;
    const BYTE applicationControl = fragment[0];
    const LONG function = fragment[1];
    // Only a view into `fragment`, which lives until the method returns; it is empty when the
    // request has no objects.
    const std::span<const BYTE> objects(fragment.data() + 2, fragment.size() - 2);
    if (function == 0) {
        OnConfirm(applicationControl);
        // With a wait over, unsolicited data that was held back may now go.
        SignalSend();
        return 1;
    }
    if (function >= 129) return 1;  // a response is no request
    // A new request ends the response that waited for its confirm.
    m_solicitedWait = ConfirmWait();
    m_replyIin = 0;
    m_application.OnRequest(applicationControl);
    NoteRequest(function, objects);
    auto* described = dynamic_cast<CKTExchangeDNP*>(exchange);
    // Stays false if no answer is due or QueueReply declines, and then nothing is sent.
    m_replyReady = false;
    if (IsNoAckFunction(function)) {
        // Nothing is answered.
    } else if (malformed) {
        AnswerUndescribed(function, {}, source, destination);
        // Must follow the call, which writes m_replyIin itself. The objects were passed as empty
        // because those received are incomplete.
        m_replyIin = kIinParamInvalid;
    } else if (described && described->GetElementCount() >= 2 && described->HasApplicationLayer() &&
               described->GetAPFunction() == function) {
        // Used only if the exchange describes this very function; otherwise the request is
        // answered as an undescribed one.
        QueueReply(message, exchange, linked);
    } else {
        AnswerUndescribed(function, objects, source, destination);
    }
    if (m_replyReady) SendFragment(m_replyWork, m_solicitedWait, true);
    // After the reply, so that the answer still goes out in the old state and the restart
    // indication and start-up null response come into force behind it.
    if (function == 13 || function == 14) Restarted();
    return 1;
}

int CKTRTUSimDNP::OnEvent(int) {
    CQorCriticalSectionLock hold(ExchangeLock());
    ExpireWaits();
    return 1;
}

int CKTRTUSimDNP::OnSendEvent() {
    RunOwnerCalls();
    {
        // The block ends the lock before the queue is worked off, and TransmitElement takes it
        // again. One unsolicited response is out at a time, as a second would overwrite
        // m_unsolicitedWork while its confirm is awaited.
        CQorCriticalSectionLock hold(ExchangeLock());
        ExpireWaits();
        if (m_unsolicitedWait.active) return 1;
        // The null response goes before any queued data and waits while a solicited response is
        // unconfirmed. Until it is confirmed, this returns without touching the queue.
        if (m_startupNullPending) {
            if (!m_solicitedWait.active) SendStartupNull();
            return 1;
        }
    }
    // An exchange with nothing to report unsolicited is passed over.
    for (size_t queued = GetUnsolicitedList().size(); queued > 0; --queued)
        if (SendQueuedUnsolicited()) break;
    return 1;
}

// False while the master is unknown; the pending flag then stays, and a later tick tries again.
bool CKTRTUSimDNP::SendStartupNull() {
    // The master's address comes with its first request.
    if (!m_replyWithoutExchange || m_master == static_cast<LONG>(NOT_SET)) return false;
    CKTExchangeDNP& w = m_unsolicitedWork;
    w.Assign(CKTExchangeDNP(0x44, Station(), Master(), 5));
    w.SetValueAt(0, Master());
    w.SetValueAt(1, Station());
    w.SetUnsolicited(0);
    w.SetRequestFunction(130);
    w.SetAPFunction(130);
    w.SetAPControl(dnp3::kApCon);
    if (!SendFragment(w, m_unsolicitedWait, true)) return false;
    // Set after sending, because SendFragment replaces the whole wait. OnConfirm needs this mark
    // to end the start-up phase.
    m_unsolicitedWait.startup = true;
    return true;
}
