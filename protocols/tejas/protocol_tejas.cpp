/*
 * Registers one serial protocol class under three ids and a TCP variant under a fourth, and adapts
 * the asynchronous base to its frames. Configure chooses between an LRC and a CRC-16 check code.
 * Received point fields go through TakePoint, which waits for a whole field before it fills in the
 * value and the point key; fields to send go through PutField. Points without a number of their
 * own are numbered by running counters that decoders and encoders share. The Format methods then
 * turn flag and bit-field words into captions, and the TCP variant changes only the port and the
 * settings pages.
 */
#include "protocols/tejas/protocol_tejas.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/component.h"
#include "core/exchange.h"
#include "core/keys.h"
#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/tejas/tejas_strings.h"

namespace {

// One class serves all three ids; where they differ, as in the configuration answer in FormatData,
// the code tests m_protocol.
CKTProtoFactory<CProtocolAsynchTejas, protocol_id::kValmetSeries3> s_series3Factory;
CKTProtoFactory<CProtocolAsynchTejas, protocol_id::kValmetSeries5> s_series5Factory;
CKTProtoFactory<CProtocolAsynchTejas, protocol_id::kTejasSeries5X> s_series5XFactory;
CKTProtoFactory<CProtocolAsynchTejasTCP, CProtocolAsynchTejasTCP::kProtocolId> s_tcpFactory;

using namespace tejas_strings;

// A flag table of n consecutive string ids from the first, bit i labelled by
// id first + i.
CQorCStringArray FlagTable(UINT first, int n) {
    // Ids past the first n stay 0. The loop does not check n, so it must not exceed
    // CQorCStringArray::kFields.
    std::array<UINT, CQorCStringArray::kFields> ids{};
    for (int i = 0; i < n; ++i) ids[static_cast<size_t>(i)] = first + static_cast<UINT>(i);
    return CQorCStringArray(ids);
}

CString Bracketed(const CQorCStringArray& flags, DWORD word) { return "[" + flags.Format(word, ' ') + "]"; }

// The 16-bit field of a point element, for the decoders.
constexpr UINT kPointFieldBits = 16;
// The time of day goes in units of 6.25 ms.
constexpr double kTimeUnitMs = 6.25;

}  // namespace

CProtocolAsynchTejas::CProtocolAsynchTejas() {
    // Gives the object an LRC check code from the start, so m_security is never null before
    // Configure replaces it.
    m_security = std::make_unique<CSecurityLRC>();
    // Bit 7 named first.
    m_requestFlags.SetField(0, kResetStatusQueue, 0x80, FM_FLAG);
    m_requestFlags.SetField(1, kResetAnalogQueue, 0x40, FM_FLAG);
    // These tables run from bit 0 upwards, unlike the request flags, so their string ids must stay
    // consecutive and in bit order.
    m_rtuStatusFlags = FlagTable(kRtuStatusFirst, 5);
    m_requestErrorFlags = FlagTable(kRequestErrorFirst, 6);
    m_cardErrorFlags = FlagTable(kCardErrorFirst, 8);
    m_hardwareErrorFlags = FlagTable(kHardwareErrorFirst, 8);
    m_controlErrorFlags = FlagTable(kControlErrorFirst, 8);
}

CProtocolAsynchTejas::~CProtocolAsynchTejas() = default;

// Runs the base configuration first, then settles the check code. The security object is rebuilt
// on each call, which keeps it in step with m_securityType, the member CheckCodeName reads.
void CProtocolAsynchTejas::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                     const CKTDict& pointInfo, const CKTDict& settings,
                                     const ValueList& specialDefaults) {
    CProtocolAsynch::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    const CString key(keys::security_type);
    // The settings win over the protocol options, and a nonzero number in either means CRC-16.
    // With the key in neither, the type already held stays.
    if (settings.Has(key))
        m_securityType = settings.GetInt(key) != 0 ? 1 : 0;
    else if (protocolOptions.Has(key))
        m_securityType = protocolOptions.GetInt(key) != 0 ? 1 : 0;
    if (m_securityType)
        m_security = std::make_unique<CSecurityCRC16>();
    else
        m_security = std::make_unique<CSecurityLRC>();
    // Has to follow the replacement above, since a newly made security object has none of the
    // configured parameters yet.
    m_security->Configure(SecuritySettingsFromDict(protocolDefaults));
}

