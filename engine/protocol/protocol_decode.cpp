// Element decoders of the base class and the value codings they use: the
// parameters inside constants, analog, pulse, digital and MCD point fields,
// and the inverse codings the encoders and the exchange matching need.
#include <algorithm>
#include <bit>

#include "core/component.h"
#include "core/exchange.h"
#include "engine/protocol/protocol.h"

namespace {

// Sign extension from bit (bits - 1); values of 64 bits or of no width stay.
LONGLONG SignExtendFrom(ULONGLONG value, int bits) {
    if (bits <= 0 || bits >= 64) return static_cast<LONGLONG>(value);
    value &= CQorTypeData::WidthMask(bits);
    if (value & (1ull << (bits - 1))) value |= ~CQorTypeData::WidthMask(bits);
    return static_cast<LONGLONG>(value);
}

// The sign bit of a field of n bits; 0 for a width outside 1-64.
ULONGLONG SignBit(int bits) { return bits >= 1 && bits <= 64 ? 1ull << (bits - 1) : 0; }

// Digits of d bits each that a field of n bits holds, rounded up.
int DigitsOf(int bits, LONG digitBits) {
    const int d = digitBits > 0 ? digitBits : 4;
    return bits > 0 ? (bits + d - 1) / d : 0;
}

// Consecutive set bits of a mask from bit 0.
int LowRun(DWORD mask) { return std::countr_one(mask); }

// An analog value that does not fit the signed field width (a BCD number
// above the field's signed range) keeps its number in a wider value.
int SignedWidthFor(LONGLONG number, int bits) {
    if (bits <= 0 || bits >= 64) return 64;
    const LONGLONG high = (1ll << (bits - 1)) - 1;
    const LONGLONG low = -high - 1;
    return number >= low && number <= high ? bits : 64;
}

}  // namespace

// ---- analog, pulse and parameter codings --------------------------------------------------

LONGLONG CProtocol::DecodeSignedValue(ULONGLONG raw) {
    const int n = std::clamp<LONG>(m_perAi, 1, 64);
    const ULONGLONG s = SignBit(n);
    const ULONGLONG x = raw & CQorTypeData::WidthMask(n);
    switch (m_aiType) {
    case 0: return SignExtendFrom(x, n);
    case 1: return (x & s) ? -static_cast<LONGLONG>(x & ~s) : static_cast<LONGLONG>(x);
    case 2: return SignExtendFrom((x & s) ? (x ^ s) : (((x ^ s) + 1) & CQorTypeData::WidthMask(n)), n);
    case 3: return SignExtendFrom(x ^ s, n);
    case 4: {
        // A sign nibble (0xA plus, 0xC minus: bit 2 set for a negative
        // number) below the BCD digits of the magnitude.
        const int digits = std::max(DigitsOf(n, m_bcdDigitBits) - 1, 0);
        const LONGLONG magnitude = digits > 0 ? static_cast<LONGLONG>(BcdToBinary(x >> 4, digits)) : 0;
        return (x & 0x4) ? -magnitude : magnitude;
    }
    case 5: {
        const int digits = DigitsOf(n, m_bcdDigitBits);
        if (!(x & s)) return static_cast<LONGLONG>(BcdToBinary(x, digits));
        return -static_cast<LONGLONG>(BcdToBinary(x & ~s, digits));
    }
    case 6: return SignExtendFrom((x & s) ? x - 1 : x, n);
    case 8: return -SignExtendFrom(x ^ s, 12);
    default: return static_cast<LONGLONG>(x);
    }
}

ULONGLONG CProtocol::EncodeSignedValue(LONGLONG number) {
    const int n = std::clamp<LONG>(m_perAi, 1, 64);
    const ULONGLONG s = SignBit(n);
    const ULONGLONG u = static_cast<ULONGLONG>(number);
    const ULONGLONG magnitude = number < 0 ? 0ull - u : u;
    ULONGLONG raw = u;
    switch (m_aiType) {
    case 1: raw = number < 0 ? s | magnitude : u; break;
    case 2: raw = (u & s) ? (u ^ s) - 1 : u ^ s; break;
    case 3: raw = u ^ s; break;
    case 4: {
        const int digits = std::max(DigitsOf(n, m_bcdDigitBits) - 1, 0);
        const ULONGLONG bcd = digits > 0 ? BinaryToBcd(magnitude, digits) : 0;
        raw = CBitAccumulator::ShiftLeft(bcd, 4) | (number < 0 ? 0xC : 0xA);
        break;
    }
    case 5:
        raw = number < 0 ? s | BinaryToBcd(magnitude, DigitsOf(n, m_bcdDigitBits))
                         : BinaryToBcd(u, DigitsOf(n, m_bcdDigitBits));
        break;
    case 6: raw = number < 0 ? u + 1 : u; break;
    case 8: raw = s ^ (0ull - u); break;
    case 9:
        if (n == 32) raw = std::bit_cast<DWORD>(static_cast<float>(number));
        if (n == 64) raw = std::bit_cast<ULONGLONG>(static_cast<double>(number));
        break;
    default: break;
    }
    return raw & CQorTypeData::WidthMask(n);
}

