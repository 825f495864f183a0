/*
 * Adapts the generic asynchronous protocol to Dynet and registers it through a static factory
 * object. Frame direction is read first, because it sets the header length and function index for
 * a request or a response. The element decoders take a bit field, return early while it is
 * incomplete, then fill in a value and a point key, and the encoders build the same fields in
 * reverse. Running counts of analog, pulse and MCD points number successive elements, while the
 * transaction number (TSN) links a response to the request decoded before it.
 */
#include "protocols/dynet/protocol_dynet.h"

#include <algorithm>
#include <memory>

#include "core/component.h"
#include "core/exchange.h"
#include "core/message.h"
#include "engine/registry/proto_factory.h"

namespace {

CKTProtoFactory<CProtocolAsynchDynet, CProtocolAsynchDynet::kProtocolId> s_dynetFactory;

// Zero-based, so the direction is read from the fifth valid word.
constexpr int kDirectionWord = 4;
constexpr DWORD kRequestBit = 0x08;
constexpr LONG kRequestHeader = 7, kRequestFunctionIndex = 39;
constexpr LONG kResponseHeader = 5, kResponseFunctionIndex = 41;
constexpr LONG kMaxPointsAsked = 256;

// Special values replace the ordinary ones as a whole list when there are any; the two are not
// merged entry by entry.
const ValueList& RequestValues(const ValueList& values, const ValueList& specialValues) {
    return specialValues.empty() ? values : specialValues;
}

}  // namespace

CProtocolAsynchDynet::CProtocolAsynchDynet() {
    m_security = std::make_unique<CSecurityLRC>();
    m_mcdBitOffset = kDefaultMcdOffset;
    m_perMcd = kMcdFieldBits;
}

// The atomic transaction number cannot be copied as a member, so its current value is read and
// starts the new object's own counter.
CProtocolAsynchDynet::CProtocolAsynchDynet(const CProtocolAsynchDynet& other)
    : CProtocolAsynch(other), m_tsn(other.Tsn()) {}

CProtocolAsynchDynet& CProtocolAsynchDynet::operator=(const CProtocolAsynchDynet& other) {
    CProtocolAsynch::operator=(other);
    m_tsn.store(other.Tsn(), std::memory_order_relaxed);
    return *this;
}

CProtocolAsynchDynet::~CProtocolAsynchDynet() = default;

void CProtocolAsynchDynet::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                     const CKTDict& pointInfo, const CKTDict& settings,
                                     const ValueList& specialDefaults) {
    // Saved before the base call, which can overwrite the member, so that a configured 0 falls
    // back to the previous offset.
    const LONG offset = m_mcdBitOffset;
    CProtocolAsynch::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    // Groups of no width never cover the field: an offset of 0 is not taken.
    if (m_mcdBitOffset == 0) m_mcdBitOffset = offset != 0 ? offset : kDefaultMcdOffset;
    // Negative offsets are kept. Clamping comes after the zero test and cannot bring 0 back, since
    // a nonzero offset is only pulled to plus or minus half the field.
    m_mcdBitOffset = std::clamp<LONG>(m_mcdBitOffset, -kMcdFieldBits / 2, kMcdFieldBits / 2);
    // Unlike the offset, a group width of 0 is accepted; the MCD point count then does not
    // advance.
    m_perMcd = std::clamp<LONG>(m_perMcd, 0, kMcdFieldBits);
}

CString CProtocolAsynchDynet::CheckCodeName() { return "LRC"; }

// Skips words that are not valid without counting them, then tests bit 3 of the fifth valid one.
// For example 0x18 has the bit set and gives direction 0 with header length 7 and function index
// 39; 0x10 gives direction 1 with 5 and 41. With fewer than five valid words, the direction and
// both members stay as they were.
void CProtocolAsynchDynet::GetFrameDirection(const CQorBitArray& records, int start, int& direction) {
    int index = start;
    ReceivedWord w;
    for (int words = 0; ReadNextWord(records, index, w);) {
        if (!w.valid) continue;
        if (words++ < kDirectionWord) continue;
        const bool request = (w.word & kRequestBit) != 0;
        direction = request ? 0 : 1;
        m_knownHeaderLength = request ? kRequestHeader : kResponseHeader;
        m_funcIndex = request ? kRequestFunctionIndex : kResponseFunctionIndex;
        return;
    }
}

