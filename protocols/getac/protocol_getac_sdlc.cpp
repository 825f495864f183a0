#include "protocols/getac/protocol_getac_sdlc.h"

#include <algorithm>

#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "platform/system_time.h"
#include "protocols/getac/getac_strings.h"

using namespace getac_strings;

namespace {

CKTProtoFactory<CProtocolGetacSDLC, CProtocolGetacSDLC::kProtocolId> s_getacSdlcFactory;

// The octets of a clock field, first octet first, from the field's bits
// (the first octet in the highest bits).
int OctetOf(ULONGLONG field, int octets, int index) {
    return static_cast<int>((field >> (8 * (octets - 1 - index))) & 0xFF);
}

}  // namespace

CProtocolGetacSDLC::CProtocolGetacSDLC() {
    m_hour = CStringTable::Load(kHour);
    m_meter = CStringTable::Load(kMeter);
    m_circuit = CStringTable::Load(kCircuit);
    m_controlFlag = CStringTable::Load(kControlFlag);
    m_mw = CStringTable::Load(kMw);
    m_mvar = CStringTable::Load(kMvar);
    m_count = CStringTable::Load(kCount);
    const UINT flags[8] = {kStatusSysErr,     kStatusWdt,     kStatusRtuDriver, kStatusMultiPoints,
                           kStatusRtuControl, kStatusBadData, kStatusAdFailure, kStatusCrcErr};
    for (UINT bit = 0; bit < 8; ++bit) m_statusFlags.SetField(bit, flags[bit], 1u << bit, FM_FLAG);
}

CProtocolGetacSDLC::~CProtocolGetacSDLC() = default;

int CProtocolGetacSDLC::KnownHeaderLength(const CKTExchangeElement&) { return 3; }

int CProtocolGetacSDLC::FunctionCodeOf(const CKTMessage& message) const {
    if (FunctionElementNumber() < 0 || message.GetValueCount() == 0) return -1;
    int index = 0;
    if (m_funcIndex & FI_KEEP_ORDER) index = FunctionElementNumber();
    int v = 0;
    if (!message.GetValueInt(static_cast<UINT>(index), v)) return -1;
    return v & static_cast<int>(m_funcMask);
}

// ---- analog exceptions and deadbands -------------------------------------------------------

UINT CProtocolGetacSDLC::DecodeAnalogException(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(static_cast<UINT>(3 * std::clamp<LONG>(m_wordSize, 1, 21)), a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_XANALOG;
    a.value.Assign(DecodeSignedValue(field & 0xFFF), static_cast<int>(std::clamp<LONG>(m_perAi, 1, 64)), TD_SIGNED);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_AI;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>((field >> 12) & 0xFFF);
    a.displayFlags |= kDisplayPointValue;
    ++m_analogCount;
    return status;
}

// The record as the decoder reads it: the point number (the point parameter
// plus the exceptions already in the frame) above the value.
UINT CProtocolGetacSDLC::EncodeAnalogException(ElementEncodeArgs& a) {
    static const ValueList kNone;
    int bits = 0;
    const LONG param =
        GetParamValue(m_pointSpcl - 1, a.values ? *a.values : kNone, a.components ? *a.components : ComponentList(),
                      a.specialValues ? *a.specialValues : kNone, bits);
    const ULONGLONG point = static_cast<DWORD>((param == NOT_SET ? 0 : param) + m_analogCount) & 0xFFF;
    const ULONGLONG record = (point << 12) | (EncodeSignedValue(a.elementValue) & 0xFFF);
    const UINT status = PutField(a, static_cast<int>(3 * std::clamp<LONG>(m_wordSize, 1, 21)), record);
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolGetacSDLC::DecodeAnalogDeadband(ElementDecodeArgs& a) {
    const UINT status = DecodeAnalogPoints(a);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_DEADBAND;
    a.key.part[PointKey::PointType] = PT_DEADBAND;
    return status;
}

UINT CProtocolGetacSDLC::EncodeAnalogDeadband(ElementEncodeArgs& a) { return EncodeAnalogPoints(a); }

// ---- the clock field -----------------------------------------------------------------------

UINT CProtocolGetacSDLC::DecodeDateTime(ElementDecodeArgs& a) {
    const int octets = ClockOctets(a.functionCode);
    ULONGLONG field = 0;
    const UINT status = TakeBits(static_cast<UINT>(8 * octets), a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    SYSTEMTIME today{};
    GetLocalTime(&today);
    LineDateFields d;
    d.year = today.wYear;
    d.month = today.wMonth;
    d.day = today.wDay;
    int at = 0;
    if (octets == 8) {
        d.month = OctetOf(field, octets, at++);
        d.day = OctetOf(field, octets, at++);
        d.year = today.wYear / 100 * 100 + OctetOf(field, octets, at++);
    }
    d.hour = OctetOf(field, octets, at++);
    d.minute = OctetOf(field, octets, at++);
    d.second = OctetOf(field, octets, at++);
    d.millisecond = 0;
    CQorDateTime stamp;
    if (BuildLineDate(d, stamp)) {
        a.value.Assign(static_cast<LONGLONG>(field), 8 * octets, TD_UNSIGNED);
        a.value.SetTimeStamp(stamp, octets == 8 ? TSK_DATETIME : TSK_TIME);
    } else {
        MarkRefusedLineTime(a.value, field, 8 * octets);
    }
    a.kind = ET_DATETIME;
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_POINT;
    return status;
}

UINT CProtocolGetacSDLC::EncodeDateTime(ElementEncodeArgs& a) {
    const int octets = ClockOctets(a.functionCode);
    const SYSTEMTIME clock = RtuClockNow(m_rtuClock);
    ULONGLONG field = 0;
    auto put = [&field](int octet) { field = (field << 8) | static_cast<ULONGLONG>(octet & 0xFF); };
    if (octets == 8) {
        put(clock.wMonth);
        put(clock.wDay);
        put(clock.wYear % 100);
    }
    put(clock.wHour);
    put(clock.wMinute);
    put(clock.wSecond);
    put(0);
    put(0);
    return PutField(a, 8 * octets, field);
}

// ---- texts ---------------------------------------------------------------------------------

FieldLayout CProtocolGetacSDLC::FormatData(CString& text, const FieldFormatArgs& f) {
    const int code = f.message ? FunctionCodeOf(*f.message) : -1;
    const int k = f.valueIndex;
    const int v = static_cast<int>(f.value.GetValue());
    auto labelled = [&](const CString& caption) {
        text.Format("%s: %d", caption.c_str(), v);
        return FieldLayout::None;
    };
    switch (code) {
    case 129:
    case 139:
    case 148:
    case 244:
    case 250: return labelled(m_hour);
    case 248:
        if (f.displayFormat != 4) return labelled(m_hour);
        break;
    case 151:
    case 241:
        if (k == 4) return labelled(m_count);
        break;
    case 154:
    case 239:
        if (k == 3) return labelled(m_meter);
        if (k == 4) return labelled(m_circuit);
        text.Empty();
        return FieldLayout::None;
    case 240:
        if (k == 3) return labelled(m_controlFlag);
        if (k == 4) return labelled(m_mw);
        if (k == 5) return labelled(m_mvar);
        text.Empty();
        return FieldLayout::None;
    case 238: text = m_statusFlags.Format(static_cast<DWORD>(v) & 0xFF, ':'); return FieldLayout::None;
    default: break;
    }
    return CProtocolHDLC::FormatData(text, f);
}
