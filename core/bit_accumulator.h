// CBitAccumulator cuts a stream of fixed-size line units (a protocol's words
// or characters) into fields of any width up to 64 bits, and packs fields back
// into units. The status word of each call tells the caller whether to move
// on to the next unit.
#pragma once

#include "platform/types.h"

// Status bits and words of GetBits and PutBits.
inline constexpr UINT BA_MORE_INPUT = 0x8000;     // GetBits: no field yet, offer the next unit
inline constexpr UINT BA_NEED_UNIT = 0x8400;      // GetBits: unit taken in, still short of the field
inline constexpr UINT BA_EMPTY = 0x100;           // field (or unit) produced, nothing left held
inline constexpr UINT BA_FIELD_IN_UNIT = 0x200;   // GetBits: bits left; the field width divides the unit width
inline constexpr UINT BA_UNITS_IN_FIELD = 0x400;  // GetBits: bits left; the unit width divides the field width
inline constexpr UINT BA_UNEVEN = 0x1000;         // GetBits: bits left, widths not commensurate;
                                                  // PutBits: no unit to count, or another unit pending
inline constexpr UINT BA_UNEVEN_EMPTY = 0x2000;   // GetBits: nothing left, widths not commensurate
inline constexpr UINT BA_UNIT_MORE = 0x1100;      // PutBits: unit produced, another complete unit held
inline constexpr UINT BA_UNIT_PARTIAL = 0x2100;   // PutBits: unit produced, part of a unit held
// A unit or field width of 0 or above 64: nothing is taken in or produced.
// GetBits returns BA_ERROR | BA_MORE_INPUT (no field), PutBits
// BA_ERROR | BA_UNEVEN (no unit), so a caller that only tests the usual bits
// neither counts a field or unit nor loops.
inline constexpr UINT BA_ERROR = 0x0800;

struct CBitAccumulator {
    UINT m_unitBits = 8;     // bits per line unit
    BOOL m_lsbFirst = TRUE;  // fields taken from and added at the low end of a unit
    UINT m_bitCount = 0;     // bits held
    ULONGLONG m_bits = 0;    // the held bits

    // Offers the next received unit and asks for a field of n bits (*out).
    // The unit is taken in only when fewer than n bits are held.
    // Inline: the point decoders call it once per word.
    UINT GetBits(UINT n, ULONGLONG unit, ULONGLONG* out) {
        const UINT u = m_unitBits;
        if (n - 1 > 63 || u - 1 > 63) return BA_ERROR | BA_MORE_INPUT;  // a width of 0 or above 64
        if (m_bitCount < n) {
            unit = LowBits(unit, u);
            if (m_lsbFirst)
                m_bits |= ShiftLeft(unit, static_cast<int>(m_bitCount));
            else
                m_bits = ShiftLeft(m_bits, static_cast<int>(u)) | unit;
            m_bitCount += u;
        }
        if (m_bitCount < n) return BA_NEED_UNIT;
        m_bitCount -= n;
        ULONGLONG field;
        if (m_lsbFirst) {
            field = LowBits(m_bits, n);
            m_bits = ShiftRight(m_bits, static_cast<int>(n));
        } else {
            field = LowBits(ShiftRight(m_bits, static_cast<int>(m_bitCount)), n);
            m_bits = LowBits(m_bits, m_bitCount);
        }
        if (out) *out = field;
        const bool left = m_bitCount > 0;
        if (n <= u && u % n == 0) return left ? BA_FIELD_IN_UNIT : BA_EMPTY;
        if (n > u && n % u == 0) return left ? BA_UNITS_IN_FIELD : BA_EMPTY;
        return left ? BA_UNEVEN : BA_UNEVEN_EMPTY;
    }
    // Offers a field of n bits and gives a complete unit in *out when one is
    // ready. The field is taken in only when less than a unit is held.
    UINT PutBits(UINT n, ULONGLONG value, ULONGLONG* out);
    void Clear() {
        m_bitCount = 0;
        m_bits = 0;
    }

    // 64-bit logical shifts that give 0 for counts of 64 or more, or negative.
    static constexpr ULONGLONG ShiftLeft(ULONGLONG v, int count) { return count < 0 || count >= 64 ? 0 : v << count; }
    static constexpr ULONGLONG ShiftRight(ULONGLONG v, int count) { return count < 0 || count >= 64 ? 0 : v >> count; }
    // The low k bits of v (all of them for k >= 64).
    static constexpr ULONGLONG LowBits(ULONGLONG v, UINT k) { return v & ~ShiftLeft(~0ull, static_cast<int>(k)); }
};