PropertyPageList CProtocolAsynchTejas::GetPropertyPages() {
    PropertyPageList pages = CProtocolAsynch::GetPropertyPages();
    pages.push_back(SettingsPageId::Tejas);
    return pages;
}

CString CProtocolAsynchTejas::CheckCodeName() { return CStringTable::Load(m_securityType ? kCrc : kLrc); }

// Peeks at one word through a copy of the index, so the caller's position is untouched. With the
// request bit set the direction is 0, otherwise 1; if no valid word can be read, the direction
// keeps the value the caller passed in.
void CProtocolAsynchTejas::GetFrameDirection(const CQorBitArray& records, int start, int& direction) {
    ReceivedWord w;
    int index = start;
    if (!ReadNextWord(records, index, w) || !w.valid) return;
    direction = (w.word & kRequestBit) ? 0 : 1;
}

// Takes the request flags out of the function element's mask, so a request matches its exchange
// whichever queue resets it carries. Responses keep the mask the base computed.
void CProtocolAsynchTejas::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                            ComponentList& components, const ValueList& values,
                                            const ValueList& specialValues) {
    CProtocolAsynch::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    if (direction == 0 && elementNumber == FunctionElementNumber())
        element.SetMatchMask(element.GetMatchMask() & ~kRequestFlags);
}

// Prefers the control point when some element of the exchange carries it. An unset value falls
// back to the special default at the same index, not to the other parameter.
LONG CProtocolAsynchTejas::GetPointParam(const CKTExchange& exchange) {
    const int i = exchange.AnyElementHasValueBit(kParamControlPoint) ? kParamControlPoint : kParamPoint;
    const LONG value = exchange.GetValueAt(i);
    return value != NOT_SET ? value : ValueAt(m_specialDefaults, i);
}

// Makes the same choice of parameter as GetPointParam; the two must agree, or a point would be
// written to one parameter and read from the other.
void CProtocolAsynchTejas::SetPointParam(CKTExchange& exchange, LONG value) {
    exchange.SetValueAt(exchange.AnyElementHasValueBit(kParamControlPoint) ? kParamControlPoint : kParamPoint, value);
}

// Tells whether the value belongs to functions 16 to 27, where it is twelve bits wide. The low six
// bits alone are the function: 0xD2 gives 18 and qualifies. It reads the function member of the
// given direction, which must be current by then.
bool CProtocolAsynchTejas::TwelveBitValue(int direction, int componentNumber) const {
    if (componentNumber != kParamValue) return false;
    const LONG function = (direction == 1 ? m_responseFunction : m_requestFunction) & 0x3F;
    return function >= 16 && function <= 27;
}

void CProtocolAsynchTejas::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                           int componentNumber, CKTComponent& component) {
    // The base goes first, so that the twelve-bit layout below overrides what it set.
    CProtocolAsynch::AdjustComponent(direction, elementNumber, element, componentNumber, component);
    if (!TwelveBitValue(direction, componentNumber)) return;
    component.m_wordsPer = 2;
    component.m_mask = 0xFFF;
    // The first word supplies the bits from 8 up and the second the low eight: 0x0A then 0xBC make
    // 0xABC.
    component.m_shift = {8, 0};
}

// Must be true wherever AdjustComponent changes something, hence the shared test; a new condition
// there belongs here too.
bool CProtocolAsynchTejas::AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                            int componentNumber) {
    return TwelveBitValue(direction, componentNumber) ||
           CProtocolAsynch::AdjustsComponent(direction, elementNumber, element, componentNumber);
}

