#include "engine/checkcode/security.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace {

using Factory = std::function<std::unique_ptr<CSecurity>(const SecuritySettings&)>;

template <class T>
Factory Make() {
    return [](const SecuritySettings& s) { return std::make_unique<T>(s); };
}

std::vector<INT> Words(std::string_view text) {
    std::vector<INT> w;
    for (unsigned char c : text) w.push_back(c);
    return w;
}

DWORD Check(CSecurity& sec, const std::vector<INT>& words, int direction = 0) {
    DWORD out = 0xDEADBEEF;
    EXPECT_EQ(sec.ComputeRangeCheck(words, 0, static_cast<int>(words.size()), direction, out), 1);
    return out;
}

SecuritySettings Settings(std::optional<LONG> poly = {}, std::optional<LONG> init = {}, std::optional<DWORD> flags = {},
                          std::optional<BOOL> highFirst = {}) {
    SecuritySettings s;
    s.poly = poly;
    s.initial = init;
    s.flags = flags;
    s.high_first = highFirst;
    return s;
}

const std::vector<INT> kDigits = Words("123456789");

// Range checks against published catalogue values and hand-computed vectors.
TEST(SecurityTest, RangeChecksGiveReferenceValues) {
    struct Case {
        const char* what;
        Factory make;
        SecuritySettings settings;
        std::vector<INT> words;
        int direction;
        DWORD expected;
    };
    const std::vector<Case> cases = {
        // CRC-16 (reflected): ARC and MODBUS check values.
        {"CRC16 init 0", Make<CSecurityCRC16>(), {}, kDigits, 0, 0xBB3D},
        {"CRC16 init 0xFFFF", Make<CSecurityCRC16>(), Settings({}, 65535), kDigits, 0, 0x4B37},
        {"CRC16 high byte first off", Make<CSecurityCRC16>(), Settings({}, {}, {}, 0), kDigits, 0, 0x3DBB},
        // Reversed data and check bytes with swapped bytes give the MSB-first
        // CRCs: UMTS (0x8005) and XMODEM (0x1021).
        {"CRC16 as UMTS", Make<CSecurityCRC16>(), Settings({}, {}, 0x1C0000, 0), kDigits, 0, 0xFEE8},
        {"CRC16 as XMODEM", Make<CSecurityCRC16>(), Settings(0x8408, {}, 0x1C0000, 0), kDigits, 1, 0x31C3},
        {"CRC16 as IBM-3740", Make<CSecurityCRC16>(), Settings(0x8408, 0xFFFF, 0x1C0000, 0), kDigits, 0, 0x29B1},
        // SDLC: X.25 and KERMIT.
        {"SDLC as X.25", Make<CSecurityCRC16_SDLC>(), Settings(0x1021, 0xFFFF, 0xC0300, 0), kDigits, 0, 0x906E},
        {"SDLC as KERMIT", Make<CSecurityCRC16_SDLC>(), Settings(0x1021, 0, 0xC0000, 0), kDigits, 1, 0x2189},
        {"SDLC plain register", Make<CSecurityCRC16_SDLC>(), Settings(0x1021, 0xFFFF), kDigits, 0, 0x89F6},
        // SCADAPAC: UMTS CRC of 0xA8 followed by the data (augmented form).
        {"SCADAPAC poly 0x8005", Make<CSecurityCRC16_SCADAPAC5>(), Settings(0x8005), kDigits, 0, 0x7649},
        {"SCADAPAC defaults", Make<CSecurityCRC16_SCADAPAC5>(), {}, kDigits, 0, 0x1B27},
        {"SCADAPAC init", Make<CSecurityCRC16_SCADAPAC5>(), Settings({}, 0x1234), kDigits, 0, 0x7590},
        // CRC-8: WCDMA with the default polynomial, MAXIM-DOW and ROHC.
        {"CRC8 default", Make<CSecurityCRC8>(), {}, kDigits, 0, 0x25},
        {"CRC8 as MAXIM-DOW", Make<CSecurityCRC8>(), Settings(0x0C), kDigits, 0, 0xA1},
        {"CRC8 as ROHC", Make<CSecurityCRC8>(), Settings(0x60, 0xFF), kDigits, 0, 0xD0},
        {"CRC8 init", Make<CSecurityCRC8>(), Settings({}, 0x5A), kDigits, 0, 0x64},
        // BCH-8, worked by hand for single bytes.
        {"BCH8 0x01", Make<CSecurityBCH8>(), {}, {0x01}, 0, 0x58},
        {"BCH8 0x80", Make<CSecurityBCH8>(), {}, {0x80}, 0, 0xD0},
        {"BCH8 digits", Make<CSecurityBCH8>(), {}, kDigits, 0, 0xA8},
        {"BCH8 init", Make<CSecurityBCH8>(), Settings({}, 0x5A), kDigits, 0, 0x10},
        // BCH-4: the closing symbol alone gives 0x1D, kept to four bits.
        {"BCH4 empty", Make<CSecurityBCH4>(), {}, {}, 0, 0xD},
        {"BCH4 words", Make<CSecurityBCH4>(), {}, {1, 2, 3}, 0, 0x9},
        {"BCH4 response starts at 8", Make<CSecurityBCH4>(), Settings({}, 5), {1, 2, 3}, 1, 0xD},
        {"BCH4 only low nibble", Make<CSecurityBCH4>(), {}, {0xF1, 0x12, 0x73}, 0, 0x9},
        // TRW: 9 bits a word for requests, 8 for responses.
        {"TRW one bit", Make<CSecurityTRW>(), {}, {1}, 0, 0x45},
        {"TRW request", Make<CSecurityTRW>(), {}, {0x1FF, 0x001, 0x155}, 0, 0x0E},
        {"TRW response", Make<CSecurityTRW>(), {}, {0x1FF, 0x001, 0x155}, 1, 0x58},
        {"TRW init", Make<CSecurityTRW>(), Settings({}, 0x33), {0x1FF, 0x001, 0x155}, 0, 0x73},
        // TRW DS-850: three words set the leading parity bit.
        {"TRW850 three words", Make<CSecurityTRW850>(), {}, {1, 2, 3}, 0, 0x9F},
        {"TRW850 four words", Make<CSecurityTRW850>(), {}, {1, 2, 3, 4}, 0, 0x2B},
        // LRC, LPC and the Modbus ASCII LRC use the low byte of each word.
        {"LRC", Make<CSecurityLRC>(), {}, {0x01, 0x03, 0x1F0}, 0, 0xF2},
        {"LRC init", Make<CSecurityLRC>(), Settings({}, 0x1FF), {0x01, 0x03}, 0, 0xFD},
        {"LPC wraps", Make<CSecurityLPC>(), {}, {0x01, 0x03, 0xFF}, 0, 0x03},
        {"LPC init", Make<CSecurityLPC>(), Settings({}, 0x10), {0x01, 0x03}, 0, 0x14},
        {"LPC Modbus", Make<CSecurityLPCMODBUS>(), {}, {0x01, 0x03}, 0, 0xFC},
        {"LPC Modbus read request", Make<CSecurityLPCMODBUS>(), {}, {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}, 0, 0x7E},
        {"LPC Modbus zero sum", Make<CSecurityLPCMODBUS>(), {}, {0x80, 0x80}, 0, 0x00},
        // SPA-bus: hex digits of the XOR, high nibble's digit in the low byte.
        {"SPA-bus", Make<CSecuritySPAbus>(), {}, Words("AB"), 0, 0x3330},
        {"SPA-bus skips CR LF &", Make<CSecuritySPAbus>(), {}, Words("\rA&\nB&"), 0, 0x3330},
        {"SPA-bus init", Make<CSecuritySPAbus>(), Settings({}, 0xF0), Words("AB"), 0, 0x3346},
    };
    for (const auto& c : cases) {
        auto sec = c.make(c.settings);
        EXPECT_EQ(Check(*sec, c.words, c.direction), c.expected) << c.what;
    }
}

