// Receive side of the protocol object: the element-type dispatch of the
// element decoders, and the decoders that take no field in the base class.
// Framing and frame decoding are in protocol_frame.cpp, exchange matching in
// protocol_match.cpp, the point and constant decoders with their value
// codings in protocol_decode.cpp.
#include "core/component.h"
#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol/protocol.h"

// ---- element decoders ----------------------------------------------------------------------

UINT CProtocol::DecodeElement(ElementDecodeArgs& a) {
    if (!a.element) return ES_NO_DECODER;
    a.kind = a.element->GetType();
    a.displayFlags = (a.displayFlags & ~0xFFFFu) | (static_cast<DWORD>(a.element->GetDisplayFormat()) & 0xFFFFu);
    switch (a.kind) {
    case ET_NONE:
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
    default: return ES_NO_DECODER;
    }
}

// Exception elements decode as their plain kinds.
UINT CProtocol::DecodeAnalogException(ElementDecodeArgs& a) { return DecodeAnalogPoints(a); }
UINT CProtocol::DecodePulseException(ElementDecodeArgs& a) { return DecodePulsePoints(a); }
UINT CProtocol::DecodeDigitalException(ElementDecodeArgs& a) { return DecodeDigitalPoints(a); }
UINT CProtocol::DecodeSoeException(ElementDecodeArgs& a) { return DecodeDigitalPoints(a); }
UINT CProtocol::DecodeMcdException(ElementDecodeArgs& a) { return DecodeMcdPoints(a); }
UINT CProtocol::DecodePointExceptionData(ElementDecodeArgs& a) { return DecodePointData(a); }

// Elements the base class does not decode.
UINT CProtocol::DecodeDigitalControl(ElementDecodeArgs&) { return ES_NONE; }
UINT CProtocol::DecodeAnalogControl(ElementDecodeArgs&) { return ES_NONE; }
UINT CProtocol::DecodePulseControl(ElementDecodeArgs&) { return ES_NONE; }
UINT CProtocol::DecodeDateTime(ElementDecodeArgs&) { return ES_NONE; }
UINT CProtocol::DecodeTimeDelay(ElementDecodeArgs&) { return ES_NONE; }
UINT CProtocol::DecodeAnalogDeadband(ElementDecodeArgs&) { return ES_NONE; }
UINT CProtocol::DecodeAnalogDeadbandPoint(ElementDecodeArgs&) { return ES_NONE; }

UINT CProtocol::DecodeFile(ElementDecodeArgs& a) {
    a.value.Assign(static_cast<LONGLONG>(a.word & WordMask()), WordBits(), TD_UNSIGNED);
    return BA_MORE_INPUT | BA_EMPTY;
}