// A start parameter in the exchange replaces the configured first point. Only NOT_SET falls back,
// so a start of 0 counts as a real number.
int CProtocolAsynchTejas::GetFirstPointNumber(int firstPoint, int, const CKTExchange&, const CKTExchangeElement&, int,
                                              int, const ValueList& values) {
    const LONG start = ValueAt(values, kParamStart);
    return start == NOT_SET ? firstPoint : static_cast<int>(start);
}

int CProtocolAsynchTejas::GetPointCount(int functionCode, const CKTExchange&, const CKTExchangeElement& element, int,
                                        int, const ValueList& values, const ComponentList&,
                                        const ValueList& specialValues) {
    // Without any values, or for an element with no flags, the element stands for a single item,
    // whatever its type or function.
    if ((values.empty() && specialValues.empty()) || element.GetFlags() == 0) return 1;
    switch (element.GetType()) {
    case ET_ANALOG:
    case ET_DIGITAL:
    case ET_PULSE:
    case ET_XANALOG:
    case ET_XDIGITAL:
    case ET_XPULSE:
    case ET_REPEAT: break;
    default: return 0;
    }
    // Only these functions take their number of points from the count parameter; the others yield
    // 0 here.
    switch (functionCode) {
    case 1:
    case 2:
    case 3:
    case 10:
    case 15:
    case 28:
    case 30: break;
    default: return 0;
    }
    // The count the request asked for when the exchange answers one.
    LONG count = ValueAt(specialValues, kParamCount);
    if (count == NOT_SET) count = ValueAt(values, kParamCount);
    if (count == NOT_SET || count < 0) return 0;
    // No more points than one frame of an octet's count holds.
    count = std::min<LONG>(count, 0xFF);
    // Function 3 packs eight points to an octet, so its count is rounded up to whole octets: 20
    // points give 27 / 8 = 3, and 255 give 32.
    return functionCode == 3 ? static_cast<int>((count + 7) / 8) : static_cast<int>(count);
}

namespace {

// A point field: once complete, the key gets the frame's identity, the
// point type and the number.
template <class Fill>
UINT TakePoint(CProtocolAsynchTejas& p, ElementDecodeArgs& a, UINT bits, LONG pointType, Fill fill) {
    ULONGLONG field = 0;
    const UINT status = p.TakeBits(bits, a.word, field);
    // Returns before fill runs while the field is incomplete or skipped. The callers advance their
    // point counters inside fill, so a point spread over several words is counted once.
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const LONG number = fill(field);
    // Copies the whole identity first; the type and number set below would be lost if this came
    // after them.
    a.key = p.m_receive.pointId;
    a.key.part[PointKey::PointType] = pointType;
    a.key.part[PointKey::PointNumber] = number;
    return status;
}

}  // namespace

// Numbers the values by position: the first point plus a counter that moves on with each completed
// field. With a start parameter of 10 and the counter at 0, the third value becomes point 12.
UINT CProtocolAsynchTejas::DecodeAnalogPoints(ElementDecodeArgs& a) {
    static const ValueList kNone;
    return TakePoint(*this, a, kPointFieldBits, PT_AI, [&](ULONGLONG field) {
        a.value.Assign(DecodeSignedValue(field), m_perAi, TD_SIGNED);
        a.displayFlags |= kDisplayPointValue;
        LONG first = m_firstAiPoint;
        // The start parameter can be looked up only when both the exchange and the element are
        // known; otherwise the configured first point stands.
        if (a.exchange && a.element)
            first = GetFirstPointNumber(m_firstAiPoint, a.functionCode, *a.exchange, *a.element, a.elementNumber,
                                        a.repetition, a.values ? *a.values : kNone);
        return static_cast<LONG>(first + m_analogCount++);
    });
}