void CProtocol::DecodeAnalogValue(ULONGLONG raw, CQorTypeData& value) {
    const int n = std::clamp<LONG>(m_perAi, 1, 64);
    if (m_aiType == 9) {
        // IEEE float: a single in a 32-bit field, a double in a 64-bit one;
        // any other width holds no floating-point value.
        if (n != 32 && n != 64) {
            value.Reset();
            return;
        }
        const double number = n == 32 ? std::bit_cast<float>(static_cast<DWORD>(raw)) : std::bit_cast<double>(raw);
        value.Assign(std::bit_cast<LONGLONG>(number), 64, TD_DOUBLE);
        return;
    }
    if (m_aiType == 7) {
        value.Assign(static_cast<LONGLONG>(raw & CQorTypeData::WidthMask(n)), n, TD_UNSIGNED);
        return;
    }
    const LONGLONG number = DecodeSignedValue(raw);
    value.Assign(number, SignedWidthFor(number, n), TD_SIGNED);
}

ULONGLONG CProtocol::DecodePulseRaw(ULONGLONG raw) {
    const int n = std::clamp<LONG>(m_perPi, 1, 64);
    const ULONGLONG x = raw & CQorTypeData::WidthMask(n);
    switch (m_piType) {
    case 0: return static_cast<ULONGLONG>(SignExtendFrom(x, n));
    case 5: return BcdToBinary(x, DigitsOf(n, m_bcdDigitBits));
    default: return x;
    }
}

LONGLONG CProtocol::DecodeComponentValue(CQorTypeData& value, int direction, int component, ULONGLONG raw, DWORD mask,
                                         int format) {
    const int width = LowRun(mask);
    if (format & 0xF00) {  // complemented or negated on the line
        if ((direction == 0 && (format & 0x200)) || (direction == 1 && (format & 0x100))) raw = mask & ~raw;
        if ((direction == 0 && (format & 0x800)) || (direction == 1 && (format & 0x400))) raw = mask & (0ull - raw);
    }
    LONGLONG number;
    int type = TD_UNSIGNED;
    switch (format & 0xFF) {
    case 1: number = static_cast<LONGLONG>(BcdToBinary(raw, DigitsOf(width, m_bcdDigitBits))); break;
    case 2: number = raw == 0 ? 0 : width - 1 - (63 - std::countl_zero(raw)); break;
    case 3: number = raw == 0 ? 0 : std::countr_zero(raw); break;
    case 4:
        number = SignExtendFrom(raw, width);
        type = TD_SIGNED;
        break;
    default: number = static_cast<LONGLONG>(raw); break;
    }
    if (component + 1 == m_pointSpcl) number += m_firstCtlPoint;
    value.Assign(number, width > 0 ? width : 32, type);
    return number;
}

DWORD CProtocol::EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format) {
    if (component + 1 == m_pointSpcl) value -= m_firstCtlPoint;
    const int width = LowRun(mask);
    DWORD code;
    switch (format & 0xFF) {
    case 1:
        code = static_cast<DWORD>(BinaryToBcd(static_cast<ULONGLONG>(value), DigitsOf(width, m_bcdDigitBits))) & mask;
        break;
    case 2: {
        // A single bit counted from the top of the field; nothing when the
        // value lies outside it.
        const LONGLONG position = width - value - 1;
        code = position >= 0 && position < 32 ? 1u << position : 0;
        break;
    }
    case 3: code = value >= 0 && value < 32 ? 1u << value : 0; break;
    default: code = static_cast<DWORD>(value); break;
    }
    if ((direction == 0 && (format & 0x200)) || (direction == 1 && (format & 0x100))) code = mask & ~code;
    if ((direction == 0 && (format & 0x800)) || (direction == 1 && (format & 0x400))) code = mask & (0u - code);
    return code;
}

// ---- element decoders ------------------------------------------------------------------------

