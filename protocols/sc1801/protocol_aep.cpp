/*
 * Decodes, encodes and formats the AEP frames on top of CProtocolAsynchSC, and carries them over a
 * synchronous line in CProtocolSCAEP. A decoder gathers the octets of one item over successive
 * calls, then fills in its value, its quality attribute and its point key; the formatters read
 * that attribute back as text. The encoders pack matching layouts from the exchange parameters and
 * advance counters that number successive points. On the synchronous line HuntStartBit must find
 * the character boundary before ExtractCharacter can cut characters, and FindFrameStart then
 * checks the two leading SYN.
 */
#include "protocols/sc1801/protocol_aep.h"

#include <time.h>

#include <algorithm>
#include <bit>

#include "core/date_time.h"
#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/sc1801/sc1801_strings.h"

using namespace sc1801_strings;

namespace {

CKTProtoFactory<CProtocolAsynchSCAEP, CProtocolAsynchSCAEP::kProtocolId> s_aepFactory;
CKTProtoFactory<CProtocolSCAEP, CProtocolSCAEP::kProtocolId> s_aepSynchFactory;

// Kind of the exception record being read. It stays undecided through the first octet, a point
// number in both kinds, until the mark in the second octet settles it.
enum Record { kUndecided = 0, kAnalogRecord = 1, kDigitalRecord = 2 };

// Functions whose frames the layouts single out.
enum AepFunction {
    kPulseInverted = 12,  // pulse control with its top value bit inverted
    kConfigure = 16,      // gain factor or input configuration codes
    kShortTime = 35,      // a time without its time-zone octet at element 5
    kPulseDurationFunction = 38,
    kSecurityPoints = 39,  // the point advances with each repetition
    kShortAnalogControl = 51,
    kPointCounts = 60,
};

// The status captions of every AEP RTU, built once.
const CQorCStringArray& AepStatusCaptions() {
    static const CQorCStringArray captions = [] {
        CQorCStringArray c;
        const std::pair<DWORD, UINT> bits[] = {{0x01, kReset}, {0x02, kDataError}, {0x04, kReserved}, {0x08, kCrc},
                                               {0x10, kRam},   {0x20, kCpu},       {0x40, kAdc}};
        UINT field = 0;
        for (const auto& [mask, id] : bits) c.SetField(field++, id, mask, FM_FLAG);
        return c;
    }();
    return captions;
}

// The raw character of a message value's first span; false when it has none.
bool FirstRawCharacter(const CKTMessage& message, int valueIndex, DWORD& raw) {
    int first = 0;
    int count = 0;
    // Without a span, raw keeps what the caller put there. FormatConstant relies on this and loads
    // a fallback before the call.
    if (!message.GetValueExtra(static_cast<UINT>(valueIndex), first, count) || count <= 0) return false;
    int low = 0, high = 0, flags = 0;
    if (!message.GetSpan(static_cast<UINT>(first), low, high, flags)) return false;
    raw = static_cast<DWORD>(low);
    return true;
}

}  // namespace

CProtocolAsynchSCAEP::CProtocolAsynchSCAEP() {
    m_digitalQuality.SetFieldChoices(0, kQuality, kValidInvalid, 0x01, FM_CHOICE);
    m_analogQuality.SetField(0, kQuestionable, 0x01, FM_FLAG);
    m_analogQuality.SetFieldChoices(1, kQuality, kValidInvalid, 0x02, FM_CHOICE);
    // The qualified names are caption ids, while the bare kRetry and kDir are bits of the control
    // octet. kDir carries the NAK caption because FormatConstant inverts that bit before
    // formatting.
    m_responseControl.SetField(0, sc1801_strings::kRetry, kRetry, FM_FLAG);
    m_responseControl.SetField(1, sc1801_strings::kNak, kDir, FM_FLAG);
    m_rtuStatusCaptions = AepStatusCaptions();
    m_mcdCountCaption = CStringTable::Load(kMcdCount);
    m_timeZoneCaption = CStringTable::Load(kTimeZone);
    m_openCaption = CStringTable::Load(kOpen);
    m_closeCaption = CStringTable::Load(kClose);
    m_securityCaption = CStringTable::Load(kSecurityCode);
    m_pulseDurationCaption = CStringTable::Load(kPulseDuration);
    m_gainCaption = CStringTable::Load(kGainFactorCode);
    m_diCfgCaption = CStringTable::Load(kDiCfgCode);
}

int CProtocolAsynchSCAEP::TimeZoneOctet(LONGLONG utcSeconds) {
    const time_t at = static_cast<time_t>(utcSeconds);
    struct tm local {};
    if (!localtime_r(&at, &local)) return 0;
    // Whole hours only, cut towards zero: an offset of 19800 s gives 5 and one of -12600 s gives
    // -3. A time that cannot be converted has already returned 0.
    return static_cast<int>(local.tm_gmtoff / 3600);
}

