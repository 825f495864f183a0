// The ASDUs of IEC 870-5-103: the data unit identifier, the information
// objects of each type in both directions, the generic data elements, the
// matching of a received ASDU to an exchange, and the ASDU an exchange sends.
#include <atomic>
#include <bit>
#include <cstring>

#include "protocols/iec60870/exchange_iec.h"
#include "protocols/iec60870/protocol_iec.h"

namespace {

std::atomic<unsigned> s_scanCounter{0};
std::atomic<unsigned> s_returnCounter{0};

LONGLONG SignExtend(ULONGLONG v, int bits) {
    const ULONGLONG sign = 1ull << (bits - 1);
    return static_cast<LONGLONG>(((v & ((sign << 1) - 1)) ^ sign) - sign);
}

CQorTypeData Typed(LONGLONG v, int width, int type) { return CQorTypeData(v, width, type); }

CQorTypeData Real(double v, int width) {
    CQorTypeData d(0, width, TD_DOUBLE);
    d = v;
    return d;
}

// Octets of the elements of a GID element of this data description: a bit
// string's size counts bits.
int ElementOctets(ULONGLONG gdd) {
    const int type = static_cast<int>(gdd & 0xFF);
    const int size = static_cast<int>((gdd >> 8) & 0xFF);
    return type == 2 ? (size + 7) / 8 : size;
}

// Types whose objects have a layout in the direction.
bool HasLayout(bool monitor, int type) {
    if (monitor)
        return (type >= 1 && type <= 6) || (type >= 8 && type <= 11) || type == 23 || (type >= 26 && type <= 31);
    return type == 6 || type == 7 || type == 10 || type == 20 || type == 21 || type == 24 || type == 25;
}

void Put(std::vector<BYTE>& out, ULONGLONG value, int octets) {
    for (int i = 0; i < octets; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

void PutFloat(std::vector<BYTE>& out, float v) { Put(out, std::bit_cast<uint32_t>(v), 4); }

}  // namespace

// ---- decoding --------------------------------------------------------------------------------

FrameStatus CProtocolAsynchIEC_103::DecodeAsdu(FrameRead& read, ComponentList& components, int direction) {
    m_objectAddresses.clear();
    m_objectValues.clear();
    const FrameStatus header = DecodeAsduHeader(read, components, direction);
    if (header != FS_COMPLETE) return header;
    return DecodeInformationObjects(read, components, direction);
}

FrameStatus CProtocolAsynchIEC_103::DecodeAsduHeader(FrameRead& read, ComponentList&, int) {
    CKTMessage& m = read.message;
    // Nothing is read unless the four octets are there.
    int left = 0;
    for (int at = read.wordIndex; at < read.limit && left < 4;) {
        ReceivedWord w;
        if (!ReadWordAt(read.records, at, w)) break;
        if (w.valid) ++left;
    }
    if (left < 4) return FS_UNKNOWN;
    bool errors = false;
    for (int field = 0; field < 4; ++field) {
        ULONGLONG value = 0;
        const int firstSpan = static_cast<int>(m.GetSpanCount());
        const FrameStatus status = ReadFieldValue(read, value);
        if (status == FS_UNKNOWN) return FS_UNKNOWN;
        errors |= status == FS_ERROR;
        const int parameter = field == 3 ? iec::kCommonAddressValue : -1;
        if (parameter >= 0 && parameter < static_cast<int>(m.GetParamValues().size()))
            m.SetParamValue(static_cast<UINT>(parameter), static_cast<LONG>(value));
        AddHeaderValue(m, value, firstSpan, parameter);
    }
    return errors ? FS_ERROR : FS_COMPLETE;
}

FrameStatus CProtocolAsynchIEC_103::DecodeGenericData(FrameRead& read, ULONGLONG gdd, const PointKey& key,
                                                      DWORD second) {
    CKTMessage& m = read.message;
    const int type = static_cast<int>(gdd & 0xFF);
    const int number = static_cast<int>((gdd >> 16) & 0x7F);
    const int size = ElementOctets(gdd);
    bool errors = false;
    for (int i = 0; i < number; ++i) {
        const int firstSpan = static_cast<int>(m.GetSpanCount());
        CQorTypeData value;
        FrameStatus status = FS_COMPLETE;
        switch (type) {
        case 0: break;
        case 1: {
            std::string text;
            for (int k = 0; k < size && status != FS_UNKNOWN; ++k) {
                ULONGLONG c = 0;
                const FrameStatus s = ReadFieldValue(read, c);
                if (s == FS_UNKNOWN) status = s;
                errors |= s == FS_ERROR;
                text.push_back(static_cast<char>(c));
            }
            value = CQorTypeData(CString(text));
            break;
        }
        case 7: {
            ULONGLONG v = 0;
            status = ReadMultiOctetValue(read, v, 4);
            value = Real(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(v))), 32);
            break;
        }
        case 8: {
            ULONGLONG v = 0;
            status = ReadMultiOctetValue(read, v, 8);
            value = Real(std::bit_cast<double>(v), 64);
            break;
        }
        case 14: {
            CQorDateTime stamp;
            LONGLONG quality = 0;
            status = ReadTimeTag(read, 7, stamp, quality);
            value = Typed(0, 0, TD_SIGNED);
            value.SetTimeStamp(stamp, 0);
            value.SetAttribute1(quality);
            break;
        }
        default: {
            // The first eight octets make the value; the rest are read and
            // kept with it.
            ULONGLONG v = 0;
            for (int k = 0; k < size && status != FS_UNKNOWN; ++k) {
                ULONGLONG c = 0;
                const FrameStatus s = ReadFieldValue(read, c);
                if (s == FS_UNKNOWN) status = s;
                errors |= s == FS_ERROR;
                if (k < 8) v |= c << (8 * k);
            }
            value = Typed(static_cast<LONGLONG>(v), 8 * std::min(size, 8), TD_UNSIGNED);
            break;
        }
        }
        if (status == FS_UNKNOWN) return FS_UNKNOWN;
        errors |= status == FS_ERROR;
        value.SetAttribute2(static_cast<LONGLONG>(gdd & 0xFFFFFF));
        m.InsertValue(m.GetValueCount(), value, key, ET_DATA, static_cast<int>(i == 0 ? second : 0), firstSpan,
                      static_cast<int>(m.GetSpanCount()) - firstSpan, FALSE);
    }
    return errors ? FS_ERROR : FS_COMPLETE;
}