namespace {

// Index of the first set bit of bits at or above from; -1 when none.
int NextBit(DWORD bits, int from) {
    if (from >= 32) return -1;
    const DWORD rest = from <= 0 ? bits : bits & ~((1u << from) - 1);
    return rest == 0 ? -1 : std::countr_zero(rest);
}

void SetValueAt(ValueList* values, int i, LONG v) {
    if (values && i >= 0 && static_cast<size_t>(i) < values->size()) (*values)[static_cast<size_t>(i)] = v;
}

}  // namespace

UINT CProtocol::DecodeConstant(ElementDecodeArgs& a) {
    const int componentCount = a.components ? static_cast<int>(std::min<size_t>(a.components->size(), 32)) : 0;
    const DWORD carried = a.element && componentCount > 0
                              ? a.element->GetParamBits() & static_cast<DWORD>(CQorTypeData::WidthMask(componentCount))
                              : 0;
    int c = NextBit(carried, m_componentCursor);
    if (c < 0) {
        // No (further) parameter: the whole word is the value.
        a.value.Assign(static_cast<LONGLONG>(a.word & WordMask()), WordBits(), TD_UNSIGNED);
        m_componentCursor = 0;
        return BA_EMPTY;
    }
    const int direction = a.element->GetFlags();
    for (;;) {
        const bool complete = DecodeParameterWord(a, c, direction);
        const int next = NextBit(carried, c + 1);
        if (next < 0) {
            m_componentCursor = 0;
            return complete ? BA_EMPTY : BA_UNITS_IN_FIELD;
        }
        m_componentCursor = next;
        if (complete) return ES_COMPONENT_DONE;
        c = next;
    }
}

bool CProtocol::DecodeParameterWord(ElementDecodeArgs& a, int c, int direction) {
    // The parameter values: nothing below changes their number.
    LONG* const values = a.values ? a.values->data() : nullptr;
    const int valueCount = a.values ? static_cast<int>(a.values->size()) : 0;
    CKTComponent& stored = (*a.components)[static_cast<size_t>(c)];
    const CKTComponent& component = AdjustedComponent(direction, a.elementNumber, *a.element, c, stored);
    const int words = std::max(1, component.m_wordsPer);
    const int current = std::clamp(stored.m_currentWord, 0, words - 1);
    const int shift = component.GetShift(current);
    const ULONGLONG word = a.word;
    ULONGLONG part;
    if (shift < 0) {
        part = CBitAccumulator::ShiftRight(word, -shift) & component.m_mask;
    } else {
        const DWORD m = static_cast<DWORD>(CBitAccumulator::ShiftRight(component.m_mask, shift));
        const int low = m == 0 ? 0 : std::countr_zero(m);
        // The word's bits from the mask's lowest bit on are the value's
        // bits from `shift` on; the shift may go either way.
        const int by = shift - low;
        part = by >= 0 ? CBitAccumulator::ShiftLeft(word & m, by) : CBitAccumulator::ShiftRight(word & m, -by);
    }
    LONG* const slot = c < valueCount ? values + c : nullptr;
    if (current > 0 && slot && *slot != NOT_SET) part |= static_cast<DWORD>(*slot);
    if (slot) *slot = static_cast<LONG>(static_cast<DWORD>(part));
    const LONGLONG decoded = DecodeComponentValue(a.value, direction, c, part, component.m_mask, component.m_format);
    a.displayFlags = (a.displayFlags & ~0xFFFFu) | (static_cast<DWORD>(component.m_base) & 0xFFFFu);
    const bool complete = current + 1 >= words;
    stored.m_currentWord = complete ? 0 : current + 1;
    if (complete) {
        if (slot) *slot = static_cast<LONG>(decoded);
        if ((component.m_attr & CKTComponent::kAttrPointId) && a.values)
            FillPointId(*a.components, *a.values, m_receive.pointId);
    }
    a.key = PointKey();
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(1u << c);
    return complete;
}

UINT CProtocol::DecodeOptional(ElementDecodeArgs& a) {
    if (!a.element || !a.exchange) return ES_SKIP;
    int score = 0;
    if (MatchConstant(a.word, a.elementNumber, *a.exchange, *a.element, score) != MatchResult::Matched) return ES_SKIP;
    return DecodeConstant(a);
}

