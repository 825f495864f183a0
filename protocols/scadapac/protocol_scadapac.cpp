/*
 * Decodes, encodes and formats the frames of one asynchronous RTU protocol: start octet, point
 * counts, 16-bit analog values, time-tagged events and the clock. The decoders gather a field over
 * several calls through TakeBits and touch the value and key only once it is complete. Point
 * numbers come from a first number plus running counters held in the object, while a received
 * event carries its own number. Events and clock messages share one time tag, built by TimeTag and
 * read back by DateOfTimeTag. A tag that gives no date is marked as refused, and the formatter
 * then shows it as such.
 */
#include "protocols/scadapac/protocol_scadapac.h"

#include <algorithm>
#include <memory>

#include "core/component.h"
#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/scadapac/scadapac_strings.h"

namespace {

// Nothing refers to this object by name; it is here for the effect of its construction, which ties
// the class to its protocol id.
CKTProtoFactory<CProtocolAsynchSCADAPAC5, CProtocolAsynchSCADAPAC5::kProtocolId> s_scadapacFactory;

using S = CProtocolAsynchSCADAPAC5;

// The {0, 0} pair closes the list, so new entries go before it. A code without an entry is shown
// by FormatConstant with the unknown caption.
const CaptionPair kFunctionNames[] = {
    {S::kModify, scadapac_strings::kModify}, {S::kSet, scadapac_strings::kSet},     {S::kPoll, scadapac_strings::kPoll},
    {S::kSynch, scadapac_strings::kSynch},   {S::kEvent, scadapac_strings::kEvent}, {0, 0},
};

const CaptionPair kTableNames[] = {
    {5, scadapac_strings::kStatus},      {7, scadapac_strings::kSoe},
    {8, scadapac_strings::kAccumulator}, {9, scadapac_strings::kAnalog},
    {10, scadapac_strings::kControl},    {14, scadapac_strings::kSelector},
    {16, scadapac_strings::kDiagnose},   {0, 0},
};

// Tenths of a millisecond in a day.
constexpr ULONGLONG kTicksPerDay = 864000000ULL;
// Points a request can ask for in its count octet... and then some: no
// count beyond what 16 bits of point numbers reach.
constexpr LONG kMaxPoints = 0xFFFF;

}  // namespace

CProtocolAsynchSCADAPAC5::CProtocolAsynchSCADAPAC5() {
    m_security = std::make_unique<CSecurityCRC16_SCADAPAC5>();
    m_serviceCaption = CStringTable::Load(scadapac_strings::kServiceMode);
    m_unknownCaption = CStringTable::Load(scadapac_strings::kUnknown);
    m_functionCaption = CStringTable::Load(scadapac_strings::kFunction);
    m_tableCaption = CStringTable::Load(scadapac_strings::kTable);
    LoadCaptionMap(m_functionNames, kFunctionNames);
    LoadCaptionMap(m_tableNames, kTableNames);
    std::array<UINT, CQorCStringArray::kFields> diagnostic{};
    // The eight ids from kNoDi on must stay consecutive, since bit i takes the caption kNoDi + i.
    for (UINT i = 0; i < 8; ++i) diagnostic[i] = scadapac_strings::kNoDi + i;
    m_diagnosticFlags = CQorCStringArray(diagnostic);
    // Bit 6 (mask 0x40) is set again after the loop as a choice field, so this call has to follow
    // the assignment that would overwrite it.
    m_diagnosticFlags.SetField(6, scadapac_strings::kRemoteLocal, 0x40, FM_CHOICE);
    std::array<UINT, CQorCStringArray::kFields> spare{};
    for (UINT i = 0; i < 8; ++i) spare[i] = scadapac_strings::kNotUsed;
    m_spareFlags = CQorCStringArray(spare);
}

CProtocolAsynchSCADAPAC5::~CProtocolAsynchSCADAPAC5() = default;

CString CProtocolAsynchSCADAPAC5::CheckCodeName() { return "CRC"; }

int CProtocolAsynchSCADAPAC5::GetFramePrefix(int, DWORD& character) {
    character = kStartOctet;
    return 1;
}

