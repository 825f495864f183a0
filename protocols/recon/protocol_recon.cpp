/*
 * Decodes and encodes the 16-bit point words of the RECON protocols, which hold a 12-bit value
 * above a 4-bit nibble. In the CProtocolAsynchRecon11 code the nibble is a status, and points are
 * numbered by the request's group and first word plus running counters. In the
 * CProtocolAsynchRecon1 code the nibble is the word's address, which decides both the point's
 * number and whether it is analog or digital. That second part also reshapes the address octet of
 * a group scan, where the mask set in AdjustComponent steers how the component is encoded and
 * decoded.
 */
#include "protocols/recon/protocol_recon.h"

#include <algorithm>
#include <memory>

#include "core/component.h"
#include "core/exchange.h"
#include "engine/registry/proto_factory.h"
#include "protocols/recon/recon_strings.h"

namespace {

// Both ids create the same class, so a change to CProtocolAsynchRecon11 reaches both protocols.
CKTProtoFactory<CProtocolAsynchRecon11, CProtocolAsynchRecon11::kProtocolId> s_recon11Factory;
CKTProtoFactory<CProtocolAsynchRecon11, CProtocolAsynchRecon11::kScadaConsultantsId> s_scadaConsultantsFactory;
CKTProtoFactory<CProtocolAsynchRecon1, CProtocolAsynchRecon1::kProtocolId> s_recon1Factory;

constexpr int kPointWordBits = 16;
constexpr ULONGLONG kValueMask = 0xFFF;
// A request names its points by an octet: at most 256.
constexpr LONG kMaxPointsAsked = 256;

// Takes one list whole and never mixes the two: a parameter unset in a non-empty specialValues is
// not looked up in values.
const ValueList& RequestValues(const ValueList& values, const ValueList& specialValues) {
    return specialValues.empty() ? values : specialValues;
}

// The request's "number of points less one" plus one, within what its
// octet can ask for; 0 when the request does not say.
int CountFromRequest(const ValueList& request, int index) {
    const LONG less = ValueAt(request, index);
    if (less == NOT_SET || less < 0) return 0;
    // Widened before the addition so that the largest LONG cannot overflow. 7 gives 8 points, 255
    // gives 256, and anything larger is held at 256.
    return static_cast<int>(std::min<LONGLONG>(static_cast<LONGLONG>(less) + 1, kMaxPointsAsked));
}

// Point numbers are worked out in 64 bits from parameters taken from the frame; this holds extreme
// ones at the ends of int, where a plain cast could change their sign.
int ClampToInt(LONGLONG v) { return static_cast<int>(std::clamp<LONGLONG>(v, INT_MIN, INT_MAX)); }

}  // namespace

// ---- RECON 1.1 --------------------------------------------------------------------------------

CProtocolAsynchRecon11::CProtocolAsynchRecon11() {
    m_security = std::make_unique<CSecurityLRC>();
    m_status.SetField(0, recon_strings::kActiveChoices, 1, FM_CHOICE);
}

CProtocolAsynchRecon11::~CProtocolAsynchRecon11() = default;

CString CProtocolAsynchRecon11::CheckCodeName() { return "LRC"; }

// The first valid word decides: bit 7 set means a request (0), clear means a response (1). Words
// received with errors are passed over, and if none is valid the caller's direction stays as it
// was.
void CProtocolAsynchRecon11::GetFrameDirection(const CQorBitArray& records, int start, int& direction) {
    int index = start;
    ReceivedWord w;
    while (ReadNextWord(records, index, w)) {
        if (!w.valid) continue;
        direction = (w.word & 0x80) ? 0 : 1;
        return;
    }
}

// With a group known, the configured first point is ignored and the number comes from the group
// and the first word asked for. Without a group, or for other element types, the configured number
// stands.
int CProtocolAsynchRecon11::GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange&,
                                                const CKTExchangeElement& element, int, int, const ValueList& values) {
    const LONG group = ValueAt(values, kParamGroup);
    if (group == NOT_SET) return firstPoint;
    LONG first = ValueAt(values, kParamFirst);
    if (first == NOT_SET) first = 0;
    switch (element.GetType()) {
    case ET_ANALOG:
    // Analogs begin at word 2 of a group: a first word of 5 is the group's analog 3, while 0, 1
    // and 2 all give its analog 0.
    case ET_PULSE: return ClampToInt(static_cast<LONGLONG>(group) * kAnalogsPerGroup + (first >= 2 ? first - 2 : 0));
    case ET_DIGITAL: {
        const LONGLONG perGroup = static_cast<LONGLONG>(kDigitalWordsPerGroup) * 12;
        // A status change scan starts at the group's second digital word, 12 points in, whatever
        // first word the request holds.
        if (functionCode == kStatusChangeScan) return ClampToInt(group * perGroup + 12);
        // Each digital word holds 12 points, so a first word of 1 starts 12 points into the group.
        return ClampToInt(group * perGroup + static_cast<LONGLONG>(first) * 12);
    }
    default: return firstPoint;
    }
}

