// The Interpreted view of IEC 870-5-103 messages: the data unit identifier,
// the FUN/INF point identity, double-point messages and measurands with
// their supplementary fields, and the texts of the other 103 objects and of
// generic data elements.
#include <bit>

#include "platform/string_table.h"
#include "protocols/iec60870/iec103_strings.h"
#include "protocols/iec60870/iec_strings.h"
#include "protocols/iec60870/protocol_iec.h"

namespace {

namespace ids = iec103_strings;

// The caption tables and bit-field descriptors, built once.
struct Captions {
    CaptionMap monitorTypes, controlTypes, monitorCauses, controlCauses, functions, dpi, orders, valueTypes,
        descriptions, dataTypes;
    CQorCStringArray measurandQuality, faultStatus, timeQuality;
    Captions() {
        CProtocol::LoadCaptionMap(monitorTypes, ids::MonitorTypes());
        CProtocol::LoadCaptionMap(controlTypes, ids::ControlTypes());
        CProtocol::LoadCaptionMap(monitorCauses, ids::MonitorCauses());
        CProtocol::LoadCaptionMap(controlCauses, ids::ControlCauses());
        CProtocol::LoadCaptionMap(functions, ids::FunctionTypes());
        CProtocol::LoadCaptionMap(dpi, ids::DoublePoints());
        CProtocol::LoadCaptionMap(orders, ids::Orders());
        CProtocol::LoadCaptionMap(valueTypes, ids::ValueTypes());
        CProtocol::LoadCaptionMap(descriptions, ids::Descriptions());
        CProtocol::LoadCaptionMap(dataTypes, ids::DataTypes());
        measurandQuality.SetField(0, ids::kOverflow, 0x01, FM_FLAG);
        measurandQuality.SetField(1, ids::kValidInvalid, 0x02, FM_CHOICE);
        faultStatus.SetField(0, ids::kTp, 0x01, FM_NUMBER);
        faultStatus.SetField(1, ids::kTm, 0x02, FM_NUMBER);
        faultStatus.SetField(2, ids::kTest, 0x04, FM_NUMBER);
        faultStatus.SetField(3, ids::kOtev, 0x08, FM_NUMBER);
        timeQuality.SetField(0, ids::kValidInvalid, 0x02, FM_CHOICE);
        timeQuality.SetField(1, ids::kStandardSummer, 0x01, FM_CHOICE);
    }
};

const Captions& C() {
    static const Captions c;
    return c;
}

CString L(UINT id) { return CStringTable::Load(id); }

CString Of(const CaptionMap& map, LONGLONG code, UINT otherwise) {
    return CProtocol::CaptionOf(map, code, L(otherwise));
}

float FloatBits(ULONGLONG v) { return std::bit_cast<float>(static_cast<uint32_t>(v)); }

bool MonitorSide(const FieldFormatArgs& f) { return f.message && f.message->GetChannel() != 0; }

}  // namespace

CString CProtocolAsynchIEC_103::TypeCaption(bool monitor, int type) {
    return Of(monitor ? C().monitorTypes : C().controlTypes, type, ids::kRsv);
}

CString CProtocolAsynchIEC_103::CauseCaption(bool monitor, int cause) {
    return Of(monitor ? C().monitorCauses : C().controlCauses, cause, ids::kRsv);
}

FieldLayout CProtocolAsynchIEC_103::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const int asdu = AsduStartIndex();
    if (!f.message || !HasAsdu(*f.message) || f.valueIndex < asdu)
        return CProtocolAsynchIEC_DL::FormatConstant(text, f);
    const bool monitor = MonitorSide(f);
    const auto v = static_cast<int>(f.value.GetInt64());
    text.Empty();
    switch (f.valueIndex - asdu) {
    case 0:
        text.Format("%s %s %d <%s>", L(iec_strings::kAsdu).c_str(), L(iec_strings::kTypeId).c_str(), v,
                    TypeCaption(monitor, v).c_str());
        return FieldLayout::NewLine;
    case 1:
        text.Format("%s:%d %s %d", L(iec_strings::kSq).c_str(), (v >> 7) & 1, L(iec_strings::kCount).c_str(), v & 0x7F);
        break;
    case 2: text.Format("%s %d <%s>", L(iec_strings::kCause).c_str(), v, CauseCaption(monitor, v).c_str()); break;
    case 3: {
        PointKey key;
        key.Set(PointKey::GroupNumber, v);
        CString address;
        CProtocolAsynchIEC::AppendPointIdPart(address, key, PointKey::GroupNumber, f.displayFormat);
        text.Format("%s %s", L(iec_strings::kCommonAddress).c_str(), address.c_str());
        break;
    }
    default: break;
    }
    return FieldLayout::None;
}

