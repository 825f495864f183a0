// Receive side of the protocol object: framing, decoding, exchange matching,
// the element decoders and the value codings they use.
//
// The element-type dispatch is complete. The framing, decoding and matching
// machinery and the individual decoders are not built yet: until they are,
// frames are answered as not decodable, elements decode nothing and values
// keep their raw form.
#include "core/component.h"
#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol.h"

// ---- framing and decoding (not built yet) ------------------------------------------

int CProtocol::CheckBitStreamFrame(FrameState&, BOOL&, const ExchangeList*, ComponentList&, int&,
                                   CKTExchange*& exchange, int& elementIndex, int& length) {
    // The three outputs are cleared before the answer, so an exchange pointer or a length left
    // from an earlier frame cannot be taken for a result of this one.
    exchange = nullptr;
    elementIndex = 0;
    length = 0;
    return FS_UNKNOWN;
}

int CProtocol::CheckFrame(const CQorBitArray&, const ExchangeList*, ComponentList&, int&, CKTExchange*& exchange,
                          int& elementIndex, int& length) {
    // Gives the same cleared outputs and answer as CheckBitStreamFrame, so a caller can treat both
    // kinds of input alike.
    exchange = nullptr;
    elementIndex = 0;
    length = 0;
    return FS_UNKNOWN;
}

// Only length is reset. The exchange and its element index keep what the caller passed in, unlike
// in the two check methods, which clear them.
int CProtocol::DecodeBitStreamFrame(FrameState&, BOOL, CKTExchange*&, int&, ComponentList&, int, CKTMessage&, int,
                                    DWORD&, int& length) {
    length = 0;
    return FS_UNKNOWN;
}

int CProtocol::DecodeFrame(const CQorBitArray&, BOOL, CKTExchange*&, int&, ComponentList&, int, CKTMessage&, int,
                           DWORD&, int& length) {
    length = 0;
    return FS_UNKNOWN;
}

int CProtocol::HuntStartBit(FrameState&, UINT&) { return FS_UNKNOWN; }

// None of the reference arguments is written, so after FS_UNKNOWN the caller still holds its own
// earlier values in them and must not read them as an extracted character.
int CProtocol::ExtractCharacter(FrameState&, UINT&, int, ULONGLONG&, ULONGLONG&, DWORD&, DWORD&, BOOL) {
    return FS_UNKNOWN;
}

int CProtocol::GetNeededBits(int, const FrameState&, int) { return 0; }

int CProtocol::GetFrameLength(const CQorBitArray&, BOOL&, int, CKTExchange*, ComponentList&, const ValueList&, int,
                              CKTMessage&, int& length) {
    length = 0;
    return FS_UNKNOWN;
}

int CProtocol::VerifyCheckCode(const CQorBitArray&, int&, DWORD&, CKTMessage&, WordList&, int, int) {
    // A protocol with no check code has nothing to verify, so a size of 0 counts as complete. With
    // any other size the answer is FS_UNKNOWN, which is neither a pass nor a failure.
    return GetCheckCodeSize() == 0 ? FS_COMPLETE : FS_UNKNOWN;
}

int CProtocol::CurrentPointNumber(const CKTExchangeElement&, int) { return 0; }

int CProtocol::ReadCharValue(const CQorBitArray&, int&, CKTMessage&, WordList&, DWORD&, int&, ULONGLONG& value) {
    // The value is zeroed, but the position and the word list are left alone, so the caller's
    // place in the bits does not move.
    value = 0;
    return FS_UNKNOWN;
}

int CProtocol::ReadCharsValue(const CQorBitArray&, int&, CKTMessage&, WordList&, DWORD&, int&, int,
                              ULONGLONG& value) {
    value = 0;
    return FS_UNKNOWN;
}

int CProtocol::ReadCharsIntoMessage(const CQorBitArray&, int&, CKTMessage&, WordList&, DWORD&, int&, int, int) {
    return FS_UNKNOWN;
}

// ---- exchange matching (not built yet) ------------------------------------------------

int CProtocol::MatchExchangeElements(const CQorBitArray&, int, CKTExchange&, int&, int& score, ComponentList&, int) {
    // A score of 0 keeps a caller that compares scores from seeing one left by the exchange tried
    // before.
    score = 0;
    return FS_UNKNOWN;
}

