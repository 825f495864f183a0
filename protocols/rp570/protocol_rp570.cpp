#include "protocols/rp570/protocol_rp570.h"

#include <algorithm>
#include <cstdlib>

#include "core/component.h"
#include "core/date_time.h"
#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/rp570/rp570_strings.h"
#include "protocols/rp570/rtu_sim_rp570.h"

namespace {

CKTProtoFactory<CProtocolAsynchRP570, protocol_id::kRp570> s_rp570Factory;
CKTProtoFactory<CProtocolAsynchRP570, protocol_id::kRp571> s_rp571Factory;

using namespace rp570_strings;
using R = CProtocolAsynchRP570;

const CaptionPair kTypeNames[] = {
    {40, kTypeAvm}, {44, kTypeAvs}, {48, kTypeIdm}, {52, kTypeIds}, {56, kTypeDvm},
    {60, kTypePcm}, {74, kTypeDvl}, {78, kTypePct}, {0, 0},
};

// Records of the status types (64, 66, 68) before their time tag, and of
// the pulse totals (PCT) before theirs.
constexpr int kStatusRecords = 4;
constexpr int kTotalRecords = 6;

// The octet k (0 = least significant) of a record.
DWORD Octet(ULONGLONG record, int k) { return static_cast<DWORD>((record >> (8 * k)) & 0xFF); }

bool IsSequenced(DWORD control) { return (control & 0x20) != 0; }
DWORD ControlFunction(DWORD control) { return (control >> 1) & 0xF; }

// The local clock as the protocol reads it: the fields of now.
SYSTEMTIME LocalNow() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return st;
}

}  // namespace

// ---- type codes ---------------------------------------------------------------------------

R::TypeGroup R::GroupOf(int typeCode) {
    switch (typeCode) {
    case 40:
    case 42:
    case 128:
    case 130: return kGroupAvm;
    case 44:
    case 46:
    case 132:
    case 134: return kGroupAvs;
    case 56:
    case 58:
    case 144:
    case 146: return kGroupDvm;
    case 74:
    case 76:
    case 152:
    case 154: return kGroupDvl;
    case 48:
    case 50:
    case 136:
    case 138: return kGroupIdm;
    case 52:
    case 54:
    case 140:
    case 142: return kGroupIds;
    case 60:
    case 62:
    case 148:
    case 150: return kGroupPcm;
    case 78:
    case 80:
    case 156:
    case 158: return kGroupPct;
    case 64: return kGroupDigitalStatus;
    case 66:
    case 68: return kGroupAnalogStatus;
    case 70: return kGroupMixed;
    case 72: return kGroupAnalogGroup;
    default: return kGroupNone;
    }
}

// ---- construction -------------------------------------------------------------------------

CProtocolAsynchRP570::CProtocolAsynchRP570() {
    m_security = std::make_unique<CSecurityLPC>();
    LoadCaptions();
}

CProtocolAsynchRP570::CProtocolAsynchRP570(const CProtocolAsynchRP570& other)
    : CProtocolAsynch(other), m_sequence(other.m_sequence) {
    LoadCaptions();
}

CProtocolAsynchRP570& CProtocolAsynchRP570::operator=(const CProtocolAsynchRP570& other) {
    if (this != &other) CProtocolAsynch::operator=(other);
    return *this;
}

CProtocolAsynchRP570::~CProtocolAsynchRP570() = default;

void CProtocolAsynchRP570::LoadCaptions() {
    m_controlCaptions = CQorCStringArray();
    m_controlCaptions.SetField(0, kSeq, 0xC0, FM_NUMBER);
    m_controlCaptions.SetField(1, kMasterDirection, 0x20, FM_NUMBER);
    m_controlCaptions.SetField(2, kDirection, 0x01, FM_NUMBER);
    m_analogQuality = CQorCStringArray();
    m_analogQuality.SetField(0, kAnalogQuality, 0x07, FM_CHOICE);
    m_analogQuality.SetField(1, kLimitCheck, 0x10, FM_FLAG);
    m_pulseQuality = CQorCStringArray();
    const UINT pulse[] = {kPulseSp, kPulseEpr, kPulseIr, kPulseLs, kPulseIt, kPulseCt, kPulseIv, kPulseRc};
    for (UINT i = 0; i < 8; ++i) m_pulseQuality.SetField(i, pulse[i], 1u << i, FM_FLAG);
    m_digitalQuality = CQorCStringArray();
    m_digitalQuality.SetField(0, kDigitalQuality, 0x01, FM_CHOICE);
    m_doublePointState = CQorCStringArray();
    m_doublePointState.SetField(0, kDoublePoint, 0x03, FM_CHOICE);
    m_sequenceCaption = CQorCStringArray();
    m_sequenceCaption.SetField(0, kSeq, 0xFF, FM_NUMBER);
    m_digitalStatusFlags = CQorCStringArray();
    m_digitalStatusFlags.SetField(0, kSingleDouble, 0x400, FM_CHOICE);
    m_digitalStatusFlags.SetField(1, kOverflow, 0x01, FM_FLAG);
    m_digitalStatusFlags.SetField(2, kNotSent, 0x02, FM_FLAG);
    m_digitalStatusFlags.SetField(3, kTimeValidity, 0x1C, FM_CHOICE);
    m_analogStatusFlags = CQorCStringArray();
    m_analogStatusFlags.SetField(0, kOverflow, 0x01, FM_FLAG);
    m_analogStatusFlags.SetField(1, kNotSent, 0x02, FM_FLAG);
    m_analogStatusFlags.SetField(2, kTimeValidity, 0x1C, FM_CHOICE);
    m_analogStatusFlags.SetField(3, kLld, 0x1000, FM_FLAG);
    m_analogStatusFlags.SetField(4, kLlp, 0x4000, FM_FLAG);
    m_typeNames.clear();
    LoadCaptionMap(m_typeNames, kTypeNames);
}