// Looks at the first valid word alone: if its low octet is not the start octet the answer is
// NotFound, with no search further on. Invalid words before it are skipped. When the records run
// out first, the answer is MoreData.
FrameStart CProtocolAsynchSCADAPAC5::FindFrameStart(const CQorBitArray& records, int, int& start) {
    int index = 0;
    ReceivedWord w;
    while (ReadNextWord(records, index, w)) {
        if (!w.valid) continue;
        if ((w.word & 0xFF) != kStartOctet) {
            start = 0;
            return FrameStart::NotFound;
        }
        start = index;
        return FrameStart::Found;
    }
    start = 1;
    return FrameStart::MoreData;
}

LONG CProtocolAsynchSCADAPAC5::GetPointParam(const CKTExchange& exchange) {
    const LONG value = exchange.GetValueAt(kParamPoint);
    return value != NOT_SET ? value : ValueAt(m_specialDefaults, kParamPoint);
}

void CProtocolAsynchSCADAPAC5::SetPointParam(CKTExchange& exchange, LONG value) {
    exchange.SetValueAt(kParamPoint, value);
}

// A message value of 0 counts as absent, as NOT_SET does, and the exchange's value is taken
// instead; an exchange value of 0 does stand. With 0 in the message and 12 in the exchange the
// result is 12. Without either, the special default applies, and then 0.
LONG CProtocolAsynchSCADAPAC5::LookupParamValue(int componentNumber, const ValueList& messageValues,
                                                const ValueList& exchangeValues) {
    const LONG message = ValueAt(messageValues, componentNumber);
    if (message != NOT_SET && message != 0) return message;
    LONG value = ValueAt(exchangeValues, componentNumber);
    if (value == NOT_SET) value = ValueAt(m_specialDefaults, componentNumber);
    return value == NOT_SET ? 0 : value;
}

// The first point named among the message's own values takes precedence over the number the caller
// passes in.
int CProtocolAsynchSCADAPAC5::GetFirstPointNumber(int firstPoint, int, const CKTExchange&, const CKTExchangeElement&,
                                                  int, int, const ValueList& values) {
    const LONG first = ValueAt(values, kParamFirst);
    return first != NOT_SET ? static_cast<int>(first) : firstPoint;
}

int CProtocolAsynchSCADAPAC5::GetPointCount(int functionCode, const CKTExchange&, const CKTExchangeElement& element,
                                            int, int, const ValueList& values, const ComponentList&,
                                            const ValueList& specialValues) {
    // Without values to count from, or for an element sent to the RTU, the element is taken once.
    if ((values.empty() && specialValues.empty()) || element.GetFlags() == DIRC_TO_RTU) return 1;
    const int type = element.GetType();
    const bool counted = (type == ET_DATA && functionCode == kSet) || type == ET_ANALOG || type == ET_DIGITAL ||
                         type == ET_PULSE || type == ET_SOE;
    if (!counted) return 0;
    // A special count of 0 is treated like a missing one and gives way to the message's value,
    // then to the default. A count still missing or negative becomes 0.
    LONG n = ValueAt(specialValues, kParamCount);
    if (n == NOT_SET || n == 0) n = ValueAt(values, kParamCount);
    if (n == NOT_SET) n = ValueAt(m_specialDefaults, kParamCount);
    if (n == NOT_SET || n < 0) n = 0;
    n = std::min(n, kMaxPoints);
    // Data and digital elements pack eight points to an octet, so the count is rounded up to
    // octets: 20 points give (20 + 7) / 8 = 3. The other types repeat once per point.
    return type == ET_DATA || type == ET_DIGITAL ? static_cast<int>((n + 7) / 8) : static_cast<int>(n);
}

