#include "protocols/getac/protocol_getac.h"

#include <algorithm>

#include "core/message.h"
#include "engine/checkcode/security.h"
#include "engine/protocol/line_bits.h"
#include "engine/protocol/protocol_strings.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/getac/getac_strings.h"

namespace {

CKTProtoFactory<CProtocolGetac, CProtocolGetac::kProtocolId> s_getacFactory;
CKTProtoFactory<CProtocolGetacByte, CProtocolGetacByte::kProtocolId> s_getacByteFactory;
CKTProtoFactory<CProtocolGetac, protocol_id::kGetacAout4> s_getacAout4Factory;
CKTProtoFactory<CProtocolGetac, protocol_id::kGetacAout6> s_getacAout6Factory;

constexpr int kLongBits = 32;
constexpr int kShortBits = 16;
constexpr DWORD kInfoMask = (1u << 26) - 1;
// Mark bits after a frame's last word that tell the line has gone idle.
constexpr int kIdleBits = 16;

// A 1 where a word of the message would start. The line gone idle ends the
// message (FS_ERROR, no flags); a word that begins again at once broke off:
// it is kept as a framing error (the bits from its place as its raw word),
// so the message shows where it broke. FS_UNKNOWN while it cannot tell.
FrameStatus EndOrBreak(const FrameState& frame, UINT& cursor, BOOL lineEnded, ULONGLONG& raw, ULONGLONG& data,
                       DWORD& errorFlags, DWORD frameError) {
    switch (LineAfterWordEnd(frame, cursor, 1, kIdleBits, lineEnded)) {
    case LineAfter::Unknown: return FS_UNKNOWN;
    case LineAfter::Idle: ++cursor; return FS_ERROR;
    case LineAfter::Busy: break;
    }
    UINT at = cursor;
    DWORD bits = 0;
    if (!ReadLineMsb(frame, at, 32, bits)) bits = 0;
    ++cursor;
    raw = bits;
    data = 0;
    errorFlags |= frameError;
    return FS_ERROR;
}

}  // namespace

CProtocolGetac::CProtocolGetac() {
    m_security = std::make_unique<CSecurityBCH>();
    m_bchCaption = CStringTable::Load(getac_strings::kBchError);
    m_plainConstantMatch = false;
    m_accumulator.m_lsbFirst = FALSE;
}

CProtocolGetac::~CProtocolGetac() = default;

void CProtocolGetac::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                               const CKTDict& pointInfo, const CKTDict& settings, const ValueList& specialDefaults) {
    CProtocol::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    // Words are whole code words: no start or stop bits around them.
    m_startBits = 0;
    m_stopBits = 0;
    m_checkParity = FALSE;
    // Point fields fill a word from its most significant end.
    m_accumulator.m_lsbFirst = FALSE;
}

DWORD CProtocolGetac::CodeWord(DWORD value, int direction) {
    value &= kInfoMask;
    const bool isLong = (value & kTypeBits) != 0;
    const DWORD shifted = (isLong ? value : value & 0x3FF) << 5;
    return m_security ? m_security->ComputeWordCheck(shifted, isLong ? FALSE : TRUE, direction) : shifted;
}

FrameStatus CProtocolGetac::CheckWord(DWORD code, bool isShort, int direction, ULONGLONG& raw, ULONGLONG& data,
                                      DWORD& errorFlags) {
    raw = code;
    data = (code >> 5) & kInfoMask;
    if (m_security) {
        const DWORD checked = isShort ? code >> 16 : code;
        if (m_security->ComputeWordCheck(checked & ~0x1Fu, isShort ? TRUE : FALSE, direction) != checked)
            errorFlags |= kBchError;
    }
    return FS_COMPLETE;
}