std::unique_ptr<CKTRTUSim> CProtocolAsynchRP570::CreateRtuSim(const RunnerArgs& args) {
    return std::make_unique<CKTRtuSimRP570>(*this, args);
}

// ---- point identity and texts -------------------------------------------------------------

CString CProtocolAsynchRP570::PointIdPartCaption(const ComponentList& components, int part) {
    if (part == PointKey::GroupNumber) return CStringTable::Load(kGroup);
    return CProtocolAsynch::PointIdPartCaption(components, part);
}

void CProtocolAsynchRP570::AppendPointIdPart(CString& text, const PointKey& key, int part, int displayFormat) {
    const LONG number = key.Get(PointKey::PointNumber);
    if (part == PointKey::PointNumber && key.Get(PointKey::PointType) == PT_DI && number != NOT_SET) {
        CString own;
        own.Format("%3d.%d", number >> 4, number & 0xF);
        text += own;
        return;
    }
    CProtocolAsynch::AppendPointIdPart(text, key, part, displayFormat);
}

BOOL CProtocolAsynchRP570::ParsePointIdPart(PointKey& key, int part, const CString& text) {
    if (part != PointKey::PointNumber || key.Get(PointKey::PointType) != PT_DI)
        return CProtocolAsynch::ParsePointIdPart(key, part, text);
    const std::string s = text.c_str();
    const size_t dot = s.find('.');
    if (dot == std::string::npos || s.find('.', dot + 1) != std::string::npos) return FALSE;
    auto number = [](const std::string& t, LONG& out) {
        size_t at = t.find_first_not_of(' ');
        if (at == std::string::npos) return false;
        char* end = nullptr;
        const long v = std::strtol(t.c_str() + at, &end, 10);
        if (end == t.c_str() + at || *end != '\0' || v < 0 || v > 0x7FFFFFF) return false;
        out = static_cast<LONG>(v);
        return true;
    };
    LONG word = 0, bit = 0;
    if (!number(s.substr(0, dot), word) || !number(s.substr(dot + 1), bit) || bit > 15) return FALSE;
    key.Set(part, word * 16 + bit);
    return TRUE;
}

void CProtocolAsynchRP570::FormatDigitalOutputValue(CString& text, const CQorTypeData& value, int) {
    text = CStringTable::Load(value.GetValue() == 0 ? kLowOutput : kHighOutput);
}

void CProtocolAsynchRP570::FormatGroupText(CString& text, const PointKey& key) {
    const auto it = m_typeNames.find(key.Get(PointKey::GroupNumber));
    text = it == m_typeNames.end() ? CString() : it->second;
}

void CProtocolAsynchRP570::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) {
    text.Empty();
    if (!value.HasAttribute2()) return;
    const DWORD attr = static_cast<DWORD>(value.GetAttribute2());
    switch (key.Get(PointKey::PointType)) {
    case PT_DI: text = m_digitalQuality.Format(attr, ':'); break;
    case PT_AI: text = m_analogQuality.Format(attr, ':'); break;
    case PT_PI: text = m_pulseQuality.Format(attr, ':'); break;
    default: break;
    }
}

LONG CProtocolAsynchRP570::GetPointParam(const CKTExchange& exchange) {
    const LONG v = exchange.GetValueAt(kParamControlPoint);
    return v != NOT_SET ? v : ValueAt(m_specialDefaults, kParamControlPoint);
}

void CProtocolAsynchRP570::SetPointParam(CKTExchange& exchange, LONG value) {
    exchange.SetValueAt(kParamControlPoint, value);
}

// ---- framing ------------------------------------------------------------------------------

BOOL CProtocolAsynchRP570::ComputeCheckCode(const WordList& words, int from, int, DWORD& value) {
    value = 0;
    if (from < 0 || static_cast<size_t>(from) >= words.size()) return TRUE;
    const DWORD start = static_cast<DWORD>(words[static_cast<size_t>(from)]) & 0xFF;
    const size_t first = static_cast<size_t>(from) + (start == kVariableStart ? 4 : 1);
    DWORD sum = 0;
    for (size_t i = first; i < words.size(); ++i) sum += static_cast<DWORD>(words[i]);
    value = sum & 0xFF;
    return TRUE;
}

CString CProtocolAsynchRP570::CheckCodeName() { return CStringTable::Load(kCheckSum); }

int CProtocolAsynchRP570::GetCheckCodeTextWidth(int) { return 1; }

bool CProtocolAsynchRP570::AdjustsComponent(int direction, int, const CKTExchangeElement& element,
                                            int componentNumber) {
    return direction == 0 && componentNumber == kParamControlPoint && element.GetFlags() == 0;
}

