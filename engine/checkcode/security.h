// Check codes. Every protocol object owns at most one check-code object (a
// CSecurity or one of its subclasses); some protocol classes hold further ones
// by value for block or command checks. A check-code object computes
//   - a check value over a range of frame words (ComputeRangeCheck), which the
//     protocol appends after the data and compares on receipt, or
//   - the check bits inside one word (ComputeWordCheck), for the word-level
//     codes of the bit-oriented protocols.
//
// The object is configured from plain values (SecuritySettings); the protocol
// object fills them from its protocol-defaults dictionary. A setting that is
// absent takes the class default, so configuring twice with the same settings
// always gives the same object.
//
// Option bits of "flags" (direction 1 is RTU to master; any other direction
// counts as master to RTU, direction 0):
//   0x100     complement the check value for direction 0
//   0x200     complement the check value for direction 1
//   0x40000   bit-reverse each of the four bytes of the check value, direction 0
//   0x80000   the same for direction 1
//   0x100000  CSecurityCRC16 only: bit-reverse each data byte before it enters
//             the register
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>

#include "platform/types.h"

// The settings a check-code object reads. Each member is one key of the
// protocol defaults; std::nullopt when the key is absent.
struct SecuritySettings {
    std::optional<DWORD> flags;      // "flags": option bits above (default 0)
    std::optional<LONG> initial;     // "security_init": register start value (default 0)
    std::optional<LONG> poly;        // "poly": polynomial of the codes that have one
    std::optional<BOOL> high_first;  // "security_high_1st": CRC-16 byte order (default 1)
};

// Flag bits of the check-code objects.
enum : DWORD {
    kSecInvertDir0 = 0x100,
    kSecInvertDir1 = 0x200,
    kSecReverseDir0 = 0x40000,
    kSecReverseDir1 = 0x80000,
    kSecReverseData = 0x100000,
};

// Bit-reversed form of a byte.
BYTE ReverseBits8(BYTE b);
// 1 when the 16-bit value holds an odd number of one bits, else 0.
int Parity16(WORD x);

// Base of the family: no check of its own. GetSize is the number of check words
// a protocol appends to a frame (0 for codes that live inside each word);
// GetWidth the number of bits of the check value.
//
// What the check codes share lives here: the settings every code reads (flags
// and initial value), the size and width, the range cut to the word list and
// the common ending of a check (invert, reverse, keep the width). A code
// derives through CSecurityCode, which gives it its Clone; a polynomial code
// derives from CSecurityPolynomial, which keeps the polynomial and rebuilds
// the code's tables when it changes.
class CSecurity {
public:
    CSecurity() = default;
    explicit CSecurity(const SecuritySettings& s) { CSecurity::Configure(s); }
    virtual ~CSecurity() = default;
    // A copy of the object with its class, settings and tables.
    virtual std::unique_ptr<CSecurity> Clone() const { return std::make_unique<CSecurity>(*this); }

    // Reads "flags" and "security_init"; subclasses then read their own keys.
    virtual void Configure(const SecuritySettings& s);
    virtual int GetSize() const { return m_size; }
    // Returns the word with its check bits filled in; 0 in the base.
    virtual DWORD ComputeWordCheck(DWORD word, BOOL shortForm, int direction);
    // Computes the check over words[from] .. words[to - 1] into out and returns
    // 1; the base has no range check, returns 0 and leaves out alone. A range
    // reaching outside the list is cut to the list.
    virtual BOOL ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out);
    // Complements value when the flags ask for it in this direction.
    virtual void InvertCheck(int direction, DWORD& value) const;
    // Bit-reverses each of the four bytes of value, bytes staying in place,
    // when the flags ask for it in this direction.
    virtual void ReverseCheckBits(int direction, DWORD& value) const;

    DWORD GetFlags() const { return m_flags; }
    LONG GetInitialValue() const { return m_initial; }
    int GetWidth() const { return m_width; }

protected:
    // size: check words a protocol appends; width: bits of the check value
    // (the whole value for 32).
    explicit CSecurity(int size, int width = 32) : m_size(size), m_width(width) {}
    // words[from] .. words[to - 1], cut to the list.
    static std::span<const INT> Range(std::span<const INT> words, int from, int to);
    // The low `width` bits.
    DWORD WidthMask() const;
    // The common ending of a check: invert, reverse, keep the width.
    DWORD Finish(int direction, DWORD value) const;

    int m_size = 0;
    int m_width = 32;
    DWORD m_flags = 0;
    LONG m_initial = 0;
};

// The thin layer between a check code and its base: the copy through Clone
// that keeps the code's class, and the base's constructors.
//
//   class CSecurityNew : public CSecurityCode<CSecurityNew> {  // or <.., CSecurityPolynomial>
//   public:
//       CSecurityNew() : CSecurityCode(size, width) {}
//       explicit CSecurityNew(const SecuritySettings& s) : CSecurityNew() { Configure(s); }
//       BOOL ComputeRangeCheck(...) override;
//   };
template <class Derived, class Base = CSecurity>
class CSecurityCode : public Base {
public:
    std::unique_ptr<CSecurity> Clone() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }

