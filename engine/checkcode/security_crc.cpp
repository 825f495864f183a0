// The CRC-style check codes: CRC-16 (reflected, SDLC, SCADAPAC), TRW 7-bit,
// CRC-8, BCH-8, BCH-4 and the ACS 3000 word check. Each class's bit step is
// the definition; the byte tables that the range checks run on are built from
// that step whenever the polynomial changes.
#include "engine/checkcode/security.h"

namespace {

WORD Poly16(LONG poly) { return static_cast<WORD>(poly & 0xFFFF); }
BYTE Poly8(LONG poly) { return static_cast<BYTE>(poly & 0xFF); }

// Reflected CRC-16 step per data bit, least significant first.
WORD Crc16ReflectedBits(WORD poly, WORD reg, DWORD data, int bits) {
    for (int i = 0; i < bits; ++i) {
        reg ^= data & 1;
        const bool carry = reg & 1;
        reg >>= 1;
        if (carry) reg ^= poly;
        data >>= 1;
    }
    return reg;
}

// SDLC step: left-shifting register, data least significant bit first.
WORD Crc16SdlcBits(WORD poly, WORD reg, DWORD data, int bits) {
    for (int i = 0; i < bits; ++i) {
        const unsigned top = reg >> 15;
        reg = static_cast<WORD>(reg << 1);
        if ((data & 1) != top) reg ^= poly;
        data >>= 1;
    }
    return reg;
}

// Augmented step: the data bit is shifted in at the bottom, most significant
// first; the bit shifted out at the top decides the polynomial.
WORD Crc16AugmentedBits(WORD poly, WORD reg, DWORD data, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        const bool top = reg & 0x8000;
        reg = static_cast<WORD>((reg << 1) | ((data >> i) & 1));
        if (top) reg ^= poly;
    }
    return reg;
}

// TRW step, most significant first: shift left with the new bit 7 copied into
// bit 0, the data bit into bit 0, the polynomial when bit 0 is then set.
BYTE TrwBits(BYTE poly, BYTE reg, DWORD data, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        reg = static_cast<BYTE>(reg << 1);
        reg |= reg >> 7;
        if ((data >> i) & 1) reg ^= 1;
        if (reg & 1) reg ^= poly;
    }
    return reg;
}

}  // namespace

// --- CSecurityCRC16 ----------------------------------------------------------

CSecurityCRC16::CSecurityCRC16() : CSecurityCRC16(16, 0xA001) {}

CSecurityCRC16::CSecurityCRC16(int width, LONG defaultPoly) : CSecurityCode(2, width, defaultPoly) {
    PolynomialChanged();
}

void CSecurityCRC16::Configure(const SecuritySettings& s) {
    CSecurityPolynomial::Configure(s);
    m_highFirst = s.high_first.value_or(1);
}

void CSecurityCRC16::UpdateCrcBits(DWORD data, WORD& reg, int bits) const {
    if (m_flags & kSecReverseData) data = (data & ~0xFFu) | ReverseBits8(static_cast<BYTE>(data));
    reg = Crc16ReflectedBits(Poly16(m_poly), reg, data, bits);
}

void CSecurityCRC16::PolynomialChanged() {
    // Reflected register: the low byte meets the data byte.
    const WORD poly = Poly16(m_poly);
    for (unsigned i = 0; i < 256; ++i) m_table[i] = Crc16ReflectedBits(poly, static_cast<WORD>(i), 0, 8);
}

BOOL CSecurityCRC16::ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) {
    const bool reverseData = m_flags & kSecReverseData;
    WORD reg = static_cast<WORD>(m_initial);
    for (INT w : Range(words, from, to)) {
        BYTE d = static_cast<BYTE>(w);
        if (reverseData) d = ReverseBits8(d);
        reg = static_cast<WORD>((reg >> 8) ^ m_table[(reg ^ d) & 0xFF]);
    }
    out = FinishCrc(direction, reg);
    return 1;
}

DWORD CSecurityCRC16::FinishCrc(int direction, WORD reg) const {
    DWORD value = reg;
    if (!m_highFirst) value = ((value & 0xFF) << 8) | (value >> 8);
    return Finish(direction, value);
}

// --- CSecurityCRC16_SDLC -----------------------------------------------------

CSecurityCRC16_SDLC::CSecurityCRC16_SDLC() { PolynomialChanged(); }

