// Display side of the protocol object: the texts of raw characters, the field
// dispatch and the fields of single points. The point texts (value formats,
// digital and MCD layouts, constants, time stamps, point expansion, column
// captions) are in protocol_point_text.cpp.
#include <algorithm>

#include "core/digits.h"
#include "core/exchange_element.h"
#include "core/message.h"
#include "core/value_text.h"
#include "engine/protocol/protocol.h"

// ---- fields and raw characters -----------------------------------------------------------

FieldLayout CProtocol::FormatField(CString& text, const CKTMessage& message, int valueIndex, int continuation,
                                   const ComponentList& components) {
    const std::vector<MessageValue>& values = message.GetValues();
    if (valueIndex < 0 || static_cast<size_t>(valueIndex) >= values.size()) return FieldLayout::NoValue;
    const MessageValue& shown = values[static_cast<size_t>(valueIndex)];
    const int format = shown.format;
    // The value and key copied in as the arguments are made.
    const FieldFormatArgs f{&message,  valueIndex, continuation,    shown.value,
                            shown.key, shown.kind, format & 0xFFFF, &components};
    text.Empty();

    FieldLayout result = FieldLayout::None;
    switch (f.kind) {
    case ET_CONSTANT:
    case ET_OPTIONAL:
    case ET_FILLIN:
    case ET_OPTIONAL_ID: result = FormatConstant(text, f); break;
    case ET_DATA: result = FormatData(text, f); break;
    case ET_ANALOG: result = FormatAnalogPoints(text, f); break;
    case ET_DIGITAL: result = FormatDigitalPoints(text, f); break;
    case ET_PULSE: result = FormatPulsePoints(text, f); break;
    case ET_XANALOG: result = FormatAnalogException(text, f); break;
    case ET_XDIGITAL: result = FormatDigitalException(text, f); break;
    case ET_XPULSE: result = FormatPulseException(text, f); break;
    case ET_POINTS: result = FormatPointData(text, f); break;
    case ET_EXCEPTION: result = FormatPointExceptionData(text, f); break;
    case ET_BLOCK: result = FormatFile(text, f); break;
    case ET_MCD: result = FormatMcdPoints(text, f); break;
    case ET_XMCD: result = FormatMcdException(text, f); break;
    case ET_DIGITAL_CTL: result = FormatDigitalControl(text, f); break;
    case ET_ANALOG_CTL: result = FormatAnalogControl(text, f); break;
    case ET_PULSE_CTL: result = FormatPulseControl(text, f); break;
    case ET_DATETIME: result = FormatDateTime(text, f); break;
    case ET_TIMEDELAY: result = FormatTimeDelay(text, f); break;
    case ET_DEADBAND: result = FormatAnalogDeadband(text, f); break;
    case ET_SOE: result = FormatSoeException(text, f); break;
    case ET_XDEADBAND: result = FormatAnalogDeadbandPoint(text, f); break;
    case ET_UNMATCHED:
        text = message.GetChannel() == 1 ? m_captions.unknownResponse : m_captions.unknownRequest;
        return FieldLayout::None;
    default: return FieldLayout::None;
    }
    if ((format & (kDisplayPointValue | kDisplayOwnIdentity)) && continuation == 0) result |= FieldLayout::NewLine;
    return result;
}

FieldLayout CProtocol::FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) {
    if (spanIndex < 0 || static_cast<UINT>(spanIndex) >= message.GetSpanCount()) return FieldLayout::NoValue;
    return FormatSpanText(text, message.GetSpans()[static_cast<size_t>(spanIndex)]);
}

