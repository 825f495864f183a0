/*
 * Frames, decodes, encodes and displays PG&E exchanges by overriding steps of CProtocolAsynch.
 * Framing first sets the length field's place for the direction, then leaves the work to the base
 * class. The decoders take a field with TakeBits, return early while it is incomplete, and only
 * then build the value and point key and move a running counter; the encoders move the same
 * counters after PutField. These counters, the length field's place and the pending change event
 * are state of the object, so results depend on the order of calls.
 */
#include "protocols/pge/protocol_pge.h"

#include <algorithm>
#include <memory>

#include "core/component.h"
#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/pge/pge_strings.h"

namespace {

CKTProtoFactory<CProtocolAsynchPGE, CProtocolAsynchPGE::kProtocolId> s_pgeFactory;

// Both flag bits of the control octet. Matching leaves them out and FormatConstant shows them,
// each through this mask.
constexpr DWORD kControlFlags = 0xC0;
constexpr int kControlElement = 2;

// The request's values: those of the request being answered when there are
// any, else the frame's own (a decoded response holds its request's).
const ValueList& RequestValues(const ValueList& values, const ValueList& specialValues) {
    return specialValues.empty() ? values : specialValues;
}

// Time fields of seven octets, the 16-bit parameter 4 and the base class's time display all hang
// on this test, so adding a function here changes the three together.
bool IsTimeFunction(int function) {
    return function == CProtocolAsynchPGE::kTimeSync || function == CProtocolAsynchPGE::kTimeSyncLong;
}

}  // namespace

// Loads the captions once and sets up the bit layouts that the Format methods use later. The
// string table must hold the PG&E texts by then, so no object of this class should be built during
// static initialisation.
CProtocolAsynchPGE::CProtocolAsynchPGE() {
    m_security = std::make_unique<CSecurityCRC16>();
    m_portCaption = CStringTable::Load(pge_strings::kPort);
    m_eventCaption = CStringTable::Load(pge_strings::kEventType);
    m_raiseFormat = CStringTable::Load(pge_strings::kRaiseFormat);
    m_lowerFormat = CStringTable::Load(pge_strings::kLowerFormat);
    m_requestFlags.SetField(6, pge_strings::kAckFlag, 0x40, FM_FLAG);
    m_requestFlags.SetField(7, pge_strings::kEna, 0x80, FM_FLAG);
    m_responseFlags.SetField(6, pge_strings::kNop, 0x40, FM_FLAG);
    m_responseFlags.SetField(7, pge_strings::kRst, 0x80, FM_FLAG);
    m_rtuStatus.SetField(2, pge_strings::kAck, 0x04, FM_FLAG);
    m_rtuStatus.SetField(3, pge_strings::kError, 0x08, FM_FLAG);
    m_rtuStatus.SetField(7, pge_strings::kNotConfigured, 0x80, FM_FLAG);
    m_portStatus.SetField(0, pge_strings::kPortStatusChoices, 3, FM_CHOICE);
    m_eventCount.SetField(0, pge_strings::kCount, 0xFF, FM_NUMBER);
    // One octet is split in two: 0x83 is 3 sets in the low seven bits, with bit 7 choosing "More".
    m_eventSets.SetField(0, pge_strings::kSets, 0x7F, FM_NUMBER);
    m_eventSets.SetField(1, pge_strings::kMoreChoices, 0x80, FM_CHOICE);
}

CProtocolAsynchPGE::~CProtocolAsynchPGE() = default;

CString CProtocolAsynchPGE::CheckCodeName() { return "CRC"; }

// Two octets of day and one each of hour, minute and second make 5; two octets of milliseconds
// make 7. Decoder and encoder both size the field here, so they can't disagree.
int CProtocolAsynchPGE::TimeOctets(int functionCode) { return IsTimeFunction(functionCode) ? 7 : 5; }

