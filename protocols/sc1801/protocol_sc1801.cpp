/*
 * Converts between received octets and typed point values for five related RTU protocol variants
 * that share one base class. A decoder is called as octets arrive: it gathers a fixed number with
 * TakeOctets, returns early while more are needed, then fills kind, value and point key. An
 * encoder composes the whole field and passes it to PutField. Running counters number the points
 * of a message, while m_record and m_analogItem remember between calls which sort of item is under
 * way. The 5.2 and 6.0 variants also keep link state from frame to frame, which ResetLinkState
 * clears.
 */
#include "protocols/sc1801/protocol_sc1801.h"

#include <algorithm>

#include "core/date_time.h"
#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/sc1801/sc1801_strings.h"

using namespace sc1801_strings;

namespace {

// Each static factory ties a variant's class to that class's own kProtocolId, so a new variant
// needs a line here besides its class.
CKTProtoFactory<CProtocolAsynchSC50, CProtocolAsynchSC50::kProtocolId> s_sc50Factory;
CKTProtoFactory<CProtocolAsynchSC52, CProtocolAsynchSC52::kProtocolId> s_sc52Factory;
CKTProtoFactory<CProtocolAsynchSC541, CProtocolAsynchSC541::kProtocolId> s_sc541Factory;
CKTProtoFactory<CProtocolAsynchSC55, CProtocolAsynchSC55::kProtocolId> s_sc55Factory;
CKTProtoFactory<CProtocolAsynchSC60, CProtocolAsynchSC60::kProtocolId> s_sc60Factory;

// The decoders of event records and of 6.0 exceptions write these codes into the key's group part,
// because those records carry a slot number and no group.
constexpr CaptionPair kGroupRows[] = {{CProtocolAsynchSC::kGroupSoe, kSoe}, {CProtocolAsynchSC::kGroupXrf, kXrf}};

// Milliseconds of the 22-bit time fields wrap here (about 69.9 minutes).
constexpr LONGLONG kMs22 = 1LL << 22;

// The date every time of day is counted from.
CQorDateTime ZeroDate() { return CQorDateTime(DATE(0)); }

// The exception records' kind, decided at their second octet.
enum Record { kUndecided = 0, kAnalogRecord = 1, kDigitalRecord = 2, kTimeBase = 3 };

// Sets the RTU status captions from {mask, string id} rows.
struct StatusBit {
    DWORD mask;
    UINT id;
};
// The array reference lets N come from the braced list. Fields are numbered by position in the
// list, not by bit, so a mask left out makes no gap: in the 5.4.1 list 0x10 is absent and 0x20
// simply becomes field 4.
template <size_t N>
void SetStatusCaptions(CQorCStringArray& captions, const StatusBit (&bits)[N]) {
    // Starting from an empty array makes the new list replace the old one completely, even when
    // another constructor has filled the captions before.
    captions = CQorCStringArray();
    UINT field = 0;
    for (const StatusBit& b : bits) captions.SetField(field++, b.id, b.mask, FM_FLAG);
}

}  // namespace

// ---- the family's base -------------------------------------------------------------------------

CProtocolAsynchSC::CProtocolAsynchSC() {
    // The base checks frames with an LRC. The 5.2 constructor runs after this one and puts a
    // CRC-16 object in its place.
    m_security = std::make_unique<CSecurityLRC>();
    // The qualified kDir and kRetry are string ids. Inside the class the plain names mean its own
    // bit masks, which hide the ids of the same name, so the qualifier must stay.
    m_controlCaptions.SetField(0, sc1801_strings::kDir, kDir, FM_NUMBER);
    m_controlCaptions.SetField(1, sc1801_strings::kRetry, kRetry, FM_FLAG);
    m_rtuStatusCaption = CStringTable::Load(kRtuStatus);
    LoadCaptionMap(m_groupNames, kGroupRows);
}

CProtocolAsynchSC::~CProtocolAsynchSC() = default;

CaptionMap CProtocolAsynchSC::GetGroupNames() { return m_groupNames; }

CString CProtocolAsynchSC::GroupName(int groupCode) { return CaptionOf(m_groupNames, groupCode); }

LONG CProtocolAsynchSC::GroupFromName(const CString& name) { return CodeOfCaption(m_groupNames, name); }

CString CProtocolAsynchSC::CheckCodeName() {
    // Loaded on the first call and kept from then on, so all instances share one string.
    static const CString name = CStringTable::Load(kLpc);
    return name;
}

// Reads the direction from the first valid word after the one at start: 1 when kDir is set, which
// is the value the response side uses elsewhere, otherwise 0. When no valid word follows,
// direction keeps the value the caller gave it.
void CProtocolAsynchSC::GetFrameDirection(const CQorBitArray& records, int start, int& direction) {
    int index = start + 1;
    ReceivedWord w;
    while (ReadNextWord(records, index, w)) {
        if (!w.valid) continue;
        direction = (w.word & kDir) ? 1 : 0;
        return;
    }
}

void CProtocolAsynchSC::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                         ComponentList& components, const ValueList& values,
                                         const ValueList& specialValues) {
    CProtocolAsynch::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    // A repeated frame differs from the first one in the retry bit, so that bit is taken out of
    // the comparison for element 1. This must follow the base call, or the base's mask would
    // overwrite it.
    if (elementNumber == 1) element.SetMatchMask(element.GetMatchMask() & ~kRetry);
}

// Gives the point number asked for in the message. m_pointSpcl counts from one, hence the minus
// one. Null lists are replaced by empty static ones, and a parameter that is not set counts as 0,
// so callers can add a running counter to the result without a test.
LONG CProtocolAsynchSC::PointParam(const ElementEncodeArgs& a) {
    static const ValueList kNone;
    static const ComponentList kNoComponents;
    int bits = 0;
    const LONG v =
        GetParamValue(m_pointSpcl - 1, a.values ? *a.values : kNone, a.components ? *a.components : kNoComponents,
                      a.specialValues ? *a.specialValues : kNone, bits);
    return v == NOT_SET ? 0 : v;
}

// Works as PointParam does, but for the group, which sits at the fixed index 1.
LONG CProtocolAsynchSC::GroupParam(const ElementEncodeArgs& a) {
    static const ValueList kNone;
    static const ComponentList kNoComponents;
    int bits = 0;
    const LONG v = GetParamValue(1, a.values ? *a.values : kNone, a.components ? *a.components : kNoComponents,
                                 a.specialValues ? *a.specialValues : kNone, bits);
    return v == NOT_SET ? 0 : v;
}

SYSTEMTIME CProtocolAsynchSC::RtuClock() const { return RtuClockNow(m_rtuClock); }