// The invert and reverse options act per direction and only in the direction
// they name; the SPA-bus check has no such step.
TEST(SecurityTest, InvertAndReverseOptionsPerDirection) {
    auto reverseBytes = [](DWORD v) {
        DWORD r = 0;
        for (int s = 0; s < 32; s += 8) r |= static_cast<DWORD>(ReverseBits8(BYTE(v >> s))) << s;
        return r;
    };
    struct Code {
        const char* what;
        Factory make;
        DWORD mask;
        bool negate;  // the Modbus LRC negates after the options
    };
    const std::vector<Code> codes = {
        {"LRC", Make<CSecurityLRC>(), 0xFF, false},
        {"LPC", Make<CSecurityLPC>(), 0xFF, false},
        {"LPC Modbus", Make<CSecurityLPCMODBUS>(), 0xFF, true},
        {"CRC16", Make<CSecurityCRC16>(), 0xFFFF, false},
        {"SDLC", Make<CSecurityCRC16_SDLC>(), 0xFFFF, false},
        {"SCADAPAC", Make<CSecurityCRC16_SCADAPAC5>(), 0xFFFF, false},
        {"CRC8", Make<CSecurityCRC8>(), 0xFF, false},
        {"BCH8", Make<CSecurityBCH8>(), 0xFF, false},
        {"TRW850", Make<CSecurityTRW850>(), 0xFF, false},
    };
    struct Option {
        DWORD flags;
        int direction;
        bool invert, reverse;
    };
    const std::vector<Option> options =
        {
            {0x100, 0, true, false},   {0x100, 1, false, false},   {0x200, 1, true, false},
            {0x200, 0, false, false},  {0x40000, 0, false, true},  {0x40000, 1, false, false},
            {0x80000, 1, false, true}, {0x80000, 0, false, false}, {0xC0300, 0, true, true},
            {0xC0300, 1, true, true},  {0x300, 7, true, false},  // any direction but 1 is direction 0
        };
    const std::vector<INT> words = {0x05, 0x64, 0x0B, 0xC4, 0x01};
    for (const auto& code : codes) {
        auto plainSec = code.make({});
        DWORD plain = Check(*plainSec, words);
        if (code.negate) plain = (256 - plain) & 0xFF;  // back to the sum
        for (const auto& o : options) {
            auto sec = code.make(Settings({}, {}, o.flags));
            DWORD expected = plain;
            if (o.invert) expected = ~expected;
            if (o.reverse) expected = reverseBytes(expected);
            expected &= code.mask;
            if (code.negate) expected = (256 - expected) & 0xFF;
            EXPECT_EQ(Check(*sec, words, o.direction), expected)
                << code.what << " flags " << std::hex << o.flags << " direction " << o.direction;
        }
    }

    // Codes narrower than a byte keep their width after the options.
    struct Narrow {
        const char* what;
        Factory make;
        std::vector<INT> words;
        DWORD flags;
        int direction;
        DWORD expected;
    };
    const std::vector<Narrow> narrow = {
        {"TRW invert request", Make<CSecurityTRW>(), {0x1FF, 0x001, 0x155}, 0x100, 0, 0x71},
        {"TRW invert response", Make<CSecurityTRW>(), {0x1FF, 0x001, 0x155}, 0x200, 1, 0x27},
        {"TRW reverse request", Make<CSecurityTRW>(), {0x1FF, 0x001, 0x155}, 0x40000, 0, 0x71},
        {"TRW reverse response", Make<CSecurityTRW>(), {0x1FF, 0x001, 0x155}, 0x80000, 1, 0x1B},
        {"TRW reverse other direction", Make<CSecurityTRW>(), {0x1FF, 0x001, 0x155}, 0x80000, 0, 0x0E},
        {"BCH4 invert request", Make<CSecurityBCH4>(), {1, 2, 3}, 0x100, 0, 0x6},
        {"BCH4 invert response", Make<CSecurityBCH4>(), {1, 2, 3}, 0x200, 1, 0x2},
        {"BCH4 reverse request", Make<CSecurityBCH4>(), {1, 2, 3}, 0x40000, 0, 0xA},
        {"BCH4 reverse response", Make<CSecurityBCH4>(), {1, 2, 3}, 0x80000, 1, 0x8},
        {"SPA-bus ignores options", Make<CSecuritySPAbus>(), Words("AB"), 0xC0300, 1, 0x3330},
    };
    for (const auto& n : narrow) {
        auto sec = n.make(Settings({}, {}, n.flags));
        EXPECT_EQ(Check(*sec, n.words, n.direction), n.expected) << n.what;
    }
}