void CProtocolAsynchDynet::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                            ComponentList& components, const ValueList& values,
                                            const ValueList& specialValues) {
    if (direction == 1 && values.size() > kParamDestination) {
        // The response names the two stations the other way round.
        ValueList swapped = values;
        // Works on copies because the caller's lists are const and must keep the request's order.
        std::swap(swapped[kParamSource], swapped[kParamDestination]);
        ValueList swappedSpecial = specialValues;
        if (swappedSpecial.size() > kParamDestination)
            std::swap(swappedSpecial[kParamSource], swappedSpecial[kParamDestination]);
        CProtocolAsynch::ComputeMatchMask(direction, elementNumber, element, components, swapped, swappedSpecial);
    } else {
        CProtocolAsynch::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    }
    // Has to follow the base call, which would otherwise leave its own mask. The transaction
    // number changes from request to request, so it cannot be held to a fixed value.
    if (elementNumber == kTsnElement) element.SetMatchMask(0);
}

UINT CProtocolAsynchDynet::DecodeConstant(ElementDecodeArgs& a) {
    // Stored ahead of the base decode, so the number is kept whatever status comes back.
    // EncodeConstant later puts it in the response.
    if (a.elementNumber == kTsnElement) m_tsn.store(static_cast<BYTE>(a.word), std::memory_order_relaxed);
    const UINT status = CProtocolAsynch::DecodeConstant(a);
    const bool request = a.element && a.element->GetFlags() == DIRC_TO_RTU;
    // Waits until the field is finished: swapping on every pass of a field that arrives in pieces
    // would undo the swap on each second pass.
    if (request && a.elementNumber == 1 && a.values && a.values->size() > kParamDestination &&
        !(status & (BA_MORE_INPUT | BA_UNITS_IN_FIELD)))
        std::swap((*a.values)[kParamSource], (*a.values)[kParamDestination]);
    return status;
}

// Lets the base encode first, then overwrites the transaction number's word. A request sends the
// stored number plus one and keeps it, wrapping from 255 to 0; a response repeats the stored
// number. After a request with 0x2A was decoded, the response carries 0x2A and the next request
// sent carries 0x2B. Each call for a request's element moves the number on.
UINT CProtocolAsynchDynet::EncodeConstant(ElementEncodeArgs& a) {
    const UINT status = CProtocolAsynch::EncodeConstant(a);
    if (a.elementNumber == kTsnElement && a.element) {
        BYTE tsn = Tsn();
        if (a.element->GetFlags() == DIRC_TO_RTU) {
            tsn = static_cast<BYTE>(tsn + 1);
            m_tsn.store(tsn, std::memory_order_relaxed);
        }
        a.outWord = tsn;
    }
    return status;
}

// The TSN text applies only when the key has no point number (0 or NOT_SET); a value at the same
// index that belongs to a point goes to the base formatting.
FieldLayout CProtocolAsynchDynet::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const LONG marked = f.key.Get(PointKey::PointNumber);
    if (f.valueIndex == kTsnElement && (marked == 0 || marked == NOT_SET)) {
        text.Format("TSN %d", static_cast<int>(f.value.GetInt64()));
        return FieldLayout::None;
    }
    return CProtocolAsynch::FormatConstant(text, f);
}

int CProtocolAsynchDynet::GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange&,
                                              const CKTExchangeElement& element, int, int, const ValueList& values) {
    const int type = element.GetType();
    // Any bit of the exception mask is enough. The first point then comes from the parameter
    // values, with the caller's number as the fallback when that parameter is NOT_SET.
    if ((type == ET_ANALOG || type == ET_DIGITAL || type == ET_PULSE) && (functionCode & kExceptionFunctions)) {
        const LONG first = ValueAt(values, kParamFirst);
        if (first != NOT_SET) return static_cast<int>(first);
    }
    return firstPoint;
}