FieldLayout CProtocol::FormatSpanText(CString& text, const MessageSpan& span) {
    const ULONGLONG raw = (ULONGLONG(static_cast<DWORD>(span.rawHigh)) << 32) | static_cast<DWORD>(span.rawLow);
    FormatRawValue(text, raw, WordBits());
    const LONG flags = span.flags;
    if ((flags & (CEF_PARITY | CEF_FRAMING | CEF_CHECK_CODE)) == 0) return FieldLayout::None;
    CString marks;
    if ((flags & CEF_PARITY) && (flags & CEF_FRAMING))
        marks = m_captions.parityFrame;
    else if (flags & CEF_PARITY)
        marks = m_captions.parity;
    else if (flags & CEF_FRAMING)
        marks = m_captions.frame;
    if (flags & CEF_CHECK_CODE) {
        if (!marks.IsEmpty()) marks += m_captions.separator;
        marks += CheckCodeName();
    }
    if (!marks.IsEmpty()) {
        text += "(" + marks + ") ";
        text.TrimRight();
    }
    return FieldLayout::None;
}

namespace {

// The digits of a value in a base (8, 10 or 16, upper case), at least
// `width` of them with leading zeros, as "%0*llo", "%u" and "%0*llX" write
// them: every raw character of every message goes through here.
void PaddedDigits(CString& text, ULONGLONG value, int base, int width) {
    char digits[88];  // up to 64 digits of room for the padding, 22 for the value
    char* const end = digits + sizeof digits;
    char* first = digit_text::WriteBefore(end, value, base);
    const int padding = std::min(width, 64) - static_cast<int>(end - first);
    for (int i = 0; i < padding; ++i) *--first = '0';
    text.str().assign(first, static_cast<size_t>(end - first));
}

}  // namespace

bool CProtocol::ShowsPlainOctetsInHex() const {
    // FormatRawValue's default radix, and its octet case.
    const bool hex = m_rawFormat != 1 && m_rawFormat != 2 && m_rawFormat != 4 && m_rawFormat != 11;
    return hex && WordBits() > 4 && WordBits() <= 8;
}

void CProtocol::FormatRawValue(CString& text, ULONGLONG value, int bitCount) {
    bitCount = std::clamp(bitCount, 1, 64);
    switch (m_rawFormat) {
    case 1: PaddedDigits(text, static_cast<unsigned>(value), 10, 0); break;
    case 2: PaddedDigits(text, value, 8, (bitCount + 2) / 3); break;
    case 4: {
        const int c = static_cast<int>(value & 0xFF);
        text = c >= 32 && c <= 126 ? CString(static_cast<char>(c)) : CString(".");
        break;
    }
    case 11:
        text.Empty();
        for (int bit = bitCount - 1; bit >= 0; --bit) text += ((value >> bit) & 1) ? '1' : '0';
        break;
    default:
        if (bitCount > 4 && bitCount <= 8 && value <= 0xFF) {
            // An octet, the most usual raw character: two digits.
            WriteHexOctet(text, static_cast<BYTE>(value));
        } else {
            PaddedDigits(text, value, 16, (bitCount + 3) / 4);
        }
        break;
    }
}

// ---- field formatters ----------------------------------------------------------------------

namespace {
enum PointFieldParts { kLabelValue = 0, kAnnotation = 1, kTime = 2 };
}  // namespace

// The point label, " " and the value by its point type; then, when not empty,
// the annotation in brackets and the time stamp, as `parts` asks.
static FieldLayout FormatPointField(CProtocol& p, CString& text, const FieldFormatArgs& f, int parts) {
    // The value, the annotation and the time stamp are made in a text this
    // thread keeps, so that its room is taken once and not for every point;
    // a formatter that shows a point field within one gets a text of its own.
    thread_local CString kept;
    thread_local bool keptInUse = false;
    CString own;
    const bool useKept = !keptInUse;
    CString& piece = useKept ? kept : own;
    struct Release {
        bool held;
        ~Release() {
            if (held) keptInUse = false;
        }
    } release{useKept};
    keptInUse = true;
    piece.Empty();  // as a text of its own would start
    const CString& separator = p.m_captions.separator;
    p.FormatPointText(text, f.key);
    p.FormatPointValue(piece, f.key.Get(PointKey::PointType), f.value, f.displayFormat);
    text += separator;
    text += piece;
    if (parts & kAnnotation) {
        p.FormatValueAnnotation(piece, f.value, f.key);
        if (!piece.IsEmpty()) {
            text += separator;
            text += '[';
            text += piece;
            text += ']';
        }
    }
    if (parts & kTime) {
        p.FormatTimestamp(piece, f.value, 1);
        if (!piece.IsEmpty()) {
            text += separator;
            text += piece;
        }
    }
    return FieldLayout::None;
}