// The byte tables of the CRC-16 family agree with the classes' own bit steps,
// for any polynomial and with the data-reversal option.
TEST(SecurityTest, TablesAgreeWithBitSteps) {
    std::mt19937 rng(7);
    std::vector<INT> words(300);
    for (auto& w : words) w = static_cast<INT>(rng() & 0xFF);
    const LONG polys[] = {0xA001, 0x8408, 0x1021, 0xA6BC, 0x8005, 0xC9DA};
    for (LONG poly : polys) {
        for (DWORD flags : {0u, 0x100000u}) {
            SecuritySettings s = Settings(poly, 0x1D0F, flags);
            CSecurityCRC16 crc(s);
            CSecurityCRC16_SDLC sdlc(s);
            CSecurityCRC16_SCADAPAC5 scada(s);
            WORD r1 = 0x1D0F, r2 = 0x1D0F, r3 = 0x1D0F;
            scada.UpdateCrcBits(0xA8, r3, 8);
            for (INT w : words) {
                crc.UpdateCrcBits(static_cast<DWORD>(w), r1, 8);
                sdlc.UpdateCrcBits(static_cast<DWORD>(w), r2, 8);
                scada.UpdateCrcBits(static_cast<DWORD>(w), r3, 8);
            }
            scada.UpdateCrcBits(0, r3, 16);
            EXPECT_EQ(Check(crc, words), r1) << std::hex << poly << " " << flags;
            EXPECT_EQ(Check(sdlc, words), r2) << std::hex << poly << " " << flags;
            EXPECT_EQ(Check(scada, words), r3) << std::hex << poly << " " << flags;
        }
    }
    // The TRW check is its bit step over 9 (request) or 8 (response) bits.
    CSecurityTRW trw(Settings({}, 0x21));
    for (int direction : {0, 1}) {
        WORD reg = 0x21;
        for (INT w : words) trw.UpdateCrcBits(static_cast<DWORD>(w) | 0x100, reg, direction ? 8 : 9);
        std::vector<INT> wide(words);
        for (auto& w : wide) w |= 0x100;
        EXPECT_EQ(Check(trw, wide, direction), DWORD(reg & 0x7F)) << direction;
    }
}

