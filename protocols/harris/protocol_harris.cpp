#include "protocols/harris/protocol_harris.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "core/component.h"
#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/harris/harris_strings.h"

namespace {

CKTProtoFactory<CProtocolAsynchHarris, CProtocolAsynchHarris::kProtocolId> s_harrisFactory;

using H = CProtocolAsynchHarris;

const CaptionPair kGroupCaptions[] = {
    {H::kGroupAnalog, harris_strings::kAnalog},
    {H::kGroupPulse, harris_strings::kPulse},
    {H::kGroupDigital, harris_strings::kDigital},
    {0, 0},
};

constexpr int kTimeChars = 5;
constexpr int kEventChars = 2;
constexpr int kTimedEventChars = 7;
constexpr DWORD kTimeMask = 0xC7FFFFFF;
// The most characters one DATA value gathers.
constexpr LONGLONG kMaxDataChars = 64 / H::kFieldBits;

bool IsScan(LONG function) { return function == H::kAnalogScan || function == H::kDigitalScan; }

bool IsPointElement(int type) { return type == ET_ANALOG || type == ET_DIGITAL || type == ET_PULSE; }

const ValueList& RequestValues(const ValueList& values, const ValueList& specialValues) {
    return specialValues.empty() ? values : specialValues;
}

// The index of the parameter a decoded constant value reports; -1 for none.
int ReportedParameter(const PointKey& key) {
    const LONG reported = key.Get(PointKey::PointNumber);
    if (reported == NOT_SET || reported == 0) return -1;
    return std::countr_zero(static_cast<DWORD>(reported));
}

}  // namespace

CProtocolAsynchHarris::CProtocolAsynchHarris() {
    m_security = std::make_unique<CSecurityLRC>();
    m_statusFlags.SetField(0, harris_strings::kOffline, 0x1, FM_FLAG);
    m_statusFlags.SetField(1, harris_strings::kPowerFail, 0x2, FM_FLAG);
    m_statusFlags.SetField(2, harris_strings::kMessageFail, 0x4, FM_FLAG);
    m_statusFlags.SetField(3, harris_strings::kSoeChanges, 0x8, FM_FLAG);
    LoadCaptionMap(m_groupNames, kGroupCaptions);
    m_portRequestFormat = CStringTable::Load(harris_strings::kPortRequest);
    m_statusChangesFormat = CStringTable::Load(harris_strings::kStatusChanges);
    m_ciPortStatus = CStringTable::Load(harris_strings::kCiPortStatus);
    m_portStatus = CStringTable::Load(harris_strings::kPortStatus);
    m_noOpFormat = CStringTable::Load(harris_strings::kPointNoOp);
    m_raiseFormat = CStringTable::Load(harris_strings::kPointRaise);
    m_lowerFormat = CStringTable::Load(harris_strings::kPointLower);
    m_timeSynchError = CStringTable::Load(harris_strings::kTimeSynchError);
}

CProtocolAsynchHarris::~CProtocolAsynchHarris() = default;

void CProtocolAsynchHarris::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                      const CKTDict& pointInfo, const CKTDict& settings,
                                      const ValueList& specialDefaults) {
    CProtocolAsynch::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    m_accumulator.m_unitBits = kFieldBits;
    m_accumulator.m_lsbFirst = FALSE;
}

CString CProtocolAsynchHarris::CheckCodeName() { return "LRC"; }

DWORD CProtocolAsynchHarris::TimeOfDayWord(int hour, int minute, int second, int millisecond) {
    return static_cast<DWORD>(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) | kTimeMarks;
}

void CProtocolAsynchHarris::GetFrameDirection(const CQorBitArray& records, int start, int& direction) {
    int index = start;
    ReceivedWord w;
    while (ReadNextWord(records, index, w)) {
        if (!w.valid) continue;
        const bool request = (w.word & kRequestBit) != 0;
        direction = request ? 0 : 1;
        m_knownHeaderLength = request ? 2 : 1;
        return;
    }
}