protected:
    using Base::Base;
    CSecurityCode() = default;
};

// Longitudinal check: XOR of the low bytes of the words. One check word.
class CSecurityLRC : public CSecurityCode<CSecurityLRC> {
public:
    CSecurityLRC() : CSecurityCode(1, 8) {}
    explicit CSecurityLRC(const SecuritySettings& s) : CSecurityLRC() { Configure(s); }
    BOOL ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) override;
};

// Additive check: sum of the low bytes modulo 256. One check word.
class CSecurityLPC : public CSecurityCode<CSecurityLPC> {
public:
    CSecurityLPC() : CSecurityCode(1, 8) {}
    explicit CSecurityLPC(const SecuritySettings& s) : CSecurityLPC() { Configure(s); }
    BOOL ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) override;
};

// Modbus ASCII check: two's complement of the additive check.
class CSecurityLPCMODBUS : public CSecurityCode<CSecurityLPCMODBUS, CSecurityLPC> {
public:
    CSecurityLPCMODBUS() = default;
    explicit CSecurityLPCMODBUS(const SecuritySettings& s) : CSecurityLPCMODBUS() { Configure(s); }
    BOOL ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) override;
};

// A check code with a polynomial ("poly"); only the register's width of the
// polynomial is used. An absent "poly" gives the class's default polynomial.
class CSecurityPolynomial : public CSecurity {
public:
    void Configure(const SecuritySettings& s) override;
    LONG GetPolynomial() const { return m_poly; }

protected:
    CSecurityPolynomial(int size, int width, LONG defaultPoly)
        : CSecurity(size, width), m_poly(defaultPoly), m_defaultPoly(defaultPoly) {}
    // Called after the polynomial may have changed (tables are rebuilt here).
    // The constructor of each code with tables calls it too.
    virtual void PolynomialChanged() {}

    LONG m_poly;
    LONG m_defaultPoly;
};

// 16-bit CRC with a right-shifting (reflected) register: data bits enter least
// significant first. "poly" default 0xA001. The low byte of the check is in
// bits 0-7 (sent first); with "security_high_1st" 0 the two bytes are swapped.
// Two check words.
class CSecurityCRC16 : public CSecurityCode<CSecurityCRC16, CSecurityPolynomial> {
public:
    CSecurityCRC16();
    explicit CSecurityCRC16(const SecuritySettings& s) : CSecurityCRC16() { Configure(s); }
    void Configure(const SecuritySettings& s) override;
    BOOL ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) override;
    // Shifts `bits` bits of data into the register (bit order and step are the
    // class's own). Used by protocols whose frame words have varying widths.
    virtual void UpdateCrcBits(DWORD data, WORD& reg, int bits) const;

    BOOL GetHighFirst() const { return m_highFirst; }

protected:
    // A code built on the CRC-16 register with its own width and polynomial.
    CSecurityCRC16(int width, LONG defaultPoly);
    void PolynomialChanged() override;
    // The common CRC-16 ending: byte order, then invert, reverse, the width.
    DWORD FinishCrc(int direction, WORD reg) const;

    BOOL m_highFirst = 1;
    std::array<WORD, 256> m_table{};
};

// 16-bit CRC with a left-shifting register fed least significant bit first
// (the HDLC/X.25 arrangement when "poly" is 0x1021). The 0x100000 option does
// not apply.
class CSecurityCRC16_SDLC : public CSecurityCode<CSecurityCRC16_SDLC, CSecurityCRC16> {
public:
    CSecurityCRC16_SDLC();
    explicit CSecurityCRC16_SDLC(const SecuritySettings& s) : CSecurityCRC16_SDLC() { Configure(s); }
    BOOL ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) override;
    void UpdateCrcBits(DWORD data, WORD& reg, int bits) const override;

protected:
    void PolynomialChanged() override;
};

// Augmented left-shifting CRC-16: the register is fed 0xA8, the low bytes of
// the words, then two zero bytes, each most significant bit first.
class CSecurityCRC16_SCADAPAC5 : public CSecurityCode<CSecurityCRC16_SCADAPAC5, CSecurityCRC16> {
public:
    CSecurityCRC16_SCADAPAC5();
    explicit CSecurityCRC16_SCADAPAC5(const SecuritySettings& s) : CSecurityCRC16_SCADAPAC5() { Configure(s); }
    BOOL ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) override;
    void UpdateCrcBits(DWORD data, WORD& reg, int bits) const override;

protected:
    void PolynomialChanged() override;
};

// 7-bit block check of the TRW line formats: 9 bits of each word (bits 8-0) for
// direction 0, 8 bits (7-0) for direction 1, most significant first, through
// an 8-bit register. "poly" default 0x44.
class CSecurityTRW : public CSecurityCode<CSecurityTRW, CSecurityCRC16> {
public:
    CSecurityTRW();
    explicit CSecurityTRW(const SecuritySettings& s) : CSecurityTRW() { Configure(s); }
    BOOL ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) override;
    void UpdateCrcBits(DWORD data, WORD& reg, int bits) const override;

