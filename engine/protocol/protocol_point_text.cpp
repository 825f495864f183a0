// Display side of the protocol object, point texts: the number formats of
// point values, the digital and MCD field layouts, constants with their
// parameters, time stamps, the splitting of multi-point values and the
// captions of the point-list columns.
#include <algorithm>
#include <bit>

#include "core/component.h"
#include "core/message.h"
#include "core/value_text.h"
#include "engine/protocol/protocol.h"

namespace {

// DI2 points take a bit pair each in a digital field; the others one bit.
bool IsPairType(int pointType) { return pointType == PT_DI2; }

// The low `bits` bits (0-64) of a value.
ULONGLONG LowBits(ULONGLONG value, int bits) { return bits >= 64 ? value : value & ((1ull << bits) - 1); }

int BitWidthOf(const CQorTypeData& value) { return std::clamp(value.GetBitWidth(), 0, 64); }

// `bits` binary digits (0 to 64) from the most significant, with a blank
// after every fourth digit counted from bit 0, put at the end of text: written
// whole into a buffer first (a digit at a time onto the text costs a check of
// its room for each).
void AppendBinaryGroups(CString& text, ULONGLONG value, int bits) {
    char buf[64 + 16];
    char* p = buf;
    for (int b = std::min(bits, 64) - 1; b >= 0; --b) {
        *p++ = ((value >> b) & 1) ? '1' : '0';
        if (b != 0 && b % 4 == 0) *p++ = ' ';
    }
    text.str().append(buf, static_cast<size_t>(p - buf));
}

CString BinaryGroups(ULONGLONG value, int bits) {
    CString text;
    AppendBinaryGroups(text, value, bits);
    return text;
}

// A field of `bits` bits in display format 1, 2, 3, 4 or 14; octal and
// hexadecimal with as many digits as the field needs.
CString FieldNumber(ULONGLONG value, int bits, int format) {
    int digits = 0;
    if (format == DSP_OCTAL) digits = (bits + 2) / 3;
    if (format == DSP_HEX) digits = (bits + 3) / 4;
    return FormatDisplayValue(CQorTypeData(static_cast<LONGLONG>(value), std::max(bits, 1), TD_BITS), format, digits, 0,
                              0, TRUE);
}

bool IsFieldNumberFormat(int format) {
    switch (format) {
    case DSP_DECIMAL:
    case DSP_OCTAL:
    case DSP_HEX:
    case DSP_ASCII:
    case DSP_POSITIVE: return true;
    default: return false;
    }
}

// The formats of analog and pulse values that are shown as numbers (analog
// values also in volts or milliamperes); others show in hexadecimal.
bool IsScaledFormat(int format) { return IsFieldNumberFormat(format) || format == DSP_PERCENT || format == DSP_FLOAT; }

CString HexOf(const CQorTypeData& value, int digits) { return FormatDisplayValue(value, DSP_HEX, digits, 0, 0, TRUE); }

// Layout of a field shown one point per line.
FieldLayout LineFlags(int line, int lines) {
    return (line == 0 ? FieldLayout::NewLine : FieldLayout::None) |
           (line + 1 < lines ? FieldLayout::Continued : FieldLayout::None);
}

// The label of line n of a field shown one point per line, "DI 5:" (or
// "DI2 5:"). Lines run from the field's most significant end, and the key
// names the field's first point: the lowest-numbered one, at the least
// significant end, unless points are taken from the most significant end.
CString PointLineLabel(CProtocol& p, const PointKey& key, int line, int lines) {
    PointKey point = key;
    const LONG first = key.Get(PointKey::PointNumber);
    if (first != NOT_SET) {
        const int offset = (p.m_flags & PF_MSB_POINTS) ? line : lines - 1 - line;
        point.part[PointKey::PointNumber] = static_cast<LONG>(static_cast<DWORD>(first) + static_cast<DWORD>(offset));
    }
    CString label;
    label.Format("%s %s:", (IsPairType(key.Get(PointKey::PointType)) ? p.m_captions.di2 : p.m_captions.di).c_str(),
                 p.FormatPointIdPart(point, PointKey::PointNumber, 0).c_str());
    return label;
}

}  // namespace

// ---- point values ------------------------------------------------------------------------

void CProtocol::FormatAnalogValue(CString& text, const CQorTypeData& value, int displayFormat) {
    int format = displayFormat;
    if (format <= 0) format = value.GetType() == TD_UNSIGNED ? m_dspPi : m_dspAi;
    const int width = BitWidthOf(value);
    if (IsScaledFormat(format) || format == DSP_VOLTSMA)
        SetDisplayValue(text, value, format, format == DSP_HEX ? width / 4 : 6, m_analogHigh, m_analogTypeLimit,
                        m_aiChoices == 0 ? TRUE : FALSE);
    else
        text = HexOf(value, width / 4);
}

void CProtocol::FormatPulseValue(CString& text, const CQorTypeData& value, int displayFormat) {
    const int format = displayFormat > 0 ? displayFormat : m_dspPi;
    if (IsScaledFormat(format))
        SetDisplayValue(text, value, format, 6, m_pulseWrap, 0, TRUE);
    else
        text = HexOf(value, BitWidthOf(value) / 4);
}

