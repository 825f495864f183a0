#include "core/bit_accumulator.h"

namespace {

bool WidthOk(UINT bits) { return bits > 0 && bits <= 64; }

} // namespace

UINT CBitAccumulator::GetBits(UINT n, ULONGLONG unit, ULONGLONG* out) {
    const UINT u = m_unitBits;
    if (!WidthOk(n) || !WidthOk(u))
        return BA_ERROR | BA_MORE_INPUT;
    if (m_bitCount < n) {
        unit = LowBits(unit, u);
        if (m_lsbFirst)
            m_bits |= ShiftLeft(unit, static_cast<int>(m_bitCount));
        else
            m_bits = ShiftLeft(m_bits, static_cast<int>(u)) | unit;
        m_bitCount += u;
    }
    if (m_bitCount < n)
        return BA_NEED_UNIT;
    m_bitCount -= n;
    ULONGLONG field;
    if (m_lsbFirst) {
        field = LowBits(m_bits, n);
        m_bits = ShiftRight(m_bits, static_cast<int>(n));
    } else {
        field = LowBits(ShiftRight(m_bits, static_cast<int>(m_bitCount)), n);
        m_bits = LowBits(m_bits, m_bitCount);
    }
    if (out)
        *out = field;
    const bool left = m_bitCount > 0;
    if (n <= u && u % n == 0)
        return left ? BA_FIELD_IN_UNIT : BA_EMPTY;
    if (n > u && n % u == 0)
        return left ? BA_UNITS_IN_FIELD : BA_EMPTY;
    return left ? BA_UNEVEN : BA_UNEVEN_EMPTY;
}

UINT CBitAccumulator::PutBits(UINT n, ULONGLONG value, ULONGLONG* out) {
    const UINT u = m_unitBits;
    if (!WidthOk(n) || !WidthOk(u))
        return BA_ERROR | BA_UNEVEN;
    if (m_bitCount < u) {
        value = LowBits(value, n);
        if (m_lsbFirst)
            m_bits |= ShiftLeft(value, static_cast<int>(m_bitCount));
        else
            m_bits |= ShiftLeft(value, 64 - static_cast<int>(m_bitCount) - static_cast<int>(n));
        m_bitCount += n;
    }
    if (m_bitCount < u)
        return BA_UNEVEN;
    m_bitCount -= u;
    ULONGLONG unit;
    if (m_lsbFirst) {
        unit = m_bits;
        m_bits = ShiftRight(m_bits, static_cast<int>(u));
    } else {
        unit = ShiftRight(m_bits, 64 - static_cast<int>(u));
        m_bits = ShiftLeft(m_bits, static_cast<int>(u));
    }
    if (out)
        *out = LowBits(unit, u);
    if (m_bitCount >= u)
        return BA_UNIT_MORE;
    return m_bitCount > 0 ? BA_UNIT_PARTIAL : BA_EMPTY;
}
