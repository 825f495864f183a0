#include "protocols/amtrak/protocol_amtrak.h"

#include <algorithm>

#include "core/message.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/amtrak/amtrak_strings.h"

using namespace amtrak_strings;

namespace {

CKTProtoFactory<CProtocolAmtrak, CProtocolAmtrak::kProtocolId> s_amtrakFactory;

// Element numbers within a response.
constexpr int kFirstTag = 2;
constexpr int kSecondTag = 3;
constexpr int kDataType = 6;

// {value, string id} rows ended by id 0.
constexpr int kRdTexts[] = {0, kRdAddressStatus, 1, kRdAllStatus, 2, kRdScanned, 3, kRdTagField, 0, 0};
constexpr int kCeiTexts[] = {0, kCeiNormal, 1, kCeiInvalidFunction, 2, kCeiInternalCommErr, 3, kCeiInternalCommErr,
                             0, 0};
constexpr int kDsiTexts[] = {0, kDsiNone, 2, kDsiTestInProgress, 3, kDsiTestComplete, 0, 0};
constexpr int kWiTexts[] = {0, kWiNormal, 2, kWiWarning, 0, 0};
constexpr int kEssiTexts[] = {0, kEssiEmpty, 1, kEssiNotEmpty, 2, kEssiOverflow, 3, kEssiOverflow, 0, 0};

bool LengthensHeader(DWORD type) { return (type >= 0x11 && type <= 0x15) || type == 0x19 || type == 0x1B; }

}  // namespace

CProtocolAmtrak::CProtocolAmtrak() {
    m_tagCaption = CStringTable::Load(kTag);
    m_firstTag.SetFieldValueTexts(0, kRd, kRdTexts, 0xC0, FM_LABEL_TEXT);
    m_firstTag.SetFieldValueTexts(1, kCei, kCeiTexts, 0x30, FM_LABEL_TEXT);
    m_firstTag.SetFieldChoices(2, kScada, kIdleActive, 0x08, FM_LABEL_CHOICE);
    m_firstTag.SetFieldChoices(3, kCtc, kIdleActive, 0x04, FM_LABEL_CHOICE);
    m_firstTag.SetFieldChoices(4, kPuc, kIdleActive, 0x02, FM_LABEL_CHOICE);
    m_firstTag.SetFieldChoices(5, kRip, kNormalRestart, 0x01, FM_LABEL_CHOICE);
    m_secondTag.SetFieldChoices(0, kRib, kNormalRestart, 0x80, FM_LABEL_CHOICE);
    m_secondTag.SetFieldValueTexts(1, kDsi, kDsiTexts, 0x70, FM_LABEL_TEXT);
    m_secondTag.SetFieldValueTexts(2, kWi, kWiTexts, 0x0C, FM_LABEL_TEXT);
    m_secondTag.SetFieldValueTexts(3, kEssi, kEssiTexts, 0x03, FM_LABEL_TEXT);
}

CProtocolAmtrak::~CProtocolAmtrak() = default;

int CProtocolAmtrak::KnownHeaderLength(const CKTExchangeElement& element) { return element.GetFlags() == 1 ? 6 : 3; }

void CProtocolAmtrak::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                       ComponentList& components, const ValueList& values,
                                       const ValueList& specialValues) {
    CProtocolHDLC::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    if (direction == 1 && (elementNumber == kFirstTag || elementNumber == kSecondTag)) element.SetMatchMask(0);
}

MatchResult CProtocolAmtrak::MatchConstant(DWORD word, int elementNumber, const CKTExchange& exchange,
                                           const CKTExchangeElement& element, int& score) {
    const MatchResult result = CProtocolHDLC::MatchConstant(word, elementNumber, exchange, element, score);
    if (element.GetFlags() == 1 && elementNumber == kDataType && LengthensHeader(word & 0xFF)) m_knownHeaderLength = 9;
    return result;
}

CString CProtocolAmtrak::TagText(int which, DWORD octet) const {
    const CQorCStringArray& set = which == 1 ? m_firstTag : m_secondTag;
    return m_tagCaption + " [" + set.Format(octet & 0xFF, ':') + "]";
}