// The base class computes the mask first, as this only takes bits away from it: 0xFF becomes 0x3F
// for the control element. Without this, a frame that differs only in its flags would not match
// its template.
void CProtocolAsynchPGE::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                          ComponentList& components, const ValueList& values,
                                          const ValueList& specialValues) {
    CProtocolAsynch::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    if (elementNumber == kControlElement) element.SetMatchMask(element.GetMatchMask() & ~kControlFlags & 0xFF);
}

// The bias is the part of the frame the length does not count: the header up to and including the
// length octet, plus two octets of CRC. That is 6 + 2 = 8 for a request and 7 + 2 = 9 for a
// response. The members keep the last direction's values, so place them anew before each use.
void CProtocolAsynchPGE::PlaceLengthField(int direction) {
    m_lenLoc = direction == 1 ? 7 : 6;
    m_lenBias = direction == 1 ? 9 : 8;
}

// The base class reads the length through m_lenLoc and m_lenBias, so the direction must be placed
// before it is called.
FrameStatus CProtocolAsynchPGE::GetFrameLength(const CQorBitArray& records, BOOL& complete, int start,
                                               CKTExchange* exchange, ComponentList& components,
                                               const ValueList& values, int direction, CKTMessage& message,
                                               int& length) {
    PlaceLengthField(direction);
    return CProtocolAsynch::GetFrameLength(records, complete, start, exchange, components, values, direction, message,
                                           length);
}

int CProtocolAsynchPGE::WriteLengthField(WordList& words, int length, int functionCode, int prefixWords,
                                         CKTExchange& exchange, const ValueList& values, ComponentList& components,
                                         const ValueList& specialValues, int direction) {
    // The caller counted the length with the bias in force before; the
    // direction's own bias replaces it.
    const LONG before = m_lenBias;
    PlaceLengthField(direction);
    // The frame's total stays the same: a length of 4 counted with bias 8 means 12 octets, which
    // for a response is 4 + 8 - 9 = 3.
    length += before - m_lenBias;
    return CProtocolAsynch::WriteLengthField(words, length, functionCode, prefixWords, exchange, values, components,
                                             specialValues, direction);
}

// Runs after the base class so that its layout is replaced, not the other way round. The shifts
// put the high octet in the first word: 0x1234 travels as 0x12, then 0x34.
void CProtocolAsynchPGE::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                         int componentNumber, CKTComponent& component) {
    CProtocolAsynch::AdjustComponent(direction, elementNumber, element, componentNumber, component);
    if (AdjustsComponent(direction, elementNumber, element, componentNumber)) {
        component.m_wordsPer = 2;
        component.m_mask = 0xFFFF;
        component.m_shift = {8, 0};
    }
}

// The function comes from the member for the direction, so that member must already hold the
// current frame's function.
bool CProtocolAsynchPGE::AdjustsComponent(int direction, int, const CKTExchangeElement&, int componentNumber) {
    const LONG function = direction == 1 ? m_responseFunction : m_requestFunction;
    return componentNumber == kParamFirst && IsTimeFunction(function);
}

// The read's first point replaces the configured number and is not added to it. It counts only if
// some element of the exchange carries that parameter and a value is known; elements other than
// analogs keep the configured number.
int CProtocolAsynchPGE::GetFirstPointNumber(int firstPoint, int, const CKTExchange& exchange,
                                            const CKTExchangeElement& element, int, int, const ValueList& values) {
    if (element.GetType() != ET_ANALOG) return firstPoint;
    const bool carried = std::any_of(exchange.GetElements().begin(), exchange.GetElements().end(),
                                     [](const CKTExchangeElement& e) { return e.HasValueBit(kParamFirst) != 0; });
    const LONG first = ValueAt(values, kParamFirst);
    return carried && first != NOT_SET ? static_cast<int>(first) : firstPoint;
}