CString CProtocolAsynchHarris::PointTypeCaption(const CString& shortName, int pointType) {
    switch (pointType) {
    case PT_DI:
    case PT_AI:
    case PT_PI: return CProtocolAsynch::PointTypeCaption(shortName, pointType);
    default: return CString();
    }
}

CaptionMap CProtocolAsynchHarris::GetGroupNames() { return m_groupNames; }

CString CProtocolAsynchHarris::GroupName(int groupCode) { return CaptionOf(m_groupNames, groupCode); }

LONG CProtocolAsynchHarris::GroupFromName(const CString& name) { return CodeOfCaption(m_groupNames, name); }

bool CProtocolAsynchHarris::AdjustsComponent(int, int, const CKTExchangeElement&, int componentNumber) {
    return componentNumber == m_pointSpcl - 1 || componentNumber == m_valueSpcl - 1 || componentNumber == kParamCount;
}

void CProtocolAsynchHarris::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                            int componentNumber, CKTComponent& component) {
    CProtocolAsynch::AdjustComponent(direction, elementNumber, element, componentNumber, component);
    const LONG function = FunctionOf(direction);
    auto shape = [&](int words, DWORD mask, int first, int second) {
        component.m_wordsPer = words;
        component.m_mask = mask;
        component.m_shift = {first, second};
    };
    if (componentNumber == m_pointSpcl - 1) {
        if (function == kTimeSynch9 || function == kSetpoint)
            shape(1, 63, 0, 0);
        else if (function == kPairedPoints)
            shape(2, 0xE3F, 0, 6);
        else
            shape(1, 31, -1, -1);
    } else if (componentNumber == m_valueSpcl - 1) {
        if (function == kEventScan || function == 24)
            shape(1, 63, 0, 0);
        else
            shape(2, 4095, 6, 0);
    } else if (componentNumber == kParamCount) {
        if (function == kAnalogScan || function == kStatusExchange3 || function == kChangeScan)
            shape(1, 63, 0, 0);
        else
            shape(2, 511, 6, 0);
    }
}

UINT CProtocolAsynchHarris::EncodeConstant(ElementEncodeArgs& a) {
    const UINT status = CProtocolAsynch::EncodeConstant(a);
    if (!a.element) return status;
    if (a.elementNumber == 0) m_portPosition = 0;
    DWORD out = a.outWord;
    if (!a.element->HasValueBit(kParamRtu)) out &= kFieldMask;
    const bool point = m_pointSpcl >= 1 && a.element->HasValueBit(m_pointSpcl - 1);
    const bool value = m_valueSpcl >= 1 && a.element->HasValueBit(m_valueSpcl - 1);
    if ((a.functionCode == kControl && point) || (a.functionCode == kSetpoint && (point || value)))
        out = ~out & kFieldMask;
    if (a.element->GetFlags() == DIRC_TO_RTU && a.elementNumber == 0) out |= kRequestBit;
    a.outWord = out;
    return status;
}