// Only these three types repeat by the request's count; others get 0.
int CProtocolAsynchRecon11::GetPointCount(int, const CKTExchange&, const CKTExchangeElement& element, int, int,
                                          const ValueList& values, const ComponentList&,
                                          const ValueList& specialValues) {
    const int type = element.GetType();
    if (type != ET_ANALOG && type != ET_DIGITAL && type != ET_PULSE) return 0;
    return CountFromRequest(RequestValues(values, specialValues), kParamCount);
}

// Common to the three point types; kind picks the value's form, the counter and the point type.
// The word 0xABC1 splits into the value 0xABC and the nibble 1. The counters move only once a word
// is complete, so an early return leaves the numbering untouched.
UINT CProtocolAsynchRecon11::DecodePointWord(ElementDecodeArgs& a, int kind) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(kPointWordBits, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const ULONGLONG raw = (field >> 4) & kValueMask;
    static const ValueList kNone;
    const ValueList& values = a.values ? *a.values : kNone;
    // Without an exchange and element there is no request to number from, so the configured first
    // point is used.
    auto first = [&](LONG setting) {
        return a.exchange && a.element ? GetFirstPointNumber(setting, a.functionCode, *a.exchange, *a.element,
                                                             a.elementNumber, a.repetition, values)
                                       : setting;
    };
    LONG number = 0;
    LONG type = PT_AI;
    switch (kind) {
    case ET_ANALOG:
        a.value.Assign(DecodeSignedValue(raw), m_perAi, m_aiType == 5 || m_aiType == 7 ? TD_UNSIGNED : TD_SIGNED);
        number = first(m_firstAiPoint) + m_analogCount++;
        break;
    case ET_PULSE:
        a.value.Assign(static_cast<LONGLONG>(DecodePulseRaw(raw)), m_perPi, TD_UNSIGNED);
        number = first(m_firstPiPoint) + m_pulseCount++;
        type = PT_PI;
        break;
    default:
        a.value.Assign(static_cast<LONGLONG>(raw), m_perDi, TD_BITS);
        number = first(m_firstDiPoint) + m_digitalCount;
        // A digital word is keyed by its first point and the counter moves by all its points: with
        // 12 per word, the words start at 0, 12 and 24.
        m_digitalCount += m_perDi;
        type = PT_DI;
        break;
    }
    // The nibble travels with the value as its second attribute, where FormatValueAnnotation picks
    // it up.
    a.value.SetAttribute2(static_cast<LONGLONG>(field & 0xF));
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = type;
    a.key.part[PointKey::PointNumber] = number;
    a.displayFlags |= kDisplayPointValue;
    return status;
}

UINT CProtocolAsynchRecon11::DecodeAnalogPoints(ElementDecodeArgs& a) { return DecodePointWord(a, ET_ANALOG); }
UINT CProtocolAsynchRecon11::DecodePulsePoints(ElementDecodeArgs& a) { return DecodePointWord(a, ET_PULSE); }
UINT CProtocolAsynchRecon11::DecodeDigitalPoints(ElementDecodeArgs& a) { return DecodePointWord(a, ET_DIGITAL); }

// The caller passes the counter and step that suit its type, which must match DecodePointWord for
// both sides to number alike. The counter moves on call 0 only, so a word that takes several calls
// is counted once.
UINT CProtocolAsynchRecon11::EncodePointWord(ElementEncodeArgs& a, ULONGLONG value, int& counter, int step) {
    // The forced error is asked for on call 0 only, because the test before it cuts the expression
    // short on later calls.
    const ULONGLONG nibble = a.callNumber == 0 && IsErrorForced(kForceInactive, FALSE, 10) ? 1 : 0;
    const UINT status = PutField(a, kPointWordBits, ((value & kValueMask) << 4) | nibble);
    if (a.callNumber == 0 && status != 0) counter += step;
    return status;
}

UINT CProtocolAsynchRecon11::EncodeAnalogPoints(ElementEncodeArgs& a) {
    return EncodePointWord(a, EncodeSignedValue(a.elementValue), m_analogCount, 1);
}
UINT CProtocolAsynchRecon11::EncodePulsePoints(ElementEncodeArgs& a) {
    return EncodePointWord(a, EncodePulseRaw(static_cast<ULONGLONG>(static_cast<LONGLONG>(a.elementValue))),
                           m_pulseCount, 1);
}
UINT CProtocolAsynchRecon11::EncodeDigitalPoints(ElementEncodeArgs& a) {
    return EncodePointWord(a, static_cast<DWORD>(a.elementValue), m_digitalCount, m_perDi);
}