void CSecurityCRC16_SDLC::UpdateCrcBits(DWORD data, WORD& reg, int bits) const {
    reg = Crc16SdlcBits(Poly16(m_poly), reg, data, bits);
}

void CSecurityCRC16_SDLC::PolynomialChanged() {
    // Left-shifting register: the high byte meets the data byte, whose bits
    // enter least significant first (so the table index takes it reversed).
    const WORD poly = Poly16(m_poly);
    for (unsigned i = 0; i < 256; ++i) m_table[i] = Crc16SdlcBits(poly, static_cast<WORD>(i << 8), 0, 8);
}

BOOL CSecurityCRC16_SDLC::ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) {
    WORD reg = static_cast<WORD>(m_initial);
    for (INT w : Range(words, from, to)) {
        const BYTE d = ReverseBits8(static_cast<BYTE>(w));
        reg = static_cast<WORD>((reg << 8) ^ m_table[(reg >> 8) ^ d]);
    }
    out = FinishCrc(direction, reg);
    return 1;
}

// --- CSecurityCRC16_SCADAPAC5 ------------------------------------------------

CSecurityCRC16_SCADAPAC5::CSecurityCRC16_SCADAPAC5() { PolynomialChanged(); }

void CSecurityCRC16_SCADAPAC5::UpdateCrcBits(DWORD data, WORD& reg, int bits) const {
    reg = Crc16AugmentedBits(Poly16(m_poly), reg, data, bits);
}

void CSecurityCRC16_SCADAPAC5::PolynomialChanged() {
    // Augmented register: the data byte enters at the bottom untouched; the
    // high byte alone decides what is XORed in over the eight steps.
    const WORD poly = Poly16(m_poly);
    for (unsigned i = 0; i < 256; ++i) m_table[i] = Crc16AugmentedBits(poly, static_cast<WORD>(i << 8), 0, 8);
}

BOOL CSecurityCRC16_SCADAPAC5::ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction,
                                                 DWORD& out) {
    WORD reg = static_cast<WORD>(m_initial);
    auto feed = [&](BYTE d) { reg = static_cast<WORD>(((reg << 8) | d) ^ m_table[reg >> 8]); };
    feed(0xA8);
    for (INT w : Range(words, from, to)) feed(static_cast<BYTE>(w));
    feed(0);
    feed(0);
    out = FinishCrc(direction, reg);
    return 1;
}

// --- CSecurityTRW ------------------------------------------------------------

CSecurityTRW::CSecurityTRW() : CSecurityCode(7, 0x44) { PolynomialChanged(); }

void CSecurityTRW::UpdateCrcBits(DWORD data, WORD& reg, int bits) const {
    reg = TrwBits(Poly8(m_poly), static_cast<BYTE>(reg), data, bits);
}

void CSecurityTRW::PolynomialChanged() {
    const BYTE poly = Poly8(m_poly);
    for (unsigned i = 0; i < 256; ++i) {
        m_shift[i] = TrwBits(poly, static_cast<BYTE>(i), 0, 8);
        m_data[i] = TrwBits(poly, 0, i, 8);
    }
}

BOOL CSecurityTRW::ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) {
    // Requests carry 9 bits a word (bits 8-0), responses 8 (bits 7-0).
    const bool request = direction != 1;
    const BYTE poly = Poly8(m_poly);
    BYTE reg = static_cast<BYTE>(m_initial);
    for (INT w : Range(words, from, to)) {
        if (request) reg = TrwBits(poly, reg, static_cast<DWORD>(w) >> 8, 1);
        reg = m_shift[reg] ^ m_data[static_cast<BYTE>(w)];
    }
    out = Finish(direction, reg);
    return 1;
}

// --- CSecurityCRC8 -----------------------------------------------------------

namespace {

// One CRC-8 step per data bit, least significant first: rotate right, the data
// bit into bit 7, the polynomial when bit 7 is then set.
BYTE Crc8Bits(BYTE poly, BYTE reg, unsigned data, int bits) {
    for (int i = 0; i < bits; ++i) {
        reg = static_cast<BYTE>((reg >> 1) | (reg << 7));
        if ((data >> i) & 1) reg ^= 0x80;
        if (reg & 0x80) reg ^= poly;
    }
    return reg;
}

// One BCH-8 step per data bit, most significant first: rotate left, the data
// bit into bit 0, the polynomial when bit 0 is then set.
BYTE Bch8Bits(BYTE poly, BYTE reg, unsigned data, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        reg = static_cast<BYTE>((reg << 1) | (reg >> 7));
        if ((data >> i) & 1) reg ^= 1;
        if (reg & 1) reg ^= poly;
    }
    return reg;
}