FrameStatus CProtocolAsynchIEC_103::DecodeInformationObjects(FrameRead& read, ComponentList& components,
                                                             int direction) {
    CKTMessage& m = read.message;
    PointKey base;
    FillPointId(components, m.GetParamValues(), base);
    const int type = AsduTypeId(m);
    const int count = AsduVsq(m) & 0x7F;
    if (count == 0) return FS_COMPLETE;
    const bool monitor = direction == 1;
    if (!HasLayout(monitor, type)) {
        // No layout in this direction: the octets are kept as they come,
        // without a value, up to the checksum.
        SkipToLimit(read);
        return FS_COMPLETE;
    }

    bool errors = false;
    bool out = false;
    auto octets = [&](int n) -> ULONGLONG {
        ULONGLONG v = 0;
        if (out) return 0;
        const FrameStatus s = ReadMultiOctetValue(read, v, n);
        if (s == FS_UNKNOWN) out = true;
        errors |= s == FS_ERROR;
        return v;
    };
    const int funSpan = static_cast<int>(m.GetSpanCount());
    const auto fun = static_cast<int>(octets(1));
    const auto inf = static_cast<int>(octets(1));
    if (out) return FS_UNKNOWN;
    m_objectAddresses.clear();
    m_objectValues.clear();
    DWORD second = kDisplayPointValue;
    // FUN and INF belong to the first object: its spans start with theirs.
    int leadSpan = funSpan;
    // Inserts one value linked to the spans from firstSpan on.
    auto insert = [&](const CQorTypeData& value, PointKey key, int pointType, int kind, int firstSpan) {
        key.Set(PointKey::PointType, pointType);
        m.InsertValue(m.GetValueCount(), value, key, kind, static_cast<int>(second), firstSpan,
                      static_cast<int>(m.GetSpanCount()) - firstSpan, FALSE);
        second = 0;
    };
    CQorTypeData value;
    for (int i = 0; i < count; ++i) {
        const int firstSpan = leadSpan >= 0 ? leadSpan : static_cast<int>(m.GetSpanCount());
        leadSpan = -1;
        const int point = (fun << 16) | (inf << 8) | (i & 0xFF);
        PointKey key = base;
        key.Set(PointKey::PointNumber, point);
        bool recorded = true;
        int pointType = PT_POINT;
        int kind = ET_DATA;
        int timeOctets = 0;
        bool timeQuality = true;
        int timeKind = TSK_TIME_MS;
        switch (monitor ? type : -type) {
        case 1:
        case 2: {
            const auto dpi = octets(1);
            LONGLONG extra = 0;
            if (type == 2) {
                const auto ret = octets(2);
                const auto fan = octets(2);
                extra = static_cast<LONGLONG>(ret | (fan << 16)) << 8;
            }
            CQorDateTime stamp;
            LONGLONG quality = 0;
            if (!out) {
                const FrameStatus t = ReadTimeTag(read, 4, stamp, quality);
                if (t == FS_UNKNOWN) return FS_UNKNOWN;
                errors |= t == FS_ERROR;
            }
            const auto sin = octets(1);
            if (out) return FS_UNKNOWN;
            value = Typed(static_cast<LONGLONG>(dpi), 2, TD_BITS);
            value.SetTimeStamp(stamp, TSK_TIME_MS);
            value.SetAttribute1(quality);
            value.SetAttribute2Bits(extra | static_cast<LONGLONG>(sin));
            insert(value, key, PT_DI2, ET_XDIGITAL, firstSpan);
            m_objectAddresses.push_back(point);
            m_objectValues.push_back(value);
            continue;
        }
        case 3:
        case 9: {
            const auto mea = octets(2);
            value = Typed(SignExtend(mea >> 3, 13), 13, TD_SIGNED);
            value.SetAttribute2(static_cast<LONGLONG>(mea & 7));
            pointType = PT_AI;
            kind = ET_XANALOG;
            break;
        }
        case 4: {
            const auto scl = octets(4);
            const auto ret = octets(2);
            const auto fan = octets(2);
            value = Real(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(scl))), 32);
            value.SetAttribute2Bits(static_cast<LONGLONG>(ret | (fan << 16)));
            pointType = PT_AI;
            kind = ET_XANALOG;
            timeOctets = 4;
            break;
        }
        case 5: {
            const auto col = octets(1);
            std::string text;
            for (int k = 0; k < 12 && !out; ++k) text.push_back(static_cast<char>(octets(1)));
            value = CQorTypeData(CString(text));
            value.SetAttribute2(static_cast<LONGLONG>(col));
            pointType = PT_IEC103_IDENTIFICATION;
            break;
        }
        case 6:
        case -6:
            value = Typed(0, 0, TD_SIGNED);
            pointType = PT_POINT;
            kind = ET_DATETIME;
            timeOctets = 7;
            timeKind = 0;
            break;
        case 8:
        case -7: {
            const auto scn = octets(1);
            value = Typed(static_cast<LONGLONG>(scn), 8, TD_UNSIGNED);
            value.SetAttribute2(static_cast<LONGLONG>(scn));
            pointType = type == 8 ? PT_IEC103_GI_TERMINATION : PT_IEC103_GENERAL_INTERROGATION;
            if (!out && type == 7) m_lastScanNumber = static_cast<int>(scn);
            break;
        }
        case 10:
        case -10: {
            const auto rii = octets(1);
            const auto ngd = octets(1);
            if (out) return FS_UNKNOWN;
            value = Typed(static_cast<LONGLONG>(rii | (ngd << 8)), 16, TD_UNSIGNED);
            insert(value, key, monitor ? PT_IEC103_GENERIC_DATA : PT_IEC103_GENERIC_DATA_CMD, ET_DATA, firstSpan);
            m_objectAddresses.push_back(point);
            m_objectValues.push_back(value);
            for (ULONGLONG set = 0; set < (ngd & 0x3F); ++set) {
                const int setSpan = static_cast<int>(m.GetSpanCount());
                const auto gin = octets(2);
                const auto kod = octets(1);
                const auto gdd = octets(3);
                if (out) return FS_UNKNOWN;
                CQorTypeData entry = Typed(static_cast<LONGLONG>(gin | (kod << 16) | (gdd << 24)), 48, TD_UNSIGNED);
                insert(entry, key, monitor ? PT_IEC103_GENERIC_DATA_SET : PT_IEC103_GENERIC_DATA_CMD_SET, ET_DATA,
                       setSpan);
                PointKey valueKey = key;
                valueKey.Set(PointKey::PointType,
                             monitor ? PT_IEC103_GENERIC_DATA_VALUE : PT_IEC103_GENERIC_DATA_CMD_VALUE);
                const FrameStatus s = DecodeGenericData(read, gdd, valueKey, 0);
                if (s == FS_UNKNOWN) return FS_UNKNOWN;
                errors |= s == FS_ERROR;
            }
            continue;
        }
        case 11: {
            const auto rii = octets(1);
            const auto gin = octets(2);
            const auto nde = octets(1);
            if (out) return FS_UNKNOWN;
            value = Typed(static_cast<LONGLONG>(rii | (gin << 8) | (nde << 24)), 32, TD_UNSIGNED);
            insert(value, key, PT_IEC103_GENERIC_IDENT, ET_DATA, firstSpan);
            m_objectAddresses.push_back(point);
            m_objectValues.push_back(value);
            for (ULONGLONG e = 0; e < (nde & 0x3F); ++e) {
                const int descSpan = static_cast<int>(m.GetSpanCount());
                const auto kod = octets(1);
                const auto gdd = octets(3);
                if (out) return FS_UNKNOWN;
                insert(Typed(static_cast<LONGLONG>(kod | (gdd << 8)), 32, TD_UNSIGNED), key,
                       PT_IEC103_GENERIC_IDENT_DESC, ET_DATA, descSpan);
                PointKey valueKey = key;
                valueKey.Set(PointKey::PointType, PT_IEC103_GENERIC_IDENT_VALUE);
                const FrameStatus s = DecodeGenericData(read, gdd, valueKey, 0);
                if (s == FS_UNKNOWN) return FS_UNKNOWN;
                errors |= s == FS_ERROR;
            }
            continue;
        }
        case -20: {
            const auto dco = octets(1);
            const auto rii = octets(1);
            value = Typed(static_cast<LONGLONG>(dco), 2, TD_BITS);
            value.SetAttribute2(static_cast<LONGLONG>(rii));
            pointType = PT_DO;
            kind = ET_DIGITAL_CTL;
            if (!out) m_lastReturnInfoId = static_cast<int>(rii);
            break;
        }
        case -21: {
            const auto rii = octets(1);
            const auto nog = octets(1);
            if (out) return FS_UNKNOWN;
            m_lastReturnInfoId = static_cast<int>(rii);
            value = Typed(static_cast<LONGLONG>(rii | (nog << 8)), 16, TD_BITS);
            insert(value, key, PT_IEC103_GENERIC_COMMAND, ET_DATA, firstSpan);
            m_objectAddresses.push_back(point);
            m_objectValues.push_back(value);
            for (ULONGLONG e = 0; e < nog; ++e) {
                const int entrySpan = static_cast<int>(m.GetSpanCount());
                const auto gin = octets(2);
                const auto kod = octets(1);
                if (out) return FS_UNKNOWN;
                insert(Typed(static_cast<LONGLONG>(gin | (kod << 16)), 32, TD_UNSIGNED), key,
                       PT_IEC103_GENERIC_COMMAND_ENTRY, ET_DATA, entrySpan);
            }
            continue;
        }
        case 23: {
            const auto fan = octets(2);
            const auto sof = octets(1);
            value = Typed(static_cast<LONGLONG>(fan), 16, TD_UNSIGNED);
            value.SetAttribute2(static_cast<LONGLONG>(sof));
            pointType = PT_IEC103_DISTURBANCE_LIST;
            timeOctets = 7;
            timeKind = 0;
            timeQuality = false;
            break;
        }
        case 26: {
            octets(1);
            const auto tovFan = octets(3);
            const auto rest = octets(7);
            value = Typed(static_cast<LONGLONG>(tovFan), 24, TD_UNSIGNED);
            value.SetAttribute2(static_cast<LONGLONG>(rest));
            pointType = PT_IEC103_READY_DISTURBANCE;
            timeOctets = 4;
            timeQuality = false;
            break;
        }
        case 27: {
            octets(1);
            const auto head = octets(8);
            const auto factors = octets(8);
            value = Typed(static_cast<LONGLONG>(head), 64, TD_UNSIGNED);
            value.SetAttribute2(static_cast<LONGLONG>(factors));
            pointType = PT_IEC103_READY_CHANNEL;
            break;
        }
        case 28: {
            // Two octets not used, then the fault number.
            octets(2);
            value = Typed(static_cast<LONGLONG>(octets(2)), 16, TD_UNSIGNED);
            pointType = PT_IEC103_READY_TAGS;
            break;
        }
        case 29: {
            const auto head = octets(5);
            if (out) return FS_UNKNOWN;
            value = Typed(static_cast<LONGLONG>(head), 40, TD_UNSIGNED);
            insert(value, key, PT_IEC103_TAGS, ET_DATA, firstSpan);
            m_objectAddresses.push_back(point);
            m_objectValues.push_back(value);
            for (ULONGLONG t = 0; t < ((head >> 16) & 0xFF); ++t) {
                const int tagSpan = static_cast<int>(m.GetSpanCount());
                const auto tagFun = octets(1);
                const auto tagInf = octets(1);
                const auto dpi = octets(1);
                if (out) return FS_UNKNOWN;
                PointKey tagKey = base;
                tagKey.Set(PointKey::PointNumber, static_cast<int>((tagFun << 16) | (tagInf << 8) | (i & 0xFF)));
                insert(Typed(static_cast<LONGLONG>(dpi), 2, TD_BITS), tagKey, PT_DI2, ET_DATA, tagSpan);
            }
            continue;
        }
        case 30: {
            octets(1);
            const auto head = octets(7);
            if (out) return FS_UNKNOWN;
            value = Typed(static_cast<LONGLONG>(head), 64, TD_UNSIGNED);
            insert(value, key, PT_IEC103_DISTURBANCE_VALUES, ET_DATA, firstSpan);
            m_objectAddresses.push_back(point);
            m_objectValues.push_back(value);
            for (ULONGLONG v = 0; v < ((head >> 32) & 0xFF); ++v) {
                const int sdvSpan = static_cast<int>(m.GetSpanCount());
                const auto sdv = octets(2);
                if (out) return FS_UNKNOWN;
                PointKey sdvKey = base;
                sdvKey.Set(PointKey::PointNumber, static_cast<int>(v));
                insert(Typed(SignExtend(sdv, 16), 16, TD_SIGNED), sdvKey, PT_AI, ET_DATA, sdvSpan);
            }
            continue;
        }
        case 31:
        case -24:
        case -25: {
            const auto too = octets(1);
            const auto rest = octets(4);
            value = Typed(static_cast<LONGLONG>(too), 8, TD_UNSIGNED);
            value.SetAttribute2(static_cast<LONGLONG>(rest));
            pointType = type == 31   ? PT_IEC103_END_OF_TRANSMISSION
                        : type == 24 ? PT_IEC103_DISTURBANCE_ORDER
                                     : PT_IEC103_DISTURBANCE_ACK;
            break;
        }
        default: recorded = false; break;
        }
        if (out) return FS_UNKNOWN;
        if (!recorded) continue;
        if (timeOctets) {
            CQorDateTime stamp;
            LONGLONG quality = 0;
            const FrameStatus t = ReadTimeTag(read, timeOctets, stamp, quality);
            if (t == FS_UNKNOWN) return FS_UNKNOWN;
            errors |= t == FS_ERROR;
            value.SetTimeStamp(stamp, timeKind);
            if (timeQuality) value.SetAttribute1(quality);
        }
        insert(value, key, pointType, kind, firstSpan);
        m_objectAddresses.push_back(point);
        m_objectValues.push_back(value);
    }
    return errors ? FS_ERROR : FS_COMPLETE;
}

