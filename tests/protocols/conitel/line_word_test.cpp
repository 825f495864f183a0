// The shared 32-bit line word: the lead-bit hunt, reading exactly the bits
// of a word, the bits the framing asks for, the BCH check held against a
// bit-by-bit BCH, and protocol words placed in the line word.
#include "protocols/conitel/line_word.h"

#include <gtest/gtest.h>

#include "engine/checkcode/security.h"
#include "tests/support/bit_stream_line.h"
#include "tests/support/check_codes.h"

using namespace kxtest;

namespace {

// The BCH(31,26) check of 26 information bits, generator x^5 + x^2 + 1.
DWORD Bch(DWORD info) { return BitwiseCrc(CrcModel{5, 0x05, 0, false, false, 0}, {info}, 26); }

void Msb(BitStreamLine& line, DWORD v, int n) {
    for (int i = n - 1; i >= 0; --i) line.Lsb((v >> i) & 1, 1);
}

}  // namespace

TEST(LineWord, CheckBitsAreTheBchOfBits30To5) {
    CSecurityBCH bch;
    for (DWORD info : {0x0000000u, 0x3FFFFFFu, 0x2A5C3F1u, 0x0000001u, 0x2000000u}) {
        SCOPED_TRACE(testing::Message() << std::hex << info);
        for (DWORD lead : {0u, 0x80000000u}) {
            const DWORD code = line_word::WithCheck(&bch, lead | (info << 5) | 0x1F, 0);
            EXPECT_EQ(code & 0x80000000u, lead);  // bit 31 is not the check's
            EXPECT_EQ((code >> 5) & 0x3FFFFFF, info);
            EXPECT_EQ(code & 0x1F, Bch(info));
            EXPECT_TRUE(line_word::CheckHolds(&bch, code, 0));
            for (DWORD flip : {1u, 0x20u, 0x40000000u}) EXPECT_FALSE(line_word::CheckHolds(&bch, code ^ flip, 0));
        }
    }
}

// A word is its lead bit and 31 bits: a word that ends the stream is read
// without waiting for a bit after it; idle bits before the lead bit pass
// up to the allowance, one more is a framing error.
TEST(LineWord, ReadsTheLeadBitAndExactlyTheWordsBits) {
    struct Case {
        int leadBit, maxIdle, idle;
        FrameStatus status;
        UINT cursor;  // after the read
    };
    const Case cases[] = {
        {0, 0, 0, FS_COMPLETE, 32}, {0, 0, 1, FS_ERROR, 1},       {0, 8, 8, FS_COMPLETE, 40},
        {0, 8, 9, FS_ERROR, 9},     {1, 64, 64, FS_COMPLETE, 96}, {1, 64, 65, FS_ERROR, 65},
    };
    const DWORD code = 0x5A5A5A5Au & 0x7FFFFFFFu;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.leadBit << " " << c.maxIdle << " " << c.idle);
        BitStreamLine line;
        for (int i = 0; i < c.idle; ++i) line.Lsb(c.leadBit ? 0 : 1, 1);
        Msb(line, static_cast<DWORD>(c.leadBit), 1);
        Msb(line, code, 31);
        if (c.status == FS_COMPLETE) {
            ASSERT_EQ(line.Size() % 8, 0u);
        }  // nothing after the word
        FrameState frame = line.Received();
        UINT cursor = 0;
        DWORD raw = 0;
        EXPECT_EQ(line_word::ReadLineWord(frame, cursor, {c.leadBit, c.maxIdle}, raw), c.status);
        EXPECT_EQ(cursor, c.cursor);
        if (c.status == FS_COMPLETE) {
            EXPECT_EQ(raw, (static_cast<DWORD>(c.leadBit) << 31) | code);
        }
    }
    // A word cut short leaves the cursor where it was.
    BitStreamLine cut;
    Msb(cut, 0, 1);
    Msb(cut, code >> 8, 23);
    FrameState frame = cut.Received();
    UINT cursor = 0;
    DWORD raw = 0;
    EXPECT_EQ(line_word::ReadLineWord(frame, cursor, {0, 0}, raw), FS_UNKNOWN);
    EXPECT_EQ(cursor, 0u);
}

TEST(LineWord, WrittenWordsReadBack) {
    CQorBitArray bits;
    UINT position = 0;
    const DWORD words[] = {0x12345678u & 0x7FFFFFFFu, 0x00000001u, 0x7FFFFFFFu};
    for (DWORD w : words) ASSERT_TRUE(line_word::WriteLineWord(bits, position, w));
    EXPECT_EQ(position, 96u);
    bits.ReverseBitOrder();  // as the adapter sends them: the first line bit at the top
    BitStreamLine line;
    line.Transmitted(bits);
    FrameState frame = line.Received();
    UINT cursor = 0;
    for (DWORD w : words) {
        DWORD raw = 0;
        ASSERT_EQ(line_word::ReadLineWord(frame, cursor, {0, 0}, raw), FS_COMPLETE);
        EXPECT_EQ(raw, w);
    }
}

TEST(LineWord, FramingAsksForWholeLineWordsOnly) {
    struct Case {
        UINT cursor;
        LONGLONG wanted, stored;
        int bits;
    };
    const Case cases[] = {
        {0, 2, 0, 32},    // one line word
        {0, 3, 0, 64},    // an odd count still needs the line word that holds the last
        {32, 3, 2, 64},   // one word missing: one line word more
        {64, 4, 4, 96},   // all there: one line word more
        {40, 6, 2, 104},  // two line words from wherever the cursor is
    };
    for (const Case& c : cases) EXPECT_EQ(line_word::NeededBits(c.cursor, c.wanted, c.stored, 2), c.bits);
}

TEST(LineWord, IdleAllowanceInWholeOctets) {
    EXPECT_EQ(line_word::IdleBits(32, 833), 40);   // 1200 bit/s: 38 bits, rounded up
    EXPECT_EQ(line_word::IdleBits(32, 3333), 16);  // 300 bit/s: 9 bits
    EXPECT_EQ(line_word::IdleBits(32, 0), 32000);  // faster than 1 Mbit/s: no division by zero
    EXPECT_EQ(line_word::IdleBits(0, 833), 0);
}

TEST(LineWord, LayoutPlacesTheTwoWords) {
    const line_word::LineWordLayout layout{{19, 12}, {6, 12}};
    DWORD raw = 0x80000000u;
    raw = layout.first.Put(raw, 0xFA5);
    raw = layout.second.Put(raw, 0x1C3);
    EXPECT_EQ(raw, 0x80000000u | 0xFA5u << 19 | 0x1C3u << 6);
    EXPECT_EQ(layout.Data(raw), 0xFA5u | 0x1C3ull << 12);
    // Out-of-range bits of a value stay out of the neighbours.
    EXPECT_EQ(layout.first.Put(0, 0x1FFF), 0xFFFu << 19);

    // Fields run across words from the first word's top bit on.
    CBitAccumulator acc;
    line_word::UseMsbFirstFields(acc, 12);
    ULONGLONG field = 0;
    EXPECT_EQ(acc.GetBits(18, 0xABC, &field) & BA_NEED_UNIT, BA_NEED_UNIT);
    acc.GetBits(18, 0xDEF, &field);
    EXPECT_EQ(field, 0xABCDEFull >> 6);
}