UINT CProtocolAsynchSCADAPAC5::DecodeAnalogPoints(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(16, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    // Analog types 5 and 7 are unsigned; the rest are signed.
    a.value.Assign(DecodeSignedValue(field), m_perAi, m_aiType == 5 || m_aiType == 7 ? TD_UNSIGNED : TD_SIGNED);
    static const ValueList kNone;
    LONG first = m_firstAiPoint;
    if (a.exchange && a.element)
        first = GetFirstPointNumber(m_firstAiPoint, a.functionCode, *a.exchange, *a.element, a.elementNumber,
                                    a.repetition, a.values ? *a.values : kNone);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_AI;
    // The counter moves on only here, after the incomplete and skipped cases have returned, so a
    // value arriving in pieces takes one number. With a first point of 100, the third value is
    // 102.
    a.key.part[PointKey::PointNumber] = first + m_analogCount++;
    a.displayFlags |= kDisplayPointValue;
    return status;
}

UINT CProtocolAsynchSCADAPAC5::EncodeAnalogPoints(ElementEncodeArgs& a) {
    // The mask cuts the value to the analog width, so the sign bits of a negative number do not
    // spill beyond it. The clamp keeps the width passed to WidthMask within 1 to 64.
    const ULONGLONG raw = EncodeSignedValue(a.elementValue) & CQorTypeData::WidthMask(std::clamp<LONG>(m_perAi, 1, 64));
    const UINT status = PutField(a, 16, raw);
    // Counts a value on its first call only; the calls that send its remaining octets leave the
    // counter alone.
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

// The tag holds days since 1970-01-01 from bit 32 up and tenths of a millisecond since midnight in
// the low 32 bits. One second into 1970-01-02 gives day 1 and 10000 ticks. Clocks before 1970 are
// held at day 0.
ULONGLONG CProtocolAsynchSCADAPAC5::TimeTag(const SYSTEMTIME& clock) {
    const ULONGLONG days = static_cast<ULONGLONG>(std::max<LONGLONG>(0, LineDaysSince(clock, 1970, 1, 1)));
    return (days << 32) | (static_cast<ULONGLONG>(LineMsOfDay(clock)) * 10);
}

bool CProtocolAsynchSCADAPAC5::DateOfTimeTag(ULONGLONG tag, CQorDateTime& out) {
    const ULONGLONG ticks = tag & 0xFFFFFFFFULL;
    // A tick count of a full day or more is no time of day, so the tag is refused. Below that, the
    // division by 10 drops the tenths: 12345 ticks become 1234 ms.
    if (ticks >= kTicksPerDay) return false;
    return BuildLineDateFromDays(1970, 1, 1, static_cast<LONGLONG>(tag >> 32), static_cast<LONGLONG>(ticks / 10), out);
}

// Reads an event in two stages, told apart by the words already taken: first the time tag, then
// the event record. The stamp waits in members, because the event is completed in later calls.
UINT CProtocolAsynchSCADAPAC5::DecodeSoeException(ElementDecodeArgs& a) {
    if (a.wordsTaken < kTimeTagOctets) {
        ULONGLONG tag = 0;
        const UINT status = TakeBits(8 * kTimeTagOctets, a.word, tag);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        m_soeStampGood = DateOfTimeTag(tag, m_soeStamp);
        return BA_NEED_UNIT;  // the event follows in the same element
    }
    ULONGLONG field = 0;
    const UINT status = TakeBits(8 * kEventOctets, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    // Bit 23 is the state and the low 16 bits are the point number: 0x800005 is point 5, on.
    a.value.Assign(static_cast<LONGLONG>((field >> 23) & 1), 1, TD_BITS);
    // An event with a bad time tag is still delivered with its state and point, marked as refused
    // instead of stamped.
    if (m_soeStampGood)
        a.value.SetTimeStamp(m_soeStamp, 0);
    else
        a.value.SetAttribute1(kRefusedLineTime);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_DI;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(field & 0xFFFF);
    a.displayFlags |= kDisplayOwnIdentity;
    return status;
}

UINT CProtocolAsynchSCADAPAC5::EncodeSoeException(ElementEncodeArgs& a) {
    CBitAccumulator& acc = m_accumulator;
    if (a.callNumber == 0) {
        m_soeEventPut = false;
        const SYSTEMTIME clock = RtuClockNow(m_rtuClock);
        return PutField(a, 8 * kTimeTagOctets, TimeTag(clock)) | BA_UNEVEN;
    }
    // Octets of the time tag are still waiting in the accumulator, so they go out before the event
    // is begun.
    if (acc.m_bitCount >= acc.m_unitBits) return PutField(a, 8 * kTimeTagOctets, 0) | BA_UNEVEN;
    if (!m_soeEventPut) {
        m_soeEventPut = true;
        static const ValueList kNone;
        int bits = 0;
        // Successive events take successive numbers: the point parameter plus the events already
        // put.
        const DWORD number = static_cast<DWORD>(GetParamValue(m_pointSpcl - 1, a.values ? *a.values : kNone,
                                                              a.components ? *a.components : ComponentList(),
                                                              a.specialValues ? *a.specialValues : kNone, bits)) +
                             static_cast<DWORD>(m_digitalCount);
        const ULONGLONG field = (number & 0xFFFFu) | ((static_cast<ULONGLONG>(a.elementValue) & 1u) << 23);
        // The event is a new field in the middle of the element, so PutField gets a copy of the
        // arguments with call number 0. The caller's call number stays as it was, and the output
        // word has to be copied back.
        ElementEncodeArgs first = a;
        first.callNumber = 0;
        const UINT status = PutField(first, 8 * kEventOctets, field);
        a.outWord = first.outWord;
        if (status != 0) ++m_digitalCount;
        return status;
    }
    return PutField(a, 8 * kEventOctets, 0);
}

UINT CProtocolAsynchSCADAPAC5::DecodeDateTime(ElementDecodeArgs& a) {
    ULONGLONG tag = 0;
    const UINT status = TakeBits(8 * kTimeTagOctets, a.word, tag);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_DATETIME;
    CQorDateTime stamp;
    if (DateOfTimeTag(tag, stamp)) {
        a.value.Assign(static_cast<LONGLONG>(tag), 64, TD_BITS);
        a.value.SetTimeStamp(stamp, 0);
    } else {
        // The raw tag is kept with the refusal mark, so FormatDateTime can still show what was
        // received.
        MarkRefusedLineTime(a.value, tag, 64);
    }
    a.key = PointKey();
    a.key.part[PointKey::PointType] = PT_POINT;
    return BA_EMPTY;
}

UINT CProtocolAsynchSCADAPAC5::EncodeDateTime(ElementEncodeArgs& a) {
    return PutField(a, 8 * kTimeTagOctets, TimeTag(RtuClockNow(m_rtuClock)));
}

// Values 0 and 5 are shown as caption, name and hex code, so table 14 ends in "(0e)". Value 3 is
// shown in hex without a name, and other indexes go to the base class.
FieldLayout CProtocolAsynchSCADAPAC5::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const int v = static_cast<int>(f.value.GetInt64());
    auto named = [&](const CString& caption, const CaptionMap& names) {
        const auto it = names.find(v);
        text.Format("%s: %s (%02x)", caption.c_str(), (it == names.end() ? m_unknownCaption : it->second).c_str(),
                    static_cast<unsigned>(v));
        return FieldLayout::None;
    };
    switch (f.valueIndex) {
    case 0: return named(m_functionCaption, m_functionNames);
    case 3: text.Format("%s %02x", m_serviceCaption.c_str(), static_cast<unsigned>(v)); return FieldLayout::None;
    case 5: return named(m_tableCaption, m_tableNames);
    default: return CProtocolAsynch::FormatConstant(text, f);
    }
}

FieldLayout CProtocolAsynchSCADAPAC5::FormatData(CString& text, const FieldFormatArgs& f) {
    // The Diagnose reply's two data octets follow the seven header values
    // (the two-octet start counts once).
    if (!f.message || f.message->GetCode() != kSet || (f.valueIndex != 7 && f.valueIndex != 8))
        return CProtocolAsynch::FormatData(text, f);
    const DWORD v = static_cast<DWORD>(f.value.GetValue());
    text = (f.valueIndex == 7 ? m_diagnosticFlags : m_spareFlags).Format(v, ':');
    // With no flag text to show, the result stays empty rather than becoming a bare pair of
    // brackets.
    if (!text.IsEmpty()) text = "[" + text + "]";
    return FieldLayout::None;
}

FieldLayout CProtocolAsynchSCADAPAC5::FormatDateTime(CString& text, const FieldFormatArgs& f) {
    // Refused times must be caught before the base formatter, since DecodeDateTime gave them no
    // time stamp.
    if (IsRefusedLineTime(f.value)) {
        text = RefusedLineTimeText(f.value);
        return FieldLayout::None;
    }
    return CProtocolAsynch::FormatDateTime(text, f);
}