void CProtocolAsynchRP570::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                           int componentNumber, CKTComponent& component) {
    if (!AdjustsComponent(direction, elementNumber, element, componentNumber)) return;
    const DWORD function = ControlFunction(static_cast<DWORD>(m_requestFunction));
    if (function != 1 && function != 11) return;
    component.m_wordsPer = 1;
    component.m_mask = 0xFF;
    component.m_shift.assign(1, 0);
}

int CProtocolAsynchRP570::ControlElement(const CKTExchange& exchange) {
    if (exchange.GetElementCount() == 0) return -1;
    const DWORD start = exchange.GetElement(0).GetValueWord() & 0xFF;
    if (start == kFixedStart) return 2;
    if (start == kVariableStart) return 5;
    return -1;
}

void CProtocolAsynchRP570::GetFrameDirection(const CQorBitArray& records, int start, int& direction) {
    int index = start;
    ReceivedWord w;
    do {
        if (!ReadNextWord(records, index, w)) return;
    } while (!w.valid);
    int control = 0;
    if (w.word == kFixedStart) {
        m_knownHeaderLength = m_funcIndex = 3;
        control = 2;
    } else if (w.word == kVariableStart) {
        m_knownHeaderLength = m_funcIndex = 6;
        control = 5;
    } else {
        return;
    }
    index = start;
    for (int k = 0; k <= control;) {
        if (!ReadNextWord(records, index, w)) return;
        if (w.valid) ++k;
    }
    direction = (w.word & 1) ? 0 : 1;
}

void CProtocolAsynchRP570::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                            ComponentList& components, const ValueList& values,
                                            const ValueList& specialValues) {
    CProtocolAsynch::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    if (direction != 0 || element.GetFlags() != 0) return;
    // The control octet's sequence bits change from frame to frame.
    const bool control = (elementNumber == 2 && m_preparedStart == kFixedStart) ||
                         (elementNumber == 5 && m_preparedStart == kVariableStart);
    if (control) element.SetMatchMask(element.GetMatchMask() & 0x3F);
}

void CProtocolAsynchRP570::PrepareExchange(CKTExchange& exchange, ComponentList& components) {
    m_preparedStart = exchange.GetElementCount() > 0 ? exchange.GetElement(0).GetValueWord() & 0xFF : 0;
    CProtocolAsynch::PrepareExchange(exchange, components);
}

FrameStatus CProtocolAsynchRP570::GetFrameLength(const CQorBitArray& records, BOOL& complete, int start, CKTExchange*,
                                                 ComponentList&, const ValueList&, int, CKTMessage&, int& length) {
    m_shortLength = false;
    int index = start;
    ReceivedWord first;
    do {
        if (!ReadNextWord(records, index, first)) {
            length = start + 1;
            return FS_UNKNOWN;
        }
    } while (!first.valid);
    if (first.word == kFixedStart) {
        length = start + kFixedLength;
        complete = TRUE;
        return FS_COMPLETE;
    }
    if (first.word != kVariableStart) {
        length = StoredWordCount(records);
        return FS_COMPLETE;
    }
    ReceivedWord w;
    for (int k = 1; k < 3;) {
        if (!ReadNextWord(records, index, w)) {
            length = start + 3;
            return FS_UNKNOWN;
        }
        if (w.valid) ++k;
    }
    // The length counts the octets from the address to the end of the data.
    m_shortLength = w.word < 2;
    length = start + static_cast<int>(w.word) + kVariableOverhead;
    complete = TRUE;
    return FS_COMPLETE;
}

FrameStatus CProtocolAsynchRP570::DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                              int& elementIndex, ComponentList& components, int direction,
                                              CKTMessage& message, DWORD& errorFlags, int& length) {
    m_pendingValues = 0;
    const FrameStatus status = CProtocolAsynch::DecodeFrame(records, complete, exchange, elementIndex, components,
                                                            direction, message, errorFlags, length);
    if (status == FS_UNKNOWN || !m_shortLength) return status;
    errorFlags |= CEF_INCOMPLETE;
    return FS_ERROR;
}

FrameStatus CProtocolAsynchRP570::CheckFrameTrailer(const CQorBitArray& records, int wordIndex, DWORD&, CKTMessage&,
                                                    int, int) {
    ReceivedWord w;
    do {
        if (!ReadNextWord(records, wordIndex, w)) return FS_UNKNOWN;
    } while (!w.valid);
    return w.word == kEndCharacter ? FS_COMPLETE : FS_ERROR;
}

int CProtocolAsynchRP570::GetFirstPointNumber(int firstPoint, int, const CKTExchange& exchange,
                                              const CKTExchangeElement& element, int, int, const ValueList& values) {
    const bool carriesFirst = exchange.AnyElementHasValueBit(kParamFirstPoint);
    const bool carriesControl = exchange.AnyElementHasValueBit(kParamControlPoint);
    if (!carriesFirst && !carriesControl) return firstPoint;
    const int type = element.GetType();
    const int param = (type >= ET_DIGITAL_CTL && type <= ET_PULSE_CTL) ? kParamControlPoint : kParamFirstPoint;
    const LONG v = LookupParamValue(param, values, exchange.GetValues());
    return v == NOT_SET ? 0 : static_cast<int>(v);
}

// ---- decoding -----------------------------------------------------------------------------

