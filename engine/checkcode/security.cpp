// Check codes: the base, the longitudinal and additive checks, the word checks
// (BCH(31,26), Hamming), the TRW DS-850 and the SPA-bus checks. The
// CRC-style codes are in security_crc.cpp.
#include "engine/checkcode/security.h"

#include <algorithm>

namespace {

// Bit-reversed value of each nibble.
constexpr BYTE kNibbleReverse[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};
// 1 for a nibble with an odd number of one bits.
constexpr BYTE kNibbleParity[16] = {0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0};

// BCH(31,26) remainder table: T[i] = (i * x^5) mod (x^5 + x^2 + 1).
constexpr std::array<BYTE, 32> MakeBchTable() {
    std::array<BYTE, 32> t{};
    for (unsigned i = 0; i < 32; ++i) {
        unsigned v = i << 5;
        // Long division from the top bit down: 0x25 is x^5 + x^2 + 1, aligned under each set bit
        // until only bits 0-4 remain. For i = 16, 0x200 becomes 0x50 at bit 9, then 0x1A at bit 6.
        for (int bit = 9; bit >= 5; --bit)
            if (v & (1u << bit)) v ^= 0x25u << (bit - 5);
        t[i] = static_cast<BYTE>(v);
    }
    return t;
}
constexpr std::array<BYTE, 32> kBchTable = MakeBchTable();
static_assert(kBchTable[1] == 0x05 && kBchTable[16] == 0x1A);

constexpr bool IsResponse(int direction) { return direction == 1; }

}  // namespace

// The nibbles swap places as each is reversed: 0x12 gives 0x48.
BYTE ReverseBits8(BYTE b) { return static_cast<BYTE>(kNibbleReverse[b & 0x0F] << 4 | kNibbleReverse[b >> 4]); }

int Parity16(WORD x) {
    // XORing the two bytes keeps the parity, since bits that cancel do so in pairs.
    const unsigned folded = (x ^ (x >> 8)) & 0xFF;
    return kNibbleParity[folded >> 4] ^ kNibbleParity[folded & 0x0F];
}

// --- CSecurity ---------------------------------------------------------------

void CSecurity::Configure(const SecuritySettings& s) {
    m_flags = s.flags.value_or(0);
    m_initial = s.initial.value_or(0);
}

DWORD CSecurity::ComputeWordCheck(DWORD, BOOL, int) { return 0; }

BOOL CSecurity::ComputeRangeCheck(std::span<const INT>, int, int, int, DWORD&) { return 0; }

void CSecurity::InvertCheck(int direction, DWORD& value) const {
    // All 32 bits are complemented, so the caller must cut the result to the width afterwards.
    if (m_flags & (IsResponse(direction) ? kSecInvertDir1 : kSecInvertDir0)) value = ~value;
}

void CSecurity::ReverseCheckBits(int direction, DWORD& value) const {
    if (!(m_flags & (IsResponse(direction) ? kSecReverseDir1 : kSecReverseDir0))) return;
    DWORD r = 0;
    for (int shift = 0; shift < 32; shift += 8)
        r |= static_cast<DWORD>(ReverseBits8(static_cast<BYTE>(value >> shift))) << shift;
    value = r;
}

// Width 32 has its own case because shifting a 32-bit value by 32 is undefined. Width 5 gives
// 0x1F.
DWORD CSecurity::WidthMask() const { return m_width >= 32 ? 0xFFFFFFFFu : (DWORD{1} << m_width) - 1; }

DWORD CSecurity::Finish(int direction, DWORD value) const {
    InvertCheck(direction, value);
    ReverseCheckBits(direction, value);
    // The mask comes last because inverting sets the bits above the width: an 8-bit 0x5A becomes
    // 0xFFFFFFA5 and leaves as 0xA5.
    return value & WidthMask();
}

std::span<const INT> CSecurity::Range(std::span<const INT> words, int from, int to) {
    const long size = static_cast<long>(words.size());
    const long first = std::clamp<long>(from, 0, size);
    // The lower bound is first, not 0, so a reversed range comes out empty instead of with a
    // negative length. With five words, -2 to 9 gives all five and 4 to 2 gives none.
    const long last = std::clamp<long>(to, first, size);
    return words.subspan(static_cast<size_t>(first), static_cast<size_t>(last - first));
}

// --- LRC, LPC, LPC Modbus ----------------------------------------------------

BOOL CSecurityLRC::ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) {
    DWORD reg = m_initial & 0xFF;
    for (INT w : Range(words, from, to)) reg ^= w & 0xFF;
    out = Finish(direction, reg);
    return 1;
}

