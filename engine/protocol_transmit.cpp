// Transmit side of the protocol object: encoding an exchange into words and
// line characters, the element encoders, the length field and the check code.
//
// The element-type dispatch is complete. The encoding machinery and the
// individual encoders are not built yet: until they are, encoding an exchange
// fails cleanly (nothing is sent) and elements encode nothing.
#include "core/exchange.h"
#include "engine/protocol.h"

// ---- frames (not built yet) --------------------------------------------------------

int CProtocol::TransmitFrame(CQorBitArray&, CKTExchange&, int&, ComponentList&, const ValueList&, int, int) {
    return 1;
}

int CProtocol::EncodeExchange(CQorBitArray&, CKTExchange&, int&, ComponentList&, const ValueList&, int, int) {
    return 1;
}

int CProtocol::WriteFillBits(CQorBitArray&, int, int, int) { return 0; }

int CProtocol::InsertCharacter(CQorBitArray&, UINT&, int, ULONGLONG, int, BOOL) { return 1; }

int CProtocol::EmitWords(CQorBitArray&, int) { return 0; }

int CProtocol::WriteLengthField(WordList&, int, int, int, CKTExchange&, const ValueList&, ComponentList&,
                                const ValueList&, int) {
    return 0;
}

int CProtocol::AppendCheckCode(WordList&, int, int) { return GetCheckCodeSize() == 0 ? 0 : 1; }

int CProtocol::AdvanceExchangeValues(CKTExchange&) { return 0; }

// ---- element encoders --------------------------------------------------------------------

UINT CProtocol::EncodeElement(ElementEncodeArgs& a) {
    if (!a.element) return 1;
    switch (a.element->GetType()) {
    case ET_CONSTANT:
    case ET_OPTIONAL:
    case ET_FILLIN:
    case ET_OPTIONAL_ID: return EncodeConstant(a);
    case ET_DATA: return EncodeData(a);
    case ET_ANALOG: return EncodeAnalogPoints(a);
    case ET_PULSE: return EncodePulsePoints(a);
    case ET_DIGITAL: return EncodeDigitalPoints(a);
    case ET_MCD: return EncodeMcdPoints(a);
    case ET_POINTS: return EncodePointData(a);
    case ET_XANALOG: return EncodeAnalogException(a);
    case ET_EXCEPTION: return EncodePointExceptionData(a);
    case ET_XPULSE: return EncodePulseException(a);
    case ET_XDIGITAL: return EncodeDigitalException(a);
    case ET_SOE: return EncodeSoeException(a);
    case ET_XMCD: return EncodeMcdException(a);
    case ET_BLOCK: return EncodeFile(a);
    case ET_DIGITAL_CTL: return EncodeDigitalControl(a);
    case ET_ANALOG_CTL: return EncodeAnalogControl(a);
    case ET_PULSE_CTL: return EncodePulseControl(a);
    case ET_DATETIME: return EncodeDateTime(a);
    case ET_TIMEDELAY: return EncodeTimeDelay(a);
    case ET_DEADBAND: return EncodeAnalogDeadband(a);
    case ET_XDEADBAND: return EncodeAnalogDeadbandPoint(a);
    default: return 1;
    }
}

// Not built yet: the element cannot be encoded.
UINT CProtocol::EncodeConstant(ElementEncodeArgs&) { return 1; }
UINT CProtocol::EncodeData(ElementEncodeArgs&) { return 1; }
UINT CProtocol::EncodeAnalogPoints(ElementEncodeArgs&) { return 1; }
UINT CProtocol::EncodePulsePoints(ElementEncodeArgs&) { return 1; }
UINT CProtocol::EncodeDigitalPoints(ElementEncodeArgs&) { return 1; }
UINT CProtocol::EncodeMcdPoints(ElementEncodeArgs&) { return 1; }
UINT CProtocol::EncodePointData(ElementEncodeArgs&) { return 1; }
UINT CProtocol::EncodeAnalogException(ElementEncodeArgs&) { return 1; }
UINT CProtocol::EncodePulseException(ElementEncodeArgs&) { return 1; }
UINT CProtocol::EncodeDigitalException(ElementEncodeArgs&) { return 1; }
UINT CProtocol::EncodeMcdException(ElementEncodeArgs&) { return 1; }
UINT CProtocol::EncodeFile(ElementEncodeArgs&) { return 1; }

UINT CProtocol::EncodeSoeException(ElementEncodeArgs& a) { return EncodeDigitalException(a); }
UINT CProtocol::EncodePointExceptionData(ElementEncodeArgs& a) { return EncodeAnalogException(a); }

// Elements the base class writes nothing for.
UINT CProtocol::EncodeDigitalControl(ElementEncodeArgs&) { return 0; }
UINT CProtocol::EncodeAnalogControl(ElementEncodeArgs&) { return 0; }
UINT CProtocol::EncodePulseControl(ElementEncodeArgs&) { return 0; }
UINT CProtocol::EncodeDateTime(ElementEncodeArgs&) { return 0; }
UINT CProtocol::EncodeTimeDelay(ElementEncodeArgs&) { return 0; }
UINT CProtocol::EncodeAnalogDeadband(ElementEncodeArgs&) { return 0; }
UINT CProtocol::EncodeAnalogDeadbandPoint(ElementEncodeArgs&) { return 0; }
