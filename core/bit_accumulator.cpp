/*
 * Regroups values of n bits into units of m_unitBits, carrying leftover bits over to the next
 * call.
 */
#include "core/bit_accumulator.h"

namespace {

bool WidthOk(UINT bits) { return bits > 0 && bits <= 64; }

}  // namespace

UINT CBitAccumulator::PutBits(UINT n, ULONGLONG value, ULONGLONG* out) {
    const UINT u = m_unitBits;
    if (!WidthOk(n) || !WidthOk(u)) return BA_ERROR | BA_UNEVEN;
    // While a whole unit is still held, value is ignored and the call only drains: from empty, 16
    // bits into 8-bit units return BA_UNIT_MORE, then BA_EMPTY.
    if (m_bitCount < u) {
        value = LowBits(value, n);
        // Fills upward from bit 0, or else downward from bit 63, so the oldest bits leave first.
        if (m_lsbFirst)
            m_bits |= ShiftLeft(value, static_cast<int>(m_bitCount));
        else
            m_bits |= ShiftLeft(value, 64 - static_cast<int>(m_bitCount) - static_cast<int>(n));
        m_bitCount += n;
    }
    if (m_bitCount < u) return BA_UNEVEN;
    m_bitCount -= u;
    ULONGLONG unit;
    if (m_lsbFirst) {
        unit = m_bits;
        m_bits = ShiftRight(m_bits, static_cast<int>(u));
    } else {
        unit = ShiftRight(m_bits, 64 - static_cast<int>(u));
        m_bits = ShiftLeft(m_bits, static_cast<int>(u));
    }
    if (out) *out = LowBits(unit, u);
    if (m_bitCount >= u) return BA_UNIT_MORE;
    return m_bitCount > 0 ? BA_UNIT_PARTIAL : BA_EMPTY;
}