// Gives 1 when there are no request values or the element goes to the RTU, and 0 for other element
// types, other functions, or a range that is unset or reversed. Otherwise the range is inclusive:
// first 3 and last 10 give 8 points.
int CProtocolAsynchPGE::GetPointCount(int functionCode, const CKTExchange&, const CKTExchangeElement& element, int, int,
                                      const ValueList& values, const ComponentList&, const ValueList& specialValues) {
    const ValueList& request = RequestValues(values, specialValues);
    if (request.empty() || element.GetFlags() == DIRC_TO_RTU) return 1;
    const int type = element.GetType();
    if ((type != ET_ANALOG && type != ET_DIGITAL) || functionCode != kReadPoints) return 0;
    const LONG first = ValueAt(request, kParamFirst);
    const LONG last = ValueAt(request, kParamLast);
    if (first == NOT_SET || last == NOT_SET || last < first) return 0;
    // Computed in 64 bits, since the difference of two extreme LONG values would overflow.
    const LONGLONG count = static_cast<LONGLONG>(last) - first + 1;
    // No more points than the length field can count.
    const LONG bits = type == ET_ANALOG ? (m_perAi == 13 ? 16 : m_perAi) : m_perDi;
    // Bits are rounded up to whole octets. A 13-bit analog counts as 16 bits, or 2 octets, so a
    // reply holds at most 255 / 2 = 127 of them and a read of 200 is cut to 127.
    const LONGLONG octets = std::max<LONGLONG>(1, (std::clamp<LONG>(bits, 1, 64) + 7) / 8);
    return static_cast<int>(std::min<LONGLONG>(count, kMaxDataOctets / octets));
}

// Only the 13-bit setting needs its own path; other widths go to the base class. The point is
// numbered by its place in the reply: with a first point of 5, the third analog is 5 + 2 = 7.
UINT CProtocolAsynchPGE::DecodeAnalogPoints(ElementDecodeArgs& a) {
    if (m_perAi != 13) return CProtocolAsynch::DecodeAnalogPoints(a);
    ULONGLONG field = 0;
    const UINT status = TakeBits(16, a.word, field);
    // An incomplete or skipped field must leave before the counter moves, or every later point of
    // the frame would be numbered too high.
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    // The top three bits of the 16-bit field are dropped before the sign is worked out.
    a.value.Assign(DecodeSignedValue(field & 0x1FFF), 13, m_aiType == 7 ? TD_UNSIGNED : TD_SIGNED);
    static const ValueList kNone;
    LONG first = m_firstAiPoint;
    if (a.exchange && a.element)
        first = GetFirstPointNumber(m_firstAiPoint, a.functionCode, *a.exchange, *a.element, a.elementNumber,
                                    a.repetition, a.values ? *a.values : kNone);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_AI;
    // Added as unsigned numbers, so a very large first point wraps instead of overflowing a signed
    // type.
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(static_cast<DWORD>(first) + m_analogCount);
    a.displayFlags |= kDisplayPointValue;
    ++m_analogCount;
    return status;
}