// ---- matching --------------------------------------------------------------------------------

bool CProtocolAsynchIEC_103::MatchAsduToExchange(CKTExchange& exchange, const CKTMessage& message) {
    auto* e = dynamic_cast<CKTExchangeIEC103*>(&exchange);
    if (!e) return false;
    if (message.GetValueCount() <= static_cast<UINT>(AsduStartIndex() + 3)) return false;
    if (e->GetAPType() != AsduTypeId(message)) return false;
    LONG expected = e->GetCommonAddress();
    if (expected == NOT_SET) expected = ParameterDefault(iec::kCommonAddressValue);
    if (expected != NOT_SET && !(m_openParameters & 2u) && expected != CommonAddress(message)) return false;
    // FUN and INF of the first object; an ASDU without objects names none
    // and matches on its type and common address alone.
    if (!m_objectAddresses.empty()) {
        const int point = m_objectAddresses.front();
        const LONG fun = (point >> 16) & 0xFF;
        const LONG inf = (point >> 8) & 0xFF;
        if (e->GetFunctionType() != NOT_SET && e->GetFunctionType() != fun) return false;
        if (e->GetInfoNumber() != NOT_SET && e->GetInfoNumber() != inf) return false;
    }
    e->SetReceivedCommonAddress(CommonAddress(message));
    e->SetReceivedVsq(static_cast<BYTE>(AsduVsq(message)));
    e->ReceivedObjectAddresses().assign(m_objectAddresses.begin(), m_objectAddresses.end());
    e->ReceivedObjectValues() = m_objectValues;
    e->SetScanNumber(m_lastScanNumber);
    e->SetReturnInfoId(m_lastReturnInfoId);
    return true;
}