// Works like DecodeAnalogPoints but with its own counter, and the raw count is stored as unsigned.
UINT CProtocolAsynchTejas::DecodePulsePoints(ElementDecodeArgs& a) {
    static const ValueList kNone;
    return TakePoint(*this, a, kPointFieldBits, PT_PI, [&](ULONGLONG field) {
        a.value.Assign(static_cast<LONGLONG>(DecodePulseRaw(field)), m_perPi, TD_UNSIGNED);
        a.displayFlags |= kDisplayPointValue;
        LONG first = m_firstPiPoint;
        if (a.exchange && a.element)
            first = GetFirstPointNumber(m_firstPiPoint, a.functionCode, *a.exchange, *a.element, a.elementNumber,
                                        a.repetition, a.values ? *a.values : kNone);
        return static_cast<LONG>(first + m_pulseCount++);
    });
}

// Each exception names its own point, so no counter is involved. The number sits above the 16-bit
// value: 0x051234 is point 5 with raw value 0x1234.
UINT CProtocolAsynchTejas::DecodeAnalogException(ElementDecodeArgs& a) {
    return TakePoint(*this, a, static_cast<UINT>(3 * WordBits()), PT_AI, [&](ULONGLONG field) {
        a.value.Assign(DecodeSignedValue(field & 0xFFFF), m_perAi, TD_SIGNED);
        return static_cast<LONG>((field >> 16) & 0xFF);
    });
}

// The point number is in the upper octet and the state in bit 0 of the lower one: 0x0701 is point
// 7, on. The other seven low bits are ignored.
UINT CProtocolAsynchTejas::DecodeDigitalException(ElementDecodeArgs& a) {
    return TakePoint(*this, a, static_cast<UINT>(2 * WordBits()), PT_DI, [&](ULONGLONG field) {
        a.value.Assign(static_cast<LONGLONG>(field & 1), 1, TD_BITS);
        return static_cast<LONG>((field >> 8) & 0xFF);
    });
}