void CProtocol::FormatMcdValue(CString& text, const CQorTypeData& value, int displayFormat) {
    const int format = displayFormat > 0 ? displayFormat : m_dspMcd;
    if (IsFieldNumberFormat(format)) {
        text = FormatDisplayValue(value, format, 0, 0, 0, TRUE);
        return;
    }
    const ULONGLONG v = value.GetValue();
    text.Format("%d-%d", static_cast<int>((v >> 32) & 1), static_cast<int>(v & 1));
}

// ---- time stamps ---------------------------------------------------------------------------

void CProtocol::FormatTimestamp(CString& text, const CQorTypeData& value, int timeFormat) {
    text.Empty();
    if (!value.HasTimeStamp()) return;
    const CQorDateTime stamp = value.GetTimeStamp();
    // Kinds 3 and 5 show the stamp as a duration from the zero date.
    auto seconds = [&] {
        const float ms = static_cast<float>(stamp.GetTime100us() / 10.0);
        return static_cast<double>(ms / 1000.0f);
    };
    switch (value.GetTimeStampKind()) {
    case TSK_DATE: text = stamp.FormatDate(); break;
    case TSK_TIME_MS: stamp.AppendFormatMs(text, "%X"); break;
    case TSK_SECONDS_3: text.Format("%s %.3f", m_captions.seconds.c_str(), seconds()); break;
    case TSK_DATETIME: text = stamp.FormatDateTime(); break;
    case TSK_SECONDS_2: text.Format("%s %.2f", m_captions.seconds.c_str(), seconds()); break;
    case TSK_TIME: text = stamp.FormatTime(); break;
    default: stamp.AppendFormatMs(text, "%c"); break;
    }
    if (timeFormat) {
        // Every family's quality text replaces what the text held: its room
        // is kept from stamp to stamp.
        thread_local CString quality;
        FormatTimeQuality(quality, value);
        if (!quality.IsEmpty()) {
            // The separator and the quality in brackets.
            text += m_captions.separator;
            text += '[';
            text += quality;
            text += ']';
        }
    }
}

// ---- constants and point fields --------------------------------------------------------------

FieldLayout CProtocol::FormatConstant(CString& text, const FieldFormatArgs& f) {
    text.Empty();
    // The decoder reports the parameter a value belongs to as 1 << its index
    // in key part 5.
    const DWORD reported = static_cast<DWORD>(f.key.Get(PointKey::PointNumber));
    const int index = reported == 0 ? 32 : std::countr_zero(reported);
    if (!f.components || index >= static_cast<int>(f.components->size())) return FieldLayout::NoValue;
    const CKTComponent& component = (*f.components)[static_cast<size_t>(index)];
    const int number = index + 1;  // parameters are numbered from 1 in the settings

    if (number == m_controlSpcl) {
        text = component.GetNamePart(static_cast<int>(f.value.GetInt64()));
        return FieldLayout::None;
    }
    text = component.m_name;
    text += m_captions.separator;
    int part = -1;
    if (component.m_attr & CKTComponent::kAttrPointId) {
        if (number == m_pointSpcl)
            part = PointKey::PointNumber;
        else if (index == 1)
            part = PointKey::GroupNumber;
        else if (index == 0)
            part = PointKey::Rtu;
    }
    if (part >= 0) {
        PointKey key;
        key.Set(part, static_cast<int>(f.value.GetInt64()));
        AppendPointIdPart(text, key, part, f.displayFormat);
    } else {
        AppendComponentValue(text, f.value, f.displayFormat);
    }
    return FieldLayout::None;
}

FieldLayout CProtocol::FormatDigitalPoints(CString& text, const FieldFormatArgs& f) {
    const int pointType = f.key.Get(PointKey::PointType);
    const int width = BitWidthOf(f.value);
    const ULONGLONG v = LowBits(f.value.GetValue(), width);
    const int format = f.displayFormat > 0 ? f.displayFormat : m_dspDi;

    if (format == DSP_DIG1 || format == DSP_DIG2) {
        const int lines = format == DSP_DIG1 ? width : width / 2;
        const int n = f.continuation;
        text.Empty();
        if (n < 0 || n >= lines) return FieldLayout::None;
        CString digits;
        if (format == DSP_DIG1) {
            digits = ((v >> (width - 1 - n)) & 1) ? "1" : "0";
        } else {
            const int low = width - 2 - 2 * n;
            digits.Format("%d%d", static_cast<int>((v >> (low + 1)) & 1), static_cast<int>((v >> low) & 1));
        }
        text = PointLineLabel(*this, f.key, n, lines) + digits;
        return LineFlags(n, lines);
    }

    const int count = IsPairType(pointType) ? width / 2 : width;
    FormatPointRange(text, f.key, count);
    text += m_captions.separator;
    if (format == DSP_DIGITAL)
        AppendBinaryGroups(text, v, width);
    else if (IsFieldNumberFormat(format))
        text += FieldNumber(v, width, format);
    else
        text += HexOf(f.value, (width + 3) / 4);
    return FieldLayout::None;
}