void CProtocolAsynchSCAEP::GetFrameDirection(const CQorBitArray&, int, int&) {}

void CProtocolAsynchSCAEP::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                            ComponentList& components, const ValueList& values,
                                            const ValueList& specialValues) {
    CProtocolAsynchSC::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    // Done after the base class has worked out its mask, so that the bit stays cleared. An
    // acknowledged and a refused response then match the same exchange.
    if (elementNumber == 1 && element.GetFlags() == 1) element.SetMatchMask(element.GetMatchMask() & ~kDir);
}

LONG CProtocolAsynchSCAEP::ValueParam(const ElementEncodeArgs& a) {
    static const ValueList kNone;
    static const ComponentList kNoComponents;
    int bits = 0;
    // Parameter numbers count from 1 and the index passed here from 0. The empty lists stand in
    // for those the caller left null.
    const LONG v =
        GetParamValue(m_valueSpcl - 1, a.values ? *a.values : kNone, a.components ? *a.components : kNoComponents,
                      a.specialValues ? *a.specialValues : kNone, bits);
    // An unset parameter goes out as 0, so the NOT_SET marker never reaches the quality or value
    // bits of a frame.
    return v == NOT_SET ? 0 : v;
}

void CProtocolAsynchSCAEP::NoteControl(ElementDecodeArgs& a, LONG point, LONG value) {
    if (a.values) {
        // Writes one parameter by its number, counted from 1. With two values in the list, 1 and 2
        // are stored, while 0 or 3 is ignored, so the decoders need no check of their own.
        const auto put = [&](LONG spcl, LONG v) {
            if (spcl >= 1 && static_cast<size_t>(spcl) <= a.values->size())
                (*a.values)[static_cast<size_t>(spcl - 1)] = v;
        };
        put(m_pointSpcl, point);
        put(m_valueSpcl, value);
    }
}

// ---- decoders --------------------------------------------------------------------------------

UINT CProtocolAsynchSCAEP::DecodeAnalogPoints(ElementDecodeArgs& a) {
    // The mark is read on the first octet only and kept in m_digitalMode, because later octets of
    // an analog item hold plain value bits. In a first octet of 0x65, bits 4 and 5 give quality 2
    // and the low four bits start the value.
    if (AtItemStart()) {
        m_digitalMode = Mark(a.word) != kMarkAnalog;
        if (!m_digitalMode) m_quality = (a.word >> 4) & 3;
    }
    if (m_digitalMode) return DecodeDigitalPoints(a);
    const UINT status = CProtocolAsynchSC::DecodeAnalogPoints(a);
    // The quality came with the first octet but can be attached only once the base class has
    // finished the value.
    if (!(status & (BA_MORE_INPUT | ES_SKIP))) a.value.SetAttribute2(m_quality);
    return status;
}

UINT CProtocolAsynchSCAEP::DecodeDigitalPoints(ElementDecodeArgs& a) {
    if (AtItemStart()) {
        // Hands an analog item over to the other decoder. That one reads the same mark, finds it
        // analog and does not call back, so the two cannot loop. A held quality octet rules the
        // switch out, since the octet after it holds points.
        if (!m_qualityHeld && Mark(a.word) == kMarkAnalog) {
            m_digitalMode = false;
            return DecodeAnalogPoints(a);
        }
        m_digitalMode = true;
        if (!m_qualityHeld && Mark(a.word) == kMarkStatus) {
            // The quality octet; the next octet holds the points.
            m_quality = a.word & 0x3F;
            m_qualityHeld = true;
            // Asks for another octet without giving a value. m_qualityHeld makes the next call
            // treat its octet as points, whatever mark it carries.
            return BA_NEED_UNIT;
        }
    }
    const UINT status = CProtocolAsynchSC::DecodeDigitalPoints(a);
    if (!(status & (BA_MORE_INPUT | ES_SKIP))) {
        // Points that came without a leading quality octet get no attribute, and
        // FormatValueAnnotation then writes nothing for them.
        if (m_qualityHeld) a.value.SetAttribute2(m_quality);
        // Cleared only with a finished value; the next item must look for its own quality octet
        // again.
        m_qualityHeld = false;
    }
    return status;
}