// An 8-bit register whose next value depends only on (register XOR data byte).
BYTE RunTable8(const std::array<BYTE, 256>& table, BYTE reg, std::span<const INT> words) {
    for (INT w : words) reg = table[reg ^ static_cast<BYTE>(w)];
    return reg;
}

// One BCH-4 step per symbol bit, most significant first.
BYTE Bch4Bits(BYTE poly, BYTE reg, unsigned data, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        reg = static_cast<BYTE>(reg << 1);
        if ((data >> i) & 1) reg ^= 1;
        if (reg & 0x10) reg ^= poly;
    }
    return reg;
}

}  // namespace

CSecurityCRC8::CSecurityCRC8() : CSecurityCode(1, 8, 0x59) { PolynomialChanged(); }

void CSecurityCRC8::PolynomialChanged() {
    // The data bit and the bit rotated out meet in bit 7 and decide together,
    // so the register can take the whole data byte first.
    for (unsigned i = 0; i < 256; ++i) m_table[i] = Crc8Bits(Poly8(m_poly), static_cast<BYTE>(i), 0, 8);
}

BOOL CSecurityCRC8::ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) {
    out = Finish(direction, RunTable8(m_table, static_cast<BYTE>(m_initial), Range(words, from, to)));
    return 1;
}

// --- CSecurityBCH8 -----------------------------------------------------------

CSecurityBCH8::CSecurityBCH8() : CSecurityCode(1, 8, 0x59) { PolynomialChanged(); }

void CSecurityBCH8::PolynomialChanged() {
    for (unsigned i = 0; i < 256; ++i) m_table[i] = Bch8Bits(Poly8(m_poly), 0, i, 8);
}

BOOL CSecurityBCH8::ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) {
    // Each word is XORed with the register, which then restarts from zero.
    out = Finish(direction, RunTable8(m_table, static_cast<BYTE>(m_initial), Range(words, from, to)));
    return 1;
}

// --- CSecurityBCH4 -----------------------------------------------------------

CSecurityBCH4::CSecurityBCH4() : CSecurityCode(1, 4, 0x0D) { PolynomialChanged(); }

void CSecurityBCH4::PolynomialChanged() {
    // The step is linear: a symbol's effect on the register adds (XOR) to the
    // effect of five zero bits on the register's old value.
    const BYTE poly = Poly8(m_poly);
    for (unsigned i = 0; i < 256; ++i) m_shift[i] = Bch4Bits(poly, static_cast<BYTE>(i), 0, 5);
    for (unsigned i = 0; i < 32; ++i) m_symbol[i] = Bch4Bits(poly, 0, i, 5);
}

BOOL CSecurityBCH4::ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) {
    BYTE reg = (direction == 1 && from == 0) ? 8 : static_cast<BYTE>(m_initial);
    auto feed = [&](unsigned symbol) { reg = m_shift[reg] ^ m_symbol[symbol & 0x1F]; };
    for (INT w : Range(words, from, to)) feed(0x10 | (w & 0x0F));
    feed(0x10);
    out = Finish(direction, reg);
    return 1;
}

// --- CSecurityACS3000 --------------------------------------------------------

CSecurityACS3000::CSecurityACS3000() : CSecurityCode(1, 5, 0x14) { PolynomialChanged(); }

void CSecurityACS3000::PolynomialChanged() {
    const WORD poly = Poly16(m_poly);
    for (unsigned i = 0; i < 256; ++i) m_table[i] = Crc16ReflectedBits(poly, static_cast<WORD>(i), 0, 8);
}

DWORD CSecurityACS3000::ComputeWordCheck(DWORD word, BOOL, int direction) {
    // Each byte is ORed into the high half of the register, then shifted
    // through eight right-shifting steps.
    const BYTE bytes[5] = {static_cast<BYTE>(word & 0xC0), static_cast<BYTE>(word >> 8), static_cast<BYTE>(word >> 16),
                           static_cast<BYTE>(word >> 24), 0};
    WORD reg = static_cast<WORD>(m_initial);
    for (BYTE b : bytes) {
        reg |= static_cast<WORD>(b << 8);
        reg = static_cast<WORD>((reg >> 8) ^ m_table[reg & 0xFF]);
    }
    return (word & ~0x3Fu) | (Finish(direction, reg) << 1);
}