// Gives 1 for a request's element or when no request values are known, and 0 for elements that
// hold no points, for exception functions and for a missing or negative count.
int CProtocolAsynchDynet::GetPointCount(int functionCode, const CKTExchange&, const CKTExchangeElement& element, int,
                                        int, const ValueList& values, const ComponentList&,
                                        const ValueList& specialValues) {
    const ValueList& request = RequestValues(values, specialValues);
    if (request.empty() || element.GetFlags() == DIRC_TO_RTU) return 1;
    const int type = element.GetType();
    if ((type != ET_ANALOG && type != ET_DIGITAL && type != ET_PULSE) || (functionCode & kExceptionFunctions)) return 0;
    const LONG less = ValueAt(request, kParamCount);
    if (less == NOT_SET || less < 0) return 0;
    // The parameter holds one less than the number of points: 9 means 10, and 300 is cut to 256.
    // Widening before the addition keeps the largest LONG from overflowing.
    return static_cast<int>(std::min<LONGLONG>(static_cast<LONGLONG>(less) + 1, kMaxPointsAsked));
}

UINT CProtocolAsynchDynet::DecodePulsePoints(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(32, a.word, field);
    // Leaving here keeps the count unchanged, so an incomplete or skipped field uses up no point
    // number.
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.value.Assign(static_cast<LONGLONG>(DecodePulseRaw(SwapHalves(field))), m_perPi, TD_UNSIGNED);
    static const ValueList kNone;
    LONG first = m_firstPiPoint;
    if (a.exchange && a.element)
        first = GetFirstPointNumber(m_firstPiPoint, a.functionCode, *a.exchange, *a.element, a.elementNumber,
                                    a.repetition, a.values ? *a.values : kNone);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_PI;
    // Numbers follow the position in the frame: with a first point of 100, the third pulse value
    // becomes point 102.
    a.key.part[PointKey::PointNumber] = first + m_pulseCount++;
    a.displayFlags |= kDisplayPointValue;
    return status;
}

UINT CProtocolAsynchDynet::EncodePulsePoints(ElementEncodeArgs& a) {
    const ULONGLONG raw = EncodePulseRaw(static_cast<ULONGLONG>(static_cast<LONGLONG>(a.elementValue)));
    const UINT status = PutField(a, 32, SwapHalves(raw));
    // Counts a value once, on its first call and only if something was put out; further calls for
    // the same value keep its number.
    if (a.callNumber == 0 && status != 0) ++m_pulseCount;
    return status;
}

// Finds the point number for the next exception entry: the parameter that m_pointSpcl selects,
// counting from 1, plus the entries already taken. A parameter of 12 with two taken gives 14. The
// sum is unsigned so that it wraps instead of overflowing a signed value.
LONG CProtocolAsynchDynet::ExceptionPoint(const ElementEncodeArgs& a, int taken) {
    static const ValueList kNone;
    int maskBits = 0;
    const LONG param =
        GetParamValue(m_pointSpcl - 1, a.values ? *a.values : kNone, a.components ? *a.components : ComponentList(),
                      a.specialValues ? *a.specialValues : kNone, maskBits);
    return static_cast<LONG>(static_cast<DWORD>(param) + static_cast<DWORD>(taken));
}