// ---- exchange parameters ---------------------------------------------------------------------

LONG CProtocolAsynchIEC_103::GetPointParam(const CKTExchange& exchange) {
    const auto* e = dynamic_cast<const CKTExchangeIEC103*>(&exchange);
    return e ? e->GetInfoNumber() : 0;
}

void CProtocolAsynchIEC_103::SetPointParam(CKTExchange& exchange, LONG value) {
    if (auto* e = dynamic_cast<CKTExchangeIEC103*>(&exchange)) e->SetInfoNumber(value);
}

void CProtocolAsynchIEC_103::SetControlParam(CKTExchange& exchange, LONG value) {
    auto* e = dynamic_cast<CKTExchangeIEC*>(&exchange);
    if (!e) return;
    DataVector& values = e->ObjectValues();
    if (values.empty()) values.push_back(CQorTypeData(value + 1, 2, TD_BITS));
    CQorTypeData v(value + 1, 32, TD_SIGNED);
    if (values.front().HasAttribute2()) v.SetAttribute2(values.front().GetAttribute2());
    if (values.front().HasAttribute1()) v.SetAttribute1(values.front().GetAttribute1());
    values.front() = v;
}

// ---- encoding --------------------------------------------------------------------------------

int CProtocolAsynchIEC_103::TakeScanNumber() { return static_cast<int>(s_scanCounter.fetch_add(1) & 0xFF); }