// Settings: an absent key gives the class default, whatever was configured
// before; sizes are the number of check words a protocol appends.
TEST(SecurityTest, ConfigureAndSizes) {
    CSecurityCRC16 crc(Settings(0x8408, 0xFFFF, 0x300, 0));
    EXPECT_NE(Check(crc, kDigits), 0xBB3Du);
    crc.Configure({});
    EXPECT_EQ(Check(crc, kDigits), 0xBB3Du);
    EXPECT_EQ(crc.GetFlags(), 0u);
    EXPECT_EQ(crc.GetHighFirst(), 1);

    // The TRW check starts from the CRC-16 defaults but has its own polynomial.
    CSecurityTRW trw(Settings(0x12));
    EXPECT_EQ(trw.GetPolynomial(), 0x12);
    trw.Configure(Settings({}, 0));
    EXPECT_EQ(trw.GetPolynomial(), 0x44);
    EXPECT_EQ(Check(trw, {1}), 0x45u);

    CSecurityCRC8 crc8(Settings(0x0C));
    crc8.Configure({});
    EXPECT_EQ(Check(crc8, kDigits), 0x25u);  // tables follow the polynomial back

    struct Size {
        const char* what;
        std::unique_ptr<CSecurity> sec;
        int size;
    };
    Size sizes[] = {
        {"base", std::make_unique<CSecurity>(), 0},
        {"LRC", std::make_unique<CSecurityLRC>(), 1},
        {"LPC", std::make_unique<CSecurityLPC>(), 1},
        {"LPC Modbus", std::make_unique<CSecurityLPCMODBUS>(), 1},
        {"CRC16", std::make_unique<CSecurityCRC16>(), 2},
        {"SDLC", std::make_unique<CSecurityCRC16_SDLC>(), 2},
        {"SCADAPAC", std::make_unique<CSecurityCRC16_SCADAPAC5>(), 2},
        {"TRW", std::make_unique<CSecurityTRW>(), 2},
        {"CRC8", std::make_unique<CSecurityCRC8>(), 1},
        {"BCH8", std::make_unique<CSecurityBCH8>(), 1},
        {"BCH4", std::make_unique<CSecurityBCH4>(), 1},
        {"BCH", std::make_unique<CSecurityBCH>(), 0},
        {"ACS3000", std::make_unique<CSecurityACS3000>(), 1},
        {"Hamming", std::make_unique<CSecurityHamming>(), 0},
        {"TRW850", std::make_unique<CSecurityTRW850>(), 2},
        {"SPA-bus", std::make_unique<CSecuritySPAbus>(), 2},
    };
    for (const auto& s : sizes) EXPECT_EQ(s.sec->GetSize(), s.size) << s.what;
}