namespace {

// member set to value for the call of f, then back to what it was.
template <class F>
auto WithWidth(LONG& member, LONG value, F f) {
    const LONG saved = member;
    member = value;
    const auto result = f();
    member = saved;
    return result;
}

}  // namespace

LONGLONG CProtocolAsynchRP570::SignedOf(ULONGLONG raw, LONG bits) {
    return WithWidth(m_perAi, bits, [&] { return DecodeSignedValue(raw); });
}

ULONGLONG CProtocolAsynchRP570::SignedRaw(LONGLONG value, LONG bits) {
    return WithWidth(m_perAi, bits, [&] { return EncodeSignedValue(value); });
}

ULONGLONG CProtocolAsynchRP570::PulseOf(ULONGLONG raw, LONG bits) {
    return WithWidth(m_perPi, bits, [&] { return DecodePulseRaw(raw); });
}

ULONGLONG CProtocolAsynchRP570::PulseRaw(ULONGLONG value, LONG bits) {
    return WithWidth(m_perPi, bits, [&] { return EncodePulseRaw(value) & CQorTypeData::WidthMask(bits); });
}

void CProtocolAsynchRP570::SetPoint(ElementDecodeArgs& a, int pointType, LONG number, int groupCode) {
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = pointType;
    a.key.part[PointKey::PointNumber] = number;
    if (groupCode != 0) a.key.part[PointKey::GroupNumber] = groupCode;
    a.displayFlags |= kDisplayPointValue;
}

namespace {

// Today (local clock) plus a time since midnight in tenths of a
// millisecond; false for a time beyond the day.
bool TodayPlus(ULONGLONG tenthsOfMs, CQorDateTime& out) {
    const SYSTEMTIME now = LocalNow();
    return BuildLineDateFromDays(now.wYear, now.wMonth, now.wDay, 0, static_cast<LONGLONG>(tenthsOfMs / 10), out);
}

// A day of this month (local clock) at a time; false for an impossible one.
bool ThisMonth(int day, int hour, int minute, int second, CQorDateTime& out) {
    const SYSTEMTIME now = LocalNow();
    return BuildLineDate({now.wYear, now.wMonth, day, hour, minute, second, 0}, out);
}

}  // namespace

UINT CProtocolAsynchRP570::DecodeAnalogException(ElementDecodeArgs& a) {
    const TypeGroup group = GroupOf(a.functionCode);
    ULONGLONG r = 0;
    UINT status = 0;
    switch (group) {
    case kGroupAvm: {
        if (m_pendingValues <= 0) {
            status = TakeBits(12, a.word, r);
            if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
            m_pendingValues = static_cast<int>(r & 0xF);
            m_analogCount = static_cast<int>(r >> 4);
            if (m_pendingValues == 0) {
                m_accumulator.Clear();
                return ES_SKIP;  // a header of no values ends the element
            }
            return BA_NEED_UNIT;
        }
        status = TakeBits(static_cast<UINT>(m_perAi), a.word, r);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        a.value.Assign(DecodeSignedValue(r), m_perAi, TD_SIGNED);
        SetPoint(a, PT_AI, m_analogCount++, 40);
        if (--m_pendingValues > 0) return status | BA_MORE_INPUT;
        m_accumulator.Clear();
        return BA_EMPTY;
    }
    case kGroupAvs:
    case kGroupDvm:
        status = TakeRecord(a, 4, r);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        a.value.Assign(SignedOf(r & 0xFFFF, 16), 16, TD_SIGNED);
        a.value.SetAttribute2(Octet(r, 2));
        SetPoint(a, PT_AI, static_cast<LONG>(Octet(r, 3)), group == kGroupAvs ? 40 : 56);
        return status;
    case kGroupDvl:
        status = TakeRecord(a, 6, r);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        a.value.Assign(SignedOf(r & 0xFFFFFFFF, 32), 32, TD_SIGNED);
        a.value.SetAttribute2(Octet(r, 4));
        SetPoint(a, PT_AI, static_cast<LONG>(Octet(r, 5)), 74);
        return status;
    case kGroupAnalogGroup:
        status = TakeRecord(a, 3, r);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        a.value.Assign(SignedOf(r & 0xFFFF, 16), 16, TD_SIGNED);
        SetPoint(a, PT_AI, static_cast<LONG>(Octet(r, 2)), 0);
        return status;
    case kGroupDigitalStatus:
    case kGroupAnalogStatus:
        if (a.item >= kStatusRecords) {
            status = TakeRecord(a, 5, r);
            if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
            a.value.Assign(static_cast<LONGLONG>(r & 0xFFFFFFFF), 32, TD_UNSIGNED);
            CQorDateTime stamp;
            if (TodayPlus(r & 0xFFFFFFFF, stamp)) a.value.SetTimeStamp(stamp, 0);
            a.kind = ET_DATA;
            return status;
        }
        status = TakeRecord(a, 4, r);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        if (group == kGroupDigitalStatus) {
            a.value.Assign(static_cast<LONGLONG>((r >> 8) & 3), 2, TD_UNSIGNED);
            a.value.SetAttribute2(static_cast<LONGLONG>(r));
            SetPoint(a, PT_DI, static_cast<LONG>(Octet(r, 3) * 16 + ((r >> 12) & 0xF)), 64);
        } else {
            a.value.Assign(static_cast<LONGLONG>((r >> 8) & 7), 3, TD_UNSIGNED);
            a.value.SetAttribute2(static_cast<LONGLONG>(r));
            SetPoint(a, PT_AI, static_cast<LONG>(Octet(r, 3)), 0);
        }
        a.kind = ET_DATA;  // shown with its state and flags
        return status;
    case kGroupMixed:
        status = TakeRecord(a, 6, r);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        if (Octet(r, 0) == 0) {
            a.value.Assign(static_cast<LONGLONG>((r >> 8) & 3), 2, TD_UNSIGNED);
            SetPoint(a, PT_DI, static_cast<LONG>((r >> 12) & 0xFFF), 0);
        } else {
            a.value.Assign(static_cast<LONGLONG>((r >> 8) & 7), 3, TD_UNSIGNED);
            SetPoint(a, PT_AI, static_cast<LONG>(Octet(r, 2)), 0);
        }
        a.value.SetAttribute2(static_cast<LONGLONG>(r));
        a.kind = ET_DATA;
        return status;
    default: return ES_NO_DECODER;
    }
}