int CProtocolAsynchIEC_103::TakeReturnInfoId() { return static_cast<int>(s_returnCounter.fetch_add(1) & 0xFF); }

void CProtocolAsynchIEC_103::ResetCounters() {
    s_scanCounter = 0;
    s_returnCounter = 0;
}

void CProtocolAsynchIEC_103::EncodeGenericData(std::vector<BYTE>& out, ULONGLONG gdd, const CQorTypeData& value) const {
    const int type = static_cast<int>(gdd & 0xFF);
    const int size = static_cast<int>((gdd >> 8) & 0xFF);
    const int number = static_cast<int>((gdd >> 16) & 0x7F);
    for (int i = 0; i < number; ++i) {
        switch (type) {
        case 1: {
            const std::string text = value.GetType() == TD_STRING ? value.GetText().str() : std::string();
            // Character i of the text for element i, a blank past its end.
            const char c = static_cast<size_t>(i) < text.size() ? text[static_cast<size_t>(i)] : ' ';
            for (int k = 0; k < size; ++k) out.push_back(static_cast<BYTE>(c));
            break;
        }
        case 2: Put(out, value.GetValue(), ElementOctets(gdd)); break;
        case 7: PutFloat(out, static_cast<float>(value.GetDouble())); break;
        case 8: Put(out, std::bit_cast<uint64_t>(value.GetDouble()), 8); break;
        case 14: BuildTimeTag(out, value.HasAttribute1() ? value.GetAttribute1() : 0, 7); break;
        default: {
            const ULONGLONG v = value.GetValue();
            for (int k = 0; k < size; ++k) out.push_back(static_cast<BYTE>(k < 8 ? v >> (8 * k) : 0));
            break;
        }
        }
    }
}