UINT CProtocolAsynchPGE::EncodeAnalogPoints(ElementEncodeArgs& a) {
    if (m_perAi != 13) return CProtocolAsynch::EncodeAnalogPoints(a);
    const UINT status = PutField(a, 16, EncodeSignedValue(a.elementValue));
    // Counts the point only on call 0 and only if PutField reported something, so further calls
    // for the same field don't count it again.
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

// Shares m_analogCount with the analogs and numbers from the configured first analog point; the
// read's first point is not consulted here.
UINT CProtocolAsynchPGE::DecodePointData(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(16, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.value.Assign(static_cast<LONGLONG>(field & 0xFFFF), 16, TD_UNSIGNED);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_POINT;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(static_cast<DWORD>(m_firstAiPoint) + m_analogCount);
    a.displayFlags |= kDisplayPointValue;
    ++m_analogCount;
    return status;
}

UINT CProtocolAsynchPGE::EncodePointData(ElementEncodeArgs& a) {
    const UINT status = PutField(a, 16, static_cast<ULONGLONG>(a.elementValue) & 0xFFFF);
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

// Builds the field so that octet 0 is the first on the line in either gathering order: 0x12, 0x34
// become 0x3412 when the least significant octet goes first, else 0x1234. The result has room for
// 8 octets; the callers pass 7 at most.
ULONGLONG CProtocolAsynchPGE::PackOctets(const BYTE* octets, int count) const {
    ULONGLONG field = 0;
    for (int i = 0; i < count; ++i) {
        const int at = m_accumulator.m_lsbFirst ? i : count - 1 - i;
        field |= static_cast<ULONGLONG>(octets[i]) << (8 * at);
    }
    return field;
}

// The exact inverse of PackOctets. Decoders can then index octets in line order without knowing
// how the accumulator gathered them.
void CProtocolAsynchPGE::UnpackOctets(ULONGLONG field, BYTE* octets, int count) const {
    for (int i = 0; i < count; ++i) {
        const int at = m_accumulator.m_lsbFirst ? i : count - 1 - i;
        octets[i] = static_cast<BYTE>(field >> (8 * at));
    }
}

// Works in two stages. The first two octets give the point, state and change; if they announce a
// count octet, the event is parked in the pending members and finished by the call for the third
// octet. That call must come next, as another counted event overwrites the pending one.
UINT CProtocolAsynchPGE::DecodeMcdException(ElementDecodeArgs& a) {
    if (a.wordsTaken >= 2) {
        // The count octet of the event read before.
        a.value = m_pendingEvent;
        a.value.SetAttribute2(a.word & 0xFF);
        a.key = m_pendingKey;
        a.displayFlags = m_pendingFlags;
        return BA_EMPTY;
    }
    ULONGLONG field = 0;
    const UINT status = TakeBits(16, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    BYTE o[2];
    UnpackOctets(field, o, 2);
    const ULONGLONG state = o[1] & 1u;
    const ULONGLONG change = (o[1] >> 1) & 1u;
    // The state stays in bit 0 and the change flag goes to bit 32, which keeps the two apart in
    // one value.
    a.value.Assign(static_cast<LONGLONG>((change << 32) | state), 2, TD_BITS);
    static const ValueList kNone;
    LONG first = m_firstDiPoint;
    if (a.exchange && a.element)
        first = GetFirstPointNumber(m_firstDiPoint, a.functionCode, *a.exchange, *a.element, a.elementNumber,
                                    a.repetition, a.values ? *a.values : kNone);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_MCD;
    // The point number is 12 bits: the first octet and the high nibble of the second. Octets 0x02
    // 0x35 give 2 * 16 + 3 = 35, plus the first point; the low nibble 5 means state 1, no change,
    // and a count to follow.
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(static_cast<DWORD>(o[0]) * 16 + (o[1] >> 4) + first);
    a.displayFlags |= kDisplayPointValue | kDisplayOwnIdentity;
    // Counted here, once per event; the count octet's call does not count again.
    ++m_mcdCount;
    if (o[1] & 0x04) {
        // A count octet follows: the value is complete with it.
        m_pendingEvent = a.value;
        m_pendingKey = a.key;
        m_pendingFlags = a.displayFlags;
        return BA_NEED_UNIT;
    }
    return status;
}

// Numbers successive events upwards from the point parameter, whose index m_pointSpcl holds
// counted from 1. Point 35 with value 5 and the change bit set becomes 0x02, 0x37 and a count
// octet of 0.
UINT CProtocolAsynchPGE::EncodeMcdException(ElementEncodeArgs& a) {
    static const ValueList kNone;
    int maskBits = 0;
    const LONG param =
        GetParamValue(m_pointSpcl - 1, a.values ? *a.values : kNone, a.components ? *a.components : ComponentList(),
                      a.specialValues ? *a.specialValues : kNone, maskBits);
    const DWORD point = static_cast<DWORD>(param) + static_cast<DWORD>(m_mcdCount);
    const DWORD value = static_cast<DWORD>(a.elementValue);
    // The change flag comes from bit 0 of the element's match mask, not from the value; the mask
    // 0x0D below clears the value's own bit 1 to make room for it.
    const DWORD change = a.element ? (a.element->GetMatchMask() & 1u) : 0u;
    const bool counted = (value & 0x04) != 0;
    const BYTE o[3] = {static_cast<BYTE>(point >> 4),
                       static_cast<BYTE>(((point & 0x0F) << 4) | (change << 1) | (value & 0x0D)), 0};
    const int count = counted ? 3 : 2;
    const UINT status = PutField(a, 8 * count, PackOctets(o, count));
    if (a.callNumber == 0 && status != 0) ++m_mcdCount;
    return status;
}

// The line carries no year, so the PC's local year is used to turn the day of the year into a
// date. A stamp from just before New Year that is decoded after it therefore gets the new year.
UINT CProtocolAsynchPGE::DecodeDateTime(ElementDecodeArgs& a) {
    const int octets = TimeOctets(a.functionCode);
    ULONGLONG field = 0;
    const UINT status = TakeBits(static_cast<UINT>(8 * octets), a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    BYTE o[7] = {};
    UnpackOctets(field, o, octets);
    // Three BCD digits over two octets: 0x01 0x23 is day 123.
    const int day = BcdToInt((static_cast<ULONGLONG>(o[0]) << 8) | o[1], 3);
    const int hour = BcdToInt(o[2], 2);
    const int minute = BcdToInt(o[3], 2);
    const int second = BcdToInt(o[4], 2);
    // The milliseconds are plain binary, high octet first: 0x01 0xF4 is 500. The short form has
    // none and gives 0.
    const int ms = octets == 7 ? (o[5] << 8) | o[6] : 0;
    SYSTEMTIME now;
    GetLocalTime(&now);
    CQorDateTime stamp;
    a.kind = ET_DATETIME;
    if (BuildLineDateFromDayOfYear(now.wYear, day, hour, minute, second, ms, stamp)) {
        a.value.Assign(static_cast<LONGLONG>(field), 8 * octets, TD_BITS);
        a.value.SetTimeStamp(stamp, 0);
    } else {
        // Keeps the raw field when the digits make no valid date, so that FormatDateTime can still
        // show what was received.
        MarkRefusedLineTime(a.value, field, 8 * octets);
    }
    a.key = PointKey();
    a.key.part[PointKey::PointType] = PT_POINT;
    return BA_EMPTY;
}

UINT CProtocolAsynchPGE::EncodeDateTime(ElementEncodeArgs& a) {
    const int octets = TimeOctets(a.functionCode);
    RtuClockOverrides overrides = m_rtuClock;
    // Changes the local copy only; m_rtuClock keeps its own year setting.
    overrides[RC_YEAR] = -1;  // the year is always the clock's
    const SYSTEMTIME clock = RtuClockNow(overrides);
    // Days are counted from 1, so January 1 needs the added one.
    const LONGLONG day = LineDaysSince(clock, clock.wYear, 1, 1) + 1;
    const ULONGLONG bcdDay = IntToBcd(static_cast<ULONGLONG>(day), 3);
    const BYTE o[7] = {static_cast<BYTE>(bcdDay >> 8),
                       static_cast<BYTE>(bcdDay),
                       static_cast<BYTE>(IntToBcd(clock.wHour, 2)),
                       static_cast<BYTE>(IntToBcd(clock.wMinute, 2)),
                       static_cast<BYTE>(IntToBcd(clock.wSecond, 2)),
                       static_cast<BYTE>(clock.wMilliseconds >> 8),
                       static_cast<BYTE>(clock.wMilliseconds)};
    // The octets are in line order with the milliseconds last, so packing only the first 5 leaves
    // them out for the short form.
    return PutField(a, 8 * octets, PackOctets(o, octets));
}

// Replaces just the default format 0 of the point number; a format chosen explicitly passes
// through.
void CProtocolAsynchPGE::AppendPointIdPart(CString& text, const PointKey& key, int part, int displayFormat) {
    if (part == PointKey::PointNumber && displayFormat == 0) displayFormat = 3;
    CProtocolAsynch::AppendPointIdPart(text, key, part, displayFormat);
}

// Shows the count octet that DecodeMcdException stored as the second attribute. Events without
// one, and other point types, get an empty text.
void CProtocolAsynchPGE::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) {
    text.Empty();
    if (value.HasAttribute2() && key.Get(PointKey::PointType) == PT_MCD)
        text = m_eventCount.Format(static_cast<DWORD>(value.GetAttribute2()), ':');
}

// For parameters, the key's point number holds a bit, 1 shifted by the parameter's index, so the
// control octet is 1 << 2 = 4. The base text is made first, as the flags are appended to it while
// the raise/lower text replaces it.
FieldLayout CProtocolAsynchPGE::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const FieldLayout result = CProtocolAsynch::FormatConstant(text, f);
    if (!f.message) return result;
    const DWORD parameter = static_cast<DWORD>(f.key.Get(PointKey::PointNumber));
    const DWORD v = static_cast<DWORD>(f.value.GetValue());
    if (parameter == (1u << kParamControl) && (v & kControlFlags)) {
        // Channel 1 holds responses, where the same two bits have other names: 0xC0 is ACK and ENA
        // in a request, NOP and RST in a response.
        CString flags = (f.message->GetChannel() == 1 ? m_responseFlags : m_requestFlags).Format(v, ':');
        text += m_captions.separator + "[" + flags + "]";
    }
    if (f.message->GetCode() == kRaiseLower && parameter == (1u << (m_valueSpcl - 1))) {
        text.Empty();
        // The low octet is shown first, each in tenths of a second: 0x32 is 50, "Raise 5.0 sec",
        // and 0xCE is 206 - 256 = -50, "Lower 5.0 sec". Zero reads as a raise of 0.0.
        for (int shift : {0, 8}) {
            // The octet as a signed number: a raise time when not negative.
            const int octet = static_cast<int>((v >> shift) & 0xFF);
            const int c = octet >= 0x80 ? octet - 0x100 : octet;
            CString part;
            part.Format(c >= 0 ? m_raiseFormat.c_str() : m_lowerFormat.c_str(), (c >= 0 ? c : -c) / 10.0);
            text += part + " ";
        }
    }
    return result;
}

FieldLayout CProtocolAsynchPGE::FormatData(CString& text, const FieldFormatArgs& f) {
    if (!f.message || f.message->GetChannel() != 1) return CProtocolAsynch::FormatData(text, f);
    const DWORD v = static_cast<DWORD>(f.value.GetValue());
    // Status flags in the low octet, then two bits per port from bit 8 up. In 0x1204 the flag is
    // Ack, port 1 has 2 (Parity/CRC), port 3 has 1 (No Data) and ports 2 and 4 are OK. This is
    // tested before the function code, so it holds for responses to every function.
    if (f.valueIndex == 3) {
        text.Empty();
        if (v & 0xFF) text = "[" + m_rtuStatus.Format(v & 0xFF, ':') + "] ";
        for (int port = 1; port <= 4; ++port) {
            CString part;
            part.Format("%s %d: %s ", m_portCaption.c_str(), port,
                        m_portStatus.Format((v >> (8 + 2 * (port - 1))) & 3, ':').c_str());
            text += part;
        }
        return FieldLayout::None;
    }
    if (f.message->GetCode() == kEventReport && f.valueIndex == 5) {
        text = m_eventSets.Format(v & 0xFF, ':');
        return FieldLayout::None;
    }
    if (f.message->GetCode() == kEventReport && f.valueIndex == 6) {
        text.Format("%s %d", m_eventCaption.c_str(), static_cast<int>(v));
        return FieldLayout::None;
    }
    return CProtocolAsynch::FormatData(text, f);
}

// A refused time is handled first because its value holds raw octets in place of a time stamp.
// Only the time functions go to the base class; elsewhere the stamp is shown alone, or nothing if
// there is none.
FieldLayout CProtocolAsynchPGE::FormatDateTime(CString& text, const FieldFormatArgs& f) {
    if (IsRefusedLineTime(f.value)) {
        text = RefusedLineTimeText(f.value);
        return FieldLayout::None;
    }
    if (f.message && IsTimeFunction(f.message->GetCode())) return CProtocolAsynch::FormatDateTime(text, f);
    text = f.value.HasTimeStamp() ? f.value.GetTimeStamp().FormatDateTime() : CString();
    return FieldLayout::None;
}
