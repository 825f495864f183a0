#include "protocols/conitel/protocol_conitel_time.h"

#include <algorithm>

#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/conitel/conitel_strings.h"

namespace {

CKTProtoFactory<CProtocolConitel300, protocol_id::kConitel300> s_conitel300Factory;
CKTProtoFactory<CProtocolConitel300, protocol_id::kConitel300CwEdison> s_conitel300CwFactory;
CKTProtoFactory<CProtocolConitel3000, protocol_id::kConitel3000> s_conitel3000Factory;
CKTProtoFactory<CProtocolConitel3000, protocol_id::kConitel3000CwEdison> s_conitel3000CwFactory;
CKTProtoFactory<CProtocolConitel2025, protocol_id::kConitel2025> s_conitel2025Factory;

constexpr int kTypeMask = 0xF00;
constexpr LONG kEventFlagLongForm = 1;
constexpr LONG kEventFlagLast = 2;

// Hour, minute, second and millisecond into a copy of `base`.
SYSTEMTIME WithTime(SYSTEMTIME base, int hour, int minute, int second, int ms) {
    base.wHour = static_cast<WORD>(hour);
    base.wMinute = static_cast<WORD>(minute);
    base.wSecond = static_cast<WORD>(second);
    base.wMilliseconds = static_cast<WORD>(ms);
    return base;
}

LineDateFields FieldsOf(const SYSTEMTIME& t) {
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

// The value's time stamp from the fields; the value is marked refused when
// the fields make no date.
void StampOrRefuse(CQorTypeData& value, const LineDateFields& fields, ULONGLONG raw, int bits) {
    CQorDateTime stamp;
    if (BuildLineDate(fields, stamp))
        value.SetTimeStamp(stamp, 2);
    else
        MarkRefusedLineTime(value, raw, bits);
}

}  // namespace

// ---- shared ----------------------------------------------------------------------------------

CProtocolConitelTimed::CProtocolConitelTimed() { m_lastEvent = RtuClockNow({-1, -1, -1, -1, -1, -1, -1}); }

bool CProtocolConitelTimed::MonthDayOfYear(int dayOfYear, bool leap, int& month, int& day) {
    // Each call its own table: February's length follows the leap flag.
    const int lengths[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (dayOfYear < 0) return false;
    int rest = dayOfYear + 1;
    for (int m = 0; m < 12; ++m) {
        if (rest <= lengths[m]) {
            month = m + 1;
            day = rest;
            return true;
        }
        rest -= lengths[m];
    }
    return false;  // beyond the year's last day
}

int CProtocolConitelTimed::DayOfYear(int year, int month, int day) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int lengths[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int days = day - 1;
    for (int m = 1; m < month && m <= 12; ++m) days += lengths[m - 1];
    return days;
}

SYSTEMTIME CProtocolConitelTimed::ClockNow() const { return RtuClockNow(m_rtuClock); }

LONG CProtocolConitelTimed::FirstWordOf(const CKTMessage* message) {
    if (!message || message->GetValueCount() == 0) return -1;
    int kind = 0, format = 0;
    CQorTypeData value;
    PointKey key;
    if (!message->GetValue(0, kind, value, key, format)) return -1;
    return static_cast<LONG>(value.GetInt64());
}

CString CProtocolConitelTimed::RaiseLowerText(DWORD value) const {
    using namespace conitel_strings;
    CString text;
    for (int point = 1; point <= 3; ++point) {
        const DWORD group = (value >> (4 * (3 - point))) & 0xF;
        if ((group & 7) == 0) continue;
        const bool raise = ((group & 8) != 0) != (m_rlInverted != 0);
        CString part;
        part.Format("%s %d %s %d ", CStringTable::Load(kPoint).c_str(), point,
                    CStringTable::Load(raise ? kRaise : kLower).c_str(), static_cast<int>(group & 7));
        text += part;
    }
    return text;
}

void CProtocolConitelTimed::PrepareExchange(CKTExchange& exchange, ComponentList& components) {
    CProtocolConitel::PrepareExchange(exchange, components);
    if (!m_typeWordMatch) return;
    for (int direction : {0, 1}) {
        const auto range = exchange.DirectionRange(0, direction);
        if (range.size() < 2) continue;
        const CKTExchangeElement& first = exchange.GetElements()[static_cast<size_t>(range.first)];
        CKTExchangeElement& second = exchange.GetElements()[static_cast<size_t>(range.first + 1)];
        if ((first.GetValueWord() & kTypeMask) == kTimeFunction && IsConstantType(second.GetType()))
            second.SetMatchMask(kTypeMask);
    }
}

bool CProtocolConitelTimed::IsTimeTypeElement(int elementNumber, int functionCode) const {
    return elementNumber == 1 && (functionCode & kTypeMask) == kTimeFunction;
}

// ---- Conitel 300 -----------------------------------------------------------------------------

CProtocolConitel300::CProtocolConitel300() {
    using namespace conitel_strings;
    m_typeWordMatch = true;
    m_eventFlags.SetField(0, kLongForm, kEventFlagLongForm, FM_NUMBER);
    m_eventFlags.SetField(1, kLastEvent, kEventFlagLast, FM_NUMBER);
    m_dateQuality.SetField(0, kLeapYear, 1, FM_NUMBER);
}

UINT CProtocolConitel300::DecodeConstant(ElementDecodeArgs& a) {
    const UINT status = CProtocolConitelTimed::DecodeConstant(a);
    const int direction = a.element ? a.element->GetFlags() : 0;
    // A request's set-time type word is also the time field's first word.
    if (IsTimeTypeElement(a.elementNumber, a.functionCode) && direction == 0 && (a.word & kTypeMask) == 0xA00)
        return BA_FIELD_IN_UNIT;
    return status;
}

UINT CProtocolConitel300::EncodeConstant(ElementEncodeArgs& a) {
    const UINT status = CProtocolConitelTimed::EncodeConstant(a);
    const int direction = a.element ? a.element->GetFlags() : 0;
    if (IsTimeTypeElement(a.elementNumber, a.functionCode) && direction == 0 && a.outWord == 0xA00)
        return 0;  // the time field writes the word
    return status;
}

ULONGLONG CProtocolConitel300::TimeField(const SYSTEMTIME& clock) {
    const ULONGLONG leap = clock.wYear % 4 == 0 ? 1 : 0;
    const ULONGLONG day = static_cast<ULONGLONG>(DayOfYear(clock.wYear, clock.wMonth, clock.wDay)) & 0x1FF;
    return 1ull << 59 | 1ull << 57 | (static_cast<ULONGLONG>(clock.wHour) & 0x1F) << 48 |
           (static_cast<ULONGLONG>(clock.wMinute) & 0x3F) << 36 | (static_cast<ULONGLONG>(clock.wSecond) & 0x3F) << 24 |
           (static_cast<ULONGLONG>(clock.wMilliseconds) & 0x3FF) << 13 | leap << 11 | day;
}

UINT CProtocolConitel300::EncodeDateTime(ElementEncodeArgs& a) { return PutField(a, 60, TimeField(ClockNow())); }

UINT CProtocolConitel300::DecodeDateTime(ElementDecodeArgs& a) {
    ULONGLONG f = 0;
    const UINT status = TakeBits(60, a.word, f);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const bool leap = (f >> 11) & 1;
    const int dayOfYear = static_cast<int>(f & 0x1FF);
    a.value.Assign(static_cast<LONGLONG>(f), 60, TD_UNSIGNED);
    LineDateFields fields = FieldsOf(ClockNow());
    fields.hour = static_cast<int>((f >> 48) & 0x1F);
    fields.minute = static_cast<int>((f >> 36) & 0x3F);
    fields.second = static_cast<int>((f >> 24) & 0x3F);
    fields.millisecond = static_cast<int>((f >> 13) & 0x3FF);
    if (MonthDayOfYear(dayOfYear, leap, fields.month, fields.day)) {
        StampOrRefuse(a.value, fields, f, 60);
    } else {
        MarkRefusedLineTime(a.value, f, 60);  // a day the year does not have
    }
    if (!IsRefusedLineTime(a.value)) a.value.SetAttribute1(leap ? 1 : 0);
    a.kind = ET_DATETIME;
    a.key = PointKey();
    a.key.part[PointKey::PointType] = PT_POINT;
    return status;
}

UINT CProtocolConitel300::EncodeTimeDelay(ElementEncodeArgs& a) {
    // The milliseconds, then a word of 0.
    const ULONGLONG ms = static_cast<DWORD>(a.elementValue) & WordMask();
    return PutField(a, 2 * WordBits(), ms << WordBits());
}

UINT CProtocolConitel300::DecodeTimeDelay(ElementDecodeArgs& a) {
    ULONGLONG f = 0;
    const UINT status = TakeBits(static_cast<UINT>(2 * WordBits()), a.word, f);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.value.Assign(0, 64, TD_DOUBLE);
    a.value = static_cast<double>(f >> WordBits()) / 1000.0;
    a.kind = ET_TIMEDELAY;
    a.displayFlags = (a.displayFlags & ~0xFFFFu) | 16;
    a.key = PointKey();
    a.key.part[PointKey::PointType] = PT_POINT;
    return status;
}

UINT CProtocolConitel300::DecodeSoeException(ElementDecodeArgs& a) {
    if (a.wordsTaken == 0) m_eventStage = 0;
    ULONGLONG f = 0;
    if (m_eventStage == 0) {
        const UINT status = TakeBits(12, a.word, f);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        m_eventPoint = static_cast<DWORD>(f);
        m_eventStage = 1;
    }
    const bool isLong = (m_eventPoint & 0x800) != 0;
    const UINT status = TakeBits(isLong ? 36 : 24, a.word, f);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    m_eventStage = 0;
    SYSTEMTIME t = m_lastEvent;
    if (isLong) {
        t.wHour = static_cast<WORD>((f >> 30) & 0x1F);
        t.wMinute = static_cast<WORD>((f >> 24) & 0x3F);
    }
    t = WithTime(t, t.wHour, t.wMinute, static_cast<int>((f >> 12) & 0x3F), static_cast<int>((f >> 1) & 0x7FF));
    m_lastEvent = t;
    a.value.Assign(static_cast<LONGLONG>((f >> 23) & 1), 1, TD_UNSIGNED);
    StampOrRefuse(a.value, FieldsOf(t), (f >> 23) & 1, 1);
    a.value.SetAttribute2((isLong ? kEventFlagLongForm : 0) | (((f >> 22) & 1) ? kEventFlagLast : 0));
    a.kind = ET_SOE;
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_DI;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(m_eventPoint & 0x7FF);
    a.displayFlags |= kDisplayPointValue | kDisplayOwnIdentity;
    return status;
}

UINT CProtocolConitel300::EncodeSoeException(ElementEncodeArgs& a) {
    const bool isLong = a.pointIndex == 0;
    if (a.callNumber == 0) {
        static const ValueList kNone;
        static const ComponentList kNoComponents;
        int bits = 0;
        LONG first = m_pointSpcl > 0 ? GetParamValue(m_pointSpcl - 1, a.values ? *a.values : kNone,
                                                     a.components ? *a.components : kNoComponents,
                                                     a.specialValues ? *a.specialValues : kNone, bits)
                                     : 0;
        if (first == NOT_SET) first = 0;
        const DWORD point = static_cast<DWORD>(first + m_digitalCount) & 0x7FF;
        ++m_digitalCount;
        const SYSTEMTIME t = ClockNow();
        const ULONGLONG state = static_cast<ULONGLONG>(a.elementValue) & 1;
        ULONGLONG time = state << 23 | 1ull << 22 | (static_cast<ULONGLONG>(t.wSecond) & 0x3F) << 12 |
                         (static_cast<ULONGLONG>(t.wMilliseconds) & 0x7FF) << 1;
        if (isLong)
            time |= (static_cast<ULONGLONG>(t.wHour) & 0x1F) << 30 | (static_cast<ULONGLONG>(t.wMinute) & 0x3F) << 24;
        // A later event: the one before it is no longer the last.
        if (!isLong && a.words && m_lastEventWord < a.words->size()) (*a.words)[m_lastEventWord] &= ~0x400;
        if (a.words) m_lastEventWord = a.words->size() + (isLong ? 2 : 1);
        const ULONGLONG pointPart = (isLong ? 0x800ull : 0) | point;
        return PutField(a, isLong ? 48 : 36, pointPart << (isLong ? 36 : 24) | time);
    }
    return PutField(a, isLong ? 48 : 36, 0);
}

FieldLayout CProtocolConitel300::FormatData(CString& text, const FieldFormatArgs& f) {
    const LONG first = FirstWordOf(f.message);
    if (first >= 0 && (first & kTypeMask) == kRaiseLowerFunction) {
        text = RaiseLowerText(static_cast<DWORD>(f.value.GetInt64()));
        return FieldLayout::None;
    }
    return CProtocolConitelTimed::FormatData(text, f);
}

void CProtocolConitel300::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) {
    text.Empty();
    if (key.Get(PointKey::PointType) == PT_DI && value.HasAttribute2())
        text = m_eventFlags.Format(static_cast<DWORD>(value.GetAttribute2()), ',');
}

void CProtocolConitel300::FormatTimeQuality(CString& text, const CQorTypeData& value) {
    text.Empty();
    if (value.HasAttribute1() && !IsRefusedLineTime(value))
        text = m_dateQuality.Format(static_cast<DWORD>(value.GetAttribute1()), ',');
}

// ---- Conitel 3000 ----------------------------------------------------------------------------

UINT CProtocolConitel3000::DecodeConstant(ElementDecodeArgs& a) {
    const UINT status = CProtocolConitelTimed::DecodeConstant(a);
    const DWORD type = (a.word >> 8) & 0xF;
    if (IsTimeTypeElement(a.elementNumber, a.functionCode) && (type == kSetTimeType || type == kReadTimeType))
        return BA_FIELD_IN_UNIT;  // the time field begins in this word
    return status;
}

UINT CProtocolConitel3000::EncodeConstant(ElementEncodeArgs& a) {
    const UINT status = CProtocolConitelTimed::EncodeConstant(a);
    const int direction = a.element ? a.element->GetFlags() : 0;
    m_typeWord = 0;
    if (IsTimeTypeElement(a.elementNumber, a.functionCode) &&
        ((direction == 0 && a.outWord == 0xA00) || (direction == 1 && a.outWord == 0xB00))) {
        m_typeWord = a.outWord;
        return 0;  // the time field completes the word
    }
    return status;
}

UINT CProtocolConitel3000::EncodeData(ElementEncodeArgs& a) {
    if (a.elementNumber != 2 || m_typeWord == 0) return CProtocolConitelTimed::EncodeData(a);
    const SYSTEMTIME t = ClockNow();
    switch (a.callNumber) {
    case 0: a.outWord = m_typeWord | static_cast<DWORD>(BinaryToBcd(t.wHour, 2)); return BA_EMPTY | 2;
    case 1: a.outWord = static_cast<DWORD>(BinaryToBcd(t.wMinute, 2)); return BA_EMPTY | 2;
    default:
        a.outWord = static_cast<DWORD>(BinaryToBcd(t.wSecond, 2));
        m_typeWord = 0;
        return BA_EMPTY;
    }
}

UINT CProtocolConitel3000::DecodeData(ElementDecodeArgs& a) {
    const DWORD type = (a.word >> 8) & 0xF;
    const bool timeField = (a.functionCode & kTypeMask) == kTimeFunction && a.elementNumber == 2;
    if (!timeField || (a.wordsTaken == 0 && type != kSetTimeType && type != kReadTimeType))
        return CProtocolConitelTimed::DecodeData(a);
    if (a.wordsTaken == 0) m_eventPoint = type;
    ULONGLONG f = 0;
    const UINT status = TakeBits(static_cast<UINT>(3 * WordBits()), a.word, f);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.value.Assign(static_cast<LONGLONG>(f), 3 * WordBits(), TD_UNSIGNED);
    a.kind = ET_DATA;
    a.key = PointKey();
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(m_eventPoint);
    return status;
}

FieldLayout CProtocolConitel3000::FormatData(CString& text, const FieldFormatArgs& f) {
    using namespace conitel_strings;
    const LONG first = FirstWordOf(f.message);
    const int channel = f.message ? f.message->GetChannel() : 0;
    if (first >= 0 && (first & kTypeMask) == kRaiseLowerFunction) {
        text = RaiseLowerText(static_cast<DWORD>(f.value.GetInt64()));
        return FieldLayout::None;
    }
    if (first >= 0 && (first & kTypeMask) == 0xA00) {
        text.Empty();
        return FieldLayout::None;
    }
    const LONG type = f.key.Get(PointKey::PointNumber);
    if (first >= 0 && (first & kTypeMask) == kTimeFunction) {
        const ULONGLONG v = static_cast<ULONGLONG>(f.value.GetInt64());
        if ((type == kSetTimeType && channel == 0) || (type == kReadTimeType && channel == 1)) {
            // The type code shares the hour's word: the hour is its low eight bits.
            LineDateFields fields = FieldsOf(ClockNow());
            fields.hour = BcdToInt((v >> 24) & 0xFF, 2);
            fields.minute = BcdToInt((v >> 12) & 0xFF, 2);
            fields.second = BcdToInt(v & 0xFF, 2);
            fields.millisecond = 0;
            CQorDateTime stamp;
            if (BuildLineDate(fields, stamp)) {
                text = stamp.FormatDateTime();
            } else {
                CQorTypeData refused;
                MarkRefusedLineTime(refused, v, 36);
                text = RefusedLineTimeText(refused);
            }
            return FieldLayout::None;
        }
        if (type == kSetTimeType && channel == 1) {
            // The answer to a set: the bits after the type code.
            text = CStringTable::Load((v & 0xFFFFFFFFFull & ~(0xFull << 32)) == 0 ? kOk : kError);
            return FieldLayout::None;
        }
    }
    return CProtocolConitelTimed::FormatData(text, f);
}

// ---- Conitel 2025 ----------------------------------------------------------------------------

CProtocolConitel2025::CProtocolConitel2025() {
    using namespace conitel_strings;
    m_eventFlags.SetField(0, kTimeForm, 1, FM_NUMBER);
    m_eventFlags.SetField(1, kTimeLowBit, 2, FM_NUMBER);
}

ULONGLONG CProtocolConitel2025::TimeField(const SYSTEMTIME& clock) {
    return 1ull << 29 | (static_cast<ULONGLONG>(clock.wHour) & 0x1F) << 22 |
           (static_cast<ULONGLONG>(clock.wMinute) & 0x3F) << 16 | (static_cast<ULONGLONG>(clock.wSecond) & 0x3F) << 10 |
           (static_cast<ULONGLONG>(clock.wMilliseconds) & 0x3FF);
}

UINT CProtocolConitel2025::EncodeDateTime(ElementEncodeArgs& a) { return PutField(a, 36, TimeField(ClockNow())); }

UINT CProtocolConitel2025::DecodeDateTime(ElementDecodeArgs& a) {
    ULONGLONG f = 0;
    const UINT status = TakeBits(36, a.word, f);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.value.Assign(static_cast<LONGLONG>(f), 36, TD_UNSIGNED);
    LineDateFields fields = FieldsOf(ClockNow());
    fields.hour = static_cast<int>((f >> 22) & 0x1F);
    fields.minute = static_cast<int>((f >> 16) & 0x3F);
    fields.second = static_cast<int>((f >> 10) & 0x3F);
    fields.millisecond = static_cast<int>(f & 0x3FF);
    StampOrRefuse(a.value, fields, f, 36);
    a.kind = ET_DATETIME;
    a.key = PointKey();
    a.key.part[PointKey::PointType] = PT_POINT;
    return status;
}

UINT CProtocolConitel2025::EncodeTimeDelay(ElementEncodeArgs& a) {
    return PutField(a, WordBits(), static_cast<DWORD>(a.elementValue) & WordMask());
}

UINT CProtocolConitel2025::DecodeTimeDelay(ElementDecodeArgs& a) {
    ULONGLONG f = 0;
    const UINT status = TakeBits(static_cast<UINT>(WordBits()), a.word, f);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.value.Assign(0, 64, TD_DOUBLE);
    a.value = static_cast<double>(f) / 1000.0;
    a.kind = ET_TIMEDELAY;
    a.displayFlags = (a.displayFlags & ~0xFFFFu) | 16;
    a.key = PointKey();
    a.key.part[PointKey::PointType] = PT_POINT;
    return status;
}

UINT CProtocolConitel2025::DecodeSoeException(ElementDecodeArgs& a) {
    if (a.wordsTaken == 0) m_eventStage = 0;
    ULONGLONG f = 0;
    if (m_eventStage == 0) {
        const UINT status = TakeBits(12, a.word, f);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        m_eventPoint = static_cast<DWORD>(f);
        m_eventStage = 1;
    }
    if (m_eventStage == 1) {
        const UINT status = TakeBits(1, a.word, f);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        m_eventForm = static_cast<DWORD>(f);
        m_eventStage = 2;
    }
    const bool isLong = m_eventForm != 0;
    const UINT status = TakeBits(isLong ? 28 : 17, a.word, f);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    m_eventStage = 0;
    SYSTEMTIME t = m_lastEvent;
    if (isLong) {
        t.wHour = static_cast<WORD>((f >> 23) & 0x1F);
        t.wMinute = static_cast<WORD>((f >> 17) & 0x3F);
    }
    t = WithTime(t, t.wHour, t.wMinute, static_cast<int>((f >> 11) & 0x3F), static_cast<int>((f >> 1) & 0x3FF));
    m_lastEvent = t;
    const LONGLONG state = (m_eventPoint >> 1) & 1;
    a.value.Assign(state, 1, TD_UNSIGNED);
    StampOrRefuse(a.value, FieldsOf(t), static_cast<ULONGLONG>(state), 1);
    a.value.SetAttribute2(static_cast<LONGLONG>(m_eventForm | (f & 1) << 1));
    a.kind = ET_SOE;
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_DI;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>((m_eventPoint >> 2) & 0x3FF);
    a.displayFlags |= kDisplayPointValue | kDisplayOwnIdentity;
    return status;
}

UINT CProtocolConitel2025::EncodeSoeException(ElementEncodeArgs& a) {
    const bool isLong = a.pointIndex == 0;
    const int bits = isLong ? 41 : 30;
    if (a.callNumber != 0) return PutField(a, bits, 0);
    static const ValueList kNone;
    static const ComponentList kNoComponents;
    int maskBits = 0;
    LONG first = m_pointSpcl > 0 ? GetParamValue(m_pointSpcl - 1, a.values ? *a.values : kNone,
                                                 a.components ? *a.components : kNoComponents,
                                                 a.specialValues ? *a.specialValues : kNone, maskBits)
                                 : 0;
    if (first == NOT_SET) first = 0;
    const ULONGLONG point = static_cast<ULONGLONG>(first + m_digitalCount) & 0x3FF;
    ++m_digitalCount;
    const SYSTEMTIME t = ClockNow();
    const ULONGLONG pointPart = point << 2 | (static_cast<ULONGLONG>(a.elementValue) & 1) << 1;
    ULONGLONG time =
        (static_cast<ULONGLONG>(t.wSecond) & 0x3F) << 11 | (static_cast<ULONGLONG>(t.wMilliseconds) & 0x3FF) << 1 | 1;
    if (isLong) {
        time |= (static_cast<ULONGLONG>(t.wHour) & 0x1F) << 23 | (static_cast<ULONGLONG>(t.wMinute) & 0x3F) << 17;
        return PutField(a, bits, pointPart << 29 | 1ull << 28 | time);
    }
    return PutField(a, bits, pointPart << 18 | time);
}

FieldLayout CProtocolConitel2025::FormatData(CString& text, const FieldFormatArgs& f) {
    using namespace conitel_strings;
    text.Empty();
    const LONG first = FirstWordOf(f.message);
    if (first < 0 || (first & kTypeMask) != kTimeFunction || !f.message || f.message->GetValueCount() < 2)
        return FieldLayout::None;
    int kind = 0, format = 0;
    CQorTypeData type;
    PointKey key;
    f.message->GetValue(1, kind, type, key, format);
    const LONGLONG code = type.GetInt64() & WordMask();
    if (code >= 1 && code <= 4) text = CStringTable::Load(f.value.GetInt64() == 0 ? kOk : kError);
    return FieldLayout::None;
}

void CProtocolConitel2025::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) {
    text.Empty();
    if (key.Get(PointKey::PointType) == PT_DI && value.HasAttribute2())
        text = m_eventFlags.Format(static_cast<DWORD>(value.GetAttribute2()), ',');
}