void CProtocolAsynchIEC_103::AppendPointIdPart(CString& text, const PointKey& key, int part, int displayFormat) {
    if (part != PointKey::PointNumber || key.Get(PointKey::PointNumber) == NOT_SET)
        return CProtocolAsynchIEC::AppendPointIdPart(text, key, part, displayFormat);
    const auto p = static_cast<unsigned>(key.Get(PointKey::PointNumber));
    const unsigned fun = (p >> 16) & 0xFF;
    const CString caption = Of(C().functions, fun, ids::kUnknown);
    CString own;
    if (key.Get(PointKey::PointType) == PT_AI)
        own.Format("<%u<%s> %u.%u>", fun, caption.c_str(), (p >> 8) & 0xFF, p & 0xFF);
    else
        own.Format("<%u<%s> %u>", fun, caption.c_str(), (p >> 8) & 0xFF);
    text += own;
}

void CProtocolAsynchIEC_103::FormatDigitalValue(CString& text, const CQorTypeData& value, int) {
    text = Of(C().dpi, static_cast<LONGLONG>(value.GetValue() & 0xFF), ids::kUnknown);
}

void CProtocolAsynchIEC_103::FormatDigitalOutputValue(CString& text, const CQorTypeData& value, int displayFormat) {
    FormatDigitalValue(text, value, displayFormat);
}

void CProtocolAsynchIEC_103::FormatTimeQuality(CString& text, const CQorTypeData& value) {
    if (!value.HasAttribute1()) {
        CProtocolAsynchIEC::FormatTimeQuality(text, value);
        return;
    }
    text = C().timeQuality.Format(static_cast<DWORD>(value.GetAttribute1()), ',');
}

void CProtocolAsynchIEC_103::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) {
    text.Empty();
    if (!value.HasAttribute2()) return;
    switch (key.Get(PointKey::PointType)) {
    case PT_AI: text = C().measurandQuality.Format(static_cast<DWORD>(value.GetAttribute2() & 7), ','); break;
    case PT_DO: text.Format("%s %lld", L(ids::kRii).c_str(), static_cast<long long>(value.GetAttribute2())); break;
    default: break;
    }
}

namespace {

// The text of a DPI point or a measurand: label, value, annotation, the
// supplementary fields of types 1, 2 and 4, the time.
CString PointLine(CProtocolAsynchIEC_103& p, const FieldFormatArgs& f) {
    CString text;
    p.FormatPointText(text, f.key);
    const int pointType = f.key.Get(PointKey::PointType);
    CString value;
    p.FormatPointValue(value, pointType, f.value, f.displayFormat);
    text += " " + value;
    CString annotation;
    p.FormatValueAnnotation(annotation, f.value, f.key);
    if (!annotation.IsEmpty()) text += " [" + annotation + "]";
    if (!f.value.HasAttribute2()) {
        const auto a = static_cast<unsigned long long>(f.value.GetAttribute2());
        const int type = f.message ? p.AsduTypeId(*f.message) : 0;
        CString extra;
        if (pointType == PT_DI2 && type == 1) {
            extra.Format("%s %llu", L(ids::kSin).c_str(), a & 0xFF);
        } else if (pointType == PT_DI2 && type == 2) {
            extra.Format("%s %llu %s %llu %s %llu", L(ids::kSin).c_str(), a & 0xFF, L(ids::kFan).c_str(),
                         (a >> 24) & 0xFFFF, L(ids::kRet).c_str(), (a >> 8) & 0xFFFF);
        } else if (pointType == PT_AI) {
            extra.Format("%s %llu %s %llu", L(ids::kFan).c_str(), (a >> 16) & 0xFFFF, L(ids::kRet).c_str(), a & 0xFFFF);
        }
        if (!extra.IsEmpty()) text += " [" + extra + "]";
    }
    CString time;
    p.FormatTimestamp(time, f.value, 1);
    if (!time.IsEmpty()) text += " " + time;
    return text;
}

}  // namespace

FieldLayout CProtocolAsynchIEC_103::FormatDigitalException(CString& text, const FieldFormatArgs& f) {
    text = PointLine(*this, f);
    return FieldLayout::None;
}

FieldLayout CProtocolAsynchIEC_103::FormatAnalogException(CString& text, const FieldFormatArgs& f) {
    text = PointLine(*this, f);
    return FieldLayout::None;
}

CString CProtocolAsynchIEC_103::GddText(ULONGLONG gdd) const {
    const unsigned long long g = gdd;
    CString text;
    text.Format(" %s (%s %llu <%s> %s %llu %s %llu %s %llu)", L(ids::kGdd).c_str(), L(ids::kDataType).c_str(), g & 0xFF,
                Of(C().dataTypes, static_cast<LONGLONG>(g & 0xFF), ids::kReserved).c_str(), L(ids::kDataSize).c_str(),
                (g >> 8) & 0xFF, L(ids::kNumber).c_str(), (g >> 16) & 0x7F, L(ids::kCont).c_str(), (g >> 23) & 1);
    return text;
}