protected:
    void PolynomialChanged() override;
    // The step is linear: the register after eight bits is the effect of eight
    // zero bits on the old register XOR the effect of the data byte.
    std::array<BYTE, 256> m_shift{};
    std::array<BYTE, 256> m_data{};
};

// 8-bit CRC, right-rotating register, data least significant bit first.
// "poly" default 0x59. One check word.
class CSecurityCRC8 : public CSecurityCode<CSecurityCRC8, CSecurityPolynomial> {
public:
    CSecurityCRC8();
    explicit CSecurityCRC8(const SecuritySettings& s) : CSecurityCRC8() { Configure(s); }
    BOOL ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) override;

protected:
    void PolynomialChanged() override;
    std::array<BYTE, 256> m_table{};
};

// 8-bit BCH, left-rotating register, data most significant bit first.
// "poly" default 0x59. One check word.
class CSecurityBCH8 : public CSecurityCode<CSecurityBCH8, CSecurityPolynomial> {
public:
    CSecurityBCH8();
    explicit CSecurityBCH8(const SecuritySettings& s) : CSecurityBCH8() { Configure(s); }
    BOOL ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) override;

protected:
    void PolynomialChanged() override;
    std::array<BYTE, 256> m_table{};
};

// 4-bit BCH over 5-bit symbols: each word as a 1 bit and its low 4 bits, then a
// closing symbol 10000. "poly" default 0x0D. The register starts at 8 instead of
// "security_init" for direction 1 when the range starts at word 0.
class CSecurityBCH4 : public CSecurityCode<CSecurityBCH4, CSecurityPolynomial> {
public:
    CSecurityBCH4();
    explicit CSecurityBCH4(const SecuritySettings& s) : CSecurityBCH4() { Configure(s); }
    BOOL ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) override;

protected:
    void PolynomialChanged() override;
    // Register after five steps from reg with zero data, and the part a symbol
    // adds; the two XORed give the register after the symbol.
    std::array<BYTE, 256> m_shift{};
    std::array<BYTE, 32> m_symbol{};
};

// BCH(31,26) word check: five check bits (bits 0-4) over the data bits 5-30,
// generator x^5 + x^2 + 1. The short form covers only bits 5-14.
class CSecurityBCH : public CSecurityCode<CSecurityBCH> {
public:
    CSecurityBCH() : CSecurityCode(0, 5) {}
    explicit CSecurityBCH(const SecuritySettings& s) : CSecurityBCH() { Configure(s); }
    DWORD ComputeWordCheck(DWORD word, BOOL shortForm, int direction) override;
};

// Word check of the ACS 3000 line: five check bits in bits 1-5 of a 32-bit
// word from a 16-bit right-shifting register. "poly" default 0x14.
class CSecurityACS3000 : public CSecurityCode<CSecurityACS3000, CSecurityPolynomial> {
public:
    CSecurityACS3000();
    explicit CSecurityACS3000(const SecuritySettings& s) : CSecurityACS3000() { Configure(s); }
    DWORD ComputeWordCheck(DWORD word, BOOL shortForm, int direction) override;

protected:
    void PolynomialChanged() override;
    std::array<WORD, 256> m_table{};
};

// Hamming code of a 16-bit word: eleven data bits (mask 0xFEE8), check bits
// 0x100, 0x10, 0x04, 0x02 and the overall parity in bit 0. A word is valid when
// Encode gives it back unchanged.
class CSecurityHamming : public CSecurityCode<CSecurityHamming> {
public:
    CSecurityHamming() : CSecurityCode(0, 5) {}
    WORD Encode(WORD word) const;
};

// Check of the TRW DS-850: the complemented 4-bit XOR of the words' low
// nibbles in the low half, the odd-parity bits of the last four words in the
// high half. Two check words (4-bit characters).
class CSecurityTRW850 : public CSecurityCode<CSecurityTRW850> {
public:
    CSecurityTRW850() : CSecurityCode(2, 8) {}
    explicit CSecurityTRW850(const SecuritySettings& s) : CSecurityTRW850() { Configure(s); }
    BOOL ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) override;
};

// SPA-bus checksum: XOR of the characters except CR, LF and "&", sent as two
// upper-case hexadecimal characters, high nibble first (its character in bits
// 0-7). No invert or reverse step.
class CSecuritySPAbus : public CSecurityCode<CSecuritySPAbus> {
public:
    CSecuritySPAbus() : CSecurityCode(2, 16) {}
    explicit CSecuritySPAbus(const SecuritySettings& s) : CSecuritySPAbus() { Configure(s); }
    BOOL ComputeRangeCheck(std::span<const INT> words, int from, int to, int direction, DWORD& out) override;
};