LONGLONG CProtocolAsynchSC::MsOfDay(const SYSTEMTIME& t) { return LineMsOfDay(t); }

// Packs states into the low 32 bits and change flags into the high 32 bits, whatever the number of
// points; the width passed on is two bits per point. For six points, states 0x05 and changes 0x01
// give 0x0000000100000005 with width 12.
void CProtocolAsynchSC::AssignMcd(CQorTypeData& value, DWORD states, DWORD changes, int points) {
    // Shifting a 32-bit one by 32 is undefined in C++, so 32 points or more take the full mask
    // directly.
    const DWORD mask = points >= 32 ? 0xFFFFFFFFu : (1u << points) - 1;
    value.Assign(static_cast<LONGLONG>((static_cast<ULONGLONG>(changes & mask) << 32) | (states & mask)), 2 * points,
                 TD_BITS);
}

// Copies the whole key from the received message's identity and then overrides type and number. A
// caller that wants its own group code must set it after this call, since the copy would overwrite
// it.
void CProtocolAsynchSC::PointIdentity(ElementDecodeArgs& a, LONG pointType, LONG number) {
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = pointType;
    a.key.part[PointKey::PointNumber] = number;
    a.displayFlags |= kDisplayPointValue;
}

// The first octet of an exception record is a point or slot number and tells nothing of its kind;
// the mark in the second octet does. Until then the result is false and the caller stores the
// first octet as its own. Once the mark says analog, the rest of the record goes to the analog
// decoder and the caller must return the status it left here.
bool CProtocolAsynchSC::SwitchedToAnalog(ElementDecodeArgs& a, UINT& status) {
    if (AtItemStart()) m_record = kUndecided;
    if (AtSecondOctet()) m_record = Mark(a.word) == kMarkAnalog ? kAnalogRecord : kDigitalRecord;
    if (m_record != kAnalogRecord) return false;
    // The qualified name calls the base decoder directly and not an override. That decoder applies
    // the same mark test to the same octet, so it does not hand the record back.
    status = CProtocolAsynchSC::DecodeAnalogException(a);
    return true;
}

// ---- decoders --------------------------------------------------------------------------------

UINT CProtocolAsynchSC::DecodeAnalogPoints(ElementDecodeArgs& a) {
    // The kind is decided on the first octet only, because later octets of the item are data.
    // m_analogItem keeps the answer for the calls that follow.
    if (AtItemStart()) m_analogItem = Mark(a.word) == kMarkAnalog;
    // The digital decoder makes the same test on the same octet and reaches the same answer, so
    // the two can hand items to each other without looping.
    if (!m_analogItem) return DecodeDigitalPoints(a);
    ULONGLONG field = 0;
    const UINT status = TakeOctets(a, 2, field);
    // Nothing below may run on a partial field: the counter would advance once per octet and shift
    // the numbers of the points that follow.
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_ANALOG;
    DecodeAnalogValue(field & 0xFFF, a.value);
    // These points carry no number of their own. With m_firstAiPoint at 16, the third value in the
    // message has m_analogCount at 2 and becomes point 18.
    PointIdentity(a, PT_AI, m_firstAiPoint + m_analogCount);
    ++m_analogCount;
    return status;
}

UINT CProtocolAsynchSC::DecodePointData(ElementDecodeArgs& a) { return DecodeAnalogPoints(a); }

UINT CProtocolAsynchSC::DecodeDigitalPoints(ElementDecodeArgs& a) {
    if (AtItemStart()) m_analogItem = Mark(a.word) == kMarkAnalog;
    if (m_analogItem) return DecodeAnalogPoints(a);
    a.kind = ET_DIGITAL;
    // The points are the octet's bits below its mark.
    const UINT unit = m_accumulator.m_unitBits;
    // The base decoder works on units of m_unitBits, so the width is lent to it for this one call,
    // kept within 1 to 8. The old width has to be restored, or the next element would be read with
    // the wrong unit.
    m_accumulator.m_unitBits = static_cast<UINT>(std::clamp<LONG>(m_perDi, 1, 8));
    const UINT status = CProtocolAsynch::DecodeDigitalPoints(a);
    m_accumulator.m_unitBits = unit;
    return status;
}

UINT CProtocolAsynchSC::DecodeMcdPoints(ElementDecodeArgs& a) {
    if (AtItemStart()) m_analogItem = Mark(a.word) == kMarkAnalog;
    if (m_analogItem) return DecodeAnalogPoints(a);
    a.kind = ET_MCD;
    const UINT unit = m_accumulator.m_unitBits;
    const LONG perMcd = m_perMcd;
    // Six data bits lie below the octet's mark, so both the unit and the points setting are forced
    // to 6 for the base decoder. Both are put back before returning, because they belong to the
    // configuration and not to this item.
    m_accumulator.m_unitBits = 6;
    m_perMcd = 6;
    const UINT status = CProtocolAsynch::DecodeMcdPoints(a);
    m_perMcd = perMcd;
    m_accumulator.m_unitBits = unit;
    return status;
}

UINT CProtocolAsynchSC::DecodePulsePoints(ElementDecodeArgs& a) {
    const UINT status = CProtocolAsynch::DecodePulsePoints(a);
    // Cleared after the base call so that a flag set there does not survive.
    a.displayFlags &= ~kDisplayPointValue;
    return status;
}