int CProtocol::MatchElement(int, DWORD, CKTExchange&, int, int, int&, CKTExchangeElement&, int) {
    return FS_UNKNOWN;
}

int CProtocol::MatchConstant(DWORD, int, CKTExchange&, CKTExchangeElement&, int&, int) { return FS_UNKNOWN; }

int CProtocol::MatchLinkedExchange(const CQorBitArray&, const ExchangeList*, ComponentList&, int&, CKTExchange*&,
                                   int&, int&, const CKTExchangeElement&) {
    return FS_UNKNOWN;
}

void CProtocol::PrepareExchange(CKTExchange&, ComponentList&) {}

int CProtocol::PrepareElementMatch(int, int, CKTExchangeElement&, ComponentList&, const ValueList&,
                                   const ValueList&) {
    return 0;
}

int CProtocol::ComputeMatchMask(int, int, CKTExchangeElement&, ComponentList&, const ValueList&, const ValueList&) {
    return 1;
}

// ---- value coding (raw forms until the codings are built) -------------------------------

LONGLONG CProtocol::DecodeSignedValue(ULONGLONG raw) { return static_cast<LONGLONG>(raw); }

// The number passes through DecodeSignedValue first, so a change of the signed coding there
// changes analog values too.
void CProtocol::DecodeAnalogValue(ULONGLONG raw, CQorTypeData& value) {
    value = CQorTypeData(DecodeSignedValue(raw), m_perAi, TD_SIGNED);
}

// The count is passed on bit for bit, with no sign step: 0xFFFF stays 65535.
ULONGLONG CProtocol::DecodePulseRaw(ULONGLONG raw) { return raw; }

// The inverse of DecodeSignedValue: -1 becomes 64 set bits, and decoding those gives -1 again. No
// narrowing to a field width happens here.
ULONGLONG CProtocol::EncodeSignedValue(LONGLONG number) { return static_cast<ULONGLONG>(number); }

LONGLONG CProtocol::DecodeComponentValue(CQorTypeData& value, int, int, ULONGLONG raw, DWORD, int, int) {
    // The stored value is marked as 32 bits wide and unsigned, while the returned number is the
    // full 64-bit raw value.
    value = CQorTypeData(static_cast<LONGLONG>(raw), 32, TD_UNSIGNED);
    return static_cast<LONGLONG>(raw);
}

DWORD CProtocol::EncodeComponentValue(int, int, int, LONGLONG value, DWORD mask, int) {
    // The cast keeps the low 32 bits and the mask then cuts them to the field. With mask 0xFF, -1
    // becomes 0xFFFFFFFF and then 0xFF, and 300 (0x12C) becomes 0x2C.
    return static_cast<DWORD>(value) & mask;
}

// ---- element decoders ----------------------------------------------------------------------

UINT CProtocol::DecodeElement(ElementDecodeArgs& a) {
    // Without an element there is no type to dispatch on. This return comes before kind and
    // displayFlags are written, so both keep their old values.
    if (!a.element) return FS_ERROR;
    // Set before the dispatch because several types share one decoder, which can then tell them
    // apart by kind.
    a.kind = a.element->GetType();
    // Replaces the low 16 bits with the element's display format and keeps the high 16. Flags
    // 0x00031234 with format 5 become 0x00030005. Masking the format as well stops a negative one
    // from setting the high bits: -1 adds only 0xFFFF.
    a.displayFlags = (a.displayFlags & ~0xFFFFu) | (static_cast<DWORD>(a.element->GetDisplayFormat()) & 0xFFFFu);
    switch (a.kind) {
    case ET_NONE:
    // These two types reach no decoder, but kind and displayFlags have been updated for them all
    // the same.
    case ET_LINK: return ES_SKIP;
    case ET_CONSTANT:
    case ET_FILLIN: return DecodeConstant(a);
    case ET_DATA: return DecodeData(a);
    case ET_ANALOG: return DecodeAnalogPoints(a);
    case ET_XANALOG: return DecodeAnalogException(a);
    case ET_DIGITAL: return DecodeDigitalPoints(a);
    case ET_XDIGITAL: return DecodeDigitalException(a);
    case ET_SOE: return DecodeSoeException(a);
    case ET_PULSE: return DecodePulsePoints(a);
    case ET_XPULSE: return DecodePulseException(a);
    case ET_POINTS: return DecodePointData(a);
    case ET_EXCEPTION: return DecodePointExceptionData(a);
    case ET_OPTIONAL:
    case ET_OPTIONAL_ID: return DecodeOptional(a);
    case ET_BLOCK: return DecodeFile(a);
    case ET_MCD: return DecodeMcdPoints(a);
    case ET_XMCD: return DecodeMcdException(a);
    case ET_DIGITAL_CTL: return DecodeDigitalControl(a);
    case ET_ANALOG_CTL: return DecodeAnalogControl(a);
    case ET_PULSE_CTL: return DecodePulseControl(a);
    case ET_DATETIME: return DecodeDateTime(a);
    case ET_TIMEDELAY: return DecodeTimeDelay(a);
    case ET_DEADBAND: return DecodeAnalogDeadband(a);
    case ET_XDEADBAND: return DecodeAnalogDeadbandPoint(a);
    // An unlisted type is an error and not a skip, so a new element type needs its own case here.
    default: return FS_ERROR;
    }
}