FieldLayout CProtocol::FormatData(CString& text, const FieldFormatArgs& f) {
    FormatGenericValue(text, f.value, f.displayFormat);
    return FieldLayout::None;
}

FieldLayout CProtocol::FormatAnalogPoints(CString& text, const FieldFormatArgs& f) {
    return FormatPointField(*this, text, f, kAnnotation | kTime);
}
FieldLayout CProtocol::FormatPulsePoints(CString& text, const FieldFormatArgs& f) {
    return FormatPointField(*this, text, f, kAnnotation | kTime);
}
FieldLayout CProtocol::FormatPointData(CString& text, const FieldFormatArgs& f) {
    return FormatPointField(*this, text, f, kAnnotation | kTime);
}
FieldLayout CProtocol::FormatDigitalException(CString& text, const FieldFormatArgs& f) {
    return FormatPointField(*this, text, f, kAnnotation | kTime);
}
FieldLayout CProtocol::FormatMcdException(CString& text, const FieldFormatArgs& f) {
    return FormatPointField(*this, text, f, kAnnotation | kTime);
}
FieldLayout CProtocol::FormatAnalogDeadband(CString& text, const FieldFormatArgs& f) {
    return FormatPointField(*this, text, f, kAnnotation);
}
FieldLayout CProtocol::FormatAnalogDeadbandPoint(CString& text, const FieldFormatArgs& f) {
    return FormatPointField(*this, text, f, kLabelValue);
}

FieldLayout CProtocol::FormatAnalogException(CString& text, const FieldFormatArgs& f) {
    return FormatAnalogPoints(text, f);
}
FieldLayout CProtocol::FormatPulseException(CString& text, const FieldFormatArgs& f) {
    return FormatPulsePoints(text, f);
}
FieldLayout CProtocol::FormatSoeException(CString& text, const FieldFormatArgs& f) {
    return FormatDigitalException(text, f);
}
FieldLayout CProtocol::FormatPointExceptionData(CString& text, const FieldFormatArgs& f) {
    return FormatPointData(text, f);
}
FieldLayout CProtocol::FormatDigitalControl(CString& text, const FieldFormatArgs& f) {
    return FormatDigitalException(text, f);
}
FieldLayout CProtocol::FormatAnalogControl(CString& text, const FieldFormatArgs& f) {
    return FormatAnalogPoints(text, f);
}
FieldLayout CProtocol::FormatPulseControl(CString& text, const FieldFormatArgs& f) {
    return FormatPulsePoints(text, f);
}

FieldLayout CProtocol::FormatDateTime(CString& text, const FieldFormatArgs& f) {
    FormatTimestamp(text, f.value, 1);
    return FieldLayout::None;
}

FieldLayout CProtocol::FormatTimeDelay(CString& text, const FieldFormatArgs& f) {
    text.Format("%s (%s)", FormatDisplayValue(f.value, f.displayFormat, 0, 0, 0, TRUE).c_str(),
                m_captions.seconds.c_str());
    return FieldLayout::None;
}

FieldLayout CProtocol::FormatFile(CString& text, const FieldFormatArgs& f) {
    text = m_captions.separator + FormatDisplayValue(f.value, DSP_HEX, 0, 0, 0, TRUE);
    return FieldLayout::None;
}