CString CProtocolAsynchIEC_103::FormatGenericDataValue(const CQorTypeData& value) {
    const auto gdd = static_cast<ULONGLONG>(value.GetAttribute2());
    const int type = static_cast<int>(gdd & 0xFF);
    // A bit string's size counts bits.
    const int bits = static_cast<int>((gdd >> 8) & 0xFF);
    const int size = type == 2 ? (bits + 7) / 8 : bits;
    const unsigned long long v = value.GetValue();
    CString text;
    switch (type) {
    case 1:
    case 7:
    case 8:
    case 11:
    case 16:
    case 21:
    case 22: text = value.GetText(); break;
    case 9:
    case 10: FormatDigitalValue(text, value, 0); break;
    case 12: {
        const auto raw = static_cast<int>(v & 0xFFFF);
        int mea = raw >> 3;
        if (mea & 0x1000) mea -= 0x2000;
        text.Format("%f ", mea / 4096.0);
        text += C().measurandQuality.Format(static_cast<DWORD>(raw & 7), ',');
        break;
    }
    case 14: FormatTimestamp(text, value, 1); break;
    case 15: text.Format("%s (%llu.%llu) ", L(ids::kGin).c_str(), v & 0xFF, (v >> 8) & 0xFF); break;
    default:
        if (size >= 1 && size <= 7) {
            for (int i = 0; i < size; ++i) {
                CString octet;
                octet.Format(" %02X", static_cast<unsigned>((v >> (8 * i)) & 0xFF));
                text += octet;
            }
        }
        break;
    }
    return text;
}

