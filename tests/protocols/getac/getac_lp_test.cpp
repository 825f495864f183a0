// GETAC 7020 LP on raw line bits: words of parity-protected 5-bit groups and
// their longitudinal check, found after an idle line of ones by their own
// sync hunt; BCD digit groups, the digital status layout, and every template
// written as line bits and read back.
#include <gtest/gtest.h>

#include <bit>

#include "protocols/getac/protocol_getac_lp.h"
#include "tests/support/bit_stream_line.h"

using namespace kxtest;

namespace {

using L = CProtocolGetacLP;

// A word as the protocol sends it: the start bit 1, the groups, a 0 stop bit.
void Word(BitStreamLine& line, DWORD data, int direction, DWORD flip = 0) {
    line.Lsb(1, 1);
    line.Lsb(L::LineGroups(data, direction) ^ flip, L::kWordBits);
    line.Lsb(0, 1);
}

struct Read {
    FrameStatus status;
    ULONGLONG raw, data;
    DWORD flags;
    UINT cursor;
};

Read Extract(CProtocol& p, const BitStreamLine& bits, int direction) {
    FrameState frame = bits.Received();
    Read r{};
    DWORD state = 0;
    r.status = p.ExtractCharacter(frame, r.cursor, direction, r.raw, r.data, r.flags, state, FALSE);
    return r;
}

}  // namespace

// Each group is five data bits and a parity bit, odd for group 0 of a
// response and groups 1-4 of a request; the fifth group complements the
// exclusive-or of the other four.
TEST(GetacLp, WordGroupsAndTheirChecks) {
    ProtocolLine line(L::kProtocolId);
    ASSERT_TRUE(line.loaded);
    L& p = *line.As<L>();
    for (DWORD data : {0x00000u, 0xFFFFFu, 0x12345u, 0xA5A5Au}) {
        for (int direction : {0, 1}) {
            SCOPED_TRACE(testing::Message() << std::hex << data << " " << direction);
            const DWORD groups = L::LineGroups(data, direction);
            DWORD sum = 0;
            for (int g = 0; g < L::kGroups; ++g) {
                const DWORD bits = (groups >> (6 * g)) & 0x3F;
                const bool odd = (direction == 0) != (g == 0);
                EXPECT_EQ(std::popcount(bits) & 1, odd ? 1 : 0) << g;
                if (g < 4) {
                    EXPECT_EQ(bits & 0x1F, (data >> (5 * g)) & 0x1F);
                }
                sum ^= bits & 0x1F;
            }
            EXPECT_EQ(sum, 0x1Fu);
            BitStreamLine bits;
            Word(bits, data, direction);
            bits.Lsb(0, 8);
            const Read r = Extract(p, bits, direction);
            EXPECT_EQ(r.status, FS_COMPLETE);
            EXPECT_EQ(r.data, data);
            EXPECT_EQ(r.flags, 0u);
            EXPECT_EQ(r.cursor, 32u);
        }
    }
}

// A flipped data bit breaks its group's parity and the longitudinal check;
// the raw text names what failed.
TEST(GetacLp, DamagedWordsAreMarked) {
    ProtocolLine line(L::kProtocolId);
    L& p = *line.As<L>();
    struct Case {
        DWORD flip;
        DWORD flags;
        const char* prefix;
    };
    const Case cases[] = {
        {0, 0, ""},
        {1u << 7, L::kParityError | L::kLpcError, "LPC Error: Parity Error: "},  // a data bit of group 1
        {1u << 7 | 1u << 11, L::kLpcError, "LPC Error: "},                       // and its parity bit
        {1u << 11, L::kParityError, "Parity Error: "},                           // the parity bit alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        BitStreamLine bits;
        Word(bits, 0x12345, 0, c.flip);
        bits.Lsb(0, 8);
        const Read r = Extract(p, bits, 0);
        EXPECT_EQ(r.status, FS_COMPLETE);
        EXPECT_EQ(r.flags, c.flags);
        CKTMessage message;
        message.AddSpan(static_cast<int>(r.raw), 0, static_cast<int>(r.flags), -1, 0, FALSE);
        CString text;
        p.FormatRawCharacter(text, message, 0);
        CString groups;
        for (int g = 4; g >= 0; --g) {
            CString part;
            p.FormatRawValue(part, (r.raw >> (6 * g)) & 0x3F, 6);
            groups += (g == 4 ? "" : " ") + part;
        }
        EXPECT_EQ(text, CString(c.prefix) + groups);
    }
    // A 1 stop bit is a framing fault.
    BitStreamLine stop;
    stop.Lsb(1, 1);
    stop.Lsb(L::LineGroups(0x12345, 0), L::kWordBits);
    stop.Lsb(1, 1);
    stop.Lsb(0, 8);
    EXPECT_EQ(Extract(p, stop, 0).flags, L::kFrameError);
    // A word whose start bit reads 0 ends the frame without a character, an
    // all-ones word (the idle line) too, and a cut word waits for more bits.
    BitStreamLine zero, ones;
    zero.Lsb(0, 40);
    ones.Ones(40);
    EXPECT_EQ(Extract(p, zero, 0).status, FS_ERROR);
    EXPECT_EQ(Extract(p, ones, 0).status, FS_ERROR);
    FrameState partial(16);
    UINT at = 0;
    partial.WriteBitsLsbFirst(0xFF, &at, 8, 0);
    partial.WriteBitsLsbFirst(0xFF, &at, 8, 0);
    UINT cursor = 0;
    ULONGLONG raw = 0, data = 0;
    DWORD flags = 0, state = 0;
    EXPECT_EQ(p.ExtractCharacter(partial, cursor, 0, raw, data, flags, state, FALSE), FS_UNKNOWN);
}