UINT CProtocolAsynchRP570::DecodeDigitalException(ElementDecodeArgs& a) {
    const TypeGroup group = GroupOf(a.functionCode);
    if (group == kGroupMixed || group == kGroupDigitalStatus || group == kGroupAnalogStatus)
        return DecodeAnalogException(a);
    if (group != kGroupIdm && group != kGroupIds) return ES_NO_DECODER;
    ULONGLONG r = 0;
    const UINT status = TakeRecord(a, group == kGroupIdm ? 3 : 5, r);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const int width = std::clamp<LONG>(m_perDi, 1, 16);
    a.value.Assign(static_cast<LONGLONG>(r & 0xFFFF), width, TD_BITS);
    const int pointOctet = group == kGroupIdm ? 2 : 4;
    if (group == kGroupIds) a.value.SetAttribute2(static_cast<LONGLONG>((r >> 16) & 0xFFFF));
    static const ValueList kNone;
    const int first = a.exchange && a.element
                          ? GetFirstPointNumber(m_firstDiPoint, a.functionCode, *a.exchange, *a.element,
                                                a.elementNumber, a.repetition, a.values ? *a.values : kNone)
                          : m_firstDiPoint;
    SetPoint(a, PT_DI, static_cast<LONG>(Octet(r, pointOctet) * width) + first, 48);
    a.kind = ET_DIGITAL;
    return status;
}

UINT CProtocolAsynchRP570::DecodePulseException(ElementDecodeArgs& a) {
    const TypeGroup group = GroupOf(a.functionCode);
    ULONGLONG r = 0;
    UINT status = 0;
    if (group == kGroupPcm) {
        status = TakeRecord(a, 8, r);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        // The count lies in octets 5-2, where the encoder writes it.
        a.value.Assign(static_cast<LONGLONG>(PulseOf((r >> 16) & 0xFFFFFFFF, 32)), 32, TD_UNSIGNED);
        a.value.SetAttribute2(Octet(r, 6));
        CQorDateTime stamp;
        if (ThisMonth(static_cast<int>((r >> 11) & 0x1F), static_cast<int>((r >> 6) & 0x1F), static_cast<int>(r & 0x3F),
                      0, stamp))
            a.value.SetTimeStamp(stamp, 0);
        SetPoint(a, PT_PI, static_cast<LONG>(Octet(r, 7)), 60);
        return status;
    }
    if (group != kGroupPct) return ES_NO_DECODER;
    if (a.item >= kTotalRecords) {
        status = TakeRecord(a, 3, r);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        const int seconds = static_cast<int>(r & 0x1FFFF);
        a.value.Assign(static_cast<LONGLONG>(r), 24, TD_UNSIGNED);
        CQorDateTime stamp;
        if (ThisMonth(static_cast<int>((r >> 17) & 0x1F), seconds / 3600, seconds / 60 % 60, seconds % 60, stamp))
            a.value.SetTimeStamp(stamp, 0);
        a.kind = ET_DATA;
        return status;
    }
    status = TakeRecord(a, 6, r);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    // The count lies in octets 3-0, where the encoder writes it.
    a.value.Assign(static_cast<LONGLONG>(PulseOf(r & 0xFFFFFFFF, 32)), 32, TD_UNSIGNED);
    a.value.SetAttribute2(Octet(r, 4));
    SetPoint(a, PT_PI, static_cast<LONG>(Octet(r, 5)), 78);
    return status;
}

namespace {

// The point number of a control: its counter plus the element's first point.
LONG ControlPoint(CProtocolAsynchRP570& p, const ElementDecodeArgs& a, int firstSetting, int counter) {
    static const ValueList kNone;
    const int first = a.exchange && a.element
                          ? p.GetFirstPointNumber(firstSetting, a.functionCode, *a.exchange, *a.element,
                                                  a.elementNumber, a.repetition, a.values ? *a.values : kNone)
                          : firstSetting;
    return static_cast<LONG>(first + counter);
}

}  // namespace

UINT CProtocolAsynchRP570::DecodeAnalogControl(ElementDecodeArgs& a) {
    ULONGLONG r = 0;
    const UINT status = TakeRecord(a, 2, r);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    if (m_perAi == 12) r &= 0xFFF;
    a.value.Assign(DecodeSignedValue(r), m_perAi, TD_SIGNED);
    SetPoint(a, PT_AO, ControlPoint(*this, a, m_firstAiPoint, m_analogCount++), 0);
    return status;
}