FrameStatus CProtocolGetac::ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw,
                                             ULONGLONG& data, DWORD& errorFlags, DWORD&, BOOL lineEnded) {
    errorFlags = 0;
    UINT at = cursor;
    DWORD start = 0;
    if (!ReadLineMsb(frame, at, 1, start)) return FS_UNKNOWN;
    if (start != 0) return EndOrBreak(frame, cursor, lineEnded, raw, data, errorFlags, kFrameError);
    UINT peek = at;
    DWORD type = 0;
    if (!ReadLineMsb(frame, peek, 2, type)) return FS_UNKNOWN;
    const bool isShort = type == 0;
    const int highBits = std::clamp(m_dataBits - 16, 1, 16);
    DWORD high = 0, low = 0;
    if (!ReadLineMsb(frame, at, highBits, high)) return FS_UNKNOWN;
    if (!isShort && !ReadLineMsb(frame, at, 16, low)) return FS_UNKNOWN;
    cursor = at;
    return CheckWord((high << 16) | low, isShort, direction, raw, data, errorFlags);
}

int CProtocolGetac::InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) {
    const DWORD value = static_cast<DWORD>(word);
    DWORD code = CodeWord(value, direction);
    if (m_firstWord && IsErrorForced(FE_PARITY, FALSE, 10)) code ^= 1;
    m_firstWord = last != FALSE;
    if (value & kTypeBits) return AppendLineMsb(lineBits, position, code, kLongBits) ? 0 : 1;
    return AppendLineMsb(lineBits, position, code & 0xFFFF, kShortBits) ? 0 : 1;
}

int CProtocolGetac::GetNeededBits(int, const FrameState& frame, int) {
    // The bits the frame has taken so far (the framing state's first word is
    // the reader's cursor), and an octet more.
    const LONGLONG bits = static_cast<LONGLONG>(frame.FramingState()[0]) + 8;
    return static_cast<int>(std::clamp<LONGLONG>(bits, 0, INT_MAX - 7));
}

FieldLayout CProtocolGetac::FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) {
    int low = 0, high = 0, flags = 0;
    text.Empty();
    if (spanIndex < 0 || !message.GetSpan(static_cast<UINT>(spanIndex), low, high, flags)) return FieldLayout::NoValue;
    const DWORD c = static_cast<DWORD>(low);
    CString value, check;
    if ((c >> 29) & 3) {
        FormatRawValue(value, (c >> 5) & kInfoMask, static_cast<int>(m_wordSize));
        FormatRawValue(check, c & 0x1F, 5);
    } else {
        FormatRawValue(value, (c >> 21) & 0xFF, std::max<int>(1, static_cast<int>(m_wordSize) - 16));
        FormatRawValue(check, (c >> 16) & 0x1F, 5);
    }
    text = "[" + value + " " + check + "]";
    if (flags & kBchError)
        text = m_bchCaption + text;
    else if (flags & kFrameError)
        text = m_captions.frame + text;
    text.TrimRight();
    return FieldLayout::None;
}

// ---- constants -------------------------------------------------------------------------------

MatchResult CProtocolGetac::MatchConstant(DWORD word, int elementNumber, const CKTExchange& exchange,
                                          const CKTExchangeElement& element, int& score) {
    // A short-word constant is held against the short word's own bits.
    const bool isShort = (element.GetValueWord() & kTypeBits) == 0;
    return CProtocol::MatchConstant(isShort ? word >> 16 : word, elementNumber, exchange, element, score);
}

UINT CProtocolGetac::DecodeConstant(ElementDecodeArgs& a) {
    if (a.element && (a.element->GetValueWord() & kTypeBits) == 0) {
        ElementDecodeArgs shortWord = a;
        shortWord.word = a.word >> 16;
        const UINT status = CProtocol::DecodeConstant(shortWord);
        a.value = shortWord.value;
        a.key = shortWord.key;
        a.kind = shortWord.kind;
        a.displayFlags = shortWord.displayFlags;
        a.valuePosition = shortWord.valuePosition;
        return status;
    }
    return CProtocol::DecodeConstant(a);
}

// ---- point words -----------------------------------------------------------------------------

template <class Decode>
UINT CProtocolGetac::DecodeTyped(ElementDecodeArgs& a, int type, int unitBits, Decode decode) {
    // At a word's start its type says whether the element goes on.
    if (m_accumulator.m_bitCount == 0 && WordTypeOf(a.word) != type) return ES_SKIP;
    const UINT unit = m_accumulator.m_unitBits;
    m_accumulator.m_unitBits = static_cast<UINT>(std::clamp(unitBits, 1, 24));
    const UINT status = decode();
    m_accumulator.m_unitBits = unit;
    return status;
}