// BCD digits are 5-bit groups of 10h plus the digit, the most significant
// digit lowest.
TEST(GetacLp, BcdDigitGroups) {
    ProtocolLine line(L::kProtocolId);
    L& p = *line.As<L>();
    EXPECT_EQ(p.BinaryToBcd(47, 2), 0x14u | 0x17u << 5);
    EXPECT_EQ(p.BcdToBinary(0x14u | 0x17u << 5, 2), 47u);
    for (ULONGLONG n : {0ull, 7ull, 1234ull, 9999ull}) EXPECT_EQ(p.BcdToBinary(p.BinaryToBcd(n, 4), 4), n);
}

// Ten digital points per status word, at its bits 0, 5-7, 10-12 and 15-17,
// with 1 bits at 4, 9 and 14.
TEST(GetacLp, DigitalStatusWords) {
    EXPECT_EQ(L::StatusWord(0), 0x4210u);
    EXPECT_EQ(L::StatusWord(0x3FF), 0x3DEF1u);
    EXPECT_EQ(L::StatusWord(0x1), 0x4211u);
    EXPECT_EQ(L::StatusWord(0x200), 0x24210u);
    for (DWORD v : {0x155u, 0x2AAu, 0x3FFu, 0x001u}) EXPECT_EQ(L::StatusValue(L::StatusWord(v)), v);
}

// The first word of a frame is found after an idle line of ones, however
// many, by the word that checks; the frame decodes into its exchange.
TEST(GetacLp, FramesAreFoundAfterAnIdleLine) {
    ProtocolLine line(L::kProtocolId);
    L& p = *line.As<L>();
    for (int idle : {0, 1, 7, 37, 64}) {
        SCOPED_TRACE(idle);
        BitStreamLine bits;
        bits.Ones(idle);
        Word(bits, 0x1 | 6u << 5, 1);  // INDP from RTU 6
        Word(bits, L::StatusWord(0x2A5), 1);
        Word(bits, L::StatusWord(0x0F0), 1);
        bits.Ones(40);
        FrameState frame = bits.Received();
        CKTMessage message;
        const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 1);
        EXPECT_EQ(d.status, FS_COMPLETE);
        EXPECT_EQ(d.errorFlags, 0u);
        EXPECT_EQ(d.exchange, line.Find("Digital Scan"));
        EXPECT_EQ(ParamAt(message, 0), 6);
        EXPECT_EQ(PointsOf(message),
                  (std::vector<LinePoint>{{ET_DIGITAL, PT_DI, 0, 0x2A5}, {ET_DIGITAL, PT_DI, 10, 0x0F0}}));
        CString text;
        p.FormatField(text, message, 0, 0, line.components);
        EXPECT_EQ(text.Left(4), "INDP");
    }
}

// Every template's request and response written as line bits and read back
// into the same exchange and points.
TEST(GetacLp, EveryTemplateWritesAndReadsBack) {
    ProtocolLine line(L::kProtocolId);
    ASSERT_TRUE(line.loaded);
    for (CKTExchange* e : line.exchanges) {
        for (int direction : {0, 1}) {
            SCOPED_TRACE(testing::Message() << e->GetName().c_str() << " " << direction);
            const ValueList answering = direction == 1 ? e->GetValues() : ValueList{};
            const CQorBitArray lineBits = TransmittedBits(line, *e, direction, answering);
            ASSERT_GT(lineBits.GetBitLength(), 0);
            BitStreamLine bits;
            bits.Ones(20);
            bits.Transmitted(lineBits);
            bits.Ones(40);
            FrameState frame = bits.Received();
            CKTMessage message;
            const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, direction, answering);
            EXPECT_EQ(d.status, FS_COMPLETE);
            EXPECT_EQ(d.errorFlags, 0u);
            EXPECT_EQ(d.exchange, e);
            EXPECT_EQ(ParamAt(message, 0), 1);
            if (direction == 1) {
                EXPECT_EQ(PointsOf(message).size(), 2u);
            }
        }
    }
}