UINT CProtocolAsynchRP570::DecodePulseControl(ElementDecodeArgs& a) {
    ULONGLONG r = 0;
    const UINT status = TakeRecord(a, 2, r);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.value.Assign(static_cast<LONGLONG>(PulseOf(r, 16)), 16, TD_UNSIGNED);
    SetPoint(a, PT_PO, ControlPoint(*this, a, m_firstPiPoint, m_pulseCount++), 0);
    return status;
}

UINT CProtocolAsynchRP570::DecodeDigitalControl(ElementDecodeArgs& a) {
    ULONGLONG r = 0;
    const UINT status = TakeRecord(a, 2, r);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.value.Assign(static_cast<LONGLONG>(r), 16, TD_UNSIGNED);
    SetPoint(a, PT_DO, ControlPoint(*this, a, m_firstPiPoint, m_pulseCount++), 0);
    return status;
}

UINT CProtocolAsynchRP570::DecodeDateTime(ElementDecodeArgs& a) {
    ULONGLONG r = 0;
    const UINT status = TakeRecord(a, 6, r);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const LONG day = static_cast<LONG>((r >> 32) & 0xFFFF);
    const ULONGLONG tenths = r & 0xFFFFFFFF;
    a.value.Assign(static_cast<LONGLONG>(r), 48, TD_UNSIGNED);
    CQorDateTime stamp;
    if (day >= 1 && BuildLineDateFromDays(1980, 1, 1, day - 1, static_cast<LONGLONG>(tenths / 10), stamp))
        a.value.SetTimeStamp(stamp, 0);
    a.kind = ET_DATETIME;
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_POINT;
    return status;
}

// ---- encoding -----------------------------------------------------------------------------

namespace {

// Tenths of a millisecond since midnight.
ULONGLONG TenthsOfMsSinceMidnight(const SYSTEMTIME& st) {
    const ULONGLONG seconds = st.wHour * 3600ull + st.wMinute * 60ull + st.wSecond;
    return (seconds * 1000 + st.wMilliseconds) * 10;
}

}  // namespace

LONG CProtocolAsynchRP570::FirstPointOf(const ElementEncodeArgs& a) {
    static const ValueList kNone;
    static const ComponentList kNoComponents;
    int bits = 0;
    return GetParamValue(kParamFirstPoint, a.values ? *a.values : kNone, a.components ? *a.components : kNoComponents,
                         a.specialValues ? *a.specialValues : kNone, bits);
}

int CProtocolAsynchRP570::WriteLengthField(WordList& words, int length, int, int prefixWords, CKTExchange&,
                                           const ValueList&, ComponentList&, const ValueList&, int) {
    const size_t at = static_cast<size_t>(std::max(prefixWords, 0));
    if (words.size() < at + 4 || (static_cast<DWORD>(words[at]) & 0xFF) != kVariableStart) return 0;
    // One octet counts the address to the end of the data: a longer frame
    // cannot be sent.
    const int value = length - 5;
    if (value < 0 || value > 255) return 1;
    words[at + 1] = words[at + 2] = static_cast<INT>(value);
    return 0;
}

void CProtocolAsynchRP570::WriteFrameSuffix(CQorBitArray& wordBuffer, UINT& position, int) {
    WriteWord(wordBuffer, position, kEndCharacter);
}

UINT CProtocolAsynchRP570::EncodeConstant(ElementEncodeArgs& a) {
    const UINT status = CProtocolAsynch::EncodeConstant(a);
    if (status == 1 || !a.element || !a.exchange) return status;
    if (a.elementNumber == 0 && a.element->GetFlags() == a.exchange->GetElement(0).GetFlags())
        m_funcIndex = (a.outWord & 0xFF) == kFixedStart ? 3 : 6;
    if (a.element->GetFlags() != 0 || a.elementNumber != ControlElement(*a.exchange)) return status;
    if (!IsSequenced(a.outWord)) return status;
    const DWORD function = ControlFunction(a.outWord);
    if (function == 15 || function == 7) m_sequence = 0;
    a.outWord = (a.outWord & 0x3F) | m_sequence;
    m_sequence = static_cast<BYTE>(m_sequence + 0x40);
    return status;
}

UINT CProtocolAsynchRP570::EncodeAnalogException(ElementEncodeArgs& a) {
    const TypeGroup group = GroupOf(a.functionCode);
    const LONG p = FirstPointOf(a);
    const ULONGLONG v = static_cast<ULONGLONG>(static_cast<LONGLONG>(a.elementValue));
    const ULONGLONG point = static_cast<ULONGLONG>(p + m_analogCount) & 0xFF;
    int octets = 0;
    ULONGLONG record = 0;
    int* counter = &m_analogCount;
    switch (group) {
    case kGroupAvm:
        octets = 3;
        record = point << 16 | 1u << 12 | (v & 0xFFF);
        break;
    case kGroupAvs:
    case kGroupDvm:
        octets = 4;
        record = point << 24 | (v & 0xFFFF);
        break;
    case kGroupDvl:
        octets = 6;
        record = point << 40 | (v & 0xFFFFFFFF);
        break;
    case kGroupAnalogGroup:
        octets = 3;
        record = point << 16 | (v & 0xFFFF);
        break;
    case kGroupDigitalStatus:
    case kGroupAnalogStatus: return EncodeStatusRecord(a, group);
    case kGroupMixed:
        // An analog record: marked 1 in octet 0, as the decoder reads it.
        octets = 6;
        record = 1ull << 40 | 1ull << 24 | (static_cast<ULONGLONG>(p) & 0xFF) << 16 | (v & 7) << 8 | 1;
        counter = &m_digitalCount;
        break;
    default: return 0;  // nothing to write
    }
    const UINT status = PutField(a, 8 * octets, record);
    if (!(status & BA_UNEVEN)) ++*counter;
    return status;
}