UINT CProtocolAsynchHarris::DecodeConstant(ElementDecodeArgs& a) {
    const UINT status = CProtocolAsynch::DecodeConstant(a);
    if (!a.element) return status;
    const int direction = a.element->GetFlags();
    if (a.elementNumber == 0) m_portPosition = 0;
    const int c = ReportedParameter(a.key);
    const bool whole = !(status & BA_UNITS_IN_FIELD);
    if (c >= 0 && whole && a.components && static_cast<size_t>(c) < a.components->size()) {
        const CKTComponent& component =
            AdjustedComponent(direction, a.elementNumber, *a.element, c, (*a.components)[static_cast<size_t>(c)]);
        const DWORD v = static_cast<DWORD>(a.value.GetValue());
        LONG restored = NOT_SET;
        if (a.functionCode == kControl && (c == m_pointSpcl - 1 || c == kParamCheck))
            restored = static_cast<LONG>(component.m_mask & ~v);
        else if (a.functionCode == kSetpoint && c == m_pointSpcl - 1)
            restored = static_cast<LONG>(~v & kFieldMask);
        else if (a.functionCode == kSetpoint && c == m_valueSpcl - 1 && (component.m_format & 0xFF) == 0)
            restored = static_cast<LONG>(component.m_mask & ~v);
        if (restored != NOT_SET) {
            a.value.Assign(restored, a.value.GetBitWidth(), TD_UNSIGNED);
            if (a.values && static_cast<size_t>(c) < a.values->size()) (*a.values)[static_cast<size_t>(c)] = restored;
        }
    }
    if (direction == DIRC_TO_RTU && IsScan(a.functionCode)) {
        if (a.elementNumber == 1) {
            m_portRequests.clear();
        } else if (a.elementNumber >= 2 && static_cast<size_t>(a.elementNumber - 2) == m_portRequests.size()) {
            m_portRequests.push_back(static_cast<int>(a.value.GetInt64() & kFieldMask));
        }
    }
    return status;
}

UINT CProtocolAsynchHarris::DecodeData(ElementDecodeArgs& a) {
    const LONGLONG asked = a.element ? a.element->m_value.GetInt64() : 1;
    const int chars = static_cast<int>(std::clamp<LONGLONG>(asked, 1, kMaxDataChars));
    ULONGLONG field = 0;
    const UINT status = TakeBits(static_cast<UINT>(chars * kFieldBits), a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.value.Assign(static_cast<LONGLONG>(field), chars * kFieldBits, TD_UNSIGNED);
    if (!a.element) return status;
    if (a.element->GetFlags() == DIRC_TO_MASTER) {
        LONG port = NOT_SET;
        if (a.functionCode == kDigitalScan) {
            const DWORD mask = a.element->GetMatchMask();
            port = mask != 0 && mask < 256 ? static_cast<LONG>(mask) : (a.elementNumber - 2) / 2 + 1;
            m_digitalCount = 0;
        } else if (a.functionCode == kAnalogScan && a.elementNumber > 2) {
            port = (a.elementNumber - 3) / 2 + 1;
            m_analogCount = 0;
            m_pulseCount = 0;
        }
        if (port != NOT_SET) {
            a.key = m_receive.pointId;
            a.key.part[PointKey::GroupNumber] = port;
        }
    } else if (IsScan(a.functionCode) && a.elementNumber >= 2 &&
               static_cast<size_t>(a.elementNumber - 2) == m_portRequests.size()) {
        m_portRequests.push_back(static_cast<int>(field & kFieldMask));
    }
    return status;
}

UINT CProtocolAsynchHarris::EncodeData(ElementEncodeArgs& a) {
    static const ValueList kNone;
    const ValueList& values = a.values ? *a.values : kNone;
    LONG value = 0;
    // A simulated RTU reports every port well; a request sends the value.
    if (a.element && a.element->GetFlags() == DIRC_TO_RTU && m_valueSpcl >= 1) {
        value = ValueAt(values, m_valueSpcl - 1);
        if (value == NOT_SET) value = ValueAt(m_specialDefaults, m_valueSpcl - 1);
        if (value == NOT_SET) value = 0;
    }
    const int chars = std::clamp<int>(a.elementValue, 1, static_cast<int>(kMaxDataChars));
    return PutField(a, chars * kFieldBits, static_cast<ULONGLONG>(static_cast<DWORD>(value)));
}

int CProtocolAsynchHarris::PortOfElement(const ElementDecodeArgs& a) const {
    if (!IsScan(a.functionCode) || !a.exchange || !a.element) return 0;
    int k = 0;
    const int direction = a.element->GetFlags();
    for (const CKTExchangeElement& e : a.exchange->GetElements()) {
        if (&e == a.element) break;
        if (e.GetFlags() == direction && IsPointElement(e.GetType())) ++k;
    }
    int nonZero = 0;
    for (size_t i = 0; i < m_portRequests.size(); ++i) {
        if (m_portRequests[i] == 0) continue;
        if (nonZero++ == k) return static_cast<int>(i);
    }
    return static_cast<int>(m_portRequests.size());
}

UINT CProtocolAsynchHarris::GroupPoint(ElementDecodeArgs& a, UINT status, int groupCode) {
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.key.part[PointKey::GroupCode] = groupCode;
    if (a.key.Get(PointKey::GroupNumber) == NOT_SET) a.key.part[PointKey::GroupNumber] = PortOfElement(a);
    return status;
}

UINT CProtocolAsynchHarris::DecodeAnalogPoints(ElementDecodeArgs& a) {
    return GroupPoint(a, CProtocolAsynch::DecodeAnalogPoints(a), kGroupAnalog);
}
UINT CProtocolAsynchHarris::DecodePulsePoints(ElementDecodeArgs& a) {
    return GroupPoint(a, CProtocolAsynch::DecodePulsePoints(a), kGroupPulse);
}
UINT CProtocolAsynchHarris::DecodeDigitalPoints(ElementDecodeArgs& a) {
    return GroupPoint(a, CProtocolAsynch::DecodeDigitalPoints(a), kGroupDigital);
}

bool CProtocolAsynchHarris::StampTimeOfDay(DWORD field, CQorTypeData& value, int) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    CQorDateTime stamp;
    if (!BuildLineDateFromDays(now.wYear, now.wMonth, now.wDay, 0, field & kTimeMask, stamp)) return false;
    value.SetTimeStamp(stamp, TSK_TIME_MS);
    return true;
}