// Three octets: the point number, then 16 bits whose low 12 are the value. Octets 05 47 FF give
// point 5 and value field 0x7FF. If the second octet is not marked analog, the record goes to the
// variant's own digital decoder.
UINT CProtocolAsynchSC::DecodeAnalogException(ElementDecodeArgs& a) {
    if (AtItemStart()) m_record = kUndecided;
    if (AtSecondOctet()) m_record = Mark(a.word) == kMarkAnalog ? kAnalogRecord : kDigitalRecord;
    // While the kind is still undecided the code runs on into TakeOctets, which stores the first
    // octet. DecodeDigitalException repeats the mark test and finds the record digital, so it
    // keeps it.
    if (m_record == kDigitalRecord) return DecodeDigitalException(a);
    ULONGLONG field = 0;
    const UINT status = TakeOctets(a, 3, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_XANALOG;
    a.value.Assign(DecodeSignedValue(field & 0xFFF), static_cast<int>(std::clamp<LONG>(m_perAi, 1, 64)), TD_SIGNED);
    // The number comes from the record itself. The counter is still advanced, but it plays no part
    // in the key.
    PointIdentity(a, PT_AI, static_cast<LONG>((field >> 16) & 0xFF));
    ++m_analogCount;
    return status;
}

UINT CProtocolAsynchSC::DecodePointExceptionData(ElementDecodeArgs& a) { return DecodeAnalogException(a); }

UINT CProtocolAsynchSC::DecodePulseException(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeOctets(a, 3, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_XPULSE;
    // Keeping the width between 1 and 16 keeps the mask below inside the two value octets, clear
    // of the point number in bits 16 to 23.
    const int width = static_cast<int>(std::clamp<LONG>(m_perPi, 1, 16));
    a.value.Assign(static_cast<LONGLONG>(DecodePulseRaw(field & ((1u << width) - 1))), width, TD_UNSIGNED);
    PointIdentity(a, PT_PI, static_cast<LONG>((field >> 16) & 0xFF));
    ++m_pulseCount;
    return status;
}

// Six octets, from the top: two mark bits, 22 bits of milliseconds, an octet for the slot, an
// octet with six states and an octet with six change flags. One record therefore describes six
// neighbouring points.
UINT CProtocolAsynchSC::DecodeSoeException(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeOctets(a, 6, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_MCD;
    const LONGLONG ms = static_cast<LONGLONG>((field >> 24) & (kMs22 - 1));
    const DWORD slot = static_cast<DWORD>((field >> 16) & 0xFF);
    AssignMcd(a.value, static_cast<DWORD>((field >> 8) & 0x3F), static_cast<DWORD>(field & 0x3F), 6);
    // The time wraps, so the stamp is only the offset within the current wrap, counted from the
    // zero date. It does not tell the hour of the event.
    a.value.SetTimeStamp(ZeroDate() + MakeTimeSpanMs(static_cast<int>(ms)), TSK_TIME_MS);
    // A slot covers six points and the key names the first: slot 3 stands for points 18 to 23.
    PointIdentity(a, PT_MCD, static_cast<LONG>(slot * 6));
    // Set after PointIdentity, which would otherwise replace it with the group of the received
    // message.
    a.key.part[PointKey::GroupCode] = kGroupSoe;
    a.displayFlags |= kDisplayOwnIdentity;
    ++m_mcdCount;
    return status;
}

// Reads three octets and keeps the low 22 bits as milliseconds. The value belongs to no single
// point, so the key is emptied and marked PT_POINT.
UINT CProtocolAsynchSC::DecodeDateTime(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeOctets(a, 3, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_DATETIME;
    const LONGLONG ms = static_cast<LONGLONG>(field & (kMs22 - 1));
    a.value.Assign(ms, 22, TD_UNSIGNED);
    a.value.SetTimeStamp(ZeroDate() + MakeTimeSpanMs(static_cast<int>(ms)), TSK_TIME_MS);
    a.key = PointKey();
    a.key.part[PointKey::PointType] = PT_POINT;
    return status;
}

// ---- encoders --------------------------------------------------------------------------------

UINT CProtocolAsynchSC::EncodeAnalogPoints(ElementEncodeArgs& a) {
    // 0x4000 sets the mark in the first octet, above the 12 value bits. The mask keeps the sign
    // bits of a negative value from running into it.
    const UINT status = PutField(a, 16, 0x4000 | (EncodeSignedValue(a.elementValue) & 0xFFF));
    // An item can take several calls, one for each octet. Counting on call 0 alone advances the
    // counter once per item, and a zero status leaves it alone.
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolAsynchSC::EncodeDigitalPoints(ElementEncodeArgs& a) {
    const UINT status = PutField(a, WordBits(), 0x80 | (static_cast<DWORD>(a.elementValue) & 0x3F));
    // One octet stands for m_perDi points, so the counter moves by that many and not by one.
    if (a.callNumber == 0 && status != 0) m_digitalCount += std::clamp<LONG>(m_perDi, 1, 8);
    return status;
}

UINT CProtocolAsynchSC::EncodeMcdPoints(ElementEncodeArgs& a) {
    // Three states below three change bits, as MCD_bitoff places them.
    const LONG perMcd = m_perMcd;
    // m_perMcd is set to 6 just for JoinMcdField, so that the bits land where DecodeMcdPoints,
    // which forces the same value, will look for them.
    m_perMcd = 6;
    // The element's match mask supplies the change bits here; without an element no point is
    // flagged as changed.
    const DWORD changes = a.element ? a.element->GetMatchMask() : 0;
    const ULONGLONG field = JoinMcdField(static_cast<DWORD>(a.elementValue), changes, 6);
    m_perMcd = perMcd;
    const UINT status = PutField(a, WordBits(), 0x80 | (field & 0x3F));
    // The six bits hold a state and a change flag for each of three points.
    if (a.callNumber == 0 && status != 0) m_mcdCount += 3;
    return status;
}

UINT CProtocolAsynchSC::EncodeAnalogException(ElementEncodeArgs& a) {
    // Each group stands for 16 points: group 2, point 3 and one value already sent give 32 + 3 + 1
    // = 36. The result is cut to one octet, so numbers above 255 wrap.
    const DWORD point = static_cast<DWORD>((GroupParam(a) << 4) + PointParam(a) + m_analogCount) & 0xFF;
    const ULONGLONG field =
        (static_cast<ULONGLONG>(point) << 16) | 0x4000 | (EncodeSignedValue(a.elementValue) & 0xFFF);
    const UINT status = PutField(a, 24, field);
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolAsynchSC::EncodePulseException(ElementEncodeArgs& a) {
    const DWORD point = static_cast<DWORD>(PointParam(a) + m_pulseCount) & 0xFF;
    const ULONGLONG field = (static_cast<ULONGLONG>(point) << 16) |
                            (EncodePulseRaw(static_cast<ULONGLONG>(static_cast<LONGLONG>(a.elementValue))) & 0xFFF);
    const UINT status = PutField(a, 24, field);
    if (a.callNumber == 0 && status != 0) ++m_pulseCount;
    return status;
}

UINT CProtocolAsynchSC::EncodeSoeException(ElementEncodeArgs& a) {
    const SYSTEMTIME t = RtuClock();
    // The remainder fits the time into 22 bits. At 01:30:00 the day is 5400000 ms old, and taking
    // off 4194304 leaves 1205696, which a decoder shows as 00:20:05.696.
    const ULONGLONG ms = static_cast<ULONGLONG>(MsOfDay(t) % kMs22);
    const DWORD slot = static_cast<DWORD>(PointParam(a) + m_mcdCount) & 0xFF;
    const DWORD state = static_cast<DWORD>(a.elementValue) & 0x3F;
    // The element value holds the six states, and the element's additional value holds the six
    // change flags.
    const DWORD change = a.element ? static_cast<DWORD>(a.element->GetAddl().GetInt64()) & 0x3F : 0;
    // The constant sets bit 47, the top bit of the first octet, and the time ends at bit 45, so
    // they cannot overlap. Time and slot are widened to 64 bits before shifting, because a 32-bit
    // shift would lose their upper bits.
    const ULONGLONG field = (2ULL << 46) | (ms << 24) | (static_cast<ULONGLONG>(slot) << 16) | (state << 8) | change;
    const UINT status = PutField(a, 48, field);
    if (a.callNumber == 0 && status != 0) ++m_mcdCount;
    return status;
}

UINT CProtocolAsynchSC::EncodeDateTime(ElementEncodeArgs& a) {
    // The mask equals a remainder by kMs22 because kMs22 is a power of two, so this time wraps
    // just as the event time does.
    return PutField(a, 24, static_cast<ULONGLONG>(MsOfDay(RtuClock()) & (kMs22 - 1)));
}

// ---- texts -----------------------------------------------------------------------------------

FieldLayout CProtocolAsynchSC::FormatConstant(CString& text, const FieldFormatArgs& f) {
    // Value 0 is the control octet. It is shown as its captions in brackets instead of as a plain
    // constant.
    if (f.valueIndex == 0) {
        text = "[" + m_controlCaptions.Format(static_cast<DWORD>(f.value.GetValue()), ',') + "]";
        return FieldLayout::None;
    }
    FieldLayout layout = CProtocolAsynch::FormatConstant(text, f);
    if (f.message && f.message->GetCode() == 5 && f.key.Get(PointKey::PointNumber) == 2) layout |= FieldLayout::NewLine;
    return layout;
}

FieldLayout CProtocolAsynchSC::FormatData(CString& text, const FieldFormatArgs& f) {
    // Value 3 of a channel 1 message is shown as the RTU status. It asks for a line break only
    // when some status bit is set, so a quiet status stays on the line.
    if (f.valueIndex == 3 && f.message && f.message->GetChannel() == 1) {
        const DWORD status = static_cast<DWORD>(f.value.GetValue());
        text = m_rtuStatusCaption + "[" + m_rtuStatusCaptions.Format(status, ',') + "]";
        return status != 0 ? FieldLayout::NewLine : FieldLayout::None;
    }
    return CProtocolAsynch::FormatData(text, f);
}

// ---- 5.0 -------------------------------------------------------------------------------------

UINT CProtocolAsynchSC50::DecodeDigitalException(ElementDecodeArgs& a) {
    UINT status = 0;
    if (SwitchedToAnalog(a, status)) return status;
    ULONGLONG field = 0;
    status = TakeOctets(a, 2, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const DWORD m = static_cast<DWORD>(field);
    a.kind = ET_XDIGITAL;
    a.value.Assign(m & 1, 1, TD_BITS);
    PointIdentity(a, PT_DI, static_cast<LONG>(((m >> 12) << 5) | ((m >> 1) & 1) << 4 | ((m >> 8) & 0xF)));
    m_digitalCount += 1;
    return status;
}

namespace {

// The two octets of a 5.0-style digital exception: the group plus the point's
// high bits in the first octet's high nibble, its low four bits below; point
// bit 4 in the second octet at `bit4`, the state in bit 0.
ULONGLONG GroupedException(LONG group, LONG point, DWORD bit4, DWORD low) {
    // Group and point are joined by adding the point's blocks of 32 to the group. Group 1 with
    // point 51 makes 1 + 1 = 2 for the high nibble and 3 for the low one, and 51 contains 16, so
    // with bit4 0x02 and state 1 the octets are 23 83. A sum above 15 is cut to its low four bits.
    const DWORD c = static_cast<DWORD>(point);
    const DWORD first = ((static_cast<DWORD>(group) + (c >> 5)) << 4 | (c & 0xF)) & 0xFF;
    const DWORD second = 0x80 | ((c & 0x10) ? bit4 : 0) | low;
    return (static_cast<ULONGLONG>(first) << 8) | second;
}

}  // namespace

// The running count is added to the point before the split, so a series that passes a multiple of
// 32 moves into the next block by itself.
UINT CProtocolAsynchSC50::EncodeDigitalException(ElementEncodeArgs& a) {
    const UINT status = PutField(a, 16,
                                 GroupedException(GroupParam(a), PointParam(a) + m_digitalCount, 0x02,
                                                  static_cast<DWORD>(a.elementValue) & 1));
    if (a.callNumber == 0 && status != 0) m_digitalCount += 1;
    return status;
}

// ---- 5.2 -------------------------------------------------------------------------------------

CProtocolAsynchSC52::CProtocolAsynchSC52() {
    m_security = std::make_unique<CSecurityCRC16>();
    SetStatusCaptions(m_rtuStatusCaptions, {{0x01, kReset},
                                            {0x02, kPaFrz},
                                            {0x04, kStatusSoe},
                                            {0x08, kLocal},
                                            {0x10, kInd},
                                            {0x20, kAdc},
                                            {0x40, kError},
                                            {0x80, kRam}});
    // Copied once the base constructor has filled the control captions, then extended. The plain
    // set stays unchanged for messages in which kCntBit has no meaning.
    m_cntCaptions = m_controlCaptions;
    m_cntCaptions.SetField(2, kCnt, kCntBit, FM_NUMBER);
}

// Link state starts over with the bit clear, so the first function 3 or 4 message encoded
// afterwards carries a zero there.
void CProtocolAsynchSC52::ResetLinkState() {
    CProtocolAsynchSC::ResetLinkState();
    m_cnt = 0;
}

void CProtocolAsynchSC52::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                           ComponentList& components, const ValueList& values,
                                           const ValueList& specialValues) {
    CProtocolAsynchSC::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    // kCntBit alternates between otherwise equal messages, so it must not count when element 1 is
    // compared.
    if (elementNumber == 1) element.SetMatchMask(element.GetMatchMask() & ~kCntBit);
}

FrameStatus CProtocolAsynchSC52::CheckFrameTrailer(const CQorBitArray&, int, DWORD& errorFlags, CKTMessage&, int,
                                                   int direction) {
    const LONG function = m_responseFunction;
    // The bit flips only after an error-free response to function 3 or 4. After a damaged one it
    // stays, and the next message repeats the same bit value: 0, kCntBit, 0 on good responses,
    // with no step on a bad one.
    if (direction == 1 && errorFlags == 0 && (function == 3 || function == 4)) m_cnt ^= kCntBit;
    return FS_COMPLETE;
}

UINT CProtocolAsynchSC52::EncodeConstant(ElementEncodeArgs& a) {
    if ((FunctionOf(a) == 3 || FunctionOf(a) == 4) && a.elementNumber == 1 && a.element && a.element->GetFlags() == 0)
        a.elementValue = (a.elementValue & ~static_cast<LONG>(kCntBit)) | static_cast<LONG>(m_cnt);
    return CProtocolAsynchSC::EncodeConstant(a);
}

FieldLayout CProtocolAsynchSC52::FormatConstant(CString& text, const FieldFormatArgs& f) {
    // The extra caption is used for codes 3 and 4 on channel 1 alone. Elsewhere the base shows the
    // control octet without it.
    if (f.valueIndex == 0 && f.message && f.message->GetChannel() == 1 &&
        (f.message->GetCode() == 3 || f.message->GetCode() == 4)) {
        text = "[" + m_cntCaptions.Format(static_cast<DWORD>(f.value.GetValue()), ',') + "]";
        return FieldLayout::None;
    }
    return CProtocolAsynchSC::FormatConstant(text, f);
}

// Records of both kinds have one layout in this variant, so a digital exception is reported as an
// MCD value and advances m_mcdCount.
UINT CProtocolAsynchSC52::DecodeDigitalException(ElementDecodeArgs& a) { return DecodeMcdException(a); }

// The first octet is the low part of the point number and bit 1 of the second is its bit 8. Bit 0
// is the state and bit 2 the change flag. Octets 05 87 give point 256 + 5 = 261, set and changed.
UINT CProtocolAsynchSC52::DecodeMcdException(ElementDecodeArgs& a) {
    UINT status = 0;
    if (SwitchedToAnalog(a, status)) return status;
    ULONGLONG field = 0;
    status = TakeOctets(a, 2, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const DWORD m = static_cast<DWORD>(field);
    a.kind = ET_XMCD;
    AssignMcd(a.value, m & 1, (m >> 2) & 1, 1);
    PointIdentity(a, PT_MCD, static_cast<LONG>(((m >> 1) & 1) << 8 | ((m >> 8) & 0xFF)));
    ++m_mcdCount;
    return status;
}

namespace {

// The 5.2 record of one point: its low eight bits in the first octet; bit 8
// of the point in bit 1, the change flag in bit 2 and the state in bit 0 of
// the second.
ULONGLONG Sc52Record(LONG point, DWORD state, DWORD change) {
    // Nine bits of the point number are sent, so 0 to 511 can be expressed and higher bits are
    // dropped. Point 261, set and changed, becomes 05 87.
    const DWORD c = static_cast<DWORD>(point);
    const DWORD second = 0x80 | (change & 1) << 2 | ((c & 0x100) ? 0x02 : 0) | (state & 1);
    return (static_cast<ULONGLONG>(c & 0xFF) << 8) | second;
}

}  // namespace

// A digital exception goes out in the layout the decoder reads every 5.2
// exception record in (the MCD record, with no change flag), so the point
// sent is the point read back.
UINT CProtocolAsynchSC52::EncodeDigitalException(ElementEncodeArgs& a) {
    const UINT status = PutField(a, 16, Sc52Record(PointParam(a) + m_digitalCount, a.elementValue, 0));
    if (a.callNumber == 0 && status != 0) m_digitalCount += 1;
    return status;
}

UINT CProtocolAsynchSC52::EncodeMcdException(ElementEncodeArgs& a) {
    // The change flag comes from the element's additional value; without an element the point goes
    // out as unchanged.
    const DWORD change = a.element ? static_cast<DWORD>(a.element->GetAddl().GetInt64()) : 0;
    const UINT status = PutField(a, 16, Sc52Record(PointParam(a) + m_mcdCount, a.elementValue, change));
    if (a.callNumber == 0 && status != 0) ++m_mcdCount;
    return status;
}

// ---- 5.4.1 and 5.5 ---------------------------------------------------------------------------

CProtocolAsynchSC541::CProtocolAsynchSC541() {
    SetStatusCaptions(m_rtuStatusCaptions, {{0x01, kReset},
                                            {0x02, kClock},
                                            {0x04, kStatusSoe},
                                            {0x08, kSoeOver},
                                            {0x20, kPaFrz},
                                            {0x40, kError}});
}

// Names the functions whose group occupies only a nibble. Functions 21 and 24 are fixed, while 25
// and 27 join them through a flag that the 5.5 constructor sets.
bool CProtocolAsynchSC541::NibbleGroupFunction(int functionCode) const {
    return functionCode == 21 || functionCode == 24 ||
           (m_nibbleGroups2527 && (functionCode == 25 || functionCode == 27));
}

// Component 1 is the group. The function is taken from the response or the request according to
// direction, since the two are stored separately.
bool CProtocolAsynchSC541::AdjustsComponent(int direction, int, const CKTExchangeElement&, int componentNumber) {
    return componentNumber == 1 && NibbleGroupFunction(direction == 1 ? m_responseFunction : m_requestFunction);
}

void CProtocolAsynchSC541::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                           int componentNumber, CKTComponent& component) {
    // The same test is repeated here, so a call for another component or function leaves it
    // untouched.
    if (!AdjustsComponent(direction, elementNumber, element, componentNumber)) return;
    component.m_wordsPer = 1;
    component.m_mask = 15;
    component.m_shift.assign(2, 0);
}

UINT CProtocolAsynchSC541::DecodeDigitalException(ElementDecodeArgs& a) { return DecodeMcdException(a); }

// Laid out as the 5.0 record, except that the 16 of the point number sits in bit 5 of the second
// octet and a change flag is added at m_changeBit. Octets 23 A1 give 64 + 16 + 3 = point 83 with
// state 1.
UINT CProtocolAsynchSC541::DecodeMcdException(ElementDecodeArgs& a) {
    UINT status = 0;
    if (SwitchedToAnalog(a, status)) return status;
    ULONGLONG field = 0;
    status = TakeOctets(a, 2, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const DWORD m = static_cast<DWORD>(field);
    a.kind = ET_XMCD;
    AssignMcd(a.value, m & 1, (m >> m_changeBit) & 1, 1);
    PointIdentity(a, PT_MCD, static_cast<LONG>(((m >> 12) << 5) | ((m >> 5) & 1) << 4 | ((m >> 8) & 0xF)));
    ++m_mcdCount;
    return status;
}

UINT CProtocolAsynchSC541::EncodeDigitalException(ElementEncodeArgs& a) {
    // 0x20 puts the point's bit 4 where DecodeMcdException of this class reads it; the 5.0 encoder
    // passes 0x02 to the same helper.
    const UINT status = PutField(a, 16,
                                 GroupedException(GroupParam(a), PointParam(a) + m_digitalCount, 0x20,
                                                  static_cast<DWORD>(a.elementValue) & 1));
    if (a.callNumber == 0 && status != 0) m_digitalCount += 1;
    return status;
}

UINT CProtocolAsynchSC541::EncodeMcdException(ElementEncodeArgs& a) {
    const DWORD change = a.element ? static_cast<DWORD>(a.element->GetAddl().GetInt64()) & 1 : 0;
    // The shift must use the same m_changeBit as the decoder, which lets 5.5 move the flag to bit
    // 2 without methods of its own.
    const DWORD low = (change << m_changeBit) | (static_cast<DWORD>(a.elementValue) & 1);
    const UINT status = PutField(a, 16, GroupedException(GroupParam(a), PointParam(a) + m_mcdCount, 0x20, low));
    if (a.callNumber == 0 && status != 0) ++m_mcdCount;
    return status;
}

namespace {

// 5.4.1 and 6.0 count their dates from 2000-01-01.
constexpr int kRefYear = 2000;

// Seconds from 2000-01-01 to the start of the clock reading's day.
LONGLONG SecondsToDay(const SYSTEMTIME& t) { return LineDaysSince(t, kRefYear, 1, 1) * 86400LL; }

}  // namespace

// Seven octets: a 32-bit time of day in tenths of a millisecond, the slot, six states and six
// change flags. Unlike the 22-bit form this time covers the whole day, since a day has 864000000
// units and that fits in 32 bits.
UINT CProtocolAsynchSC541::DecodeSoeException(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeOctets(a, 7, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_MCD;
    const LONGLONG units = static_cast<LONGLONG>((field >> 24) & 0xFFFFFFFF);
    const DWORD slot = static_cast<DWORD>((field >> 16) & 0xFF);
    AssignMcd(a.value, static_cast<DWORD>((field >> 8) & 0x3F), static_cast<DWORD>(field & 0x3F), 6);
    // A time of day past midnight is no time of day: the stamp stays unset.
    if (units / 10 < 86400000LL)
        a.value.SetTimeStamp(ZeroDate() + MakeTimeSpanMs(static_cast<int>(units / 10)), TSK_TIME_MS);
    PointIdentity(a, PT_MCD, static_cast<LONG>(slot * 6));
    a.key.part[PointKey::GroupCode] = kGroupSoe;
    a.displayFlags |= kDisplayOwnIdentity;
    ++m_mcdCount;
    return status;
}

UINT CProtocolAsynchSC541::EncodeSoeException(ElementEncodeArgs& a) {
    const SYSTEMTIME t = RtuClock();
    // Milliseconds times ten gives the unit of the field; noon is 432000000. The clock supplies
    // whole milliseconds, so the last decimal digit is zero.
    const ULONGLONG units = static_cast<ULONGLONG>(MsOfDay(t) * 10);
    const DWORD slot = static_cast<DWORD>(PointParam(a) + m_mcdCount) & 0xFF;
    const DWORD state = static_cast<DWORD>(a.elementValue) & 0x3F;
    const DWORD change = a.element ? static_cast<DWORD>(a.element->GetAddl().GetInt64()) & 0x3F : 0;
    const ULONGLONG field = (units << 24) | (static_cast<ULONGLONG>(slot) << 16) | (state << 8) | change;
    const UINT status = PutField(a, 56, field);
    if (a.callNumber == 0 && status != 0) ++m_mcdCount;
    return status;
}

UINT CProtocolAsynchSC541::DecodeDateTime(ElementDecodeArgs& a) {
    // The function decides the length: function 4 sends seconds alone, functions 8 and 10 send
    // seconds and then tenths of a millisecond. For other functions no octet is taken and no value
    // is set.
    const int octets = a.functionCode == 4 ? 4 : (a.functionCode == 8 || a.functionCode == 10) ? 8 : 0;
    if (octets == 0) return ES_NONE;
    ULONGLONG field = 0;
    const UINT status = TakeOctets(a, octets, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_DATETIME;
    const LONGLONG seconds = octets == 4 ? static_cast<LONGLONG>(field) : static_cast<LONGLONG>(field >> 32);
    const LONGLONG units = octets == 4 ? 0 : static_cast<LONGLONG>(field & 0xFFFFFFFF);
    a.value.Assign(static_cast<LONGLONG>(field), octets * 8, TD_UNSIGNED);
    CQorDateTime stamp;
    // Whole days come from the division by 86400, and the rest is added to the time part. 31622400
    // seconds are 366 days, which is 2001-01-01 because 2000 was a leap year. If either check
    // fails, the raw value is still delivered, only without a stamp.
    if (units / 10 < 86400000LL &&
        BuildLineDateFromDays(kRefYear, 1, 1, seconds / 86400, (seconds % 86400) * 1000 + units / 10, stamp))
        a.value.SetTimeStamp(stamp, a.functionCode == 4 ? TSK_DATE : TSK_DATETIME_MS);
    a.key = PointKey();
    a.key.part[PointKey::PointType] = PT_POINT;
    return status;
}

UINT CProtocolAsynchSC541::EncodeDateTime(ElementEncodeArgs& a) {
    // Date and time of day come from one reading, so a field composed just at midnight does not
    // join the old day to the new time.
    const SYSTEMTIME t = RtuClock();
    if (FunctionOf(a) == 4) return PutField(a, 32, static_cast<ULONGLONG>(SecondsToDay(t)) & 0xFFFFFFFF);
    if (FunctionOf(a) == 8 || FunctionOf(a) == 10)
        return PutField(a, 64,
                        (static_cast<ULONGLONG>(SecondsToDay(t)) << 32) | static_cast<ULONGLONG>(MsOfDay(t) * 10));
    // Zero reports that nothing was encoded for the other functions, matching the decoder, which
    // takes no octets for them.
    return 0;
}

CProtocolAsynchSC55::CProtocolAsynchSC55() {
    // These two settings are all that separates the 5.5 exception layout and group handling from
    // 5.4.1. The methods that read them are shared.
    m_changeBit = 2;
    m_nibbleGroups2527 = true;
    SetStatusCaptions(m_rtuStatusCaptions, {{0x01, kReset},
                                            {0x02, kClock},
                                            {0x04, kStatusSoe},
                                            {0x08, kSoeOver},
                                            {0x10, kScBug},
                                            {0x20, kPaFrz},
                                            {0x40, kError}});
}

UINT CProtocolAsynchSC55::DecodeSoeException(ElementDecodeArgs& a) { return CProtocolAsynchSC::DecodeSoeException(a); }
UINT CProtocolAsynchSC55::DecodeDateTime(ElementDecodeArgs& a) { return CProtocolAsynchSC::DecodeDateTime(a); }
UINT CProtocolAsynchSC55::EncodeSoeException(ElementEncodeArgs& a) { return CProtocolAsynchSC::EncodeSoeException(a); }
UINT CProtocolAsynchSC55::EncodeDateTime(ElementEncodeArgs& a) { return CProtocolAsynchSC::EncodeDateTime(a); }

// ---- 6.0 -------------------------------------------------------------------------------------

CProtocolAsynchSC60::CProtocolAsynchSC60() {
    SetStatusCaptions(m_rtuStatusCaptions, {{0x01, kReset},
                                            {0x02, kClock},
                                            {0x04, kStatusSoe},
                                            {0x08, kSoeOver},
                                            {0x10, kScBug},
                                            {0x20, kPaFrz},
                                            {0x40, kError}});
}

void CProtocolAsynchSC60::ResetLinkState() {
    CProtocolAsynchSC::ResetLinkState();
    // With no base held, the next event item is read as a time base. Dropping the last date also
    // keeps EncodeDateTime from repeating one received before the reset.
    m_timeBaseHeld = false;
    m_lastDateHeld = false;
}

LONGLONG CProtocolAsynchSC60::DecodeComponentValue(CQorTypeData& value, int direction, int component, ULONGLONG raw,
                                                   DWORD mask, int format) {
    // Only the one's complement applies, and for function 13 only to the
    // group and the point of a response.
    const int function = direction == 1 ? m_responseFunction : m_requestFunction;
    bool complement;
    if (function == 13)
        complement = direction == 1 && (component == 1 || component + 1 == m_pointSpcl);
    else
        complement = (direction == 0 && (format & 0x200)) || (direction == 1 && (format & 0x100));
    // The complement is undone before the base interprets the bits, and the mask keeps the result
    // inside the component: with mask 0xFF, raw 0xFA becomes 5. The format bits 0xF00 are then
    // removed so that the base does not act on them.
    if (complement) raw = mask & ~raw;
    return CProtocolAsynchSC::DecodeComponentValue(value, direction, component, raw, mask, format & ~0xF00);
}

DWORD CProtocolAsynchSC60::EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format) {
    // The reverse order of decoding: the base encodes first and the complement is applied to the
    // finished bits. The conditions must stay equal to those in DecodeComponentValue, or a value
    // sent would not be read back.
    DWORD code = CProtocolAsynchSC::EncodeComponentValue(direction, component, value, mask, format & ~0xF00);
    const int function = direction == 1 ? m_responseFunction : m_requestFunction;
    bool complement;
    if (function == 13)
        complement = direction == 1 && (component == 1 || component + 1 == m_pointSpcl);
    else
        complement = (direction == 0 && (format & 0x200)) || (direction == 1 && (format & 0x100));
    if (complement) code = mask & ~code;
    return code;
}

UINT CProtocolAsynchSC60::DecodeData(ElementDecodeArgs& a) {
    const UINT status = CProtocolAsynchSC::DecodeData(a);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    // In function 13 this element holds the complement of a value, so it is turned back before
    // display: 0xFE is shown as 1. This waits for a complete value, because a partial one must not
    // be inverted.
    if (a.functionCode == 13 && a.elementNumber == 5 && a.element && a.element->GetFlags() == 1)
        a.value.Assign(static_cast<LONGLONG>(~static_cast<DWORD>(a.value.GetValue()) & 0xFF), 8, TD_UNSIGNED);
    return status;
}

UINT CProtocolAsynchSC60::EncodeData(ElementEncodeArgs& a) {
    if (FunctionOf(a) == 13 && a.elementNumber == 5 && a.element && a.element->GetFlags() == 1) {
        // The complement of the value the request carried.
        LONG asked = 0;
        const int index = m_valueSpcl - 1;
        // The list may be absent or too short, or the entry may be unset. In those cases the value
        // counts as 0 and 0xFF is sent. A request that carried 5 is answered with 0xFA.
        if (a.specialValues && index >= 0 && static_cast<size_t>(index) < a.specialValues->size() &&
            (*a.specialValues)[static_cast<size_t>(index)] != NOT_SET)
            asked = (*a.specialValues)[static_cast<size_t>(index)];
        return PutField(a, WordBits(), ~static_cast<DWORD>(asked) & 0xFF);
    }
    return CProtocolAsynchSC::EncodeData(a);
}

UINT CProtocolAsynchSC60::DecodeDigitalException(ElementDecodeArgs& a) { return DecodeMcdException(a); }

// Three octets: the slot, six states and six change flags. Octets 02 83 01 describe points 12 to
// 17, with the first two set and the first one changed.
UINT CProtocolAsynchSC60::DecodeMcdException(ElementDecodeArgs& a) {
    UINT status = 0;
    if (SwitchedToAnalog(a, status)) return status;
    ULONGLONG field = 0;
    status = TakeOctets(a, 3, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_XMCD;
    AssignMcd(a.value, static_cast<DWORD>((field >> 8) & 0x3F), static_cast<DWORD>(field & 0x3F), 6);
    PointIdentity(a, PT_MCD, static_cast<LONG>(((field >> 16) & 0xFF) * 6));
    // The record has no group of its own, so the key gets this code after PointIdentity has copied
    // the message's identity.
    a.key.part[PointKey::GroupCode] = kGroupXrf;
    a.displayFlags |= kDisplayOwnIdentity;
    ++m_mcdCount;
    return status;
}

namespace {

// Three octets of a 6.0 exception: the slot, then two 6-bit fields.
ULONGLONG Sc60Record(LONG slot, DWORD second, DWORD third) {
    // The slot alone is cut to an octet here. Callers must pass the other two already limited to
    // eight bits, or they would spill into the octet above.
    return (static_cast<ULONGLONG>(static_cast<DWORD>(slot) & 0xFF) << 16) | (static_cast<ULONGLONG>(second) << 8) |
           third;
}

}  // namespace

UINT CProtocolAsynchSC60::EncodeDigitalException(ElementEncodeArgs& a) {
    const DWORD addl = a.element ? static_cast<DWORD>(a.element->GetAddl().GetInt64()) : 0;
    const UINT status = PutField(a, 24,
                                 Sc60Record(PointParam(a) + m_digitalCount,
                                            0x80 | (static_cast<DWORD>(a.elementValue) & 0x3F), addl & 0x3F));
    if (a.callNumber == 0 && status != 0) m_digitalCount += 1;
    return status;
}

UINT CProtocolAsynchSC60::EncodeMcdException(ElementEncodeArgs& a) {
    const DWORD addl = a.element ? static_cast<DWORD>(a.element->GetAddl().GetInt64()) : 0;
    const UINT status = PutField(a, 24,
                                 Sc60Record(PointParam(a) + m_mcdCount,
                                            0x80 | (static_cast<DWORD>(a.elementValue) & 0x3F), addl & 0x3F));
    if (a.callNumber == 0 && status != 0) ++m_mcdCount;
    return status;
}

bool CProtocolAsynchSC60::DecodeDate(ULONGLONG field, CQorDateTime& out) const {
    // The 48 bits are 32 bits of seconds followed by 16 bits of tenths of a millisecond, so a low
    // part of 5000 means 500 ms. A false result means that the fields make no date.
    const LONGLONG seconds = static_cast<LONGLONG>((field >> 16) & 0xFFFFFFFF);
    const LONGLONG ms = static_cast<LONGLONG>(field & 0xFFFF) / 10;
    return BuildLineDateFromDays(kRefYear, 1, 1, seconds / 86400, (seconds % 86400) * 1000 + ms, out);
}

ULONGLONG CProtocolAsynchSC60::EncodeClock() const {
    const SYSTEMTIME t = RtuClock();
    const ULONGLONG seconds = static_cast<ULONGLONG>(SecondsToDay(t) + MsOfDay(t) / 1000);
    // The low part is at most 999 times 10, or 9990, and so stays inside its 16 bits below the
    // seconds.
    return ((seconds & 0xFFFFFFFF) << 16) | static_cast<ULONGLONG>(t.wMilliseconds * 10);
}

UINT CProtocolAsynchSC60::DecodeDateTime(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeOctets(a, 6, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    // The raw octets are kept rather than the converted date, so that EncodeDateTime can send back
    // exactly what arrived, even if it made no valid date.
    m_lastDate[0] = static_cast<DWORD>(field >> 16);
    m_lastDate[1] = static_cast<DWORD>(field & 0xFFFF);
    m_lastDateHeld = true;
    a.kind = ET_DATETIME;
    a.value.Assign(static_cast<LONGLONG>(field), 48, TD_UNSIGNED);
    CQorDateTime stamp;
    if (DecodeDate(field, stamp)) a.value.SetTimeStamp(stamp, TSK_DATETIME_MS);
    a.key = PointKey();
    a.key.part[PointKey::PointType] = PT_POINT;
    return status;
}

UINT CProtocolAsynchSC60::EncodeDateTime(ElementEncodeArgs& a) {
    // Function 25 with element value 1 repeats the last date received. Before one has arrived
    // since the link was reset, the current clock goes out instead.
    if (FunctionOf(a) == 25 && a.elementValue == 1 && m_lastDateHeld)
        return PutField(a, 48, (static_cast<ULONGLONG>(m_lastDate[0]) << 16) | (m_lastDate[1] & 0xFFFF));
    return PutField(a, 48, EncodeClock());
}

// Events come in groups: one six-octet time base, then records of three octets that share it. Here
// m_record tells whether the base is being gathered. The base is held from one item to the next
// until a record closes the group or the link is reset.
UINT CProtocolAsynchSC60::DecodeSoeException(ElementDecodeArgs& a) {
    if (AtItemStart()) m_record = m_timeBaseHeld ? kUndecided : kTimeBase;
    ULONGLONG field = 0;
    if (m_record == kTimeBase) {
        const UINT status = TakeOctets(a, 6, field);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        m_timeBaseHeld = DecodeDate(field, m_timeBase);
        // A null base makes the validity test further down fail, so the events of such a group are
        // delivered without a time stamp.
        if (!m_timeBaseHeld) m_timeBase = CQorDateTime::Null();
        m_timeBaseHeld = true;  // a base that is no date still opens the group
        // Without this change the next octet would again be gathered as part of a time base.
        m_record = kUndecided;
        return BA_NEED_UNIT;  // the base is no value: the next octet starts the first event
    }
    const UINT status = TakeOctets(a, 3, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_MCD;
    const DWORD third = static_cast<DWORD>(field & 0xFF);
    // States are in the third octet and changes in the second, the reverse of the 6.0 exception
    // record, because bit 7 of the third octet serves as the end mark here.
    AssignMcd(a.value, third & 0x3F, static_cast<DWORD>((field >> 8) & 0x3F), 6);
    if (m_timeBase.GetStatus() == COleDateTime::valid) a.value.SetTimeStamp(m_timeBase, TSK_DATETIME_MS);
    PointIdentity(a, PT_MCD, static_cast<LONG>(((field >> 16) & 0xFF) * 6));
    a.key.part[PointKey::GroupCode] = kGroupSoe;
    a.displayFlags |= kDisplayOwnIdentity;
    if (third & 0x80) m_timeBaseHeld = false;  // the group ends
    ++m_mcdCount;
    return status;
}

UINT CProtocolAsynchSC60::EncodeSoeException(ElementEncodeArgs& a) {
    const DWORD addl = a.element ? static_cast<DWORD>(a.element->GetAddl().GetInt64()) : 0;
    if (FunctionOf(a) != 4) {
        const UINT status = PutField(a, 24,
                                     Sc60Record(PointParam(a) + m_mcdCount,
                                                0x80 | (static_cast<DWORD>(a.elementValue) & 0x3F), addl & 0x3F));
        if (a.callNumber == 0 && status != 0) ++m_mcdCount;
        return status;
    }
    // Function 4: the group's time base goes before its first event, six
    // octets written on the first six calls, each asking for one more.
    constexpr int kBaseOctets = 6;
    // The base belongs to the group, so only the first event sends it. BA_UNEVEN is added on each
    // of these calls, the sixth included, because the event's own octets still have to follow.
    if (a.pointIndex == 0 && a.callNumber < kBaseOctets) return PutField(a, 48, EncodeClock()) | BA_UNEVEN;
    ElementEncodeArgs event = a;
    // PutField has to see the event as starting at call 0. For the first event, calls 6, 7 and 8
    // become 0, 1 and 2; later events have no base before them and keep their own numbers.
    event.callNumber = a.pointIndex == 0 ? a.callNumber - kBaseOctets : a.callNumber;
    // Bit 7 of the third octet closes the group: only its last event sets
    // it, so that the events after the first keep the group's time base.
    const bool last = !a.element || a.element->GetCount() <= 0 || a.pointIndex + 1 >= a.element->GetCount();
    // Changes go second and states third, as DecodeSoeException reads them. A missing element or a
    // count that is not positive is treated as the last event, so the group is still closed.
    const UINT status = PutField(event, 24,
                                 Sc60Record(PointParam(a) + m_mcdCount, addl & 0x3F,
                                            (last ? 0x80 : 0) | (static_cast<DWORD>(a.elementValue) & 0x3F)));
    // PutField wrote into the copy, so the octet must be carried back to the caller's arguments.
    a.outWord = event.outWord;
    // The shifted call number is tested, since a.callNumber is already 6 when the first event's
    // record begins and that event would never be counted.
    if (event.callNumber == 0 && status != 0) ++m_mcdCount;
    return status;
}