UINT CProtocolAsynchTejas::EncodeAnalogPoints(ElementEncodeArgs& a) {
    const UINT status = PutField(a, kPointFieldBits, EncodeSignedValue(a.elementValue) & 0xFFFF);
    // Counts the point on the first call for a field, and only if PutField reports a nonzero
    // status, so later calls for the same field do not count it again.
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolAsynchTejas::EncodePulsePoints(ElementEncodeArgs& a) {
    const UINT status =
        PutField(a, kPointFieldBits,
                 EncodePulseRaw(static_cast<ULONGLONG>(static_cast<LONGLONG>(a.elementValue))) & 0xFFFF);
    if (a.callNumber == 0 && status != 0) ++m_pulseCount;
    return status;
}

namespace {

// The point parameter (point_spcl) of an exchange being sent.
LONG SentPointParam(CProtocol& p, const ElementEncodeArgs& a) {
    static const ValueList kNone;
    static const ComponentList kNoComponents;
    int bits = 0;
    // m_pointSpcl counts from one while parameter indexes count from zero. Empty lists stand in
    // for absent ones, and the bit count returned through the last argument is not needed.
    return p.GetParamValue(p.m_pointSpcl - 1, a.values ? *a.values : kNone,
                           a.components ? *a.components : kNoComponents, a.specialValues ? *a.specialValues : kNone,
                           bits);
}

}  // namespace

UINT CProtocolAsynchTejas::EncodeAnalogException(ElementEncodeArgs& a) {
    // Consecutive exceptions take consecutive points from the sent parameter on. The number is
    // kept to eight bits, so 255 is followed by 0.
    const ULONGLONG point = static_cast<DWORD>(SentPointParam(*this, a) + m_analogCount) & 0xFF;
    const ULONGLONG field = (point << 16) | (static_cast<DWORD>(a.elementValue) & 0xFFFF);
    const UINT status = PutField(a, 3 * WordBits(), field);
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolAsynchTejas::EncodeDigitalException(ElementEncodeArgs& a) {
    const ULONGLONG point = static_cast<DWORD>(SentPointParam(*this, a) + m_digitalCount) & 0xFF;
    // Same layout as DecodeDigitalException reads: the point above, the state in bit 0.
    const ULONGLONG field = (point << 8) | (static_cast<DWORD>(a.elementValue) & 1);
    const UINT status = PutField(a, 2 * WordBits(), field);
    if (a.callNumber == 0 && status != 0) ++m_digitalCount;
    return status;
}

// Only the time-set function is handled here; other data goes to the base. The RTU clock's time of
// day is sent in 6.25 ms units, rounded down: 01:00:00 is 3,600,000 ms, or 576,000 units.
UINT CProtocolAsynchTejas::EncodeData(ElementEncodeArgs& a) {
    if ((a.functionCode & 0x3F) != kTimeSet) return CProtocolAsynch::EncodeData(a);
    const SYSTEMTIME clock = RtuClockNow(m_rtuClock);
    const double ms = static_cast<double>(LineMsOfDay(clock));
    const auto units = static_cast<ULONGLONG>(ms / kTimeUnitMs);
    // The element's value gives the width in words, at least one and no more than fit in 64 bits.
    // A whole day is 13,824,000 units, which needs 24 bits.
    const LONG words = a.element ? a.element->m_value.GetInt64() : 1;
    const int n = static_cast<int>(std::clamp<LONG>(words >= 2 ? words : 1, 1, 64 / WordBits()));
    return PutField(a, n * WordBits(), units);
}

FieldLayout CProtocolAsynchTejas::FormatConstant(CString& text, const FieldFormatArgs& f) {
    FieldLayout layout = CProtocolAsynch::FormatConstant(text, f);
    const DWORD value = static_cast<DWORD>(f.value.GetValue());
    // Only the first value of a channel 0 message can hold request flags, and nothing is added
    // when none is set.
    if (f.valueIndex == 0 && f.message && f.message->GetChannel() == 0 && (value & kRequestFlags)) {
        // An octet of no parameter: its flags are the field.
        if (HasFlag(layout, FieldLayout::NoValue)) {
            text.Empty();
            layout = FieldLayout::None;
        }
        text += Bracketed(m_requestFlags, value & kRequestFlags);
    }
    return layout;
}

// Builds the caption from scratch without the base. The channel 1 part comes first for whatever
// function; the function's own part is appended to it, and done reports a new line only if some
// text resulted.
FieldLayout CProtocolAsynchTejas::FormatData(CString& text, const FieldFormatArgs& f) {
    text.Empty();
    const int channel = f.message ? f.message->GetChannel() : 0;
    const int function = f.message ? (f.message->GetCode() & 0x3F) : -1;
    const int i = f.valueIndex;
    const LONGLONG value = f.value.GetInt64();
    const DWORD word = static_cast<DWORD>(value);
    auto done = [&]() { return text.IsEmpty() ? FieldLayout::None : FieldLayout::NewLine; };

    if (channel == 1) {
        if (i == 1 && value != 0) text += Bracketed(m_rtuStatusFlags, word);
        // 255 in the queue word marks an overflow and is not shown as a number; 0 gives no
        // caption.
        if (i == 2 && value == 255) text += CStringTable::Load(kQueueOverflow);
        if (i == 2 && value != 0 && value != 255) {
            CString queue;
            queue.Format("%s %d", CStringTable::Load(kQueue).c_str(), static_cast<int>(value));
            text += queue;
        }
    }
    if (function == kRtuErrors) {
        if (value == 0) return done();
        const CQorCStringArray* tables[] = {&m_requestErrorFlags, &m_cardErrorFlags, &m_hardwareErrorFlags,
                                            &m_controlErrorFlags};
        // Values 4 to 7 use the four error tables in order; the range test keeps the index within
        // the array.
        if (i >= 4 && i <= 7) text += Bracketed(*tables[i - 4], word);
        return done();
    }
    if (function == kConfiguration) {
        CString part;
        if (m_protocol == protocol_id::kValmetSeries3) {
            // Bit 0 picks the text, bits 1-4 and 5-6 are its two numbers: 0x47 selects kAiRefs
            // with 3 and 2.
            if (i == 3)
                part.Format(CStringTable::Load((word & 1) ? kAiRefs : kNoAiRefs).c_str(), (word >> 1) & 0xF,
                            (word >> 5) & 3);
            if (i == 4) {
                // Bits 6-7 index the form, bit 4 picks the card text and bits 0-3 are its number:
                // 0x93 gives kHsaCards, 3 and kAccFormC.
                const UINT forms[] = {kAccFormA, kAccFormAC, kAccFormC, kAccFormCq};
                part.Format(CStringTable::Load((word & 0x10) ? kHsaCards : kDaCards).c_str(), word & 0xF,
                            CStringTable::Load(forms[(word >> 6) & 3]).c_str());
            }
            if (i == 5) part.Format(CStringTable::Load((word & 0x80) ? kCamDac8 : kCamDac16).c_str(), word & 0x3F);
        } else {
            const UINT counts[] = {kAnalogPoints, kStatusPoints, kAccumulatorPoints};
            if (i >= 3 && i <= 5) part.Format(CStringTable::Load(counts[i - 3]).c_str(), static_cast<int>(value));
        }
        text += part;
        return done();
    }
    if (function == kAnalogCount && i == 3) {
        CString part;
        // The qualifier picks the caption id, as opposed to the function code of the same name
        // tested above.
        part.Format(CStringTable::Load(tejas_strings::kAnalogCount).c_str(), static_cast<int>(value));
        text += part;
    }
    if (function == kTimeSet && i >= 3 && (i % 2) == 1) {
        CString part;
        // Turns units back into milliseconds, the reverse of EncodeData: 576,000 becomes
        // 3,600,000.
        part.Format(CStringTable::Load(kTimeFormat).c_str(), static_cast<double>(value) * kTimeUnitMs);
        text += part;
    }
    // The timer word is value 3 in channel 1 but value 2 in channel 0.
    if ((function == kTimerGroupA || function == kTimerGroupB) &&
        ((channel == 1 && i == 3) || (channel == 0 && i == 2))) {
        const UINT modes[] = {kLocalLocal, kLocalRemote, kRemoteLocal, kRemoteRemote};
        CString part;
        // Bits 14-15 choose the mode, bits 6-7 are a plain number, and the two six-bit fields
        // count in steps of 50. 0x4A83 gives kLocalRemote, 2, 150 and 500.
        part.Format(CStringTable::Load(kTimers).c_str(), CStringTable::Load(modes[(word >> 14) & 3]).c_str(),
                    (word >> 6) & 3, (word & 0x3F) * 50, ((word >> 8) & 0x3F) * 50);
        text += part;
    }
    return done();
}

// ---- TCP ------------------------------------------------------------------------------------

void CProtocolAsynchTejasTCP::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                        const CKTDict& pointInfo, const CKTDict& settings,
                                        const ValueList& specialDefaults) {
    CProtocolAsynchTejas::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    const CString key(keys::connection_port);
    // The protocol options win over the defaults, and the port already held is the last resort. A
    // result outside 1 to 65535 is dropped and the held port stays.
    const int port = protocolOptions.GetOrDefault(key, protocolDefaults.GetOrDefault(key, m_connectionPort));
    if (port > 0 && port <= 0xFFFF) m_connectionPort = port;
}

int CProtocolAsynchTejasTCP::GetConnectionPort() { return m_connectionPort; }

// Replaces the inherited list instead of extending it, so the serial pages, including the one
// added by the parent class, are not offered.
PropertyPageList CProtocolAsynchTejasTCP::GetPropertyPages() { return {SettingsPageId::Host}; }