// Not built yet: the element gives nothing and the walk moves on.
UINT CProtocol::DecodeConstant(ElementDecodeArgs&) { return ES_SKIP; }
UINT CProtocol::DecodeOptional(ElementDecodeArgs&) { return ES_SKIP; }
UINT CProtocol::DecodeData(ElementDecodeArgs&) { return ES_SKIP; }
UINT CProtocol::DecodeAnalogPoints(ElementDecodeArgs&) { return ES_SKIP; }
UINT CProtocol::DecodePulsePoints(ElementDecodeArgs&) { return ES_SKIP; }
UINT CProtocol::DecodeDigitalPoints(ElementDecodeArgs&) { return ES_SKIP; }
UINT CProtocol::DecodeMcdPoints(ElementDecodeArgs&) { return ES_SKIP; }
UINT CProtocol::DecodePointData(ElementDecodeArgs&) { return ES_SKIP; }

// The exception forms from here to DecodePointExceptionData hand the same arguments to the plain
// decoder. a.kind still holds the exception type, so it is what separates the two.
UINT CProtocol::DecodeAnalogException(ElementDecodeArgs& a) { return DecodeAnalogPoints(a); }
UINT CProtocol::DecodePulseException(ElementDecodeArgs& a) { return DecodePulsePoints(a); }
UINT CProtocol::DecodeDigitalException(ElementDecodeArgs& a) { return DecodeDigitalPoints(a); }
// Shares the digital decoder with DecodeDigitalException, so a change to DecodeDigitalPoints
// affects three element types: ET_DIGITAL, ET_XDIGITAL and ET_SOE.
UINT CProtocol::DecodeSoeException(ElementDecodeArgs& a) { return DecodeDigitalPoints(a); }
UINT CProtocol::DecodeMcdException(ElementDecodeArgs& a) { return DecodeMcdPoints(a); }
UINT CProtocol::DecodePointExceptionData(ElementDecodeArgs& a) { return DecodePointData(a); }

// Elements the base class does not decode.
UINT CProtocol::DecodeDigitalControl(ElementDecodeArgs&) { return FS_COMPLETE; }
UINT CProtocol::DecodeAnalogControl(ElementDecodeArgs&) { return FS_COMPLETE; }
UINT CProtocol::DecodePulseControl(ElementDecodeArgs&) { return FS_COMPLETE; }
UINT CProtocol::DecodeDateTime(ElementDecodeArgs&) { return FS_COMPLETE; }
UINT CProtocol::DecodeTimeDelay(ElementDecodeArgs&) { return FS_COMPLETE; }
UINT CProtocol::DecodeAnalogDeadband(ElementDecodeArgs&) { return FS_COMPLETE; }
UINT CProtocol::DecodeAnalogDeadbandPoint(ElementDecodeArgs&) { return FS_COMPLETE; }

UINT CProtocol::DecodeFile(ElementDecodeArgs& a) {
    // The mask drops bits beyond the protocol's word before the value is stored. With 8-bit words
    // and mask 0xFF, a word of 0x1A5 is stored as 0xA5.
    a.value = CQorTypeData(static_cast<LONGLONG>(a.word & WordMask()), WordBits(), TD_UNSIGNED);
    // Both flags are returned in one result, so a caller has to test them as bits and not compare
    // the result with a single code.
    return BA_MORE_INPUT | BA_EMPTY;
}