FieldLayout CProtocolAsynchIEC_103::FormatData(CString& text, const FieldFormatArgs& f) {
    const int pointType = f.key.Get(PointKey::PointType);
    const auto p = static_cast<unsigned>(f.key.Get(PointKey::PointNumber));
    const unsigned fun = (p >> 16) & 0xFF;
    const unsigned long long v = f.value.GetValue();
    const auto a = static_cast<unsigned long long>(f.value.GetAttribute2());
    text.Format("%s %u <%s> %s %u", L(ids::kFunctionType).c_str(), fun, Of(C().functions, fun, ids::kUnknown).c_str(),
                L(ids::kInfoNumber).c_str(), (p >> 8) & 0xFF);
    const auto tov = [](unsigned long long code) {
        return Of(C().valueTypes, static_cast<LONGLONG>(code), ids::kNotUsed);
    };
    CString part;
    switch (pointType) {
    case PT_DI2: text = PointLine(*this, f); break;
    case PT_AI:
        text.Format("%s-%u: %d", L(ids::kSdv).c_str(), p, static_cast<int>(static_cast<int16_t>(v & 0xFFFF)));
        break;
    case PT_IEC103_GENERAL_INTERROGATION:
    case PT_IEC103_GI_TERMINATION:
        part.Format(" %s %llu", L(ids::kScn).c_str(), a);
        text += part;
        break;
    case PT_IEC103_GENERIC_DATA_CMD:
    case PT_IEC103_GENERIC_DATA:
    case PT_IEC103_GENERIC_COMMAND:
        part.Format(" %s %llu %s %llu", L(ids::kRii).c_str(), v & 0xFF,
                    L(pointType == PT_IEC103_GENERIC_COMMAND ? ids::kNog : ids::kNgd).c_str(), (v >> 8) & 0xFF);
        text += part;
        break;
    case PT_IEC103_GENERIC_DATA_CMD_SET:
    case PT_IEC103_GENERIC_DATA_SET:
        text.Format("%s (%llu.%llu) %s %llu <%s>", L(ids::kGin).c_str(), v & 0xFF, (v >> 8) & 0xFF,
                    L(ids::kKod).c_str(), (v >> 16) & 0xFF,
                    Of(C().descriptions, static_cast<LONGLONG>((v >> 16) & 0xFF), ids::kReserved).c_str());
        text += GddText((v >> 24) & 0xFFFFFF);
        break;
    case PT_IEC103_GENERIC_DATA_CMD_VALUE:
    case PT_IEC103_GENERIC_DATA_VALUE:
    case PT_IEC103_GENERIC_IDENT_VALUE: text = FormatGenericDataValue(f.value); break;
    case PT_IEC103_GENERIC_COMMAND_ENTRY:
        text.Format(" %s (%llu.%llu) %s %llu <%s>", L(ids::kGin).c_str(), v & 0xFF, (v >> 8) & 0xFF,
                    L(ids::kKod).c_str(), (v >> 16) & 0xFF,
                    Of(C().descriptions, static_cast<LONGLONG>((v >> 16) & 0xFF), ids::kReserved).c_str());
        break;
    case PT_IEC103_DISTURBANCE_ORDER:
    case PT_IEC103_DISTURBANCE_ACK:
    case PT_IEC103_END_OF_TRANSMISSION:
        part.Format(" %s %llu <%s> %s %llu <%s> %s %llu %s %llu", L(ids::kToo).c_str(), v,
                    Of(C().orders, static_cast<LONGLONG>(v), ids::kReserved).c_str(), L(ids::kTov).c_str(), a & 0xFF,
                    tov(a & 0xFF).c_str(), L(ids::kFan).c_str(), (a >> 8) & 0xFFFF, L(ids::kAcc).c_str(),
                    (a >> 24) & 0xFF);
        text += part;
        break;
    case PT_IEC103_IDENTIFICATION:
        part.Format(" %s %s %llu", L(ids::kManufacturer).c_str(), f.value.GetText().c_str(), a);
        text += part;
        break;
    case PT_IEC103_GENERIC_IDENT:
        part.Format(" %s %llu %s (%llu.%llu) %s %llu", L(ids::kRii).c_str(), v & 0xFF, L(ids::kGin).c_str(),
                    (v >> 8) & 0xFF, (v >> 16) & 0xFF, L(ids::kNde).c_str(), (v >> 24) & 0xFF);
        text += part;
        break;
    case PT_IEC103_GENERIC_IDENT_DESC:
        text.Format(" %s %llu <%s>", L(ids::kKod).c_str(), v & 0xFF,
                    Of(C().descriptions, static_cast<LONGLONG>(v & 0xFF), ids::kReserved).c_str());
        text += GddText((v >> 8) & 0xFFFFFF);
        break;
    case PT_IEC103_DISTURBANCE_LIST:
        part.Format(" %s %llu %s %llu <%s>", L(ids::kFan).c_str(), v, L(ids::kSof).c_str(), a,
                    C().faultStatus.Format(static_cast<DWORD>(a & 0x0F), ',').c_str());
        text += part;
        break;
    case PT_IEC103_READY_DISTURBANCE:
        part.Format(" %s %llu <%s> %s %llu %s %llu %s %llu %s %llu %s %llu", L(ids::kTov).c_str(), v & 0xFF,
                    tov(v & 0xFF).c_str(), L(ids::kFan).c_str(), (v >> 8) & 0xFFFF, L(ids::kNof).c_str(), a & 0xFFFF,
                    L(ids::kNoc).c_str(), (a >> 16) & 0xFF, L(ids::kNoe).c_str(), (a >> 24) & 0xFFFF,
                    L(ids::kInt).c_str(), (a >> 40) & 0xFFFF);
        text += part;
        break;
    case PT_IEC103_READY_CHANNEL:
        part.Format(" %s %llu <%s> %s %llu %s %llu %s %f %s %f %s %f", L(ids::kTov).c_str(), v & 0xFF,
                    tov(v & 0xFF).c_str(), L(ids::kFan).c_str(), (v >> 8) & 0xFFFF, L(ids::kAcc).c_str(),
                    (v >> 24) & 0xFF, L(ids::kRpv).c_str(), static_cast<double>(FloatBits(v >> 32)),
                    L(ids::kRsv).c_str(), static_cast<double>(FloatBits(a)), L(ids::kRfa).c_str(),
                    static_cast<double>(FloatBits(a >> 32)));
        text += part;
        break;
    case PT_IEC103_READY_TAGS:
        part.Format(" %s %llu", L(ids::kFan).c_str(), v & 0xFFFF);
        text += part;
        break;
    case PT_IEC103_TAGS:
        part.Format(" %s %llu %s %llu %s %llu", L(ids::kFan).c_str(), v & 0xFFFF, L(ids::kNot).c_str(),
                    (v >> 16) & 0xFF, L(ids::kTap).c_str(), (v >> 24) & 0xFFFF);
        text += part;
        break;
    case PT_IEC103_DISTURBANCE_VALUES:
        part.Format(" %s %llu <%s> %s %llu %s %llu %s %llu %s %llu", L(ids::kTov).c_str(), v & 0xFF,
                    tov(v & 0xFF).c_str(), L(ids::kFan).c_str(), (v >> 8) & 0xFFFF, L(ids::kAcc).c_str(),
                    (v >> 24) & 0xFF, L(ids::kNdv).c_str(), (v >> 32) & 0xFF, L(ids::kNfe).c_str(), (v >> 40) & 0xFFFF);
        text += part;
        break;
    default: return CProtocolAsynchIEC::FormatData(text, f);
    }
    return FieldLayout::None;
}