FieldLayout CProtocolAmtrak::FormatConstant(CString& text, const FieldFormatArgs& f) {
    if (f.message && f.message->GetChannel() == 1) {
        const int control = ControlFieldIndex(1, *f.message);
        if (f.valueIndex == control + 1 || f.valueIndex == control + 2) {
            text = TagText(f.valueIndex - control, static_cast<DWORD>(f.value.GetValue()));
            return FieldLayout::None;
        }
    }
    return CProtocolHDLC::FormatConstant(text, f);
}

// ---- points --------------------------------------------------------------------------------

LONG CProtocolAmtrak::PointParam(const ElementEncodeArgs& a) {
    static const ValueList kNone;
    static const ComponentList kNoComponents;
    int bits = 0;
    const LONG v =
        GetParamValue(m_pointSpcl - 1, a.values ? *a.values : kNone, a.components ? *a.components : kNoComponents,
                      a.specialValues ? *a.specialValues : kNone, bits);
    return v == NOT_SET ? 0 : v;
}

void CProtocolAmtrak::PointIdentity(ElementDecodeArgs& a, LONG pointType, LONG number) {
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = pointType;
    a.key.part[PointKey::PointNumber] = number;
    a.displayFlags |= kDisplayPointValue;
}

UINT CProtocolAmtrak::DecodeAnalogPoints(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(16, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const int width = static_cast<int>(std::clamp<LONG>(m_perAi, 1, 64));
    const bool unsignedValue = m_aiType == 5 || m_aiType == 7;
    a.kind = ET_ANALOG;
    a.value.Assign(DecodeSignedValue(field), width, unsignedValue ? TD_UNSIGNED : TD_SIGNED);
    static const ValueList kNone;
    LONG first = m_firstAiPoint;
    if (a.exchange && a.element)
        first = GetFirstPointNumber(m_firstAiPoint, a.functionCode, *a.exchange, *a.element, a.elementNumber,
                                    a.repetition, a.values ? *a.values : kNone);
    PointIdentity(a, PT_AI, first + m_analogCount);
    ++m_analogCount;
    return status;
}

UINT CProtocolAmtrak::DecodeAnalogException(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(32, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_XANALOG;
    a.value.Assign(DecodeSignedValue(field & 0xFFF), static_cast<int>(std::clamp<LONG>(m_perAi, 1, 64)), TD_SIGNED);
    PointIdentity(a, PT_AI, static_cast<LONG>((field >> 16) & 0xFFFF));
    ++m_analogCount;
    return status;
}

UINT CProtocolAmtrak::DecodePointExceptionData(ElementDecodeArgs& a) { return DecodeAnalogException(a); }

UINT CProtocolAmtrak::DecodeDigitalException(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(32, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_XDIGITAL;
    a.value.Assign(static_cast<LONGLONG>(field & 1), 1, TD_BITS);
    PointIdentity(a, PT_DI, static_cast<LONG>((field >> 16) & 0xFFFF));
    ++m_digitalCount;
    return status;
}

UINT CProtocolAmtrak::EncodeAnalogPoints(ElementEncodeArgs& a) {
    const UINT status = PutField(a, 16, EncodeSignedValue(a.elementValue) & 0xFFFF);
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolAmtrak::EncodeAnalogException(ElementEncodeArgs& a) {
    const DWORD point = static_cast<DWORD>(PointParam(a) + m_analogCount) & 0xFFFF;
    const ULONGLONG record = (static_cast<ULONGLONG>(point) << 16) | (EncodeSignedValue(a.elementValue) & 0xFFF);
    const UINT status = PutField(a, 32, record);
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolAmtrak::EncodeDigitalException(ElementEncodeArgs& a) {
    const DWORD point = static_cast<DWORD>(PointParam(a) + m_digitalCount) & 0xFFFF;
    const ULONGLONG record = (static_cast<ULONGLONG>(point) << 16) | (static_cast<ULONGLONG>(a.elementValue) & 1);
    const UINT status = PutField(a, 32, record);
    if (a.callNumber == 0 && status != 0) ++m_digitalCount;
    return status;
}