UINT CProtocolGetac::DecodeAnalogPoints(ElementDecodeArgs& a) {
    return DecodeTyped(a, kAnalog, static_cast<int>(2 * m_perAi), [&] { return CProtocol::DecodeAnalogPoints(a); });
}

UINT CProtocolGetac::DecodePulsePoints(ElementDecodeArgs& a) {
    return DecodeTyped(a, PulseType(), 24, [&] { return CProtocol::DecodePulsePoints(a); });
}

UINT CProtocolGetac::DecodeDigitalPoints(ElementDecodeArgs& a) {
    return DecodeTyped(a, kDigital, static_cast<int>(2 * m_perDi), [&] { return CProtocol::DecodeDigitalPoints(a); });
}

UINT CProtocolGetac::DecodeAnalogControl(ElementDecodeArgs& a) {
    return DecodeTyped(a, kControl, static_cast<int>(2 * m_perAi), [&]() -> UINT {
        const bool digital = a.functionCode >= 0x20000 && a.functionCode <= 0x2FFFF;
        const int bits = digital ? static_cast<int>(2 * m_perAi) : static_cast<int>(m_perAi);
        ULONGLONG field = 0;
        const UINT status = TakeBits(static_cast<UINT>(std::clamp(bits, 1, 24)), a.word, field);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        a.kind = ET_ANALOG_CTL;
        a.key = PointKey();
        if (digital) {
            a.value.Assign(static_cast<LONGLONG>((field >> 3) & 0xFFFF), 16, TD_UNSIGNED);
            a.key.part[PointKey::PointType] = PT_DO;
            a.key.part[PointKey::PointNumber] = m_firstDiPoint + m_digitalCount;
            ++m_digitalCount;
        } else {
            a.value.Assign(DecodeSignedValue(field), static_cast<int>(std::clamp<LONG>(m_perAi, 1, 64)), TD_SIGNED);
            a.key.part[PointKey::PointType] = PT_AO;
            a.key.part[PointKey::PointNumber] = m_firstAiPoint + m_analogCount;
            ++m_analogCount;
        }
        a.displayFlags |= kDisplayPointValue;
        return status | 0x10000;
    });
}

UINT CProtocolGetac::PutHeader(ElementEncodeArgs& a, int payloadBits, DWORD header) {
    if (a.callNumber != 0 || m_accumulator.m_bitCount != 0) return 0;
    const int bits = static_cast<int>(m_wordSize) - payloadBits;
    if (bits <= 0 || bits > 26) return 0;
    ULONGLONG out = 0;
    return m_accumulator.PutBits(static_cast<UINT>(bits), header, &out);
}

UINT CProtocolGetac::EncodeAnalogPoints(ElementEncodeArgs& a) {
    const int payload = static_cast<int>(2 * m_perAi);
    PutHeader(a, payload, 0x2000000u >> std::clamp(payload, 0, 25));
    return CProtocol::EncodeAnalogPoints(a);
}

UINT CProtocolGetac::EncodePulsePoints(ElementEncodeArgs& a) {
    PutHeader(a, 24, static_cast<DWORD>(PulseType()));
    return CProtocol::EncodePulsePoints(a);
}

UINT CProtocolGetac::EncodeDigitalPoints(ElementEncodeArgs& a) {
    const int payload = static_cast<int>(2 * m_perDi);
    PutHeader(a, payload, (0x3000000u >> std::clamp(payload, 0, 25)) | 0xF);
    return CProtocol::EncodeDigitalPoints(a);
}

UINT CProtocolGetac::EncodeAnalogControl(ElementEncodeArgs& a) {
    const int payload = static_cast<int>(2 * m_perAi);
    PutHeader(a, payload, 0x1000000u >> std::clamp(payload, 0, 25));
    const bool digital = a.functionCode >= 0x20000 && a.functionCode <= 0x2FFFF;
    UINT status;
    if (digital) {
        status = PutField(a, payload, (static_cast<ULONGLONG>(static_cast<DWORD>(a.elementValue)) << 3));
        if (a.callNumber == 0 && status != 0) ++m_digitalCount;
    } else {
        status = PutField(a, static_cast<int>(m_perAi), EncodeSignedValue(a.elementValue));
        if (a.callNumber == 0 && status != 0) ++m_analogCount;
    }
    return status;
}