int CProtocolAsynchIEC_103::EncodeAsdu(int direction, CKTExchangeIEC& exchange, const ValueList&) {
    std::vector<BYTE>& out = exchange.Octets();
    out.clear();
    const int type = exchange.GetAPType();
    if (type == 0) return 0;
    auto* e = dynamic_cast<CKTExchangeIEC103*>(&exchange);
    const bool monitor = direction == 1;
    auto orZero = [](LONG v) { return v == NOT_SET ? 0 : v; };
    out.push_back(static_cast<BYTE>(orZero(type)));
    const BYTE vsq = exchange.GetAPVSQ();
    out.push_back(vsq);
    out.push_back(exchange.GetAPCOT());
    LONG common = exchange.GetCommonAddress();
    if (common == NOT_SET) common = ParameterDefault(iec::kCommonAddressValue);
    out.push_back(static_cast<BYTE>(orZero(common)));
    if (!e) return 0;
    const CKTExchangeIEC103::Elements& el = e->Elements103();
    // A CP32Time2a: the first four octets of the seven.
    auto time32 = [&](LONGLONG quality) {
        std::vector<BYTE> tag;
        BuildTimeTag(tag, quality, 7);
        out.insert(out.end(), tag.begin(), tag.begin() + 4);
    };
    const int count = vsq & 0x7F;
    const DataVector& values = exchange.ObjectValues();
    for (int i = 0; i < count; ++i) {
        if (i == 0) {
            out.push_back(static_cast<BYTE>(orZero(e->GetFunctionType())));
            out.push_back(static_cast<BYTE>(orZero(e->GetInfoNumber())));
        }
        const CQorTypeData value =
            static_cast<size_t>(i) < values.size() ? values[static_cast<size_t>(i)] : CQorTypeData(0, 32, TD_SIGNED);
        const ULONGLONG v = value.GetValue();
        const LONGLONG timeQuality = value.HasAttribute1() ? value.GetAttribute1() : 0;
        const LONGLONG qualifier = value.HasAttribute2() ? value.GetAttribute2() : 0;
        switch (monitor ? type : -type) {
        case 1:
            out.push_back(static_cast<BYTE>(v & 3));
            time32(timeQuality);
            out.push_back(static_cast<BYTE>(e->GetSupplementaryInfo()));
            break;
        case 2:
            out.push_back(static_cast<BYTE>(v & 3));
            Put(out, static_cast<ULONGLONG>(e->GetRelativeTime()), 2);
            Put(out, static_cast<ULONGLONG>(e->GetFAN()), 2);
            time32(timeQuality);
            out.push_back(static_cast<BYTE>(e->GetSupplementaryInfo()));
            break;
        case 3:
        case 9: Put(out, (static_cast<ULONGLONG>(value.GetInt64()) << 3) | (qualifier & 7), 2); break;
        case 4:
            PutFloat(out, static_cast<float>(value.GetDouble()));
            Put(out, static_cast<ULONGLONG>(e->GetRelativeTime()), 2);
            Put(out, static_cast<ULONGLONG>(e->GetFAN()), 2);
            time32(timeQuality);
            break;
        case 5: {
            out.push_back(static_cast<BYTE>(qualifier));
            const std::string text = value.GetType() == TD_STRING ? value.GetText().str() : std::string();
            for (size_t k = 0; k < 12; ++k) out.push_back(static_cast<BYTE>(k < text.size() ? text[k] : ' '));
            break;
        }
        case 6:
        case -6: BuildTimeTag(out, timeQuality, 7); break;
        case 8: out.push_back(static_cast<BYTE>(m_lastScanNumber)); break;
        case 10:
        case -10: {
            const LongVector& gin = e->GenericIdentNumbers();
            const LongVector& kod = e->KindsOfDescription();
            const LongVector& gdd = e->DataDescriptions();
            const DataVector& gid = e->IdentData();
            if (monitor) {
                out.push_back(static_cast<BYTE>(e->GetReturnInfoId()));
                out.push_back(static_cast<BYTE>((gin.size() & 0x3F) | (el.genericDataFlags & 0xC0)));
            } else {
                out.push_back(static_cast<BYTE>(TakeReturnInfoId()));
                out.push_back(static_cast<BYTE>(gin.size() & 0x3F));
            }
            for (size_t j = 0; j < gin.size(); ++j) {
                const auto description = static_cast<ULONGLONG>(j < gdd.size() ? gdd[j] : 0) & 0xFFFFFF;
                Put(out, static_cast<ULONGLONG>(gin[j]), 2);
                out.push_back(static_cast<BYTE>(j < kod.size() ? kod[j] : 0));
                Put(out, description, 3);
                EncodeGenericData(out, description, j < gid.size() ? gid[j] : CQorTypeData(0, 32, TD_SIGNED));
            }
            break;
        }
        case 11: {
            const LongVector& kod = e->KindsOfDescription();
            const LongVector& gdd = e->DataDescriptions();
            const DataVector& gid = e->IdentData();
            out.push_back(static_cast<BYTE>(e->GetReturnInfoId()));
            Put(out, static_cast<ULONGLONG>(el.genericIdentNumber), 2);
            out.push_back(static_cast<BYTE>((kod.size() & 0x3F) | (el.genericIdentFlags & 0xC0)));
            for (size_t j = 0; j < kod.size(); ++j) {
                const auto description = static_cast<ULONGLONG>(j < gdd.size() ? gdd[j] : 0) & 0xFFFFFF;
                out.push_back(static_cast<BYTE>(kod[j]));
                Put(out, description, 3);
                EncodeGenericData(out, description, j < gid.size() ? gid[j] : CQorTypeData(0, 32, TD_SIGNED));
            }
            break;
        }
        case 23:
            Put(out, static_cast<ULONGLONG>(e->GetFAN()), 2);
            out.push_back(static_cast<BYTE>(qualifier));
            BuildTimeTag(out, timeQuality, 7);
            break;
        case 26:
            out.push_back(0);
            out.push_back(static_cast<BYTE>(e->GetTOV()));
            Put(out, static_cast<ULONGLONG>(e->GetFAN()), 2);
            Put(out, static_cast<ULONGLONG>(el.faultCount), 2);
            out.push_back(static_cast<BYTE>(el.channelCount));
            Put(out, static_cast<ULONGLONG>(el.elementsPerChannel), 2);
            Put(out, static_cast<ULONGLONG>(el.sampleInterval), 2);
            time32(timeQuality);
            break;
        case 27:
            out.push_back(0);
            out.push_back(static_cast<BYTE>(e->GetTOV()));
            Put(out, static_cast<ULONGLONG>(e->GetFAN()), 2);
            out.push_back(static_cast<BYTE>(e->GetACC()));
            PutFloat(out, el.ratedPrimary);
            PutFloat(out, el.ratedSecondary);
            PutFloat(out, el.referenceFactor);
            break;
        case 28:
            out.push_back(0);
            out.push_back(0);
            Put(out, static_cast<ULONGLONG>(e->GetFAN()), 2);
            break;
        case 29:
            Put(out, static_cast<ULONGLONG>(e->GetFAN()), 2);
            out.push_back(static_cast<BYTE>(el.tagCount));
            Put(out, static_cast<ULONGLONG>(el.tagPosition), 2);
            for (int t = 0; t < (el.tagCount & 0xFF); ++t) {
                out.push_back(static_cast<BYTE>(orZero(e->GetFunctionType())));
                out.push_back(static_cast<BYTE>(orZero(e->GetInfoNumber()) + t));
                out.push_back(static_cast<BYTE>(v & 3));
            }
            break;
        case 30: {
            out.push_back(0);
            out.push_back(static_cast<BYTE>(e->GetTOV()));
            Put(out, static_cast<ULONGLONG>(e->GetFAN()), 2);
            out.push_back(static_cast<BYTE>(e->GetACC()));
            const int ndv = el.disturbanceValueCount & 0xFF;
            out.push_back(static_cast<BYTE>(ndv));
            Put(out, static_cast<ULONGLONG>(el.firstElementNumber), 2);
            const LongVector& sdv = e->DisturbanceValues();
            for (int j = 0; j < ndv; ++j)
                Put(out, static_cast<ULONGLONG>(static_cast<size_t>(j) < sdv.size() ? sdv[static_cast<size_t>(j)] : 0),
                    2);
            break;
        }
        case 31:
        case -24:
        case -25:
            out.push_back(static_cast<BYTE>(e->GetTOO()));
            out.push_back(static_cast<BYTE>(e->GetTOV()));
            Put(out, static_cast<ULONGLONG>(e->GetFAN()), 2);
            out.push_back(static_cast<BYTE>(e->GetACC()));
            break;
        case -7: out.push_back(static_cast<BYTE>(TakeScanNumber())); break;
        case -20:
            out.push_back(static_cast<BYTE>(v & 3));
            out.push_back(static_cast<BYTE>(TakeReturnInfoId()));
            break;
        case -21: {
            const LongVector& gin = e->GenericIdentNumbers();
            const LongVector& kod = e->KindsOfDescription();
            // NOG counts the entries that follow, so that the frame reads
            // back as it was meant.
            out.push_back(static_cast<BYTE>(TakeReturnInfoId()));
            out.push_back(static_cast<BYTE>(gin.size()));
            for (size_t j = 0; j < gin.size(); ++j) {
                Put(out, static_cast<ULONGLONG>(gin[j]), 2);
                out.push_back(static_cast<BYTE>(j < kod.size() ? kod[j] : 0));
            }
            break;
        }
        default: break;
        }
    }
    return 0;
}