// A copy of a protocol object copies its check-code object through Clone: the
// copy must keep the class (no slicing to a base) and the configured settings.
TEST(SecurityTest, CloneKeepsClassAndSettings) {
    const SecuritySettings s = Settings(0x1D, 0x5A, 0x40200, 0);
    std::unique_ptr<CSecurity> all[] = {
        std::make_unique<CSecurity>(s),
        std::make_unique<CSecurityLRC>(s),
        std::make_unique<CSecurityLPC>(s),
        std::make_unique<CSecurityLPCMODBUS>(s),
        std::make_unique<CSecurityCRC16>(s),
        std::make_unique<CSecurityCRC16_SDLC>(s),
        std::make_unique<CSecurityCRC16_SCADAPAC5>(s),
        std::make_unique<CSecurityTRW>(s),
        std::make_unique<CSecurityCRC8>(s),
        std::make_unique<CSecurityBCH8>(s),
        std::make_unique<CSecurityBCH4>(s),
        std::make_unique<CSecurityBCH>(s),
        std::make_unique<CSecurityACS3000>(s),
        std::make_unique<CSecurityHamming>(),
        std::make_unique<CSecurityTRW850>(s),
        std::make_unique<CSecuritySPAbus>(s),
    };
    for (const auto& original : all) {
        const std::unique_ptr<CSecurity> copy = original->Clone();
        const CSecurity& a = *original;
        const CSecurity& b = *copy;
        ASSERT_EQ(typeid(a), typeid(b)) << typeid(a).name();
        for (int direction : {0, 1}) {
            DWORD x = 1, y = 2;
            const BOOL computed = original->ComputeRangeCheck(kDigits, 0, 9, direction, x);
            EXPECT_EQ(copy->ComputeRangeCheck(kDigits, 0, 9, direction, y), computed);
            if (computed) {
                EXPECT_EQ(x, y) << typeid(a).name();
            }
            EXPECT_EQ(original->ComputeWordCheck(0x12345678, 0, direction),
                      copy->ComputeWordCheck(0x12345678, 0, direction))
                << typeid(a).name();
        }
    }
}

// The width a code reports is the width of its check values: the invert
// option flips exactly that many bits of a range check, and exactly the check
// bits of a word check.
TEST(SecurityTest, WidthIsWhatTheInvertOptionFlips) {
    struct Code {
        const char* what;
        Factory make;
        int width;
    };
    const std::vector<Code> rangeCodes = {
        {"LRC", Make<CSecurityLRC>(), 8},
        {"LPC", Make<CSecurityLPC>(), 8},
        {"CRC16", Make<CSecurityCRC16>(), 16},
        {"SDLC", Make<CSecurityCRC16_SDLC>(), 16},
        {"SCADAPAC", Make<CSecurityCRC16_SCADAPAC5>(), 16},
        {"TRW", Make<CSecurityTRW>(), 7},
        {"CRC8", Make<CSecurityCRC8>(), 8},
        {"BCH8", Make<CSecurityBCH8>(), 8},
        {"BCH4", Make<CSecurityBCH4>(), 4},
        {"TRW850", Make<CSecurityTRW850>(), 8},
    };
    for (const auto& code : rangeCodes) {
        auto plain = code.make({});
        auto inverted = code.make(Settings({}, {}, 0x100));
        EXPECT_EQ(plain->GetWidth(), code.width) << code.what;
        EXPECT_EQ(Check(*plain, kDigits) ^ Check(*inverted, kDigits), (DWORD{1} << code.width) - 1) << code.what;
    }

    struct WordCode {
        const char* what;
        Factory make;
        DWORD checkBits;
    };
    const std::vector<WordCode> wordCodes = {
        {"BCH", Make<CSecurityBCH>(), 0x1F},
        {"ACS3000", Make<CSecurityACS3000>(), 0x3E},
    };
    for (const auto& code : wordCodes) {
        auto plain = code.make({});
        auto inverted = code.make(Settings({}, {}, 0x100));
        EXPECT_EQ(plain->GetWidth(), 5) << code.what;
        for (DWORD word : {0x12345678u, 0xFFFFFFFFu, 0u})
            EXPECT_EQ(plain->ComputeWordCheck(word, FALSE, 0) ^ inverted->ComputeWordCheck(word, FALSE, 0),
                      code.checkBits)
                << code.what << " " << std::hex << word;
    }
}