UINT CProtocolAsynchSCAEP::DecodeAnalogException(ElementDecodeArgs& a) {
    if (AtItemStart()) m_record = kUndecided;
    // The first octet was taken below as part of a three-octet record. If the second one shows a
    // digital record, DecodeDigitalException carries on with the same item and asks for two octets
    // in all.
    if (AtSecondOctet()) m_record = Mark(a.word) == kMarkAnalog ? kAnalogRecord : kDigitalRecord;
    if (m_record == kDigitalRecord) return DecodeDigitalException(a);
    ULONGLONG field = 0;
    const UINT status = TakeOctets(a, 3, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_XANALOG;
    // The field is point, mark and quality, then 12 value bits: 0x056123 is point 5, quality 2 and
    // value bits 0x123. The clamp keeps the configured width within the 64 bits a value can hold.
    a.value.Assign(DecodeSignedValue(field & 0xFFF), static_cast<int>(std::clamp<LONG>(m_perAi, 1, 64)), TD_SIGNED);
    a.value.SetAttribute2(static_cast<LONGLONG>((field >> 12) & 3));
    PointIdentity(a, PT_AI, static_cast<LONG>((field >> 16) & 0xFF));
    ++m_analogCount;
    return status;
}

UINT CProtocolAsynchSCAEP::DecodeDigitalException(ElementDecodeArgs& a) {
    if (AtItemStart()) m_record = kUndecided;
    // The same test as in DecodeAnalogException, so an exchange may name either decoder and still
    // read both kinds of record.
    if (AtSecondOctet()) m_record = Mark(a.word) == kMarkAnalog ? kAnalogRecord : kDigitalRecord;
    if (m_record == kAnalogRecord) return DecodeAnalogException(a);
    ULONGLONG field = 0;
    const UINT status = TakeOctets(a, 2, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const DWORD second = static_cast<DWORD>(field & 0xFF);
    a.kind = ET_XDIGITAL;
    a.value.Assign(second & 1, 1, TD_BITS);
    // Bit 6 is the quality and bits 1 to 5 are a count. The quality is copied to bit 0, where
    // m_digitalQuality looks for it. A second octet of 0xC7 gives value 1 and attribute 0x47,
    // which reads as quality bit set and count 3.
    a.value.SetAttribute2((second & 0x7E) | ((second & 0x40) ? 1 : 0));
    PointIdentity(a, PT_DI, static_cast<LONG>((field >> 8) & 0xFF));
    m_digitalCount += 1;
    return status;
}

UINT CProtocolAsynchSCAEP::DecodeDigitalControl(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeOctets(a, 2, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const LONG point = static_cast<LONG>((field >> 8) & 0xFF);
    const LONG value = static_cast<LONG>(field & 0xFF);
    a.value.Assign(value, 8, TD_UNSIGNED);
    PointIdentity(a, PT_DO, point);
    // Keeps point and value as message parameters as well, where they replace what the exchange
    // held for them.
    NoteControl(a, point, value);
    return status;
}

UINT CProtocolAsynchSCAEP::DecodeAnalogControl(ElementDecodeArgs& a) {
    const bool shortForm = a.functionCode == kShortAnalogControl;
    ULONGLONG field = 0;
    const UINT status = TakeOctets(a, shortForm ? 2 : 3, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    // The short form packs a 4-bit point and 12 value bits into two octets: 0x3123 is point 3 with
    // value bits 0x123. The long form gives the point an octet of its own, so the same control
    // reads 0x030123.
    const LONG point = static_cast<LONG>(shortForm ? (field >> 12) & 0xF : (field >> 16) & 0xFF);
    const LONGLONG value = DecodeSignedValue(field & 0xFFF);
    a.value.Assign(value, static_cast<int>(std::clamp<LONG>(m_perAi, 1, 64)), m_aiType == 7 ? TD_UNSIGNED : TD_SIGNED);
    PointIdentity(a, PT_AO, point);
    NoteControl(a, point, static_cast<LONG>(value));
    return status;
}

UINT CProtocolAsynchSCAEP::DecodePulseControl(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeOctets(a, 3, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const LONG point = static_cast<LONG>((field >> 16) & 0xFF);
    DWORD raw = static_cast<DWORD>(field & 0xFFF);
    if (a.functionCode == kPulseInverted) {
        // With the top bit inverted, the line value 0x800 stands for 0 and 0x7FF for -1: 0x7FF ^
        // 0x800 is 0xFFF, which is -1 in 12 signed bits.
        raw ^= 0x800;
        a.value.Assign(static_cast<LONGLONG>(raw), 12, TD_SIGNED);
    } else {
        a.value.Assign(static_cast<LONGLONG>(raw), 12, TD_UNSIGNED);
    }
    PointIdentity(a, PT_PO, point);
    // Taken from the assigned value and not from raw, so that the parameter gets the signed
    // reading of an inverted control.
    NoteControl(a, point, static_cast<LONG>(a.value.GetInt64()));
    return status;
}

UINT CProtocolAsynchSCAEP::DecodeAnalogDeadbandPoint(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeOctets(a, 3, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const LONG point = static_cast<LONG>((field >> 16) & 0xFF);
    // Bits 12 to 15 are passed over here; EncodeAnalogDeadbandPoint puts the analog mark there.
    const LONGLONG value = DecodeSignedValue(field & 0xFFF);
    a.value.Assign(value, static_cast<int>(std::clamp<LONG>(m_perAi, 1, 64)), TD_SIGNED);
    PointIdentity(a, PT_DEADBAND, point);
    NoteControl(a, point, static_cast<LONG>(value));
    return status;
}

UINT CProtocolAsynchSCAEP::DecodeDateTime(ElementDecodeArgs& a) {
    // Both conditions are needed: other elements of kShortTime frames, and element 5 of other
    // functions, still carry the zone octet.
    const bool withZone = !(a.functionCode == kShortTime && a.elementNumber == 5);
    ULONGLONG field = 0;
    const UINT status = TakeOctets(a, withZone ? 5 : 4, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const DWORD seconds = static_cast<DWORD>(field & 0xFFFFFFFF);
    a.kind = ET_DATETIME;
    a.value.Assign(seconds, 32, TD_UNSIGNED);
    CQorDateTime stamp;
    // The seconds count from 1970 and are split into days and milliseconds of the day. 90061 gives
    // day 1 and 3661000 ms, which is 01:01:01 on 2 January 1970. If no date can be built, the
    // value keeps the plain seconds without a time stamp.
    if (BuildLineDateFromDays(1970, 1, 1, seconds / 86400, (seconds % 86400) * 1000LL, stamp))
        a.value.SetTimeStamp(stamp, TSK_DATETIME_MS);
    if (withZone) a.value.SetAttribute2(static_cast<LONGLONG>((field >> 32) & 0xFF));
    a.key = PointKey();
    // This point type leads FormatValueAnnotation to print the attribute as a time zone.
    a.key.part[PointKey::PointType] = PT_POINT;
    return status;
}

// ---- encoders --------------------------------------------------------------------------------

UINT CProtocolAsynchSCAEP::EncodeConstant(ElementEncodeArgs& a) {
    const int point = m_pointSpcl - 1;
    // Everything but a later repetition in a kSecurityPoints frame goes to the base class
    // unchanged. The bounds check covers an exchange that defines no point parameter, where the
    // index is -1.
    if (FunctionOf(a) != kSecurityPoints || a.pointIndex == 0 || point < 0 || !a.values ||
        static_cast<size_t>(point) >= a.values->size())
        return CProtocolAsynchSC::EncodeConstant(a);
    // Each repetition of the element carries the next point; the exchange's
    // own values stay as they are.
    ValueList values = *a.values;
    LONG& p = values[static_cast<size_t>(point)];
    // With a point parameter of 10, the repetition with index 2 sends 12. An unset point counts
    // from 0.
    p = (p == NOT_SET ? 0 : p) + a.pointIndex;
    ElementEncodeArgs copy = a;
    copy.values = &values;
    // A special value that is set for the point has to advance by the same step, or the
    // repetitions would disagree with the plain values. One that is not set stays so.
    if (copy.specialValues && static_cast<size_t>(point) < copy.specialValues->size() &&
        (*copy.specialValues)[static_cast<size_t>(point)] != NOT_SET) {
        // Keeps its storage from call to call, with one list per thread, so that encoders on
        // different threads do not share it.
        static thread_local ValueList special;
        special = *copy.specialValues;
        special[static_cast<size_t>(point)] += a.pointIndex;
        copy.specialValues = &special;
    }
    const UINT status = CProtocolAsynchSC::EncodeConstant(copy);
    // The base class wrote its output word into the copy, so it has to be carried back to the
    // caller's arguments.
    a.outWord = copy.outWord;
    return status;
}

UINT CProtocolAsynchSCAEP::EncodeAnalogPoints(ElementEncodeArgs& a) {
    const DWORD q = static_cast<DWORD>(ValueParam(a));
    // The 4 becomes the analog mark 0x4000 above the two quality bits: quality 2 with value bits
    // 0x123 goes out as 0x6123.
    const UINT status = PutField(a, 16, (((q & 3) | 4) << 12) | (EncodeSignedValue(a.elementValue) & 0xFFF));
    // Counts the item on its first call only, and only if that call produced something. An item
    // that takes several calls would otherwise be counted more than once, and later point numbers
    // would skip.
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolAsynchSCAEP::EncodeDigitalPoints(ElementEncodeArgs& a) {
    const DWORD q = static_cast<DWORD>(ValueParam(a));
    const UINT status =
        PutField(a, 16, ((0xC0 | (q & 0x3F)) << 8) | 0x80 | (static_cast<DWORD>(a.elementValue) & 0x3F));
    // Advances by the points in the item rather than by one, because the digital count numbers
    // points.
    if (a.callNumber == 0 && status != 0) m_digitalCount += std::clamp<LONG>(m_perDi, 1, 8);
    return status;
}

UINT CProtocolAsynchSCAEP::EncodeAnalogException(ElementEncodeArgs& a) {
    const DWORD q = static_cast<DWORD>(ValueParam(a));
    // The parameter names the first point and the counter adds the items already sent. The number
    // wraps at an octet, so point 255 is followed by 0.
    const DWORD point = static_cast<DWORD>(PointParam(a) + m_analogCount) & 0xFF;
    const UINT status = PutField(a, 24,
                                 (static_cast<ULONGLONG>(point) << 16) | (((q & 3) | 4) << 12) |
                                     (EncodeSignedValue(a.elementValue) & 0xFFF));
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolAsynchSCAEP::EncodeDigitalException(ElementEncodeArgs& a) {
    const DWORD q = static_cast<DWORD>(ValueParam(a));
    const DWORD point = static_cast<DWORD>(PointParam(a) + m_digitalCount) & 0xFF;
    // Shifting by one makes room for the value in bit 0 and moves 0x40 up to be the mark in bit 7.
    // Quality 0x23 with value 1 gives 0xC6 | 1 = 0xC7, the octet that DecodeDigitalException takes
    // apart.
    const DWORD second = (((q | 0xC0) << 1) & 0xFF) | (static_cast<DWORD>(a.elementValue) & 1);
    const UINT status = PutField(a, 16, (point << 8) | second);
    if (a.callNumber == 0 && status != 0) m_digitalCount += 1;
    return status;
}

UINT CProtocolAsynchSCAEP::EncodeDigitalControl(ElementEncodeArgs& a) {
    const DWORD point = static_cast<DWORD>(PointParam(a) + m_digitalCount) & 0xFF;
    // Any value other than 0 is sent as 0xFF, so the line carries just these two value octets.
    const UINT status = PutField(a, 16, (point << 8) | (ValueParam(a) != 0 ? 0xFF : 0x00));
    if (a.callNumber == 0 && status != 0) m_digitalCount += 1;
    return status;
}

UINT CProtocolAsynchSCAEP::EncodeAnalogControl(ElementEncodeArgs& a) {
    const DWORD value = static_cast<DWORD>(EncodeSignedValue(ValueParam(a)) & 0xFFF);
    UINT status;
    if (FunctionOf(a) == kShortAnalogControl) {
        // The counter is added at bit 12, where the point sits, and the mask below drops the
        // carry. Point 15 with one item already sent becomes 0x10123 and goes out as 0x0123, which
        // is point 0.
        const DWORD word =
            ((static_cast<DWORD>(PointParam(a)) << 12) | value) + static_cast<DWORD>(m_analogCount) * 4096;
        status = PutField(a, 16, word & 0xFFFF);
    } else {
        const DWORD point = static_cast<DWORD>(PointParam(a) + m_analogCount) & 0xFF;
        status = PutField(a, 24, (static_cast<ULONGLONG>(point) << 16) | value);
    }
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolAsynchSCAEP::EncodePulseControl(ElementEncodeArgs& a) {
    DWORD q = static_cast<DWORD>(ValueParam(a));
    // Undoes the inversion in DecodePulseControl: -1 has the low bits 0xFFF and is sent as 0x7FF.
    if (FunctionOf(a) == kPulseInverted) q ^= 0x800;
    const DWORD point = static_cast<DWORD>(PointParam(a) + m_pulseCount) & 0xFF;
    const UINT status = PutField(a, 24, (static_cast<ULONGLONG>(point) << 16) | (q & 0xFFF));
    if (a.callNumber == 0 && status != 0) ++m_pulseCount;
    return status;
}

UINT CProtocolAsynchSCAEP::EncodeAnalogDeadbandPoint(ElementEncodeArgs& a) {
    const DWORD point = static_cast<DWORD>(PointParam(a) + m_analogCount) & 0xFF;
    // 0x4000 is the same analog mark as in the other analog items, here with both quality bits
    // clear.
    const UINT status =
        PutField(a, 24, (static_cast<ULONGLONG>(point) << 16) | 0x4000 | (EncodeSignedValue(ValueParam(a)) & 0xFFF));
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolAsynchSCAEP::EncodeDateTime(ElementEncodeArgs& a) {
    SYSTEMTIME utc;
    GetSystemTime(&utc);
    // Applies the simulated RTU's clock to the system's UTC time before the fields are turned into
    // seconds; milliseconds are dropped.
    utc = RtuClockAt(utc, m_rtuClock);
    const LONGLONG seconds = DaysFromCivil(utc.wYear, utc.wMonth, utc.wDay) * 86400LL + utc.wHour * 3600LL +
                             utc.wMinute * 60LL + utc.wSecond;
    const ULONGLONG secondsField = static_cast<ULONGLONG>(seconds) & 0xFFFFFFFF;
    if (FunctionOf(a) == kShortTime && a.elementNumber == 5) return PutField(a, 32, secondsField);
    // The mask turns a negative offset into one octet, so -5 is sent as 0xFB. It also keeps the
    // sign bits from spilling over the field when shifted.
    const ULONGLONG zone = static_cast<ULONGLONG>(TimeZoneOctet(seconds)) & 0xFF;
    return PutField(a, 40, (zone << 32) | secondsField);
}

// ---- texts -----------------------------------------------------------------------------------

void CProtocolAsynchSCAEP::FormatDigitalOutputValue(CString& text, const CQorTypeData& value, int) {
    text = value.GetValue() == 0 ? m_openCaption : m_closeCaption;
}

void CProtocolAsynchSCAEP::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) {
    text.Empty();
    if (!value.HasAttribute2()) return;
    const DWORD attribute = static_cast<DWORD>(value.GetAttribute2());
    switch (key.Get(PointKey::PointType)) {
    case PT_DI: text = m_digitalQuality.Format(attribute, ','); break;
    case PT_AI: text = m_analogQuality.Format(attribute, ','); break;
    case PT_POINT:
        // Read as a signed octet, so that 0xFB prints as -5 and not as 251.
        text.Format("%s:%d", m_timeZoneCaption.c_str(), static_cast<int>(static_cast<signed char>(attribute & 0xFF)));
        break;
    default: break;
    }
}

FieldLayout CProtocolAsynchSCAEP::FormatDigitalException(CString& text, const FieldFormatArgs& f) {
    CString piece;
    FormatPointText(text, f.key);
    // The point type comes from the key, not from the layout, because an exception item may have
    // been decoded as an analog record.
    const int pointType = f.key.Get(PointKey::PointType);
    FormatPointValue(piece, pointType, f.value, f.displayFormat);
    text += " " + piece;
    FormatValueAnnotation(piece, f.value, f.key);
    if (!piece.IsEmpty()) text += " " + piece;
    if (pointType == PT_DI && f.value.HasAttribute2()) {
        // Bits 1 to 5 of the attribute: 0x47 gives 3. Bit 0 is left out, as the annotation above
        // has already shown it as the quality.
        piece.Format("%s:%u", m_mcdCountCaption.c_str(), static_cast<unsigned>((f.value.GetAttribute2() >> 1) & 0x1F));
        text += " " + piece;
    }
    FormatTimestamp(piece, f.value, 1);
    if (!piece.IsEmpty()) text += " " + piece;
    return FieldLayout::None;
}

FieldLayout CProtocolAsynchSCAEP::FormatConstant(CString& text, const FieldFormatArgs& f) {
    if (f.valueIndex == 0) {
        text.Empty();
        if (f.message && f.message->GetChannel() == 1) {
            // The decoded value is the fallback for a message that kept no raw character.
            DWORD raw = static_cast<DWORD>(f.value.GetValue());
            FirstRawCharacter(*f.message, 0, raw);
            // A set bit means acknowledged, so it is inverted to make the NAK caption appear when
            // the bit is clear. The Retry bit is not touched.
            text = m_responseControl.Format(raw ^ kDir, ',');
        }
        return FieldLayout::None;
    }
    // The key's point number is compared as a mask with one bit per parameter, so parameter 3 has
    // the mask 4. The range check keeps the shift within 32 bits.
    const DWORD valueBit = m_valueSpcl >= 1 && m_valueSpcl <= 32 ? 1u << (m_valueSpcl - 1) : 0;
    if (f.message && valueBit != 0 && static_cast<DWORD>(f.key.Get(PointKey::PointNumber)) == valueBit) {
        const int function = f.message->GetCode();
        const unsigned value = static_cast<unsigned>(f.value.GetValue());
        if (function == kConfigure) {
            DWORD raw = 0;
            FirstRawCharacter(*f.message, f.valueIndex, raw);
            // The upper four bits of the raw character choose the caption: 0x13 is an input
            // configuration code and 0x03 a gain factor code. Other codes fall through to the base
            // class.
            const DWORD nibble = (raw >> 4) & 0xF;
            if (nibble == 0) text.Format("%s:%u", m_gainCaption.c_str(), value);
            if (nibble == 1) text.Format("%s:%u", m_diCfgCaption.c_str(), value);
            if (nibble <= 1) return FieldLayout::None;
        }
        if (function == kPulseDurationFunction) {
            // The value counts tenths, so 25 is shown as 2.5.
            text.Format("%s:%.1f", m_pulseDurationCaption.c_str(), static_cast<double>(f.value.GetInt64()) / 10.0);
            return FieldLayout::None;
        }
    }
    return CProtocolAsynchSC::FormatConstant(text, f);
}

FieldLayout CProtocolAsynchSCAEP::FormatData(CString& text, const FieldFormatArgs& f) {
    const int function = f.message ? f.message->GetCode() : 0;
    const unsigned value = static_cast<unsigned>(f.value.GetValue());
    if (function == kPulseDurationFunction || function == kSecurityPoints) {
        text.Format("%s:%u", m_securityCaption.c_str(), value);
        return FieldLayout::None;
    }
    if (function == kPointCounts) {
        // Indexes 3 to 7 take five successive caption ids starting at kAiPointCount, so those ids
        // must stay together and in order. From index 8 on, each value is shown as a single
        // character.
        if (f.valueIndex < 8) {
            const CString caption =
                f.valueIndex >= 3 ? CStringTable::Load(kAiPointCount + static_cast<UINT>(f.valueIndex - 3)) : CString();
            text.Format("%s:%u", caption.c_str(), value);
        } else {
            text = CString(1, static_cast<char>(value & 0xFF));
        }
        return FieldLayout::None;
    }
    return CProtocolAsynchSC::FormatData(text, f);
}

// ---- synchronous -----------------------------------------------------------------------------

CProtocolSCAEP::CProtocolSCAEP() {
    m_startBits = 0;
    m_stopBits = 0;
}

void CProtocolSCAEP::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                               const CKTDict& pointInfo, const CKTDict& settings, const ValueList& specialDefaults) {
    CProtocolAsynchSCAEP::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    // Cleared again after the base class has run, so that no start or stop bits it may have set
    // from the settings remain.
    m_startBits = 0;
    m_stopBits = 0;
}

BOOL CProtocolSCAEP::IsAsynchronous() { return FALSE; }

PropertyPageList CProtocolSCAEP::GetPropertyPages() { return {}; }

namespace {

// The next n line bits at the cursor as a value, first bit lowest (highest
// for a line that sends the most significant bit first); false when they
// are not all there.
bool PeekLineBits(FrameState& frame, UINT cursor, int n, bool msbFirst, DWORD& value, UINT& after) {
    WORD stamp = 0;
    UINT at = cursor;
    const WORD part = msbFirst ? frame.ReadBitsMsbFirst(&at, static_cast<UINT>(n), &stamp)
                               : frame.ReadBitsLsbFirst(&at, static_cast<UINT>(n), &stamp);
    // The read works on a copy of the cursor. If that copy has not moved, too few bits have
    // arrived, and the caller can try again from the same place.
    if (at == cursor) return false;
    value = part;
    after = at;
    return true;
}

}  // namespace

FrameStatus CProtocolSCAEP::HuntStartBit(FrameState& frame, UINT& cursor) {
    // Once a character is stored the boundary is known. Hunting on would shift the alignment in
    // the middle of a frame.
    if (frame.CharRecords().GetBitLength() > 0) return FS_COMPLETE;  // a frame is under way
    // Character sync: the bit from which the data bits read SYN.
    const int bits = static_cast<int>(std::clamp<LONG>(m_dataBits, 1, 16));
    const bool msbFirst = (m_flags & PF_MSB_FIRST) != 0;
    for (;;) {
        DWORD value = 0;
        UINT after = 0;
        // The cursor stays at the first bit not yet ruled out, so the hunt goes on from there when
        // more bits arrive. On a match it stays at the SYN, which is then read as the first
        // character.
        if (!PeekLineBits(frame, cursor, bits, msbFirst, value, after)) return FS_UNKNOWN;
        if ((LineInvert(value) & ((1u << bits) - 1)) == kSyn) return FS_COMPLETE;
        ++cursor;
    }
}

FrameStatus CProtocolSCAEP::ExtractCharacter(FrameState& frame, UINT& cursor, int, ULONGLONG& raw, ULONGLONG& data,
                                             DWORD& errorFlags, DWORD&, BOOL) {
    const CQorBitArray& records = frame.CharRecords();
    const int stored = StoredWordCount(records);
    // The frame so far, counted from its first SYN: once the length field
    // is there, the frame ends with the characters it asks for.
    if (stored >= 7 && m_lenWords >= 1) {
        LONGLONG length = 0;
        // The 2 steps over the leading SYN, which are stored with the frame. ReadNextWord moves
        // the index on by itself, and the octets come highest first: 0x01 and 0x02 give 258.
        int index = static_cast<int>(m_lenLoc - m_lenWords + 2);
        for (int k = 0; k < m_lenWords; ++k) {
            ReceivedWord w;
            if (index < 0 || !ReadNextWord(records, index, w)) return FS_ERROR;
            length = (length << 8) | (w.word & 0xFF);
        }
        if (length > kMaxLength) return FS_ERROR;
        // Six characters come on top of those the length counts, the two SYN among them. A length
        // of 10 is complete with 16 stored characters.
        if (stored >= length + 6) return FS_ERROR;  // complete: the next character is not its
    }
    const int dataBits = static_cast<int>(std::clamp<LONG>(m_dataBits, 1, 16));
    const bool parityBit = m_parity >= PM_ODD && m_parity <= PM_SPACE;
    const bool msbFirst = (m_flags & PF_MSB_FIRST) != 0;
    DWORD value = 0;
    UINT at = cursor;
    // Reads ahead without moving the caller's cursor. That moves only at the end, once data and
    // parity bits are all there, so a character cut short is read again in full.
    if (!PeekLineBits(frame, cursor, dataBits, msbFirst, value, at)) return FS_UNKNOWN;
    value = LineInvert(value) & ((1u << dataBits) - 1);
    errorFlags = 0;
    if (parityBit) {
        DWORD bit = 0;
        UINT after = at;
        if (!PeekLineBits(frame, at, 1, msbFirst, bit, after)) return FS_UNKNOWN;
        bit = LineInvert(bit) & 1;
        // The parity bit is counted too: 22 has three ones, so a parity bit of 0 keeps the sum odd
        // and a 1 makes it even.
        const int ones = std::popcount(value) + static_cast<int>(bit);
        bool good = true;
        switch (m_parity) {
        case PM_ODD: good = (ones & 1) == 1; break;
        case PM_EVEN: good = (ones & 1) == 0; break;
        case PM_MARK: good = bit == 1; break;
        case PM_SPACE: good = bit == 0; break;
        default: break;
        }
        // A bad parity only sets a flag. The character is still delivered and keeps its place in
        // the frame.
        if (m_checkParity && !good) errorFlags |= CEF_PARITY;
        at = after;
    }
    cursor = at;
    raw = data = value;
    return FS_COMPLETE;
}

int CProtocolSCAEP::InsertCharacter(CQorBitArray& lineBits, UINT& position, int, ULONGLONG word, BOOL) {
    const int dataBits = static_cast<int>(std::clamp<LONG>(m_dataBits, 1, 16));
    const bool msbFirst = (m_flags & PF_MSB_FIRST) != 0;
    const DWORD value = static_cast<DWORD>(word) & ((1u << dataBits) - 1);
    // The inversion is applied on the way to the line, while the parity below is worked out from
    // the plain value, as ExtractCharacter checks it. A failed append returns 1, success returns
    // 0.
    if (!AppendBits(lineBits, position, LineInvert(value) & ((1u << dataBits) - 1), dataBits, msbFirst ? TRUE : FALSE))
        return 1;
    int bit = -1;
    const int odd = std::popcount(value) & 1;
    switch (m_parity) {
    case PM_ODD: bit = odd ? 0 : 1; break;
    case PM_EVEN: bit = odd; break;
    case PM_MARK: bit = 1; break;
    case PM_SPACE: bit = 0; break;
    default: break;
    }
    if (bit < 0) return 0;
    if (IsErrorForced(FE_PARITY, TRUE, 500)) bit ^= 1;
    return AppendBits(lineBits, position, LineInvert(static_cast<DWORD>(bit)) & 1, 1, FALSE) ? 0 : 1;
}

FrameStart CProtocolSCAEP::FindFrameStart(const CQorBitArray& records, int, int& start) {
    int index = 0;
    for (int k = 0; k < 2; ++k) {
        ReceivedWord w;
        if (!ReadNextWord(records, index, w)) {
            // Too few characters asks for more data instead of rejecting, so a frame that has only
            // begun to arrive is not thrown away.
            start = 2;
            return FrameStart::MoreData;
        }
        if ((w.word & 0xFF) != kSyn) {
            start = 0;
            return FrameStart::NotFound;
        }
    }
    start = 2;
    return FrameStart::Found;
}

int CProtocolSCAEP::GetFramePrefix(int, DWORD& character) {
    // The count returned must agree with FindFrameStart, which checks two SYN, and with the
    // offsets in ExtractCharacter that step over them.
    character = kSyn;
    return 2;
}

void CProtocolSCAEP::GetFillPattern(int, int& first, int& second) {
    first = 0xFF;
    second = 0xFF;
}