FieldLayout CProtocol::FormatMcdPoints(CString& text, const FieldFormatArgs& f) {
    const int count = std::min(BitWidthOf(f.value) / 2, 32);
    const ULONGLONG v = f.value.GetValue();
    const ULONGLONG states = LowBits(v, count);
    const ULONGLONG changes = LowBits(v >> 32, count);
    const int format = f.displayFormat > 0 ? f.displayFormat : m_dspMcd;

    if (format == DSP_DIG1 || format == DSP_DIG2) {
        const int n = f.continuation;
        text.Empty();
        if (n < 0 || n >= count) return FieldLayout::None;
        const int point = count - 1 - n;  // counted from the most significant end
        text.Format("%s%d-%d", PointLineLabel(*this, f.key, n, count).c_str(), static_cast<int>((changes >> point) & 1),
                    static_cast<int>((states >> point) & 1));
        return LineFlags(n, count);
    }

    if (format != DSP_DIGITAL && !IsFieldNumberFormat(format)) {
        // The whole value, changes above bit 31 included.
        text.Format("%0*llXx", (BitWidthOf(f.value) + 3) / 4, static_cast<unsigned long long>(v));
        return FieldLayout::None;
    }
    FormatPointRange(text, f.key, count);
    const CString& sep = m_captions.separator;
    if (format == DSP_DIGITAL)
        text += sep + m_captions.sts + sep + BinaryGroups(states, count) + sep + m_captions.chg + sep +
                BinaryGroups(changes, count);
    else
        text += sep + m_captions.sts + sep + FieldNumber(states, count, format) + sep + m_captions.chg + sep +
                FieldNumber(changes, count, format);
    return FieldLayout::None;
}

// ---- points of a multi-point value -------------------------------------------------------------

void CProtocol::ExpandPointValues(PointValueRecord record) {
    if (!record.points || !record.values) return;
    const CQorTypeData& value = record.value;
    const int width = BitWidthOf(value);
    const ULONGLONG v = value.GetValue();
    const bool fromTop = (m_flags & PF_MSB_POINTS) != 0;
    PointKey key = record.key;
    auto add = [&](const CQorTypeData& point) {
        record.points->push_back(key);
        record.values->push_back(point);
        key = NextPointId(key);
    };
    // A point of `bits` bits taken from the value; a copy keeps the stamp.
    auto point = [&](ULONGLONG bits, int pointWidth) {
        CQorTypeData p = value;
        p.SetType(pointWidth, TD_BITS);
        p = bits;
        return p;
    };

    switch (key.Get(PointKey::PointType)) {
    case PT_MCD: {
        // State in bit 0, change in bit 32, as the MCD value texts read them.
        const int count = std::min(width / 2, 32);
        for (int i = 0; i < count; ++i) {
            const int b = fromTop ? count - 1 - i : i;
            add(point(((v >> b) & 1) | (((v >> (32 + b)) & 1) << 32), 64));
        }
        break;
    }
    case PT_DI: {
        if (width == 1) {
            add(value);
            break;
        }
        for (int i = 0; i < width; ++i) {
            const int b = fromTop ? width - 1 - i : i;
            CQorTypeData p = point((v >> b) & 1, 1);
            if (value.HasAttribute2()) p.SetAttribute2((static_cast<ULONGLONG>(value.GetAttribute2()) >> b) & 1);
            add(p);
        }
        break;
    }
    case PT_DI2: {
        if (width == 2) {
            add(value);
            break;
        }
        const int count = width / 2;
        for (int i = 0; i < count; ++i) {
            const int b = 2 * (fromTop ? count - 1 - i : i);
            add(point((v >> b) & 3, 2));
        }
        break;
    }
    default: add(value); break;
    }
}

// ---- column captions ----------------------------------------------------------------------------

CString CProtocol::PointIdPartCaption(const ComponentList& components, int part) {
    int index = -1;
    switch (part) {
    case PointKey::Rtu: index = 0; break;
    case PointKey::GroupNumber: index = 1; break;
    case PointKey::PointNumber: index = m_pointSpcl - 1; break;
    case PointKey::PointType: return "Point Type";
    default: return CString();
    }
    if (index < 0 || index >= static_cast<int>(components.size())) return CString();
    const CKTComponent& component = components[static_cast<size_t>(index)];
    return (component.m_attr & CKTComponent::kAttrPointId) ? component.m_name : CString();
}

CString CProtocol::PointIdHeader(const ComponentList& components, int columnMask) {
    const DWORD mask = static_cast<DWORD>(columnMask) & 0x1FF;
    if (mask == 0) return CString();
    switch (1u << (31 - std::countl_zero(mask))) {  // the highest column named wins
    case 0x1: return PointIdPartCaption(components, PointKey::Rtu);
    case 0x2: return PointIdPartCaption(components, PointKey::GroupNumber);
    case 0x4: return PointIdPartCaption(components, PointKey::PointNumber);
    case 0x8: return m_captions.name;
    case 0x10: return m_captions.raw;
    case 0x20: return m_captions.value;
    case 0x40: return m_captions.quality;
    case 0x80: return m_captions.time;
    default: return m_captions.limits;
    }
}