// Ranges: only words[from] .. words[to - 1] count; a range reaching outside the
// list is cut to it; the base class has no range check and leaves out alone.
TEST(SecurityTest, RangeBounds) {
    const std::vector<INT> frame = {0x3A, 0x01, 0x03, 0x0D};
    CSecurityLPCMODBUS lrc;
    DWORD out = 0;
    ASSERT_EQ(lrc.ComputeRangeCheck(frame, 1, 3, 0, out), 1);
    EXPECT_EQ(out, 0xFCu);
    ASSERT_EQ(lrc.ComputeRangeCheck(frame, -5, 100, 0, out), 1);
    EXPECT_EQ(out, (256 - (0x3A + 0x01 + 0x03 + 0x0D)) & 0xFFu);

    CSecurityLRC empty(Settings({}, 0x5A));
    for (auto [from, to] : {std::pair{2, 2}, {3, 1}, {10, 20}, {-3, -1}}) {
        ASSERT_EQ(empty.ComputeRangeCheck(frame, from, to, 0, out), 1);
        EXPECT_EQ(out, 0x5Au) << from << ".." << to;
    }
    CSecurityCRC16 crc;
    ASSERT_EQ(crc.ComputeRangeCheck({}, 0, 5, 0, out), 1);
    EXPECT_EQ(out, 0u);

    CSecurity none;
    out = 0x1234;
    EXPECT_EQ(none.ComputeRangeCheck(frame, 0, 4, 0, out), 0);
    EXPECT_EQ(out, 0x1234u);
    EXPECT_EQ(none.ComputeWordCheck(0x12345678, FALSE, 0), 0u);

    // BCH4 response from word 0 starts at 8; from a later word at the setting.
    CSecurityBCH4 bch4(Settings({}, 5));
    const std::vector<INT> padded = {9, 1, 2, 3};
    ASSERT_EQ(bch4.ComputeRangeCheck(padded, 1, 4, 1, out), 1);
    DWORD fromLater = out;
    CSecurityBCH4 fromEight(Settings({}, 8));
    ASSERT_EQ(fromEight.ComputeRangeCheck(padded, 1, 4, 1, out), 1);
    EXPECT_NE(fromLater, out);
    EXPECT_EQ(Check(bch4, {1, 2, 3}, 1), out);
}

// x^5 + x^2 + 1 divides every BCH(31,26) code word, long or short form.
bool DividesBch(DWORD codeword) {
    for (int bit = 31; bit >= 5; --bit)
        if (codeword & (1u << bit)) codeword ^= 0x25u << (bit - 5);
    return codeword == 0;
}