UINT CProtocolAsynchRP570::EncodeStatusRecord(ElementEncodeArgs& a, TypeGroup group) {
    const ULONGLONG v = static_cast<ULONGLONG>(static_cast<LONGLONG>(a.elementValue));
    const LONG p = FirstPointOf(a);
    if (a.pointIndex < kStatusRecords) {
        const ULONGLONG point = static_cast<ULONGLONG>(group == kGroupDigitalStatus ? p + m_digitalCount : p) & 0xFF;
        const ULONGLONG value = group == kGroupDigitalStatus ? (v & 3) : (v & 7);
        return PutField(a, 32, point << 24 | static_cast<ULONGLONG>(m_timeRecordSequence) << 16 | value << 8);
    }
    const SYSTEMTIME now = RtuClockNow(m_rtuClock);
    const UINT status = PutField(a, 40, static_cast<ULONGLONG>(now.wDay & 0xFF) << 32 | TenthsOfMsSinceMidnight(now));
    if (!(status & BA_UNEVEN)) {
        ++m_digitalCount;
        ++m_timeRecordSequence;
    }
    return status;
}

UINT CProtocolAsynchRP570::EncodeDigitalException(ElementEncodeArgs& a) {
    const TypeGroup group = GroupOf(a.functionCode);
    if (group == kGroupDigitalStatus || group == kGroupAnalogStatus) return EncodeStatusRecord(a, group);
    const LONG p = FirstPointOf(a);
    const ULONGLONG v = static_cast<ULONGLONG>(static_cast<LONGLONG>(a.elementValue));
    const ULONGLONG point = static_cast<ULONGLONG>(p + m_digitalCount) & 0xFF;
    int octets = 0;
    ULONGLONG record = 0;
    switch (group) {
    case kGroupMixed:
        octets = 6;
        record = 1ull << 40 | point << 16 | (v & 3) << 8;
        break;
    case kGroupIdm:
        octets = 3;
        record = point << 16 | (v & 0xFFFF);
        break;
    case kGroupIds:
        octets = 5;
        record = point << 32 | (v & 0xFFFF);
        break;
    default: return 0;
    }
    const UINT status = PutField(a, 8 * octets, record);
    if (!(status & BA_UNEVEN)) ++m_digitalCount;
    return status;
}

UINT CProtocolAsynchRP570::EncodePulseException(ElementEncodeArgs& a) {
    const TypeGroup group = GroupOf(a.functionCode);
    const LONG p = FirstPointOf(a);
    const ULONGLONG raw = PulseRaw(static_cast<ULONGLONG>(static_cast<LONGLONG>(a.elementValue)), 32);
    const ULONGLONG point = static_cast<ULONGLONG>(p + m_pulseCount) & 0xFF;
    if (group == kGroupPcm) {
        const SYSTEMTIME now = RtuClockNow(m_rtuClock);
        const ULONGLONG stamp = static_cast<ULONGLONG>(now.wDay & 0x1F) << 11 |
                                static_cast<ULONGLONG>(now.wHour & 0x1F) << 6 | (now.wMinute & 0x3F);
        const UINT status = PutField(a, 64, point << 56 | raw << 16 | stamp);
        if (!(status & BA_UNEVEN)) ++m_pulseCount;
        return status;
    }
    if (group != kGroupPct) return 0;
    if (a.pointIndex < kTotalRecords) return PutField(a, 48, point << 40 | raw);
    const SYSTEMTIME now = RtuClockNow(m_rtuClock);
    const ULONGLONG seconds = (now.wHour * 3600ull + now.wMinute * 60ull + now.wSecond) & 0x1FFFF;
    const UINT status = PutField(a, 24, seconds | static_cast<ULONGLONG>(now.wDay & 0x1F) << 17);
    if (!(status & BA_UNEVEN)) ++m_pulseCount;
    return status;
}

UINT CProtocolAsynchRP570::EncodeAnalogControl(ElementEncodeArgs& a) {
    static const ValueList kNone;
    static const ComponentList kNoComponents;
    int bits = 0;
    const LONG value =
        GetParamValue(kParamControlValue, a.values ? *a.values : kNone, a.components ? *a.components : kNoComponents,
                      a.specialValues ? *a.specialValues : kNone, bits);
    ULONGLONG raw = EncodeSignedValue(value) & 0xFFFF;
    if (m_perAi == 12 && value < 0) raw |= 0xF000;
    const UINT status = PutField(a, 16, raw);
    if (!(status & BA_UNEVEN)) ++m_analogCount;
    return status;
}