BOOL CSecurityLPC::ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) {
    DWORD reg = m_initial & 0xFF;
    for (INT w : Range(words, from, to)) reg = (reg + (w & 0xFF)) & 0xFF;
    out = Finish(direction, reg);
    return 1;
}

BOOL CSecurityLPCMODBUS::ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) {
    DWORD sum = 0;
    // The qualified call avoids virtual dispatch back into this method. The sum returned has
    // already been through Finish, so any inversion happens before the negation.
    if (!CSecurityLPC::ComputeRangeCheck(words, from, to, direction, sum)) return 0;
    // The mask turns 256 into 0 when the sum is 0; a sum of 0x05 gives 0xFB.
    out = (256 - sum) & 0xFF;
    return 1;
}

// --- Polynomial codes --------------------------------------------------------

void CSecurityPolynomial::Configure(const SecuritySettings& s) {
    CSecurity::Configure(s);
    m_poly = s.poly.value_or(m_defaultPoly);
    // Must follow the assignment of m_poly, from which the overrides rebuild their tables.
    PolynomialChanged();
}

// --- Word checks -------------------------------------------------------------

DWORD CSecurityBCH::ComputeWordCheck(DWORD word, BOOL shortForm, int direction) {
    auto symbol = [word](int low) { return (word >> low) & 0x1F; };
    DWORD r = 0;
    if (!shortForm) {
        // The 26 data bits are one single bit and five 5-bit symbols, so bit 30 goes in alone.
        // Each later lookup moves the remainder up five places and takes in the next symbol.
        r = kBchTable[(word >> 30) & 1];
        r = kBchTable[r ^ symbol(25)];
        r = kBchTable[r ^ symbol(20)];
        r = kBchTable[r ^ symbol(15)];
    }
    r = kBchTable[r ^ symbol(10)];
    r = kBchTable[r ^ symbol(5)];
    InvertCheck(direction, r);
    // The old check bits are replaced and never enter the remainder; bit 31 passes through. In the
    // short form bits 15-30 are also kept, without affecting the check. The short form of 0x20
    // gives 0x25.
    return (word & ~0x1Fu) | (r & WidthMask());
}

WORD CSecurityHamming::Encode(WORD word) const {
    // Each parity step sees the check bits set before it.
    WORD x = word & 0xFEE8;
    // This group gets odd parity, the later ones even, so a zero word encodes to 0x101.
    if (!Parity16(x & 0xFE00)) x |= 0x100;
    if (Parity16(x & 0xF0E0)) x |= 0x10;
    if (Parity16(x & 0xCCC8)) x |= 0x04;
    if (Parity16(x & 0xAAA8)) x |= 0x02;
    // Has to be last: 0xFFFE is the only mask that covers the other check bits.
    if (Parity16(x & 0xFFFE)) x |= 0x01;
    return x;
}

// --- TRW DS-850 and SPA-bus --------------------------------------------------

BOOL CSecurityTRW850::ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) {
    const auto range = Range(words, from, to);
    DWORD sum = m_initial & 0xFF;
    DWORD parities = sum;
    // A three-word frame: a leading 1 stands in for the missing fourth word.
    if (range.size() == 3) parities |= 1;
    for (INT w : range) {
        const DWORD n = w & 0x0F;
        sum ^= n;
        // Adds the bit that makes the nibble's parity odd, so 1 for an even count of ones.
        parities = (parities << 1) | (kNibbleParity[n] ? 0u : 1u);
    }
    // Only the last four parity bits survive the mask. With start value 0, words 1, 2, 3 give a
    // XOR of 0 and parities 1001, hence 0x9F.
    const DWORD check = (~sum & 0x0F) | ((parities << 4) & 0xF0);
    out = Finish(direction, check);
    return 1;
}

BOOL CSecuritySPAbus::ComputeRangeCheck(std::span<const INT> words, int from, int to, int, DWORD& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    DWORD reg = m_initial & 0xFF;
    for (INT w : Range(words, from, to)) {
        // The whole word is compared, not just its low byte.
        if (w == '\n' || w == '\r' || w == '&') continue;
        reg ^= w & 0xFF;
    }
    // A register of 0x3A gives 0x4133: '3' in the low byte, 'A' above it.
    out = static_cast<DWORD>(kHex[reg & 0x0F]) << 8 | static_cast<DWORD>(kHex[(reg >> 4) & 0x0F]);
    return 1;
}