// ---- texts -----------------------------------------------------------------------------------

void CProtocolGetac::FormatDigitalOutputValue(CString& text, const CQorTypeData& value, int displayFormat) {
    if (value.GetBitWidth() >= m_perAi)
        FormatAnalogOutputValue(text, value, displayFormat);
    else
        CProtocol::FormatDigitalOutputValue(text, value, displayFormat);
}

CString CProtocolGetac::MessageName(ULONGLONG raw) {
    using namespace getac_strings;
    static const UINT kNames[8] = {0, kNcdp, 0, kRend, kChbk, kIndp, 0, kRendx};
    const UINT id = kNames[(raw >> 26) & 7];
    return id ? CStringTable::Load(id) : CString();
}

FieldLayout CProtocolGetac::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const FieldLayout layout = CProtocol::FormatConstant(text, f);
    if (!f.message || f.message->GetChannel() != 1 || !(f.key.part[PointKey::PointNumber] & 1)) return layout;
    // The message name from the raw word of the field's first character.
    for (UINT s = 0; s < f.message->GetSpanCount(); ++s) {
        int valueIndex = -1, link = 0;
        if (!f.message->GetSpanLink(s, valueIndex, link) || valueIndex != f.valueIndex) continue;
        int low = 0, high = 0, flags = 0;
        if (!f.message->GetSpan(s, low, high, flags)) break;
        const CString name = MessageName(static_cast<DWORD>(low));
        if (!name.IsEmpty()) {
            text = name + " " + text;
            text.TrimLeft();
        }
        break;
    }
    return layout;
}

// ---- octet form ------------------------------------------------------------------------------

FrameStatus CProtocolGetacByte::ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw,
                                                 ULONGLONG& data, DWORD& errorFlags, DWORD&, BOOL lineEnded) {
    errorFlags = 0;
    UINT at = cursor;
    DWORD start = 0;
    if (!ReadLineMsb(frame, at, 1, start)) return FS_UNKNOWN;
    if (start != 0) return EndOrBreak(frame, cursor, lineEnded, raw, data, errorFlags, kFrameError);
    UINT peek = at;
    DWORD lead = 0;
    if (!ReadLineMsb(frame, peek, 3, lead)) return FS_UNKNOWN;
    const bool isShort = lead == 0;
    const int octets = isShort ? 2 : 4;
    at = cursor;
    DWORD code = 0;
    for (int i = 0; i < octets; ++i) {
        DWORD startBit = 0, octet = 0, stopBit = 0;
        if (!ReadLineMsb(frame, at, 1, startBit) || !ReadLineMsb(frame, at, 8, octet) ||
            !ReadLineMsb(frame, at, 1, stopBit))
            return FS_UNKNOWN;
        if (startBit != 0 || stopBit != 1) {
            // The word broke off here: its octets so far and this one in
            // their places, the rest 0.
            cursor = at;
            code = ((code << 8) | octet) << (8 * (octets - 1 - i));
            raw = isShort ? code << 16 : code;
            data = 0;
            errorFlags |= kFrameError;
            return FS_ERROR;
        }
        code = (code << 8) | octet;
    }
    cursor = at;
    if (isShort) code <<= 16;
    return CheckWord(code, isShort, direction, raw, data, errorFlags);
}

int CProtocolGetacByte::InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word,
                                        BOOL last) {
    const DWORD value = static_cast<DWORD>(word);
    DWORD code = CodeWord(value, direction);
    if (m_firstWord && IsErrorForced(FE_PARITY, FALSE, 10)) code ^= 1;
    m_firstWord = last != FALSE;
    const int octets = (value & kTypeBits) ? 4 : 2;
    for (int i = octets - 1; i >= 0; --i) {
        // A 0 start bit, the octet most significant bit first, a 1 stop bit.
        const DWORD framed = (((code >> (8 * i)) & 0xFF) << 1) | 1;
        if (!AppendLineMsb(lineBits, position, framed, 10)) return 1;
    }
    return 0;
}