// The low 8 bits are the point and the next 16 the signed value: 0x123405 is point 5 with raw
// value 0x1234. The number comes from the frame itself, not from m_analogCount.
UINT CProtocolAsynchDynet::DecodeAnalogException(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(24, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.value.Assign(DecodeSignedValue((field >> 8) & 0xFFFF), m_perAi, TD_SIGNED);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_AI;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(field & 0xFF);
    a.displayFlags |= kDisplayPointValue | kDisplayOwnIdentity;
    ++m_analogCount;
    return status;
}

UINT CProtocolAsynchDynet::EncodeAnalogException(ElementEncodeArgs& a) {
    // Only 8 bits carry the point, so a number of 256 goes out as 0.
    const ULONGLONG number = static_cast<DWORD>(ExceptionPoint(a, m_analogCount)) & 0xFF;
    const UINT status = PutField(a, 24, number | ((EncodeSignedValue(a.elementValue) & 0xFFFF) << 8));
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

// After the halves are swapped, the point sits above the count, from bit m_perPi up. With m_perPi
// at 28, a swapped field of 0x30000064 gives point 3 and a raw count of 0x64.
UINT CProtocolAsynchDynet::DecodePulseException(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(32, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const DWORD swapped = SwapHalves(field);
    a.value.Assign(static_cast<LONGLONG>(DecodePulseRaw(swapped & 0x0FFFFFFF)), m_perPi, TD_UNSIGNED);
    // A count as wide as the field leaves no bits for the point.
    const DWORD number = m_perPi >= 0 && m_perPi < 32 ? swapped >> m_perPi : 0;
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_PI;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(number);
    a.displayFlags |= kDisplayPointValue | kDisplayOwnIdentity;
    ++m_pulseCount;
    return status;
}

UINT CProtocolAsynchDynet::EncodePulseException(ElementEncodeArgs& a) {
    const ULONGLONG count = EncodePulseRaw(static_cast<ULONGLONG>(static_cast<LONGLONG>(a.elementValue)));
    const ULONGLONG number = static_cast<DWORD>(ExceptionPoint(a, m_pulseCount));
    // Shifts the point above the count, where DecodePulseException looks for it. The two are
    // joined by OR, so they stay apart only while the count remains below bit m_perPi.
    const ULONGLONG point = m_perPi >= 0 && m_perPi < 32 ? number << m_perPi : 0;
    const UINT status = PutField(a, 32, SwapHalves(count | point));
    if (a.callNumber == 0 && status != 0) ++m_pulseCount;
    return status;
}

// One byte holds one point: state in bit 0, change in bit 1, number in bits 4 to 7. 0x57 is point
// 5, changed, state 1.
UINT CProtocolAsynchDynet::DecodeMcdException(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(8, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const ULONGLONG state = field & 1u;
    const ULONGLONG change = (field >> 1) & 1u;
    // The value keeps states in the low 32 bits and changes in the high 32, so 0x57 becomes
    // 0x100000001.
    a.value.Assign(static_cast<LONGLONG>((change << 32) | state), 2, TD_BITS);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_MCD;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>((field >> 4) & 0xF);
    a.displayFlags |= kDisplayPointValue | kDisplayOwnIdentity;
    ++m_mcdCount;
    return status;
}

UINT CProtocolAsynchDynet::EncodeMcdException(ElementEncodeArgs& a) {
    const DWORD number = static_cast<DWORD>(ExceptionPoint(a, m_mcdCount));
    const DWORD state = static_cast<DWORD>(a.elementValue) & 1u;
    // The change bit travels in the element's match mask, as elementValue supplies only the state.
    const DWORD change = a.element ? (a.element->GetMatchMask() & 1u) : 0u;
    // Bit 2 is always set here and ignored by DecodeMcdException. Point 5, changed, with state 1
    // gives 0x57; the final mask leaves four bits for the number, so 18 goes out as 2.
    const UINT status = PutField(a, 8, ((number << 4) | 4u | (change << 1) | state) & 0xFF);
    if (a.callNumber == 0 && status != 0) ++m_mcdCount;
    return status;
}

UINT CProtocolAsynchDynet::DecodeMcdPoints(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(kMcdFieldBits, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    int points = 0;
    const ULONGLONG split = SplitMcdField(field, m_perMcd, points);
    // A field that yields no points gets a width of 0.
    a.value.Assign(static_cast<LONGLONG>(split), points > 0 ? m_perMcd : 0, TD_BITS);
    static const ValueList kNone;
    LONG first = m_firstMcdPoint;
    if (a.exchange && a.element)
        first = GetFirstPointNumber(m_firstMcdPoint, a.functionCode, *a.exchange, *a.element, a.elementNumber,
                                    a.repetition, a.values ? *a.values : kNone);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_MCD;
    a.key.part[PointKey::PointNumber] = first + m_mcdCount;
    a.displayFlags |= kDisplayPointValue;
    // Each point takes two bits of the group, so the count grows by half the width, and only after
    // this field's first number was taken. With m_perMcd at 8 and a first point of 1, successive
    // fields start at 1 and 5.
    m_mcdCount += m_perMcd / 2;
    return status;
}

UINT CProtocolAsynchDynet::EncodeMcdPoints(ElementEncodeArgs& a) {
    const DWORD changes = a.element ? a.element->GetMatchMask() : 0;
    const UINT status = PutField(a, kMcdFieldBits, JoinMcdField(static_cast<DWORD>(a.elementValue), changes, m_perMcd));
    // Must advance by the same step as DecodeMcdPoints, so that both sides give a field the same
    // points.
    if (a.callNumber == 0 && status != 0) m_mcdCount += m_perMcd / 2;
    return status;
}