UINT CProtocol::DecodeData(ElementDecodeArgs& a) {
    const LONGLONG asked = a.element ? a.element->m_value.GetInt64() : 1;
    const int wordBits = WordBits();
    // As many words as one 64-bit value holds at most.
    const int words = static_cast<int>(std::clamp<LONGLONG>(asked, 1, std::max(1, 64 / wordBits)));
    const UINT bits = static_cast<UINT>(words * wordBits);
    ULONGLONG field = 0;
    const UINT status = TakeBits(bits, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.value.Assign(static_cast<LONGLONG>(field), static_cast<int>(bits), TD_UNSIGNED);
    const int count = a.values ? static_cast<int>(a.values->size()) : 0;
    if (m_valueSpcl >= 2 && m_valueSpcl < count) SetValueAt(a.values, m_valueSpcl - 1, static_cast<LONG>(field));
    return status;
}

// One point field through the bit accumulator: once it is complete, fill
// sets the value from the field and gives the points it holds; the key gets
// the frame's identity, the point type and the number of the field's first
// point (the element's first point plus the points of that kind taken so
// far in this frame), and the counter moves on.
namespace {

template <class Fill>
UINT DecodePoint(CProtocol& p, ElementDecodeArgs& a, LONG width, LONG pointType, LONG firstPoint, int& counter,
                 Fill fill) {
    ULONGLONG field = 0;
    const UINT status = p.TakeBits(static_cast<UINT>(std::max<LONG>(width, 0)), a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const int points = fill(field);
    static const ValueList kNone;
    LONG first = firstPoint;
    if (a.exchange && a.element)
        first = p.GetFirstPointNumber(firstPoint, a.functionCode, *a.exchange, *a.element, a.elementNumber,
                                      a.repetition, a.values ? *a.values : kNone);
    a.key = p.m_receive.pointId;
    a.key.part[PointKey::PointType] = pointType;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(static_cast<DWORD>(first) + static_cast<DWORD>(counter));
    a.displayFlags |= kDisplayPointValue;
    counter += points;
    return status;
}

}  // namespace

UINT CProtocol::DecodeAnalogPoints(ElementDecodeArgs& a) {
    return DecodePoint(*this, a, m_perAi, PT_AI, m_firstAiPoint, m_analogCount, [&](ULONGLONG field) {
        DecodeAnalogField(field, a.value);
        return 1;
    });
}

UINT CProtocol::DecodePulsePoints(ElementDecodeArgs& a) {
    return DecodePoint(*this, a, m_perPi, PT_PI, m_firstPiPoint, m_pulseCount, [&](ULONGLONG field) {
        a.value.Assign(static_cast<LONGLONG>(DecodePulseRaw(field)), m_perPi, TD_UNSIGNED);
        return 1;
    });
}

UINT CProtocol::DecodeDigitalPoints(ElementDecodeArgs& a) {
    return DecodePoint(*this, a, m_perDi, PT_DI, m_firstDiPoint, m_digitalCount, [&](ULONGLONG field) {
        a.value.Assign(static_cast<LONGLONG>(field), m_perDi, TD_BITS);
        return static_cast<int>(m_perDi);
    });
}

ULONGLONG CProtocol::SplitMcdField(ULONGLONG field, int width, int& points) const {
    // Groups of 2|m| bits: one half holds the states, the other the change
    // bits of |m| points. An offset of 0 gives groups of no bits: no points.
    const int m = m_mcdBitOffset < 0 ? -m_mcdBitOffset : m_mcdBitOffset;
    points = 0;
    if (m <= 0 || m > 32 || width <= 0) return 0;
    DWORD states = 0;
    DWORD changes = 0;
    for (int group = 0; group + 2 * m <= width && points < 32; group += 2 * m) {
        for (int k = 0; k < m && points < 32; ++k, ++points) {
            const int stateBit = m_mcdBitOffset > 0 ? group + k + m : group + k;
            const int changeBit = m_mcdBitOffset > 0 ? group + k : group + k + m;
            states |= static_cast<DWORD>((field >> stateBit) & 1u) << points;
            changes |= static_cast<DWORD>((field >> changeBit) & 1u) << points;
        }
    }
    return (static_cast<ULONGLONG>(changes) << 32) | states;
}

UINT CProtocol::DecodeMcdPoints(ElementDecodeArgs& a) {
    return DecodePoint(*this, a, m_perMcd, PT_MCD, m_firstMcdPoint, m_mcdCount, [&](ULONGLONG field) {
        int points = 0;
        const ULONGLONG split = SplitMcdField(field, m_perMcd, points);
        a.value.Assign(static_cast<LONGLONG>(split), points > 0 ? m_perMcd : 0, TD_BITS);
        return points;
    });
}

UINT CProtocol::DecodePointData(ElementDecodeArgs& a) {
    const int bits = WordBits();
    return DecodePoint(*this, a, bits, PT_POINT, m_firstAiPoint, m_analogCount, [&](ULONGLONG field) {
        a.value.Assign(SignExtendFrom(field, bits), bits, TD_SIGNED);
        return 1;
    });
}