TEST(SecurityTest, Bch31WordCheck) {
    CSecurityBCH bch;
    std::mt19937 rng(31);
    for (int i = 0; i < 5000; ++i) {
        const DWORD word = rng() & 0x7FFFFFE0;
        const DWORD coded = bch.ComputeWordCheck(word, FALSE, 0);
        EXPECT_EQ(coded & ~0x1Fu, word);
        ASSERT_TRUE(DividesBch(coded)) << std::hex << word;
        const DWORD shortWord = word & 0x7FE0;
        ASSERT_TRUE(DividesBch(bch.ComputeWordCheck(shortWord, TRUE, 0))) << std::hex << shortWord;
    }
    // The remainder of x^9 is x^4 + x^3 + x (0x1A): bits 10-14 = 10000, then
    // T[0x1A] = 0x1D.
    EXPECT_EQ(bch.ComputeWordCheck(0x4000, TRUE, 0), 0x401Du);
    // The short form ignores bits 15-30; the long form does not.
    EXPECT_EQ(bch.ComputeWordCheck(0x7FFF8000 | 0x4000, TRUE, 0), 0x7FFFC01Du);
    EXPECT_NE(bch.ComputeWordCheck(0x7FFF8000 | 0x4000, FALSE, 0) & 0x1F, 0x1Du);
    // Old check bits are replaced, bit 31 is kept.
    EXPECT_EQ(bch.ComputeWordCheck(0x8000401F, TRUE, 0), 0x8000401Du);

    CSecurityBCH inverted(Settings({}, {}, 0x100));
    EXPECT_EQ(inverted.ComputeWordCheck(0x4000, TRUE, 0), 0x4002u);
    EXPECT_EQ(inverted.ComputeWordCheck(0x4000, TRUE, 1), 0x401Du);
    CSecurityBCH invertedResponse(Settings({}, {}, 0x200));
    EXPECT_EQ(invertedResponse.ComputeWordCheck(0x4000, TRUE, 1), 0x4002u);
    EXPECT_EQ(invertedResponse.ComputeWordCheck(0x4000, TRUE, 0), 0x401Du);
}

TEST(SecurityTest, Acs3000WordCheck) {
    struct Case {
        SecuritySettings settings;
        DWORD word;
        int direction;
        DWORD expected;
    };
    const Case cases[] = {
        {{}, 0x12345678, 0, 0x12345644},
        {{}, 0x12345678, 1, 0x12345644},
        {Settings({}, {}, 0x200), 0x12345678, 1, 0x1234567A},  // five check bits complemented
        {Settings({}, {}, 0x200), 0x12345678, 0, 0x12345644},
        {Settings({}, {}, 0x40000), 0x12345678, 0, 0x12345640},
        {Settings({}, {}, 0x40000), 0x12345678, 1, 0x12345644},
        {Settings({}, 0xBEEF), 0x12345678, 0, 0x12345664},
        {{}, 0xFFFFFFFF, 0, 0xFFFFFFFE},  // bit 0 is always 0
        {{}, 0x00000040, 0, 0x00000052},
    };
    for (const auto& c : cases) {
        CSecurityACS3000 acs(c.settings);
        EXPECT_EQ(acs.ComputeWordCheck(c.word, FALSE, c.direction), c.expected) << std::hex << c.word;
    }
}

TEST(SecurityTest, HammingDetectsEveryOneAndTwoBitError) {
    CSecurityHamming ham;
    EXPECT_EQ(ham.Encode(0x0000), 0x0101);
    EXPECT_EQ(ham.Encode(0xFEE8), 0xFEFE);
    EXPECT_EQ(ham.Encode(0x8000), 0x8016);
    EXPECT_EQ(ham.Encode(0x0008), 0x010E);
    EXPECT_EQ(ham.Encode(0x0117), 0x0101);  // check bits of the input are ignored

    // Every pattern of the eleven data bits gives a code word that encodes to
    // itself, and every one- or two-bit change of it is caught.
    int codewords = 0;
    for (DWORD data = 0; data < 0x10000; ++data) {
        if (data & ~0xFEE8u) continue;
        ++codewords;
        const WORD cw = ham.Encode(static_cast<WORD>(data));
        ASSERT_EQ(ham.Encode(cw), cw);
        for (int a = 0; a < 16; ++a) {
            for (int b = a; b < 16; ++b) {
                const WORD bad = static_cast<WORD>(cw ^ (1u << a) ^ (a == b ? 0 : 1u << b));
                ASSERT_NE(ham.Encode(bad), bad) << std::hex << cw << " bits " << a << "," << b;
            }
        }
    }
    EXPECT_EQ(codewords, 2048);
}

}  // namespace