// Shows the nibble stored with a point, for analog, digital and pulse points only. The text is
// emptied first, so other values show no annotation.
void CProtocolAsynchRecon11::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) {
    text.Empty();
    const LONG type = key.Get(PointKey::PointType);
    if (value.HasAttribute2() && (type == PT_DI || type == PT_AI || type == PT_PI))
        text = m_status.Format(static_cast<DWORD>(value.GetAttribute2()), ':');
}

// ---- Weston RECON 1 ------------------------------------------------------------------------

CProtocolAsynchRecon1::CProtocolAsynchRecon1() = default;
CProtocolAsynchRecon1::~CProtocolAsynchRecon1() = default;

// Each word names its own address, so the counters are set from it and not carried on from the
// word before: a missing word does not shift the numbers of those after it. With 12 points per
// word, a digital word at address 3 starts at point 36.
UINT CProtocolAsynchRecon1::DecodeAddressedWord(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(kPointWordBits, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    m_address = static_cast<BYTE>(field & 0xF);
    const ULONGLONG raw = (field >> 4) & kValueMask;
    a.key = m_receive.pointId;
    if (m_address >= kFirstAnalogAddress) {
        m_analogCount = m_address;
        DecodeAnalogValue(raw, a.value);
        a.kind = ET_ANALOG;
        a.key.part[PointKey::PointType] = PT_AI;
        // The whole address is added, not its distance from kFirstAnalogAddress, so the first
        // analog is not number 0 unless m_firstAiPoint makes up for it.
        a.key.part[PointKey::PointNumber] = static_cast<LONG>(m_firstAiPoint + m_address);
        ++m_analogCount;
    } else {
        m_digitalCount = m_address * m_perDi;
        a.value.Assign(static_cast<LONGLONG>(raw), m_perDi, TD_BITS);
        a.kind = ET_DIGITAL;
        a.key.part[PointKey::PointType] = PT_DI;
        a.key.part[PointKey::PointNumber] = static_cast<LONG>(m_firstDiPoint + m_digitalCount);
        m_digitalCount += m_perDi;
    }
    a.displayFlags |= kDisplayPointValue;
    return status;
}

// All three element types end in the same decoder, since the word's address and not the template's
// element type says what it holds; a.kind is corrected to suit.
UINT CProtocolAsynchRecon1::DecodeAnalogPoints(ElementDecodeArgs& a) { return DecodeAddressedWord(a); }
UINT CProtocolAsynchRecon1::DecodeDigitalPoints(ElementDecodeArgs& a) { return DecodeAddressedWord(a); }
UINT CProtocolAsynchRecon1::DecodePointData(ElementDecodeArgs& a) { return DecodeAddressedWord(a); }

// Prefers the request's value and falls back to the frame's own if that list is absent or lacks
// the address. With neither, the scan starts at 0; only the low four bits count.
LONG CProtocolAsynchRecon1::FirstAddress(const ElementEncodeArgs& a) {
    LONG p = a.specialValues ? ValueAt(*a.specialValues, kParamAddress) : NOT_SET;
    if (p == NOT_SET && a.values) p = ValueAt(*a.values, kParamAddress);
    return p == NOT_SET ? 0 : (p & 0xF);
}

// If the scan starts among the digital words, the analogs begin at kFirstAnalogAddress, otherwise
// at the scan's own first address. m_analogCount counts the analog words sent so far, and the sum
// is cut to four bits.
UINT CProtocolAsynchRecon1::PutAnalogWord(ElementEncodeArgs& a, LONG first) {
    const ULONGLONG nibble = static_cast<ULONGLONG>(m_analogCount + std::max<LONG>(first, kFirstAnalogAddress)) & 0xF;
    const UINT status = PutField(a, kPointWordBits, ((EncodeSignedValue(a.elementValue) & kValueMask) << 4) | nibble);
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

// Here m_digitalCount counts words, so a scan from address 1 sends 1, 2, 3. The decoder keeps
// points in the same member, so the counter cannot carry over from one use to the other.
UINT CProtocolAsynchRecon1::PutDigitalWord(ElementEncodeArgs& a, LONG first) {
    const ULONGLONG nibble = static_cast<ULONGLONG>(first + m_digitalCount) & 0xF;
    const UINT status =
        PutField(a, kPointWordBits, ((static_cast<ULONGLONG>(a.elementValue) & kValueMask) << 4) | nibble);
    if (a.callNumber == 0 && status != 0) ++m_digitalCount;
    return status;
}

UINT CProtocolAsynchRecon1::EncodeAnalogPoints(ElementEncodeArgs& a) {
    const LONG first = FirstAddress(a);
    // One scan may run from digital into analog addresses, so each word is chosen by its own
    // address. EncodeDigitalPoints makes the same choice with the test turned round; keep the two
    // in step.
    return a.pointIndex + first < kFirstAnalogAddress ? PutDigitalWord(a, first) : PutAnalogWord(a, first);
}

UINT CProtocolAsynchRecon1::EncodeDigitalPoints(ElementEncodeArgs& a) {
    const LONG first = FirstAddress(a);
    return a.pointIndex + first >= kFirstAnalogAddress ? PutAnalogWord(a, first) : PutDigitalWord(a, first);
}

// Addresses start at 1 and follow the count alone; the request's first address plays no part.
UINT CProtocolAsynchRecon1::EncodeDigitalException(ElementEncodeArgs& a) {
    const ULONGLONG nibble = static_cast<ULONGLONG>(m_digitalCount + 1) & 0xF;
    const UINT status =
        PutField(a, kPointWordBits, ((static_cast<ULONGLONG>(a.elementValue) & kValueMask) << 4) | nibble);
    if (a.callNumber == 0 && status != 0) ++m_digitalCount;
    return status;
}

UINT CProtocolAsynchRecon1::EncodePointData(ElementEncodeArgs& a) { return EncodeAnalogPoints(a); }

int CProtocolAsynchRecon1::GetPointCount(int, const CKTExchange&, const CKTExchangeElement& element, int, int,
                                         const ValueList& values, const ComponentList&,
                                         const ValueList& specialValues) {
    const int type = element.GetType();
    if (type != ET_ANALOG && type != ET_DIGITAL && type != ET_POINTS) return 0;
    return CountFromRequest(RequestValues(values, specialValues), kParamCount);
}

// Relies on m_requestFunction, so the request's function must be set before any of the component
// methods below run.
bool CProtocolAsynchRecon1::IsGroupScanAddress(int component) const {
    return component == kParamAddress && m_requestFunction == kGroupScan;
}

// A zero mask leaves the address octet out of the comparison, so a group scan template matches
// whatever address was sent. Elements with a value word of 0xE0 or more keep the base class's
// mask.
void CProtocolAsynchRecon1::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                             ComponentList& components, const ValueList& values,
                                             const ValueList& specialValues) {
    CProtocolAsynch::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    const LONG function = direction == 1 ? m_responseFunction : m_requestFunction;
    if (function == kGroupScan && element.HasValueBit(kParamAddress) && element.GetValueWord() < 0xE0)
        element.SetMatchMask(0);
}

// Lets the address fill the whole octet, after the base class has set its own layout. The mask
// 0xFF is also the sign by which EncodeComponentValue and DecodeComponentValue know this form, so
// the three must change together.
void CProtocolAsynchRecon1::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                            int componentNumber, CKTComponent& component) {
    CProtocolAsynch::AdjustComponent(direction, elementNumber, element, componentNumber, component);
    if (AdjustsComponent(direction, elementNumber, element, componentNumber)) {
        component.m_wordsPer = 1;
        component.m_mask = 0xFF;
        component.m_shift = {0, 0};
    }
}

bool CProtocolAsynchRecon1::AdjustsComponent(int direction, int, const CKTExchangeElement& element,
                                             int componentNumber) {
    return direction == 0 && IsGroupScanAddress(componentNumber) && element.GetValueWord() < 0xE0;
}

DWORD CProtocolAsynchRecon1::EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask,
                                                  int format) {
    // Multiplying by 17 repeats the nibble in both halves of the octet: address 5 is sent as 5 *
    // 17 = 0x55.
    if (IsGroupScanAddress(component) && mask == 0xFF) return static_cast<DWORD>(value & 0xF) * 17;
    return CProtocolAsynch::EncodeComponentValue(direction, component, value, mask, format);
}

LONGLONG CProtocolAsynchRecon1::DecodeComponentValue(CQorTypeData& value, int direction, int component, ULONGLONG raw,
                                                     DWORD mask, int format) {
    // Undoes the repetition by keeping the low nibble, 0x55 to 5. The high nibble is dropped
    // without being compared with it.
    if (IsGroupScanAddress(component) && mask == 0xFF) raw &= 0xF;
    return CProtocolAsynch::DecodeComponentValue(value, direction, component, raw, mask, format);
}