UINT CProtocolAsynchRP570::EncodePulseControl(ElementEncodeArgs& a) {
    const UINT status = PutField(a, 16, PulseRaw(static_cast<ULONGLONG>(static_cast<LONGLONG>(a.elementValue)), 16));
    if (!(status & BA_UNEVEN)) ++m_pulseCount;
    return status;
}

UINT CProtocolAsynchRP570::EncodeDigitalControl(ElementEncodeArgs& a) {
    const UINT status = PutField(a, 16, static_cast<ULONGLONG>(static_cast<DWORD>(a.elementValue)) & 0xFFFF);
    if (!(status & BA_UNEVEN)) ++m_pulseCount;
    return status;
}

UINT CProtocolAsynchRP570::EncodeDateTime(ElementEncodeArgs& a) {
    const SYSTEMTIME now = RtuClockNow(m_rtuClock);
    const LONGLONG days = LineDaysSince(now, 1980, 1, 1);
    const ULONGLONG record = static_cast<ULONGLONG>((days + 1) & 0xFFFF) << 32 | TenthsOfMsSinceMidnight(now);
    return PutField(a, 48, record);
}

// ---- display ------------------------------------------------------------------------------

FieldLayout CProtocolAsynchRP570::FormatConstant(CString& text, const FieldFormatArgs& f) {
    FieldLayout result = CProtocolAsynch::FormatConstant(text, f);
    if (!f.message) return result;
    // A variable frame carries its length twice (68h L L 68h): the second
    // octet, the same parameter with the same value right after the first,
    // shows no field of its own.
    if (f.valueIndex > 0 && f.key.part[PointKey::PointNumber] != NOT_SET) {
        int kind = 0, format = 0;
        CQorTypeData before;
        PointKey key;
        if (f.message->GetValue(static_cast<UINT>(f.valueIndex - 1), kind, before, key, format) && kind == f.kind &&
            key == f.key && before.GetInt64() == f.value.GetInt64()) {
            text.Empty();
            return result | FieldLayout::NoValue;
        }
    }
    if (f.valueIndex == 0 && f.message->GetChannel() == 0) {
        CString captions = m_controlCaptions.Format(static_cast<DWORD>(f.value.GetValue()), ':');
        EncloseInBrackets(captions);
        // The control octet carries no parameter: its captions are the field.
        if (HasFlag(result, FieldLayout::NoValue)) {
            text.Empty();
            result = FieldLayout::None;
        }
        text += captions;
    }
    if (f.message->GetCode() == 72 && (f.valueIndex == 6 || f.valueIndex == 8)) {
        text.Format("%s %d", CStringTable::Load(f.valueIndex == 6 ? kMwt : kValues).c_str(),
                    static_cast<int>(f.value.GetInt64()));
        result = FieldLayout::None;
    }
    return result;
}

FieldLayout CProtocolAsynchRP570::FormatData(CString& text, const FieldFormatArgs& f) {
    if (!f.message) return CProtocolAsynch::FormatData(text, f);
    const int code = f.message->GetCode();
    if (f.message->GetChannel() == 0) {
        if ((code & 0x3F) != 0x29) return CProtocolAsynch::FormatData(text, f);
        text.Format("%s %d", CStringTable::Load(kDtype).c_str(), static_cast<int>(f.value.GetInt64()));
        return FieldLayout::None;
    }
    const ULONGLONG attr = f.value.HasAttribute2() ? static_cast<ULONGLONG>(f.value.GetAttribute2()) : 0;
    const bool point = f.key.Get(PointKey::PointType) != NOT_SET && f.value.HasAttribute2();
    auto pointText = [&](bool analog) {
        CString label;
        FormatPointText(label, f.key);
        CString state = analog ? m_analogQuality.Format(static_cast<DWORD>(f.value.GetValue() & 7), ':')
                               : m_doublePointState.Format(static_cast<DWORD>(f.value.GetValue() & 3), ':');
        CString flags = m_sequenceCaption.Format(static_cast<DWORD>((attr >> 16) & 0xFF), ':');
        const CString status =
            (analog ? m_analogStatusFlags : m_digitalStatusFlags).Format(static_cast<DWORD>(attr), ':');
        if (code == 70)
            flags = status;
        else if (!status.IsEmpty())
            flags += " " + status;
        EncloseInBrackets(flags);
        return label + " " + state + " " + flags;
    };
    switch (code) {
    case 64:
    case 68: {
        if (!point) break;
        text = pointText(code == 68);
        CString time;
        FormatTimestamp(time, f.value, 0);
        if (!time.IsEmpty()) text += " " + time;
        return FieldLayout::None;
    }
    case 70:
        if (!point) break;
        text.Format("%s %d %s %d %s %d", CStringTable::Load(kMwt).c_str(), static_cast<int>((attr >> 40) & 0xFF),
                    CStringTable::Load(kGroup).c_str(), static_cast<int>((attr >> 32) & 0xFF),
                    CStringTable::Load(kType).c_str(), static_cast<int>((attr >> 24) & 0xFF));
        text += " " + pointText((attr & 0xFF) == 1);
        return FieldLayout::None;
    case 72:
        text.Format("%s %d", CStringTable::Load(kGroup).c_str(), static_cast<int>(f.value.GetInt64()));
        return FieldLayout::None;
    default: break;
    }
    return CProtocolAsynch::FormatData(text, f);
}