UINT CProtocolAsynchHarris::DecodeDigitalException(ElementDecodeArgs& a) {
    const bool timed = a.functionCode == kEventScan;
    const int chars = timed ? kTimedEventChars : kEventChars;
    ULONGLONG field = 0;
    const UINT status = TakeBits(static_cast<UINT>(chars * kFieldBits), a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.value.Assign(static_cast<LONGLONG>((field >> kFieldBits) & 1), 1, TD_UNSIGNED);
    if (timed && !StampTimeOfDay(static_cast<DWORD>(field >> (2 * kFieldBits)), a.value, 30))
        a.value.SetAttribute1(kRefusedLineTime);
    a.key = m_receive.pointId;
    a.key.part[PointKey::GroupCode] = kGroupDigital;
    a.key.part[PointKey::GroupNumber] = static_cast<LONG>((field >> (kFieldBits + 1)) & 0xF);
    a.key.part[PointKey::PointType] = PT_DI;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(field & kFieldMask);
    a.displayFlags |= kDisplayPointValue | kDisplayOwnIdentity;
    return status;
}

UINT CProtocolAsynchHarris::EncodeDigitalException(ElementEncodeArgs& a) {
    static const ValueList kNone;
    const ValueList& values = a.values ? *a.values : kNone;
    const ValueList& special = a.specialValues ? *a.specialValues : kNone;
    const ComponentList none;
    const ComponentList& components = a.components ? *a.components : none;
    int bits = 0;
    const DWORD port = static_cast<DWORD>(GetParamValue(kParamPort, values, components, special, bits));
    const DWORD point =
        static_cast<DWORD>(GetParamValue(m_pointSpcl - 1, values, components, special, bits)) + m_digitalCount;
    const DWORD high = ((port << 1) & 0x1F) | (static_cast<DWORD>(a.elementValue) & 1u);
    ULONGLONG field = (static_cast<ULONGLONG>(high) << kFieldBits) | (point & kFieldMask);
    int chars = kEventChars;
    if (a.functionCode == kEventScan) {
        const SYSTEMTIME clock = RtuClockNow({-1, -1, -1, m_rtuClock[RC_HOUR], m_rtuClock[RC_MINUTE],
                                              m_rtuClock[RC_SECOND], m_rtuClock[RC_MSEC]});
        field |= static_cast<ULONGLONG>(TimeOfDayWord(clock.wHour, clock.wMinute, clock.wSecond, clock.wMilliseconds))
                 << (2 * kFieldBits);
        chars = kTimedEventChars;
    }
    const UINT status = PutField(a, chars * kFieldBits, field);
    if (a.callNumber == 0 && status != 0) ++m_digitalCount;
    return status;
}

UINT CProtocolAsynchHarris::DecodeDateTime(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(kTimeChars * kFieldBits, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_DATETIME;
    a.value.Assign(static_cast<LONGLONG>(field & kTimeMask), kTimeChars * kFieldBits, TD_BITS);
    if (!StampTimeOfDay(static_cast<DWORD>(field), a.value, kTimeChars * kFieldBits))
        MarkRefusedLineTime(a.value, field, kTimeChars * kFieldBits);
    a.key = PointKey();
    a.key.part[PointKey::PointType] = PT_POINT;
    return status;
}

UINT CProtocolAsynchHarris::EncodeDateTime(ElementEncodeArgs& a) {
    const SYSTEMTIME clock = RtuClockNow({-1, -1, -1, m_rtuClock[RC_HOUR], m_rtuClock[RC_MINUTE], m_rtuClock[RC_SECOND],
                                          m_rtuClock[RC_MSEC]});
    return PutField(a, kTimeChars * kFieldBits,
                    TimeOfDayWord(clock.wHour, clock.wMinute, clock.wSecond, clock.wMilliseconds));
}

int CProtocolAsynchHarris::GetPointCount(int functionCode, const CKTExchange&, const CKTExchangeElement& element,
                                         int elementNumber, int, const ValueList& values, const ComponentList&,
                                         const ValueList& specialValues) {
    const ValueList& request = RequestValues(values, specialValues);
    if (request.empty()) return 0;
    auto next = [&]() -> int {
        if (m_portPosition >= m_portRequests.size()) return -1;
        const int entry = m_portRequests[m_portPosition++];
        return entry == 0 ? -1 : entry;
    };
    switch (element.GetType()) {
    case ET_ANALOG:
    case ET_PULSE: return functionCode == kAnalogScan ? next() : 0;
    case ET_DIGITAL: {
        if (functionCode != kDigitalScan) return 0;
        const int entry = next();
        return entry < 0 ? -1 : (entry + kFieldBits - 1) / kFieldBits;
    }
    case ET_XDIGITAL: {
        if (functionCode != kChangeScan) return 0;
        const LONG count = ValueAt(request, kParamCount);
        return count == NOT_SET || count < 0 ? 0 : static_cast<int>(std::min<LONG>(count, 63));
    }
    case ET_REPEAT: {
        const int size = static_cast<int>(m_portRequests.size());
        if (functionCode == kAnalogScan) return size == 0 || elementNumber > 3 ? -1 : size;
        if (functionCode == kDigitalScan) return size == 0 ? -1 : size;
        if (functionCode == kPairedPoints) {
            const LONG count = ValueAt(request, kParamCount);
            return count == NOT_SET || count < 0 ? 0 : static_cast<int>(std::min<LONG>(count, 511) * 2);
        }
        return 0;
    }
    default: return 0;
    }
}

int CProtocolAsynchHarris::CurrentPointNumber(const CKTExchangeElement&, int limit) { return limit == -1 ? -1 : 0; }

FieldLayout CProtocolAsynchHarris::FormatConstant(CString& text, const FieldFormatArgs& f) {
    if (f.message) {
        const LONG function = f.message->GetCode();
        const int m = f.valueIndex;
        const unsigned v = static_cast<unsigned>(f.value.GetValue());
        if (f.message->GetChannel() == 1 && (function == kAnalogScan || function == kStatusExchange3) && m == 1) {
            text.Format(m_statusChangesFormat.c_str(), v);
            return FieldLayout::None;
        }
        if (f.message->GetChannel() == 0 && m > 1) {
            if (IsScan(function)) {
                text.Format(m_portRequestFormat.c_str(), static_cast<unsigned>(m - 2), v);
                return FieldLayout::None;
            }
            if (function == kChangeScan) {
                text.Format(m_statusChangesFormat.c_str(), v);
                return FieldLayout::None;
            }
        }
    }
    return CProtocolAsynch::FormatConstant(text, f);
}

FieldLayout CProtocolAsynchHarris::FormatData(CString& text, const FieldFormatArgs& f) {
    if (!f.message) return CProtocolAsynch::FormatData(text, f);
    const LONG function = f.message->GetCode();
    const int m = f.valueIndex;
    const DWORD v = static_cast<DWORD>(f.value.GetValue());
    text.Empty();
    if (f.message->GetChannel() == 0) {
        if (IsScan(function)) {
            text.Format(m_portRequestFormat.c_str(), static_cast<unsigned>(m - 2), static_cast<unsigned>(v));
        } else if (function == kRaiseLower) {
            const unsigned point = static_cast<unsigned>(m - 2);
            const DWORD t = (v >> 1) & 15;
            if (v == 0)
                text.Format(m_noOpFormat.c_str(), point);
            else if (v & 0x20)
                text.Format(m_lowerFormat.c_str(), point, (16 - static_cast<int>(t)) * 0.1);
            else
                text.Format(m_raiseFormat.c_str(), point, static_cast<int>(t) * 0.1);
        } else if (function == 20 || function == 22 || function == 24) {
            return CProtocolAsynch::FormatData(text, f);
        }
        return FieldLayout::None;
    }
    auto flags = [&](const CString& caption, DWORD bits) {
        text = caption + "[" + m_statusFlags.Format(bits, ':') + "]";
    };
    switch (function) {
    case kAnalogScan:
    case kStatusExchange3:
        if (v != 0) flags(m == 2 ? m_ciPortStatus : m_portStatus, m == 2 ? v & 15 : v);
        break;
    case kChangeScan:
    case kDigitalScan:
        if (v != 0) flags(m_ciPortStatus, v);
        break;
    case kPortStatusExchange:
        if (v != 0)
            text = m_portStatus + ": [" + m_statusFlags.Format(v & 3, ':') + "]";
        else
            text.Format("%s: %02x", m_portStatus.c_str(), static_cast<unsigned>(v));
        break;
    case kEventScan:
        if (v != 0) flags(m_portStatus, v);
        break;
    case kTimeSynch17:
    case kTimeSynch23:
        if (v != 0) text = m_timeSynchError;
        break;
    default: break;
    }
    return FieldLayout::None;
}

FieldLayout CProtocolAsynchHarris::FormatDigitalException(CString& text, const FieldFormatArgs& f) {
    CString port = FormatPointIdPart(f.key, PointKey::GroupNumber, 0);
    CString point = FormatPointIdPart(f.key, PointKey::PointNumber, 0);
    port.Trim();
    point.Trim();
    text.Format("%s %s-%s", PointTypeName(f.key.Get(PointKey::PointType)).c_str(), port.c_str(), point.c_str());
    CString piece;
    FormatPointValue(piece, f.key.Get(PointKey::PointType), f.value, f.displayFormat);
    text += " " + piece;
    FormatValueAnnotation(piece, f.value, f.key);
    if (!piece.IsEmpty()) text += " [" + piece + "]";
    FormatTimestamp(piece, f.value, 1);
    if (!piece.IsEmpty()) text += " " + piece;
    if (IsRefusedLineTime(f.value)) text += " Invalid Time";
    return FieldLayout::None;
}

FieldLayout CProtocolAsynchHarris::FormatDateTime(CString& text, const FieldFormatArgs& f) {
    if (IsRefusedLineTime(f.value)) {
        text = RefusedLineTimeText(f.value);
        return FieldLayout::None;
    }
    return CProtocolAsynch::FormatDateTime(text, f);
}
